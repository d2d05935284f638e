// Writing the result text where the walk of the result path planned it: a
// regular file is replaced whole, by a new file beside it that is renamed
// over it only once written, synced and given the owner, mode and ACL it
// keeps, and readable to no one but its owner until then; the program's own
// descriptors, files mounted at the path and files named on purpose are
// written where they are, never waiting on a file that is not the one
// examined, and a failed write there puts the previous content back.
#include "flowdigest_result_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flowdigest_result_lines.h"
#include "sdk_scope_exit.h"

namespace flowdigest {

// The writes take nothing from the allocator: what they hold lives in small
// fixed buffers.

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

result_file_call g_sync_call = fsync;
result_file_call g_close_call = close;
result_write_call g_write_call = write;
result_cut_call g_cut_call = ftruncate;

} // namespace

void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn, result_write_call write_fn,
                           result_cut_call cut_fn)
{
    g_sync_call = sync_fn ? sync_fn : fsync;
    g_close_call = close_fn ? close_fn : close;
    g_write_call = write_fn ? write_fn : write;
    g_cut_call = cut_fn ? cut_fn : ftruncate;
}

// ---------------------------------------------------------------------------
// Writing

// Creates an unused file in the folder dir_fd under a short name, so that a
// result path that is valid never fails for its temporary name; returns its
// descriptor or -1.
int create_temp_beside(int dir_fd, const char *base, mode_t mode, char (&name)[kTempNameSize])
{
    for (int attempt = 0; attempt < 16; attempt++) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
        std::snprintf(name, sizeof name, ".%.*s.%016llx", kTempBaseLen, base, static_cast<unsigned long long>(r));
        const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

namespace {

// One write call, as the result is small; a short count is a failure.
int write_text(const char *path, int fd, const char *text, int len)
{
    const ssize_t written = g_write_call(fd, text, static_cast<size_t>(len));
    if (written != len) {
        log_failed_write(path, len, written, errno);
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

// The descriptor keeps its offset and mode: text written to it before and
// after the result stays around it, in order.
int write_descriptor(const char *path, int fd, const char *text, int len)
{
    std::fflush(nullptr); // what the program printed so far comes first
    const int rc = write_text(path, fd, text, len);
    sync_text(fd);
    return rc;
}

// Closes the file written (rc: how the writing went); it is only good when
// the close succeeds too.
int close_file(const char *path, int &f, int rc)
{
    const int fd = f;
    f = -1;
    if (rc != ST_OK) {
        close(fd);
        return rc;
    }
    if (g_close_call(fd) != 0) { // the descriptor is gone whatever close says
        log_failed_close(path, errno);
        return ST_REFUSED;
    }
    return ST_OK;
}

// Syncs and closes the file written (rc: how the write went); the file is
// only good when both succeed.
int sync_and_close(const char *path, int &f, int rc)
{
    if (rc == ST_OK) {
        if (int e = sync_error(f, g_sync_call)) {
            log_failed_sync(path, e);
            rc = ST_REFUSED;
        }
    }
    return close_file(path, f, rc);
}

// ---------------------------------------------------------------------------
// A regular file written in place

// What the new text writes over in a file written in place, to put back
// when the write fails. The file is cut to the new length only once the new
// text is on disk, so that is all a failure can have changed. The result
// document is far shorter than this.
constexpr size_t kOverwrittenMax = 4096;

struct overwritten_start {
    off_t size = 0;    // the file's length before the write
    bool held = false; // bytes holds what the new text covers
    char bytes[kOverwrittenMax];

    void keep(int fd, bool readable, off_t old_size, int len)
    {
        size = old_size;
        const size_t want = static_cast<size_t>(std::min<off_t>(old_size, static_cast<off_t>(len)));
        held = want == 0 || (readable && pread(fd, bytes, want, 0) == static_cast<ssize_t>(want));
    }
};

// Puts back what written bytes of the new text covered, and the length; a
// line says when it cannot.
void put_back(const char *path, int fd, const overwritten_start &prev, ssize_t written)
{
    if (written <= 0)
        return;
    if (!prev.held) {
        log_unread_previous(path);
        return;
    }
    const size_t n = static_cast<size_t>(std::min<off_t>(prev.size, static_cast<off_t>(written)));
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(fd, prev.bytes + done, n - done, static_cast<off_t>(done));
        if (w <= 0) {
            log_previous_not_restored(path, "pwrite", w < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<size_t>(w);
    }
    if (written > prev.size && g_cut_call(fd, prev.size) != 0)
        log_previous_not_restored(path, "ftruncate", errno);
}

// The new text's space is reserved before the old content is touched; the
// text is written over the start of the file and synced, the descriptor
// closed, and only then is the file cut to the text's length. Until that
// cut, a failure puts back what the text covered, and the previous content
// stands whole, whatever its length.
int rewrite_file(const char *path, int &f, off_t old_size, bool readable, const char *text, int len)
{
    if (static_cast<size_t>(len) > kOverwrittenMax) {
        log_failed_call(path, "pread", EFBIG);
        return ST_REFUSED;
    }
    if (len > 0 && fallocate(f, FALLOC_FL_KEEP_SIZE, 0, len) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        log_failed_reserve(path, len, errno);
        return ST_REFUSED;
    }
    overwritten_start prev;
    prev.keep(f, readable, old_size, len);

    const ssize_t written = g_write_call(f, text, static_cast<size_t>(len));
    if (written != len) {
        log_failed_write(path, len, written, errno);
        put_back(path, f, prev, written);
        return ST_REFUSED;
    }
    if (int e = sync_error(f, g_sync_call)) {
        log_failed_sync(path, e);
        put_back(path, f, prev, written);
        return ST_REFUSED;
    }
    // A second descriptor outlives the close, to cut the file or put the
    // content back.
    int spare = fcntl(f, F_DUPFD_CLOEXEC, 0);
    const sdk::scope_exit close_spare([&spare] {
        if (spare >= 0)
            close(spare);
    });
    if (spare < 0) {
        log_failed_call(path, "fcntl", errno);
        put_back(path, f, prev, written);
        return ST_REFUSED;
    }
    const int fd = f;
    f = -1;
    if (g_close_call(fd) != 0) {
        log_failed_close(path, errno);
        put_back(path, spare, prev, written);
        return ST_REFUSED;
    }
    if (old_size > len) {
        if (g_cut_call(spare, len) != 0) {
            log_failed_truncate(path, errno);
            put_back(path, spare, prev, written);
            return ST_REFUSED;
        }
        // The new text is on disk already: a cut that is not is only told.
        sync_text(spare, g_sync_call);
    }
    return ST_OK;
}

// ---------------------------------------------------------------------------
// Opening a file in place

// Whether only we and root may change the folder's names: there the name
// of our own or root's FIFO cannot be given to another FIFO while the open
// waits for a reader.
bool folder_only_ours(int dir)
{
    struct stat dst;
    if (fstat(dir, &dst) != 0 || !ours_or_roots(dst.st_uid))
        return false;
    return !others_may_write(dst) || (dst.st_mode & S_ISVTX);
}

} // namespace

bool is_examined(const result_target &t, const struct stat &st)
{
    return t.examined && st.st_dev == t.dev && st.st_ino == t.ino && (st.st_mode & S_IFMT) == t.type;
}

namespace {

// Opens the examined file, never waiting on what is not: the open does not
// wait (a FIFO without a reader fails it at once), the descriptor must be
// the file examined, and only then may it block. Our own or root's FIFO is
// waited for, as a shell's redirection does, where no other user may swap
// another FIFO in for it. Returns the descriptor, or -1 after the lines.
int open_examined(const char *path, const result_target &t, bool &readable, struct stat &st)
{
    const bool regular = t.type == S_IFREG;
    const int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (t.nofollow ? O_NOFOLLOW : 0);
    // A regular file is read too, to keep what the new text writes over.
    readable = regular;
    int f = openat(t.dir_fd, t.name, flags | (regular ? O_RDWR : O_WRONLY));
    if (f < 0 && regular && errno == EACCES) {
        readable = false;
        f = openat(t.dir_fd, t.name, flags | O_WRONLY);
    }
    int e = f < 0 ? errno : 0;
    if (e == ENXIO) {
        // No reader, or no device: what stands at the name says which, and
        // whether a reader may be waited for.
        const bool there = fstatat(t.dir_fd, t.name, &st, t.nofollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
        if (there && !is_examined(t, st)) {
            log_found_instead(path, t.type, st);
        } else if (there && t.type == S_IFIFO && t.others_fifo) { // may never get a reader
            log_no_reader(path, t, st.st_uid);
        } else if (there && t.type == S_IFIFO && !folder_only_ours(t.dir_fd)) {
            log_not_waited(path, t);
        } else if (there && t.type == S_IFIFO) {
            f = openat(t.dir_fd, t.name, (flags & ~O_NONBLOCK) | O_WRONLY);
            e = f < 0 ? errno : 0;
        }
    }
    if (f < 0) {
        log_open_error(path, e);
        return -1;
    }
    if (fstat(f, &st) != 0) {
        log_failed_fstat(path, errno);
        close(f);
        return -1;
    }
    if (!is_examined(t, st)) {
        log_not_examined(path);
        close(f);
        return -1;
    }
    const int fl = fcntl(f, F_GETFL);
    if (fl < 0 || ((fl & O_NONBLOCK) && fcntl(f, F_SETFL, fl & ~O_NONBLOCK) != 0)) {
        log_failed_call(path, "fcntl", errno);
        close(f);
        return -1;
    }
    return f;
}

// Only the file that was examined is written: a name can be swapped for
// another file between the examination and the open.
int write_in_place(const char *path, const result_target &t, const char *text, int len)
{
    bool readable = false;
    struct stat st;
    int f = open_examined(path, t, readable, st);
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (f < 0)
        return ST_REFUSED;
    if (t.type == S_IFREG)
        return rewrite_file(path, f, st.st_size, readable, text, len);
    return sync_and_close(path, f, write_text(path, f, text, len));
}

// ---------------------------------------------------------------------------
// Replacing a file

// The new text is written, synced, given its permissions and closed before
// it replaces anything: until all succeeded, the previous result stays in
// place, and no one but its owner may read the new file. temp names that
// file for the line of a failed write.
int finish_temp(const char *path, const char *tmp, const result_target &t, const permissions &p, int &f,
                const char *text, int len, not_kept &nk)
{
    int rc = ST_OK;
    const ssize_t written = g_write_call(f, text, static_cast<size_t>(len));
    if (written != len) {
        log_failed_temp_write(t, tmp, len, written, errno);
        rc = ST_REFUSED;
    }
    if (rc == ST_OK) {
        if (int e = sync_error(f, g_sync_call)) {
            log_failed_sync(path, e);
            rc = ST_REFUSED;
        }
    }
    if (rc == ST_OK)
        rc = widen(path, t, p, f, nk);
    return close_file(path, f, rc);
}

// Makes the rename durable; the result is in place already, so a failure is
// only told.
void sync_folder(const result_target &t)
{
    const int fd = openat(t.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const sdk::scope_exit close_fd([fd] { close(fd); });
    if (int e = sync_error(fd, g_sync_call))
        log_failed_folder_sync(t, e);
}

// The previous result stays in place until the whole new text is on disk.
int replace_file(const char *path, const result_target &t, const char *text, int len)
{
    permissions p;
    learning failed = learning::temp_file;
    if (int e = final_permissions(t, p, failed)) {
        if (failed == learning::previous_acl)
            log_failed_keep(path, "ACL", e);
        else if (failed == learning::default_acl)
            log_failed_default_acl(t, e);
        else
            log_failed_temp(t, e);
        log_open_error(path, e);
        return ST_REFUSED;
    }
    // Only its owner may read the new file until it is complete.
    char tmp[kTempNameSize];
    int f = create_temp_beside(t.dir_fd, t.name, p.mode & 0600, tmp);
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (f < 0) {
        const int e = errno;
        log_failed_temp(t, e);
        log_open_error(path, e);
        return ST_REFUSED;
    }
    not_kept nk;
    int rc = narrow_temp(path, p, f);
    if (rc == ST_OK)
        rc = finish_temp(path, tmp, t, p, f, text, len, nk);
    if (rc == ST_OK && renameat(t.dir_fd, tmp, t.dir_fd, t.name) != 0) {
        const int e = errno;
        if (e == EBUSY && t.examined) {
            // A file mounted at the name (a bind mount) stays where it is:
            // the examined file is written in place.
            unlinkat(t.dir_fd, tmp, 0);
            return write_in_place(path, t, text, len);
        }
        if (e == EPERM)
            explain_refused_move(t);
        log_failed_move(path, e);
        rc = ST_REFUSED;
    }
    if (rc != ST_OK) {
        unlinkat(t.dir_fd, tmp, 0);
        return rc;
    }
    sync_folder(t);
    if (nk.owner || nk.acl || nk.mode)
        log_not_kept(path, nk);
    return ST_OK;
}

} // namespace

int write_result_target(const char *path, const result_target &t, const char *text, int len)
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

} // namespace flowdigest
