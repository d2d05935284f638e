// The owner, mode and ACL a new result gets: a new file's in its folder,
// or those of the result it replaces, cut to a new file's where others may
// add names to the folder; given to the temporary file only once its text
// is on disk, and narrowed to its owner until then.
#include "flowdigest_result_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "flowdigest_result_lines.h"
#include "sdk_scope_exit.h"

namespace flowdigest {

namespace {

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

} // namespace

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

} // namespace flowdigest
