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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace {

// ---------------------------------------------------------------------------
// Writing

// "." + at most this much of the result's name + "." + 16 hex digits.
constexpr int kTempBaseLen = 64;
constexpr size_t kTempNameSize = 1 + kTempBaseLen + 1 + 16 + 1;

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

// One write call, as the result is small; a short count is a failure.
int write_text(const char *path, int fd, const char *text, int len, bool temp = false)
{
    const ssize_t written = g_write_call(fd, text, static_cast<size_t>(len));
    if (written != len) {
        log_failed_write(path, len, written, errno, temp);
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
            log_not_kept(path, "pwrite", w < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<size_t>(w);
    }
    if (written > prev.size && g_cut_call(fd, prev.size) != 0)
        log_not_kept(path, "ftruncate", errno);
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

bool is_examined(const result_target &t, const struct stat &st)
{
    return t.examined && st.st_dev == t.dev && st.st_ino == t.ino && (st.st_mode & S_IFMT) == t.type;
}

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

// The permissions a new result gets: its mode, and its access ACL where it
// has one (an xattr value).
struct permissions {
    mode_t mode = 0;
    gid_t group = 0; // a new file's: the group it gets
    bool has_acl = false;
    size_t acl_len = 0;
    char acl[4096];
};

constexpr const char *kAccessAcl = "system.posix_acl_access";

// The access ACL of the file fd into p; 0 or the errno. A file without one,
// or on a file system without ACLs, has none. An O_PATH descriptor is read
// through /proc.
int read_acl(int fd, bool opath, permissions &p)
{
    ssize_t n;
    if (opath) {
        char proc[32];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        n = getxattr(proc, kAccessAcl, p.acl, sizeof p.acl);
    } else {
        n = fgetxattr(fd, kAccessAcl, p.acl, sizeof p.acl);
    }
    if (n < 0) {
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return 0;
        return errno;
    }
    p.has_acl = true;
    p.acl_len = static_cast<size_t>(n);
    return 0;
}

// What a failure to learn the new file's permissions lies in.
enum class learning {
    temp_file,    // no file to learn a new file's permissions from could be made
    previous_acl, // the ACL of the result replaced
    default_acl,  // the ACL that the folder's default ACL gives a new file
};

// What the kernel gives a new file in the folder dir: the mode 0664 under
// the file-creation mask, or the folder's default ACL (and the mode it
// makes), and the group. Learnt from an unnamed file made and dropped for
// it, or from a named one where the file system has none. 0 or the errno;
// failed says where a failure lies.
int new_file_permissions(int dir, const char *base, permissions &p, learning &failed)
{
    failed = learning::temp_file;
    int f = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0664);
    if (f < 0) {
        char name[kTempNameSize];
        f = create_temp_beside(dir, base, 0664, name);
        if (f < 0)
            return errno;
        unlinkat(dir, name, 0);
    }
    failed = learning::default_acl;
    const sdk::scope_exit close_f([f] { close(f); });
    struct stat st;
    if (fstat(f, &st) != 0)
        return errno;
    p.mode = st.st_mode & 07777;
    p.group = st.st_gid;
    return read_acl(f, false, p);
}

// ---------------------------------------------------------------------------
// Permissions kept where others may add names to the folder

// An access ACL as the kernel keeps it: a version, then entries of a tag,
// permission bits and an id, little-endian; a file without one has the
// three entries its mode stands for.
constexpr uint32_t kAclVersion = 2;
constexpr size_t kAclHead = 4, kAclEntry = 8;
enum acl_tag : uint16_t {
    tag_user_obj = 0x01,
    tag_user = 0x02,
    tag_group_obj = 0x04,
    tag_group = 0x08,
    tag_mask = 0x10,
    tag_other = 0x20,
};

uint32_t get_le(const char *at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(at[i]);
    return v;
}

void put_le(char *at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The entries of p, whose file's group is group, read in place.
class acl_entries {
public:
    acl_entries(permissions &p, gid_t group) : p_(p), group_(group)
    {
        if (!p.has_acl) { // the mode's three entries, in the unused buffer
            put_le(p.acl, kAclVersion, 4);
            const uint16_t tags[] = {tag_user_obj, tag_group_obj, tag_other};
            for (size_t i = 0; i < 3; i++) {
                put_le(p.acl + kAclHead + i * kAclEntry, tags[i], 2);
                put_le(p.acl + kAclHead + i * kAclEntry + 2, (p.mode >> (6 - 3 * i)) & 7, 2);
                put_le(p.acl + kAclHead + i * kAclEntry + 4, UINT32_MAX, 4);
            }
        }
        const size_t len = p.has_acl ? p.acl_len : kAclHead + 3 * kAclEntry;
        if (len >= kAclHead && (len - kAclHead) % kAclEntry == 0 && get_le(p.acl, 4) == kAclVersion)
            count_ = (len - kAclHead) / kAclEntry;
        mask_ = 7;
        for (size_t i = 0; i < count_; i++)
            if (tag(i) == tag_mask)
                mask_ = perm(i);
    }

    // 0 for a value that is no ACL.
    size_t count() const { return count_; }
    uint16_t tag(size_t i) const { return static_cast<uint16_t>(get_le(at(i), 2)); }
    uint16_t perm(size_t i) const { return static_cast<uint16_t>(get_le(at(i) + 2, 2) & 7); }
    void set_perm(size_t i, uint16_t perm) { put_le(at(i) + 2, perm, 2); }
    // What the entry grants: a named user's or a group's bits under the mask.
    uint16_t granted(size_t i) const
    {
        return tag(i) == tag_user_obj || tag(i) == tag_other ? perm(i) : perm(i) & mask_;
    }
    // Whether entry i of this and entry j of other stand for the same users:
    // the same named user, or groups of the same id.
    bool same_users(size_t i, const acl_entries &other, size_t j) const
    {
        const bool user = tag(i) == tag_user, other_user = other.tag(j) == tag_user;
        if (user || other_user)
            return user && other_user && get_le(at(i) + 4, 4) == get_le(other.at(j) + 4, 4);
        return is_group(i) && other.is_group(j) && group_id(i) == other.group_id(j);
    }
    // The index of the entry of other that stands for the same users as
    // entry i, count() of other when there is none.
    size_t match_in(size_t i, const acl_entries &other) const
    {
        size_t j = 0;
        while (j < other.count() && !same_users(i, other, j))
            j++;
        return j;
    }
    bool is_named(size_t i) const { return tag(i) == tag_user || is_group(i); }
    bool is_group(size_t i) const { return tag(i) == tag_group_obj || tag(i) == tag_group; }

    // The mode the entries make; the mask stands for the group class.
    mode_t mode() const
    {
        mode_t m = 0;
        bool masked = false;
        for (size_t i = 0; i < count_; i++) {
            if (tag(i) == tag_user_obj)
                m |= static_cast<mode_t>(perm(i)) << 6;
            else if (tag(i) == tag_other)
                m |= perm(i);
            else if (tag(i) == tag_mask)
                masked = true;
        }
        for (size_t i = 0; i < count_; i++)
            if (tag(i) == (masked ? tag_mask : tag_group_obj))
                m |= static_cast<mode_t>(perm(i)) << 3;
        return m;
    }

private:
    permissions &p_;
    gid_t group_;
    size_t count_ = 0;
    uint16_t mask_ = 7;

    char *at(size_t i) const { return p_.acl + kAclHead + i * kAclEntry; }
    uint32_t group_id(size_t i) const { return tag(i) == tag_group_obj ? group_ : get_le(at(i) + 4, 4); }
};

// Cuts the kept permissions p, of a file whose group is group, to what the
// new file's permissions fresh grant, entry by entry: the owner to a new
// file's owner bits; a user or group that both name to what the new file
// grants it; and every other entry to what the new file grants everyone
// alike, so that no one, whatever groups they are in, gets more than from a
// new file. 0, or EINVAL for a value that is no ACL.
int cut_to_new(permissions &p, gid_t group, permissions &fresh)
{
    acl_entries kept(p, group), made(fresh, fresh.group);
    if (kept.count() == 0 || made.count() == 0)
        return EINVAL;
    // What the new file grants everyone alike; and what it grants those it
    // names that the kept entries do not (users apart).
    uint16_t alike = 7, unmatched = 7, unmatched_users = 7, owner = 0, other = 0;
    for (size_t j = 0; j < made.count(); j++) {
        const uint16_t tag = made.tag(j), granted = made.granted(j);
        if (tag == tag_user_obj)
            owner = granted;
        if (tag == tag_other)
            other = granted;
        if (tag == tag_user_obj || tag == tag_mask)
            continue;
        alike &= granted;
        if (made.is_named(j) && made.match_in(j, kept) == kept.count()) {
            unmatched &= granted;
            if (tag == tag_user)
                unmatched_users &= granted;
        }
    }
    uint16_t group_class = 0;
    size_t mask = kept.count();
    for (size_t i = 0; i < kept.count(); i++) {
        const uint16_t tag = kept.tag(i);
        uint16_t bound = 7;
        if (tag == tag_user_obj) {
            bound = owner;
        } else if (tag == tag_other) {
            // Those no kept entry names may be named by the new file.
            bound = other & unmatched;
        } else if (tag == tag_mask) {
            mask = i;
            continue;
        } else {
            const size_t j = kept.match_in(i, made);
            // A group's member may be a user the new file names.
            bound = j == made.count() ? alike : made.granted(j) & (kept.is_group(i) ? unmatched_users : 7);
            group_class |= kept.perm(i) & bound;
        }
        kept.set_perm(i, kept.perm(i) & bound);
    }
    if (mask < kept.count())
        kept.set_perm(mask, kept.perm(mask) & group_class);
    p.mode = kept.mode();
    return 0;
}

// The kept permissions p cut to a new file's in the folder. 0 or the errno;
// failed says where a failure lies.
[[gnu::noinline]] int cut_to_new_file(const result_target &t, permissions &p, learning &failed)
{
    permissions fresh;
    if (int e = new_file_permissions(t.dir_fd, t.name, fresh, failed))
        return e;
    failed = learning::previous_acl;
    return cut_to_new(p, t.group, fresh);
}

// The permissions of the result replaced: its mode and its access ACL. 0
// or the errno.
int kept_permissions(const result_target &t, permissions &p)
{
    p.mode = t.mode;
    if (int e = read_acl(t.previous_fd, true, p)) {
        if (e != ENOENT) // where /proc is mounted
            return e;
        // Without /proc, through the examined file itself.
        const int f = openat(t.dir_fd, t.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (f < 0)
            return errno;
        const sdk::scope_exit close_f([f] { close(f); });
        struct stat st;
        if (fstat(f, &st) != 0)
            return errno;
        if (!is_examined(t, st))
            return ESTALE;
        return read_acl(f, false, p);
    }
    return 0;
}

// A file system that cannot set an owner, a mode or an ACL, or refuses to
// on a file of our own.
bool cannot_set(int e)
{
    return e == ENOSYS || e == EOPNOTSUPP || e == EPERM;
}

// The mode that gives no one more than the access ACL p.acl would: its
// owner's entry, and to the group and others only what every other entry
// grants. False when p holds no ACL.
bool mode_within_acl(const permissions &p, mode_t &mode)
{
    if (!p.has_acl)
        return false;
    // Only read: with an ACL of its own, p is never written by the reader.
    const acl_entries entries(const_cast<permissions &>(p), 0);
    if (entries.count() == 0)
        return false;
    uint16_t owner = 0, rest = 7;
    for (size_t i = 0; i < entries.count(); i++) {
        if (entries.tag(i) == tag_user_obj)
            owner = entries.perm(i);
        else if (entries.tag(i) != tag_mask)
            rest &= entries.granted(i);
    }
    mode = static_cast<mode_t>(owner << 6 | rest << 3 | rest);
    return true;
}

// The permissions of the new file: those of the result it replaces where
// that result is trusted, cut to a new file's where others may add names
// to the folder; else a new file's. 0 or the errno; failed says where a
// failure lies.
int final_permissions(const result_target &t, permissions &p, learning &failed)
{
    if (!t.keep_mode)
        return new_file_permissions(t.dir_fd, t.name, p, failed);
    failed = learning::previous_acl;
    if (int e = kept_permissions(t, p))
        return e;
    return t.within_new ? cut_to_new_file(t, p, failed) : 0;
}

// The new file, written and synced while only its owner may read it, takes
// the owner, ACL and mode it keeps: the owner first, as far as we may set
// it, then the ACL, which also sets the mode, then the mode. What the file
// system cannot set goes into nk, and the file stays no wider than asked:
// without its ACL, it gets a mode that gives no one more than the ACL.
int widen(const char *path, const result_target &t, const permissions &p, int fd, not_kept &nk)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_failed_keep(path, "owner", errno);
        return ST_REFUSED;
    }
    const uid_t uid = t.keep_owner && st.st_uid != t.owner ? t.owner : static_cast<uid_t>(-1);
    const gid_t gid = t.keep_owner && st.st_gid != t.group ? t.group : static_cast<gid_t>(-1);
    if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
        const auto may_not = [](int e) { return e == EPERM || e == EINVAL; };
        int e = fchown(fd, uid, gid) == 0 ? 0 : errno;
        if (may_not(e) && uid != static_cast<uid_t>(-1) && gid != static_cast<gid_t>(-1))
            e = fchown(fd, static_cast<uid_t>(-1), gid) == 0 ? 0 : errno; // the owner is not ours to give
        if (e && cannot_set(e) && (e != EPERM || geteuid() == 0)) {
            // Left out by the file system, or refused to root, who may give
            // any owner: the file system keeps none.
            nk.owner = e;
        } else if (e && !may_not(e)) {
            log_failed_keep(path, "owner", e);
            return ST_REFUSED;
        }
        if (fstat(fd, &st) != 0) {
            log_failed_keep(path, "owner", errno);
            return ST_REFUSED;
        }
        nk.uid = st.st_uid;
        nk.gid = st.st_gid;
    }
    // A default ACL of the folder gave the new file one of its own, which
    // the file it replaces may not have.
    mode_t mode = p.mode;
    const int acl = p.has_acl ? fsetxattr(fd, kAccessAcl, p.acl, p.acl_len, 0) : fremovexattr(fd, kAccessAcl);
    const int acl_e = acl == 0 ? 0 : errno;
    if (acl_e && p.has_acl && cannot_set(acl_e) && mode_within_acl(p, mode)) {
        nk.acl = acl_e;
    } else if (acl_e && (p.has_acl || (acl_e != ENODATA && acl_e != EOPNOTSUPP))) {
        log_failed_keep(path, "ACL", acl_e);
        return ST_REFUSED;
    }
    if (fstat(fd, &st) != 0) {
        log_failed_keep(path, "mode", errno);
        return ST_REFUSED;
    }
    nk.has = st.st_mode & 07777;
    nk.wanted = mode;
    if (nk.has != mode && fchmod(fd, mode) != 0) {
        const int e = errno;
        // Kept as it is only where that gives no one more than asked.
        if (!cannot_set(e) || fstat(fd, &st) != 0 || (st.st_mode & 07777 & ~mode) != 0) {
            log_failed_keep(path, "mode", e);
            return ST_REFUSED;
        }
        nk.mode = e;
        nk.has = st.st_mode & 07777;
    } else {
        nk.has = mode;
    }
    return ST_OK;
}

// The temporary file as the file system made it: narrowed to owner-only
// where it gives more, and where it cannot be and gives more than the
// result is to get, refused before the text is in it.
int narrow_temp(const char *path, const permissions &p, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_failed_keep(path, "mode", errno);
        return ST_REFUSED;
    }
    const mode_t asked = p.mode & 0600;
    if ((st.st_mode & 07777 & ~asked) == 0 || fchmod(fd, asked) == 0)
        return ST_OK;
    const int e = errno;
    if (cannot_set(e) && (st.st_mode & 07777 & ~p.mode) == 0)
        return ST_OK;
    log_failed_keep(path, "mode", e);
    return ST_REFUSED;
}

// The new text is written, synced, given its permissions and closed before
// it replaces anything: until all succeeded, the previous result stays in
// place, and no one but its owner may read the new file. temp names that
// file for the line of a failed write.
int finish_temp(const char *path, const char *temp, const result_target &t, const permissions &p, int &f,
                const char *text, int len, not_kept &nk)
{
    int rc = write_text(temp, f, text, len, true);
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
    // The temporary file as the walk reached the folder, for the lines.
    char temp[PATH_MAX];
    const char *slash = std::strrchr(t.path, '/');
    std::snprintf(temp, sizeof temp, "%.*s%s", slash ? static_cast<int>(slash + 1 - t.path) : 0, t.path, tmp);
    not_kept nk;
    int rc = narrow_temp(path, p, f);
    if (rc == ST_OK)
        rc = finish_temp(path, temp, t, p, f, text, len, nk);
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
