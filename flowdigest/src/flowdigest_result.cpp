// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk.
#include "flowdigest.h"
#include "flowdigest_internal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace flowdigest_internal;

// Paths are handled in fixed buffers: writing the result never allocates, so
// running out of memory here cannot end the program.

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// How the result reaches its path: regular files (and names that do not
// exist yet) are replaced whole through a temporary file in their directory;
// other files that a user names on purpose (/dev/stdout, a FIFO) are written
// in place.
struct result_target {
    char path[PATH_MAX];   // where the temporary file is renamed to, or the file written in place
    bool in_place = false;
    bool nofollow = false; // in place: the path itself is not a link
    bool keep_mode = false;
    mode_t mode = 0;       // permission bits of the regular file that is replaced
};

constexpr int kMaxLinkHops = 40;

// False when text does not fit.
bool copy_path(char (&dst)[PATH_MAX], const char *text)
{
    const size_t n = std::strlen(text);
    if (n >= sizeof dst)
        return false;
    std::memcpy(dst, text, n + 1);
    return true;
}

// path is shorter than PATH_MAX; so is every prefix of it.
void set_target(result_target &t, const char *path, bool in_place, bool nofollow = false, bool keep_mode = false,
                mode_t mode = 0)
{
    copy_path(t.path, path);
    t.in_place = in_place;
    t.nofollow = nofollow;
    t.keep_mode = keep_mode;
    t.mode = mode;
}

// The directory part of path, "." when it has none; it fits whenever path does.
void dir_of(const char *path, char (&dir)[PATH_MAX])
{
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(dir, ".");
        return;
    }
    const size_t n = slash == path ? 1 : std::min(static_cast<size_t>(slash - path), sizeof dir - 1);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
}

const char *base_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A link in a world-writable directory is followed only when it belongs to
// us or to the directory's owner: anyone else may have planted it there.
bool link_trusted(const char *link, const struct stat &lst)
{
    char dir_path[PATH_MAX];
    dir_of(link, dir_path);
    struct stat dir;
    if (stat(dir_path, &dir) != 0)
        return false;
    if (!(dir.st_mode & S_IWOTH))
        return true;
    return lst.st_uid == geteuid() || lst.st_uid == dir.st_uid;
}

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Resolves the result path one link at a time. Returns 0, or an errno.
int plan_result_target(const char *path, result_target &t)
{
    if (!*path)
        return ENOENT;
    char cur[PATH_MAX];
    if (!copy_path(cur, path))
        return ENAMETOOLONG;
    char followed[PATH_MAX] = ""; // the first trusted link that leads to a regular file
    struct stat followed_target{}; // that file, as the kernel resolves the link
    for (int hops = 0; hops <= kMaxLinkHops; hops++) {
        struct stat st;
        if (lstat(cur, &st) != 0) {
            if (errno != ENOENT)
                return errno;
            if (*followed) // the names no longer lead to the file (a link of /proc)
                break;
            set_target(t, cur, false);
            return 0;
        }
        if (S_ISREG(st.st_mode)) {
            if (*followed && !same_inode(st, followed_target))
                break;
            // Replacing a file we may not write would get round its permissions.
            if (faccessat(AT_FDCWD, cur, W_OK, AT_EACCESS) != 0)
                return errno;
            // Someone else's file (planted in a shared directory) does not
            // choose who may change our result.
            set_target(t, cur, false, false, st.st_uid == geteuid(), static_cast<mode_t>(st.st_mode & 0777));
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (*followed)
                break;
            set_target(t, cur, true, true);
            return 0;
        }
        if (!link_trusted(cur, st)) { // replaced, never followed
            set_target(t, cur, false);
            return 0;
        }
        if (!*followed) {
            struct stat target;
            if (stat(cur, &target) == 0) {
                if (!S_ISREG(target.st_mode)) {
                    set_target(t, cur, true, false);
                    return 0;
                }
                copy_path(followed, cur);
                followed_target = target;
            } else if (errno != ENOENT) {
                return errno;
            }
        }
        char next[PATH_MAX];
        const ssize_t n = readlink(cur, next, sizeof next);
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= sizeof next)
            return ENAMETOOLONG;
        next[n] = '\0';
        if (next[0] == '/') {
            copy_path(cur, next);
        } else {
            char dir[PATH_MAX];
            dir_of(cur, dir);
            const int len = std::snprintf(cur, sizeof cur, "%s/%s", dir, next);
            if (len < 0 || static_cast<size_t>(len) >= sizeof cur)
                return ENAMETOOLONG;
        }
    }
    if (!*followed)
        return ELOOP;
    set_target(t, followed, true, false);
    return 0;
}

// "." + at most this much of the result's name + "." + 16 hex digits.
constexpr int kTempBaseLen = 64;
constexpr size_t kTempNameSize = 1 + kTempBaseLen + 1 + 16 + 1;

// Creates an unused file in the directory dir_fd under a short name, so that
// a result path that is valid never fails for its temporary name; returns
// its descriptor or -1.
int create_temp_beside(int dir_fd, const char *base, char (&name)[kTempNameSize])
{
    for (int attempt = 0; attempt < 16; attempt++) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
        std::snprintf(name, sizeof name, ".%.*s.%016llx", kTempBaseLen, base, static_cast<unsigned long long>(r));
        const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// One write call, as the result is small; a short count is a failure.
int write_text(const char *path, int fd, const char *text, int len)
{
    const ssize_t written = write(fd, text, static_cast<size_t>(len));
    if (written != len) {
        if (written < 0) {
            int e = errno;
            SDK_ERR(LOG, "Fails to write json content to %s, errno=%d (%s).\n", path, e, strerror(e));
        }
        SDK_ERR(LOG, "Fails to write json content (%d) to disk (written :%d).\n", len, static_cast<int>(written));
        return ST_REFUSED;
    }
    return ST_OK;
}

// fsync does not apply to pipes, terminals and the like.
void sync_text(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        int e = errno;
        SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
    }
}

void log_open_error(const char *path, int e)
{
    SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", path, e, strerror(e));
}

int write_in_place(const char *path, const result_target &t, const char *text, int len)
{
    fd_closer f{open(t.path, O_RDWR | O_TRUNC | O_CLOEXEC | (t.nofollow ? O_NOFOLLOW : 0))};
    if (f.fd < 0) {
        log_open_error(path, errno);
        return ST_REFUSED;
    }
    const int rc = write_text(path, f.fd, text, len);
    sync_text(f.fd);
    return rc;
}

// The previous result stays in place until the whole new text is on disk.
int replace_file(const char *path, const result_target &t, const char *text, int len)
{
    char dir_path[PATH_MAX];
    dir_of(t.path, dir_path);
    const char *base = base_of(t.path);
    // The temporary file is named relative to its directory.
    fd_closer dir{open(dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        log_open_error(path, errno);
        return ST_REFUSED;
    }
    char tmp[kTempNameSize];
    fd_closer f{create_temp_beside(dir.fd, base, tmp)};
    if (f.fd < 0) {
        log_open_error(path, errno);
        return ST_REFUSED;
    }
    int rc = write_text(path, f.fd, text, len);
    if (rc == ST_OK && t.keep_mode && fchmod(f.fd, t.mode) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fails to keep the mode of %s, errno=%d (%s).\n", path, e, strerror(e));
        rc = ST_REFUSED;
    }
    if (rc == ST_OK)
        sync_text(f.fd);
    close(f.fd);
    f.fd = -1;
    if (rc == ST_OK && renameat(dir.fd, tmp, dir.fd, base) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fails to move json content to %s, errno=%d (%s).\n", path, e, strerror(e));
        rc = ST_REFUSED;
    }
    if (rc != ST_OK) {
        unlinkat(dir.fd, tmp, 0);
        return rc;
    }
    // Make the rename itself durable.
    fd_closer sync_dir{openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (sync_dir.fd >= 0)
        fsync(sync_dir.fd);
    return ST_OK;
}

struct cjson_text_deleter {
    void operator()(char *p) const { cJSON_free(p); }
};

} // namespace

int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path)
{
    cjson_ptr root(cJSON_CreateObject());
    if (!root) {
        SDK_ERR(LOG, "Fails to create returned json object.\n");
        return ST_REFUSED;
    }
    cJSON *inner = cJSON_CreateObject();
    if (!inner || !cJSON_AddItemToObject(root.get(), is_ecmp ? "ecmp_hash" : "lag_hash", inner)) {
        cJSON_Delete(inner);
        SDK_ERR(LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    bool added = cJSON_AddNumberToObject(inner, "hash_value", hash_value) != nullptr;
    if (!omit_index) {
        added = added && cJSON_AddNumberToObject(inner, is_ecmp ? "ecmp_index" : "lag_index", index);
        if (!is_ecmp)
            added = added && cJSON_AddNumberToObject(inner, "lag_mc_index", mc_index);
    }
    if (!added) {
        SDK_ERR(LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    std::unique_ptr<char, cjson_text_deleter> text(cJSON_Print(root.get()));
    if (!text) {
        SDK_ERR(LOG, "Fails to generate returned json content.\n");
        return ST_REFUSED;
    }
    const int len = static_cast<int>(std::strlen(text.get()));

    result_target target;
    if (int e = plan_result_target(path, target)) {
        log_open_error(path, e);
        return ST_REFUSED;
    }
    return target.in_place ? write_in_place(path, target, text.get(), len)
                           : replace_file(path, target, text.get(), len);
}
