// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk; the program's own descriptors,
// files mounted at the path and files named on purpose are written where
// they are.
#include "flowdigest_internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
void set_replace(result_target &t, const char *path, bool keep_mode = false, mode_t mode = 0,
                 const struct stat *examined = nullptr)
{
    copy_path(t.path, path);
    t.how = result_target::replace;
    t.keep_mode = keep_mode;
    t.mode = mode;
    t.examined = examined != nullptr;
    if (examined) {
        t.dev = examined->st_dev;
        t.ino = examined->st_ino;
        t.type = examined->st_mode & S_IFMT;
    }
}

void set_in_place(result_target &t, const char *path, bool nofollow, const struct stat &examined)
{
    copy_path(t.path, path);
    t.how = result_target::in_place;
    t.nofollow = nofollow;
    t.examined = true;
    t.dev = examined.st_dev;
    t.ino = examined.st_ino;
    t.type = examined.st_mode & S_IFMT;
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

// A link, FIFO, socket or device in a world-writable directory is used only
// when it belongs to us or to the directory's owner: anyone else may have
// planted it there.
bool entry_trusted(const char *name, const struct stat &lst)
{
    char dir_path[PATH_MAX];
    dir_of(name, dir_path);
    struct stat dir;
    if (stat(dir_path, &dir) != 0)
        return false;
    if (!(dir.st_mode & S_IWOTH))
        return true;
    return lst.st_uid == geteuid() || lst.st_uid == dir.st_uid;
}

bool is_special(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file mounted at its name (a bind mount) cannot be renamed over.
bool is_mount_point(const char *name)
{
    struct statx stx;
    if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0)
        return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

enum class fd_dir { none, own, other };

// Whether name sits in a descriptor directory of /proc, reached by whatever
// links lead there (/dev/fd, /proc/self): the program's own, or another
// process's.
fd_dir fd_dir_of(const char *name)
{
    char dir_path[PATH_MAX];
    dir_of(name, dir_path);
    fd_closer dir{open(dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct statfs fs;
    struct stat st;
    if (dir.fd < 0 || fstatfs(dir.fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC || fstat(dir.fd, &st) != 0)
        return fd_dir::none;
    for (const char *own_path : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        fd_closer own{open(own_path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
        struct stat own_st;
        if (own.fd >= 0 && fstat(own.fd, &own_st) == 0 && same_inode(st, own_st))
            return fd_dir::own;
    }
    // The name the kernel knows the directory by.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir.fd);
    char real[PATH_MAX];
    const ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0)
        return fd_dir::none;
    real[n] = '\0';
    return std::strcmp(base_of(real), "fd") == 0 ? fd_dir::other : fd_dir::none;
}

// The descriptor that a name in a descriptor directory stands for, -1 when
// it is not a descriptor's name.
int descriptor_number(const char *name)
{
    if (!*name || (name[0] == '0' && name[1]))
        return -1;
    long n = 0;
    for (const char *p = name; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        if (n > INT_MAX)
            return -1;
    }
    return static_cast<int>(n);
}

// 0 when fd is open for writing; else the errno a write would give.
int writable_descriptor(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

} // namespace

// Resolves the result path one link at a time: what the names lead to
// decides how the result is written, and who planted them whether they are
// followed.
int flowdigest_internal::plan_result_target(const char *path, result_target &t)
{
    t = result_target{};
    if (!*path)
        return ENOENT;
    char cur[PATH_MAX];
    if (!copy_path(cur, path))
        return ENAMETOOLONG;
    char followed[PATH_MAX] = "";   // the first trusted link that leads to an existing file
    struct stat followed_target {}; // that file, as the kernel resolves the link
    for (int hops = 0; hops <= kMaxLinkHops; hops++) {
        switch (fd_dir_of(cur)) {
        case fd_dir::own: { // written through the descriptor itself: what it holds stays
            const int fd = descriptor_number(base_of(cur));
            if (fd < 0)
                return ENOENT;
            if (int e = writable_descriptor(fd))
                return e;
            t.how = result_target::descriptor;
            t.fd = fd;
            copy_path(t.path, cur);
            return 0;
        }
        case fd_dir::other: { // the file another process holds: never replaced
            struct stat st;
            if (stat(cur, &st) != 0)
                return errno;
            set_in_place(t, cur, false, st);
            return 0;
        }
        case fd_dir::none:
            break;
        }
        struct stat st;
        if (lstat(cur, &st) != 0) {
            if (errno != ENOENT)
                return errno;
            if (*followed) // the names no longer lead to the file (a link of /proc)
                break;
            set_replace(t, cur);
            return 0;
        }
        if (!S_ISLNK(st.st_mode) && *followed && !same_inode(st, followed_target))
            break;
        if (S_ISREG(st.st_mode)) {
            // Replacing a file we may not write would get round its permissions.
            if (faccessat(AT_FDCWD, cur, W_OK, AT_EACCESS) != 0)
                return errno;
            if (is_mount_point(cur)) {
                set_in_place(t, cur, true, st);
                return 0;
            }
            // Someone else's file (planted in a shared directory) does not
            // choose who may change our result.
            set_replace(t, cur, st.st_uid == geteuid(), static_cast<mode_t>(st.st_mode & 0777), &st);
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (is_special(st) && !entry_trusted(cur, st)) // replaced, never written into
                set_replace(t, cur);
            else
                set_in_place(t, cur, true, st);
            return 0;
        }
        if (!entry_trusted(cur, st)) { // replaced, never followed
            set_replace(t, cur);
            return 0;
        }
        if (!*followed) {
            struct stat target;
            if (stat(cur, &target) == 0) {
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
    set_in_place(t, followed, false, followed_target);
    return 0;
}

namespace {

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

// The descriptor keeps its offset and mode: text written to it before and
// after the result stays around it, in order.
int write_descriptor(const char *path, int fd, const char *text, int len)
{
    std::fflush(nullptr); // what the program printed so far comes first
    const int rc = write_text(path, fd, text, len);
    sync_text(fd);
    return rc;
}

// Only the file that was examined is written (and truncated): a name can be
// swapped for another file between the examination and the open.
int write_in_place(const char *path, const char *open_path, bool nofollow, const result_target &t, const char *text,
                   int len)
{
    fd_closer f{open(open_path, O_RDWR | O_NOCTTY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0))};
    if (f.fd < 0) {
        log_open_error(path, errno);
        return ST_REFUSED;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fails to examine the opened %s (fstat), errno=%d (%s).\n", path, e, strerror(e));
        return ST_REFUSED;
    }
    if (!t.examined || st.st_dev != t.dev || st.st_ino != t.ino || (st.st_mode & S_IFMT) != t.type) {
        SDK_ERR(LOG, "Open %s refused: it is no longer the file that was examined.\n", path);
        return ST_REFUSED;
    }
    if (S_ISREG(st.st_mode) && ftruncate(f.fd, 0) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fails to truncate %s (ftruncate), errno=%d (%s).\n", path, e, strerror(e));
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
        int e = errno;
        SDK_ERR(LOG, "Fails to create a temporary file in %s (openat), errno=%d (%s).\n", dir_path, e, strerror(e));
        log_open_error(path, e);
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
        if (e == EBUSY && t.examined) {
            // A file mounted at the name (a bind mount) stays where it is:
            // the examined file is written in place.
            unlinkat(dir.fd, tmp, 0);
            return write_in_place(path, t.path, true, t, text, len);
        }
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

} // namespace

int flowdigest_internal::write_result_target(const char *path, const result_target &t, const char *text, int len)
{
    switch (t.how) {
    case result_target::descriptor:
        return write_descriptor(path, t.fd, text, len);
    case result_target::in_place:
        return write_in_place(path, t.path, t.nofollow, t, text, len);
    case result_target::replace:
        break;
    }
    return replace_file(path, t, text, len);
}

namespace {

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
    return write_result_target(path, target, text.get(), len);
}
