// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk; the program's own descriptors,
// files mounted at the path and files named on purpose are written where
// they are. The path is walked one part at a time from a descriptor, so no
// link that another user owns ever decides where the result goes.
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

// As many as the kernel follows in one lookup.
constexpr int kMaxLinkHops = 40;

result_file_call g_sync_call = fsync;
result_file_call g_close_call = close;

// False when text does not fit.
bool copy_path(char (&dst)[PATH_MAX], const char *text)
{
    const size_t n = std::strlen(text);
    if (n >= sizeof dst)
        return false;
    std::memcpy(dst, text, n + 1);
    return true;
}

// Appends "/part" (or "part" to an empty name); a name too long for the
// buffer is cut, as it serves the messages only.
void append_part(char (&shown)[PATH_MAX], const char *part)
{
    const size_t n = std::strlen(shown);
    const bool slash = n > 0 && shown[n - 1] != '/';
    std::snprintf(shown + n, sizeof shown - n, "%s%s", slash ? "/" : "", part);
}

// The folder above the name, textually: a name walked is a folder, never a
// link, so dropping it is what ".." does.
void pop_part(char (&shown)[PATH_MAX])
{
    char *slash = std::strrchr(shown, '/');
    const char *last = slash ? slash + 1 : shown;
    if (std::strcmp(shown, "/") == 0)
        return;
    if (!*last || std::strcmp(last, "..") == 0) {
        append_part(shown, "..");
        return;
    }
    if (!slash)
        shown[0] = '\0';
    else
        slash[slash == shown ? 1 : 0] = '\0';
}

// The folder part of a name, "." when it has none.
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

// Only our own links and root's are followed: anyone else's may lead the
// result wherever its owner likes.
bool link_trusted(const struct stat &lst)
{
    return lst.st_uid == geteuid() || lst.st_uid == 0;
}

// A FIFO, socket or device in a world-writable folder is used only when it
// belongs to us or to the folder's owner: anyone else may have planted it
// there.
bool entry_trusted(int dir, const struct stat &st)
{
    struct stat dst;
    if (fstat(dir, &dst) != 0)
        return false;
    if (!(dst.st_mode & S_IWOTH))
        return true;
    return st.st_uid == geteuid() || st.st_uid == dst.st_uid;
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
bool is_mount_point(int fd)
{
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0)
        return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

enum class fd_dir { none, own, other };

// Whether the folder dir is a descriptor folder of /proc: the program's own,
// or another process's.
fd_dir fd_dir_of(int dir)
{
    struct statfs fs;
    struct stat st;
    if (fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC || fstat(dir, &st) != 0)
        return fd_dir::none;
    for (const char *own_path : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        fd_closer own{open(own_path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
        struct stat own_st;
        if (own.fd >= 0 && fstat(own.fd, &own_st) == 0 && same_inode(st, own_st))
            return fd_dir::own;
    }
    // The name the kernel knows the folder by.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    char real[PATH_MAX];
    const ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0)
        return fd_dir::none;
    real[n] = '\0';
    return std::strcmp(base_of(real), "fd") == 0 ? fd_dir::other : fd_dir::none;
}

// The descriptor that a name in a descriptor folder stands for, -1 when it
// is not a descriptor's name.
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

// Where the walk stands: the folder reached, its name as walked, and the
// text still to walk (from rest + at).
struct walk_state {
    int dir = -1;
    char shown[PATH_MAX] = "";
    char rest[PATH_MAX] = "";
    size_t at = 0;
    int links = 0;

    ~walk_state()
    {
        if (dir >= 0)
            close(dir);
    }

    // 0, or the errno of the open.
    int start_at(const char *folder)
    {
        const int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        enter(fd);
        return 0;
    }

    void enter(int fd)
    {
        if (dir >= 0)
            close(dir);
        dir = fd;
    }
};

// The owner of a link that is not followed, in a line of its own before the
// open's failure.
void log_refused_link(const char *path, const walk_state &w, const char *name, uid_t owner)
{
    char link[PATH_MAX];
    copy_path(link, w.shown);
    append_part(link, name);
    SDK_ERR(LOG, "Open %s refused: the link %s in its path belongs to user %u.\n", path, link,
            static_cast<unsigned>(owner));
}

// Puts the text of the link (an O_PATH descriptor of the link itself) in
// place of its name, before the text that follows it (after).
int follow_link(walk_state &w, int link_fd, const char *after)
{
    if (++w.links > kMaxLinkHops)
        return ELOOP;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(link_fd, "", target, sizeof target);
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) >= sizeof target)
        return ENAMETOOLONG;
    if (n == 0)
        return ENOENT;
    target[n] = '\0';
    char next[PATH_MAX];
    const int len = std::snprintf(next, sizeof next, "%s%s", target, after);
    if (len < 0 || static_cast<size_t>(len) >= sizeof next)
        return ENAMETOOLONG;
    std::memcpy(w.rest, next, static_cast<size_t>(len) + 1);
    w.at = 0;
    if (target[0] == '/') {
        if (int e = w.start_at("/"))
            return e;
        copy_path(w.shown, "/");
    }
    return 0;
}

void set_target_names(result_target &t, walk_state &w, const char *name)
{
    copy_path(t.path, w.shown);
    append_part(t.path, name);
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.dir_fd = w.dir;
    w.dir = -1;
}

void set_replace(result_target &t, walk_state &w, const char *name, bool keep_mode = false, mode_t mode = 0,
                 const struct stat *examined = nullptr)
{
    set_target_names(t, w, name);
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

void set_in_place(result_target &t, walk_state &w, const char *name, bool nofollow, const struct stat &examined)
{
    set_target_names(t, w, name);
    t.how = result_target::in_place;
    t.nofollow = nofollow;
    t.examined = true;
    t.dev = examined.st_dev;
    t.ino = examined.st_ino;
    t.type = examined.st_mode & S_IFMT;
}

enum class step { go_on, planned };

// The last part, name, in the folder reached: how it is written, or a link
// of ours to walk on. Returns 0 or the errno of the refusal.
int plan_last_part(const char *path, walk_state &w, const char *name, result_target &t, step &next)
{
    next = step::planned;
    switch (fd_dir_of(w.dir)) {
    case fd_dir::own: { // written through the descriptor itself: what it holds stays
        const int fd = descriptor_number(name);
        if (fd < 0)
            return ENOENT;
        if (int e = writable_descriptor(fd))
            return e;
        set_target_names(t, w, name);
        t.how = result_target::descriptor;
        t.fd = fd;
        return 0;
    }
    case fd_dir::other: { // the file another process holds: never replaced
        struct stat st;
        if (fstatat(w.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (S_ISLNK(st.st_mode) && !link_trusted(st)) {
            log_refused_link(path, w, name, st.st_uid);
            return EACCES;
        }
        if (fstatat(w.dir, name, &st, 0) != 0)
            return errno;
        set_in_place(t, w, name, false, st);
        return 0;
    }
    case fd_dir::none:
        break;
    }
    fd_closer f{openat(w.dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno != ENOENT)
            return errno;
        set_replace(t, w, name);
        return 0;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        if (!link_trusted(st)) { // replaced, never followed
            set_replace(t, w, name);
            return 0;
        }
        next = step::go_on;
        return follow_link(w, f.fd, "");
    }
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode)) {
        // Replacing a file we may not write would get round its permissions.
        if (faccessat(w.dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (is_mount_point(f.fd)) {
            set_in_place(t, w, name, true, st);
            return 0;
        }
        // Someone else's file (planted in a shared folder) does not choose
        // who may change our result.
        set_replace(t, w, name, st.st_uid == geteuid(), static_cast<mode_t>(st.st_mode & 0777), &st);
        return 0;
    }
    if (is_special(st) && !entry_trusted(w.dir, st)) // replaced, never opened
        set_replace(t, w, name);
    else
        set_in_place(t, w, name, true, st);
    return 0;
}

// A folder part, name, entered when it is a folder or our own link to one;
// another user's link is refused.
int walk_folder_part(const char *path, walk_state &w, const char *name, const char *after)
{
    const int fd = openat(w.dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return e;
    }
    if (S_ISDIR(st.st_mode)) {
        w.enter(fd);
        append_part(w.shown, name);
        return 0;
    }
    fd_closer f{fd};
    if (!S_ISLNK(st.st_mode))
        return ENOTDIR;
    if (!link_trusted(st)) {
        log_refused_link(path, w, name, st.st_uid);
        return EACCES;
    }
    return follow_link(w, f.fd, after);
}

} // namespace

void result_target::reset()
{
    if (dir_fd >= 0)
        close(dir_fd);
    how = replace;
    dir_fd = -1;
    name[0] = '\0';
    path[0] = '\0';
    nofollow = false;
    keep_mode = false;
    mode = 0;
    fd = -1;
    examined = false;
    dev = 0;
    ino = 0;
    type = 0;
}

void flowdigest_internal::result_file_calls_set(result_file_call sync_fn, result_file_call close_fn)
{
    g_sync_call = sync_fn ? sync_fn : fsync;
    g_close_call = close_fn ? close_fn : close;
}

// Walks the result path one part at a time from the folder it starts in,
// never by name again: what the parts lead to decides how the result is
// written, and who owns the links whether they are followed.
int flowdigest_internal::plan_result_target(const char *path, result_target &t)
{
    t.reset();
    if (!*path)
        return ENOENT;
    walk_state w;
    if (!copy_path(w.rest, path))
        return ENAMETOOLONG;
    if (int e = w.start_at(path[0] == '/' ? "/" : "."))
        return e;
    if (path[0] == '/')
        copy_path(w.shown, "/");
    for (;;) {
        while (w.rest[w.at] == '/')
            w.at++;
        const char *part = w.rest + w.at;
        const size_t len = std::strcspn(part, "/");
        if (len == 0) // the path ends in a folder
            return EISDIR;
        if (len > NAME_MAX)
            return ENAMETOOLONG;
        char name[NAME_MAX + 1];
        std::memcpy(name, part, len);
        name[len] = '\0';
        const char *after = part + len;
        const bool last = *after == '\0';
        w.at += len;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            if (name[1] == '.') {
                const int fd = openat(w.dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    return errno;
                w.enter(fd);
                pop_part(w.shown);
            }
            if (last)
                return EISDIR;
            continue;
        }
        if (!last) {
            if (int e = walk_folder_part(path, w, name, after))
                return e;
            continue;
        }
        step next;
        if (int e = plan_last_part(path, w, name, t, next))
            return e;
        if (next == step::planned)
            return 0;
    }
}

namespace {

// "." + at most this much of the result's name + "." + 16 hex digits.
constexpr int kTempBaseLen = 64;
constexpr size_t kTempNameSize = 1 + kTempBaseLen + 1 + 16 + 1;

// Creates an unused file in the folder dir_fd under a short name, so that a
// result path that is valid never fails for its temporary name; returns its
// descriptor or -1.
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

// fsync does not apply to pipes, terminals and the like. Returns the errno
// of a failed sync, 0 otherwise.
int sync_error(int fd, result_file_call sync_fn)
{
    if (sync_fn(fd) == 0 || errno == EINVAL || errno == EROFS)
        return 0;
    return errno;
}

// A file written where it is: a failed sync is told, the text is there.
void sync_text(int fd, result_file_call sync_fn = fsync)
{
    if (int e = sync_error(fd, sync_fn))
        SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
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
// swapped for another file between the examination and the open. A FIFO is
// opened for writing only, so the open waits for its reader, as a shell's
// redirection does.
int write_in_place(const char *path, const result_target &t, const char *text, int len)
{
    fd_closer f{openat(t.dir_fd, t.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | (t.nofollow ? O_NOFOLLOW : 0))};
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

// The new text is written, synced and closed before it replaces anything:
// until all three succeeded, the previous result stays in place.
int finish_temp(const char *path, const result_target &t, fd_closer &f, const char *text, int len)
{
    int rc = write_text(path, f.fd, text, len);
    if (rc == ST_OK && t.keep_mode && fchmod(f.fd, t.mode) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fails to keep the mode of %s, errno=%d (%s).\n", path, e, strerror(e));
        rc = ST_REFUSED;
    }
    if (rc == ST_OK) {
        if (int e = sync_error(f.fd, g_sync_call)) {
            SDK_ERR(LOG, "Fails to fsync json content to %s, errno=%d (%s).\n", path, e, strerror(e));
            SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
            rc = ST_REFUSED;
        }
    }
    const int fd = f.fd;
    f.fd = -1;
    if (rc != ST_OK) {
        close(fd);
        return rc;
    }
    if (g_close_call(fd) != 0) { // the descriptor is gone whatever close says
        int e = errno;
        SDK_ERR(LOG, "Fails to close the json content written to %s, errno=%d (%s).\n", path, e, strerror(e));
        return ST_REFUSED;
    }
    return ST_OK;
}

// The previous result stays in place until the whole new text is on disk.
int replace_file(const char *path, const result_target &t, const char *text, int len)
{
    char tmp[kTempNameSize];
    fd_closer f{create_temp_beside(t.dir_fd, t.name, tmp)};
    if (f.fd < 0) {
        int e = errno;
        char dir_path[PATH_MAX];
        dir_of(t.path, dir_path);
        SDK_ERR(LOG, "Fails to create a temporary file in %s (openat), errno=%d (%s).\n", dir_path, e, strerror(e));
        log_open_error(path, e);
        return ST_REFUSED;
    }
    int rc = finish_temp(path, t, f, text, len);
    if (rc == ST_OK && renameat(t.dir_fd, tmp, t.dir_fd, t.name) != 0) {
        int e = errno;
        if (e == EBUSY && t.examined) {
            // A file mounted at the name (a bind mount) stays where it is:
            // the examined file is written in place.
            unlinkat(t.dir_fd, tmp, 0);
            return write_in_place(path, t, text, len);
        }
        SDK_ERR(LOG, "Fails to move json content to %s, errno=%d (%s).\n", path, e, strerror(e));
        rc = ST_REFUSED;
    }
    if (rc != ST_OK) {
        unlinkat(t.dir_fd, tmp, 0);
        return rc;
    }
    // Make the rename itself durable; the result is in place already.
    fd_closer sync_dir{openat(t.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (sync_dir.fd >= 0)
        sync_text(sync_dir.fd, g_sync_call);
    return ST_OK;
}

} // namespace

int flowdigest_internal::write_result_target(const char *path, const result_target &t, const char *text, int len)
{
    switch (t.how) {
    case result_target::descriptor:
        return write_descriptor(path, t.fd, text, len);
    case result_target::in_place:
        return write_in_place(path, t, text, len);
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

// The calls to cJSON fail only when an allocation does: their arguments are
// always good.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path)
{
    cjson_ptr root(cJSON_CreateObject());
    if (!root) {
        SDK_ERR(LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(LOG, "Fails to create returned json object.\n");
        return ST_REFUSED;
    }
    cJSON *inner = cJSON_CreateObject();
    if (!inner || !cJSON_AddItemToObject(root.get(), is_ecmp ? "ecmp_hash" : "lag_hash", inner)) {
        cJSON_Delete(inner);
        SDK_ERR(LOG, "Fails to build the result document: out of memory.\n");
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
        SDK_ERR(LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    std::unique_ptr<char, cjson_text_deleter> text(cJSON_Print(root.get()));
    if (!text) {
        SDK_ERR(LOG, "Fails to print the result document: out of memory.\n");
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
