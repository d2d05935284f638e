// What the walk of the result path asks of the files it meets: whose they
// are and whether they may be trusted, a file mounted at its name, and in
// /proc the program's own descriptor folder, whose names are written
// through the descriptors themselves, and the links that stand for
// something of a process.
#include "flowdigest_result_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sdk_scope_exit.h"

namespace flowdigest {

bool ours_or_roots(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only our own links and root's are followed: anyone else's may lead the
// result wherever its owner likes. A link with more than one name may have
// been linked where it stands by anyone, whoever made it.
bool link_trusted(const struct stat &lst)
{
    return ours_or_roots(lst.st_uid) && lst.st_nlink <= 1;
}

// The group bits stand for the ACL's mask, and so for every named user and
// group the ACL lets write; a group's member is another user as much as
// anyone is.
bool others_may_write(const struct stat &folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A FIFO, socket or device in a folder that others may write is used only
// when it belongs to us or to the folder's owner: anyone else may have
// planted it there.
bool entry_trusted(int dir, const struct stat &st)
{
    struct stat dst;
    if (fstat(dir, &dst) != 0)
        return false;
    if (!others_may_write(dst))
        return true;
    return st.st_uid == geteuid() || st.st_uid == dst.st_uid;
}

bool is_special(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// A file mounted at its name (a bind mount) cannot be renamed over.
bool is_mount_point(int fd)
{
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0)
        return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// ---------------------------------------------------------------------------
// The program's own descriptor folder of /proc

bool is_own_fd_folder(int dir)
{
    struct statfs fs;
    struct stat st;
    if (fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC || fstat(dir, &st) != 0)
        return false;
    for (const char *own_path : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        int own = open(own_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        const sdk::scope_exit close_own([&own] {
            if (own >= 0)
                close(own);
        });
        struct stat own_st;
        if (own >= 0 && fstat(own, &own_st) == 0 && same_inode(st, own_st))
            return true;
    }
    return false;
}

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

int writable_descriptor(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

// ---------------------------------------------------------------------------
// Links of /proc that stand for something of a process (its descriptors,
// working folder, root, program; self and thread-self). Their text need not
// be a path, or a path as this process would walk it (another mount
// namespace, a folder since mounted over), so the kernel resolves them. The
// owner /proc shows for them is root's when the process is not dumpable,
// whoever runs it, so the process's own status says whose they are.

namespace {

// The inode of the root folder of every mount of /proc.
constexpr ino_t kProcRootIno = 1;

// From a process's status: whether its real and effective users are ours
// or root's; else the one that is not, in user. 0 or the errno of the read.
int process_users(int status_fd, bool &trusted, uid_t &user)
{
    char text[4096];
    const ssize_t n = read(status_fd, text, sizeof text - 1);
    if (n < 0)
        return errno;
    text[n] = '\0';
    const char *line = std::strstr(text, "\nUid:");
    if (!line)
        return EACCES;
    char *end = nullptr;
    const unsigned long real = std::strtoul(line + 5, &end, 10);
    const unsigned long effective = std::strtoul(end, &end, 10);
    trusted = ours_or_roots(static_cast<uid_t>(real)) && ours_or_roots(static_cast<uid_t>(effective));
    user = static_cast<uid_t>(ours_or_roots(static_cast<uid_t>(real)) ? effective : real);
    return 0;
}

} // namespace

// Below the root of /proc, the folders from dir up to the process's own (a
// process's, its thread's, their descriptor folders) are climbed, and each
// that has a status must be trusted.
int proc_link_of(int dir, const char *name, proc_link &kind, uid_t &user)
{
    kind = proc_link::none;
    struct statfs fs;
    struct stat st;
    if (fstatfs(dir, &fs) != 0 || fstat(dir, &st) != 0)
        return errno;
    if (fs.f_type != PROC_SUPER_MAGIC)
        return 0;
    if (st.st_ino == kProcRootIno) { // our own process; the others there are plain links
        if (std::strcmp(name, "self") == 0 || std::strcmp(name, "thread-self") == 0)
            kind = proc_link::trusted;
        return 0;
    }
    // /proc/<pid>/task/<tid>/fd is the deepest folder of process links.
    int up = -1;
    const sdk::scope_exit close_up([&up] {
        if (up >= 0)
            close(up);
    });
    int level = dir;
    for (int depth = 0; depth < 4; depth++) {
        int status = openat(level, "status", O_RDONLY | O_CLOEXEC);
        const sdk::scope_exit close_status([&status] {
            if (status >= 0)
                close(status);
        });
        if (status >= 0) {
            bool trusted = false;
            if (int e = process_users(status, trusted, user))
                return e;
            if (!trusted) {
                kind = proc_link::refused;
                return 0;
            }
        }
        int parent = openat(level, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const sdk::scope_exit close_parent([&parent] {
            if (parent >= 0)
                close(parent);
        });
        struct stat pst;
        if (parent < 0 || fstat(parent, &pst) != 0)
            return errno;
        if (pst.st_dev == st.st_dev && pst.st_ino == kProcRootIno) {
            if (status >= 0) // level is a process's folder
                kind = proc_link::trusted;
            return 0;
        }
        std::swap(up, parent);
        level = up;
    }
    return 0;
}

} // namespace flowdigest
