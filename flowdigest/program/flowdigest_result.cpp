// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk; the program's own descriptors,
// files mounted at the path and files named on purpose are written where
// they are, and a failed write there puts the previous content back. The
// path is walked one part at a time from a descriptor, so no link that
// another user owns or may have made, and no link of another user's process,
// ever decides where the result goes.
#include "flowdigest_result.h"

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
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk_scope_exit.h"

namespace flowdigest {

// Paths are handled in fixed buffers: writing the result never allocates, so
// running out of memory here cannot end the program.

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// As many as the kernel follows in one lookup.
constexpr int kMaxLinkHops = 40;

// The inode of the root folder of every mount of /proc.
constexpr ino_t kProcRootIno = 1;

result_file_call g_sync_call = fsync;
result_file_call g_close_call = close;
result_write_call g_write_call = write;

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

bool ours_or_roots(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

// Only our own links and root's are followed: anyone else's may lead the
// result wherever its owner likes. A link with more than one name may have
// been linked where it stands by anyone, whoever made it.
bool link_trusted(const struct stat &lst)
{
    return ours_or_roots(lst.st_uid) && lst.st_nlink <= 1;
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

// Whether the folder dir is the program's own descriptor folder of /proc.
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

// ---------------------------------------------------------------------------
// Links of /proc that stand for something of a process (its descriptors,
// working folder, root, program; self and thread-self). Their text need not
// be a path, or a path as this process would walk it (another mount
// namespace, a folder since mounted over), so the kernel resolves them. The
// owner /proc shows for them is root's when the process is not dumpable,
// whoever runs it, so the process's own status says whose they are.

enum class proc_link {
    none,    // not such a link: walked by its text
    trusted, // a process whose real and effective users are ours or root's
    refused, // another user's process
};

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

// What the link name in the folder dir is. Below the root of /proc, the
// folders from dir up to the process's own (a process's, its thread's,
// their descriptor folders) are climbed, and each that has a status must
// be trusted. Returns 0 or the errno of a failed look.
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

// ---------------------------------------------------------------------------
// The walk

// Where the walk stands: the folder reached, its name as walked, and the
// texts still to walk: the path, then the text of each link being walked,
// innermost last. A link's text is walked apart from what follows it, as
// the kernel does, so no limit applies to the two together.
struct walk_state {
    struct frame {
        const char *text;
        size_t at;
    };

    int dir = -1;
    char shown[PATH_MAX] = "";
    int links = 0;
    bool quiet = false; // the refusals log nothing
    int depth = 0;      // frames in use
    frame frames[kMaxLinkHops + 1];
    char texts[kMaxLinkHops][PATH_MAX]; // the text of frame i > 0 is texts[i - 1]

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

    frame &top() { return frames[depth - 1]; }

    // Whether nothing is left to walk after the current frame's text.
    bool outer_texts_done() const
    {
        for (int i = 0; i < depth - 1; i++)
            if (frames[i].text[frames[i].at])
                return false;
        return true;
    }
};

// The path of the link name in the folder the walk stands in, for a line.
logged_path shown_link_path(const walk_state &w, const char *name)
{
    char link[PATH_MAX];
    copy_path(link, w.shown);
    append_part(link, name);
    return logged_path(link);
}

// The owner of a link that is not followed, in a line of its own before the
// open's failure.
void log_refused_link(const char *path, const walk_state &w, const char *name, uid_t owner)
{
    if (w.quiet)
        return;
    const logged_path shown_path(path), shown_link = shown_link_path(w, name);
    SDK_ERR(LOG, "Open %s refused: the link %s in its path belongs to user %u.\n", shown_path.c_str(),
            shown_link.c_str(), static_cast<unsigned>(owner));
}

// Why a link of ours or root's is not followed: it has other names.
void log_hard_linked_link(const char *path, const walk_state &w, const char *name, const struct stat &lst)
{
    if (w.quiet)
        return;
    const logged_path shown_path(path), shown_link = shown_link_path(w, name);
    SDK_ERR(LOG, "Open %s refused: the link %s in its path has %lu names, so anyone may have linked it there.\n",
            shown_path.c_str(), shown_link.c_str(), static_cast<unsigned long>(lst.st_nlink));
}

// Walks the text of the link (an O_PATH descriptor of the link itself) in
// place of its name, from the folder that holds it or from / for an
// absolute text.
int follow_link(walk_state &w, int link_fd)
{
    if (++w.links > kMaxLinkHops)
        return ELOOP;
    // A text walked to its end has nothing more to give.
    while (w.depth > 1 && !w.top().text[w.top().at])
        w.depth--;
    char *target = w.texts[w.depth - 1];
    const ssize_t n = readlinkat(link_fd, "", target, PATH_MAX);
    if (n < 0)
        return errno;
    if (n >= PATH_MAX)
        return ENAMETOOLONG;
    if (n == 0)
        return ENOENT;
    target[n] = '\0';
    w.frames[w.depth++] = {target, 0};
    if (target[0] == '/') {
        if (int e = w.start_at("/"))
            return e;
        copy_path(w.shown, "/");
    }
    return 0;
}

// A link of a process, resolved by the kernel into the walk's folder.
int enter_process_link(const char *path, walk_state &w, const char *name)
{
    if (++w.links > kMaxLinkHops)
        return ELOOP;
    const int fd = openat(w.dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int f = fd;
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    // The process may have changed users while the link was resolved.
    proc_link kind;
    uid_t user = 0;
    if (int e = proc_link_of(w.dir, name, kind, user))
        return e;
    if (kind != proc_link::trusted) {
        log_refused_link(path, w, name, user);
        return EACCES;
    }
    w.enter(f);
    f = -1;
    append_part(w.shown, name);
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

void set_examined(result_target &t, const struct stat &examined)
{
    t.examined = true;
    t.dev = examined.st_dev;
    t.ino = examined.st_ino;
    t.type = examined.st_mode & S_IFMT;
}

void set_replace(result_target &t, walk_state &w, const char *name)
{
    set_target_names(t, w, name);
    t.how = result_target::replace;
}

// A previous result that is replaced: when it is trusted, the new file
// takes its owner, group and mode.
void set_replace_file(result_target &t, walk_state &w, const char *name, const struct stat &st, bool trusted)
{
    set_replace(t, w, name);
    set_examined(t, st);
    t.keep_mode = trusted;
    t.mode = static_cast<mode_t>(st.st_mode & 0777);
    t.keep_owner = trusted;
    t.owner = st.st_uid;
    t.group = st.st_gid;
}

void set_in_place(result_target &t, walk_state &w, const char *name, bool nofollow, const struct stat &examined)
{
    set_target_names(t, w, name);
    t.how = result_target::in_place;
    t.nofollow = nofollow;
    // Another user's FIFO may never get a reader: the open does not wait.
    t.others_fifo = S_ISFIFO(examined.st_mode) && (!ours_or_roots(examined.st_uid) || examined.st_nlink > 1);
    set_examined(t, examined);
}

enum class step { go_on, planned };

// The last part, a link of a process: the file the kernel resolves it to is
// written in place, never replaced.
int plan_process_link(const char *path, walk_state &w, const char *name, result_target &t, proc_link kind, uid_t user)
{
    if (kind != proc_link::trusted) {
        log_refused_link(path, w, name, user);
        return EACCES;
    }
    if (++w.links > kMaxLinkHops)
        return ELOOP;
    struct stat st;
    if (fstatat(w.dir, name, &st, 0) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    set_in_place(t, w, name, false, st);
    return 0;
}

// The last part, a regular file: replaced, or written in place when it is
// mounted at its name.
int plan_regular_file(walk_state &w, const char *name, int fd, const struct stat &st, result_target &t)
{
    struct stat dst;
    if (fstat(w.dir, &dst) != 0)
        return errno;
    // Replacing a file we may not write would get round its permissions;
    // in our own folder we may remove it anyway.
    if (dst.st_uid != geteuid() && faccessat(w.dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (is_mount_point(fd)) {
        set_in_place(t, w, name, true, st);
        return 0;
    }
    // A file that someone else planted in a shared folder does not choose
    // who may change our result; the folder owner's own file may, as that
    // owner may replace the result anyway.
    const bool trusted = st.st_uid == geteuid() || (st.st_uid == dst.st_uid && st.st_nlink <= 1);
    set_replace_file(t, w, name, st, trusted);
    return 0;
}

// The last part, name, in the folder reached: how it is written, or a link
// of ours to walk on. Returns 0 or the errno of the refusal.
int plan_last_part(const char *path, walk_state &w, const char *name, result_target &t, step &next)
{
    next = step::planned;
    if (is_own_fd_folder(w.dir)) { // written through the descriptor itself: what it holds stays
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
    int f = openat(w.dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (f < 0) {
        if (errno != ENOENT)
            return errno;
        set_replace(t, w, name);
        return 0;
    }
    struct stat st;
    if (fstat(f, &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        proc_link kind;
        uid_t user = 0;
        if (int e = proc_link_of(w.dir, name, kind, user))
            return e;
        if (kind != proc_link::none)
            return plan_process_link(path, w, name, t, kind, user);
        if (!link_trusted(st)) { // replaced, never followed
            set_replace(t, w, name);
            return 0;
        }
        next = step::go_on;
        return follow_link(w, f);
    }
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode))
        return plan_regular_file(w, name, f, st, t);
    // Replaced, never opened: a FIFO with other names may have been linked
    // there by anyone, and a special file planted in a shared folder.
    if ((S_ISFIFO(st.st_mode) && st.st_nlink > 1) || (is_special(st) && !entry_trusted(w.dir, st)))
        set_replace(t, w, name);
    else
        set_in_place(t, w, name, true, st);
    return 0;
}

// A folder part, name, entered when it is a folder, our own link to one or
// a trusted process's link; any other link is refused.
int walk_folder_part(const char *path, walk_state &w, const char *name)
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
    int f = fd;
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (!S_ISLNK(st.st_mode))
        return ENOTDIR;
    proc_link kind;
    uid_t user = 0;
    if (int e = proc_link_of(w.dir, name, kind, user))
        return e;
    if (kind == proc_link::refused) {
        log_refused_link(path, w, name, user);
        return EACCES;
    }
    if (kind == proc_link::trusted)
        return enter_process_link(path, w, name);
    if (!ours_or_roots(st.st_uid)) {
        log_refused_link(path, w, name, st.st_uid);
        return EACCES;
    }
    if (!link_trusted(st)) {
        log_hard_linked_link(path, w, name, st);
        return EACCES;
    }
    return follow_link(w, f);
}

// Walks the result path one part at a time from the folder it starts in,
// never by name again: what the parts lead to decides how the result is
// written, and who owns the links whether they are followed.
int plan(const char *path, result_target &t, bool quiet)
{
    t.reset();
    if (!*path)
        return ENOENT;
    if (std::strlen(path) >= PATH_MAX)
        return ENAMETOOLONG;
    walk_state w; // large (a text for each link it may follow), as the walk must not allocate
    w.quiet = quiet;
    w.frames[w.depth++] = {path, 0};
    if (int e = w.start_at(path[0] == '/' ? "/" : "."))
        return e;
    if (path[0] == '/')
        copy_path(w.shown, "/");
    for (;;) {
        walk_state::frame &f = w.top();
        while (f.text[f.at] == '/')
            f.at++;
        if (!f.text[f.at]) {
            if (w.depth == 1) // the path ends in a folder
                return EISDIR;
            w.depth--;
            continue;
        }
        const char *part = f.text + f.at;
        const size_t len = std::strcspn(part, "/");
        if (len > NAME_MAX)
            return ENAMETOOLONG;
        char name[NAME_MAX + 1];
        std::memcpy(name, part, len);
        name[len] = '\0';
        f.at += len;
        const bool last = !f.text[f.at] && w.outer_texts_done();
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
            if (int e = walk_folder_part(path, w, name))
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
    others_fifo = false;
    keep_mode = false;
    mode = 0;
    keep_owner = false;
    owner = 0;
    group = 0;
    fd = -1;
    examined = false;
    dev = 0;
    ino = 0;
    type = 0;
}

void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn, result_write_call write_fn)
{
    g_sync_call = sync_fn ? sync_fn : fsync;
    g_close_call = close_fn ? close_fn : close;
    g_write_call = write_fn ? write_fn : write;
}

int plan_result_target(const char *path, result_target &t)
{
    return plan(path, t, false);
}

bool result_path_reaches(const char *path, const struct stat &file)
{
    result_target t;
    if (plan(path, t, true) != 0)
        return false;
    struct stat st;
    switch (t.how) {
    case result_target::descriptor:
        return fstat(t.fd, &st) == 0 && same_inode(st, file);
    case result_target::in_place:
        return t.dev == file.st_dev && t.ino == file.st_ino;
    case result_target::replace:
        break;
    }
    // The name itself is replaced: a link there is not what it names.
    return fstatat(t.dir_fd, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(st, file);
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

// A write that did not take the whole text; e is its errno when it wrote
// nothing.
void log_failed_write(const char *path, int len, ssize_t written, int e)
{
    if (written < 0) {
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to write json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    }
    SDK_ERR(LOG, "Fails to write json content (%d) to disk (written :%d).\n", len, static_cast<int>(written));
}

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

// The result's text did not reach the disk.
void log_failed_sync(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to fsync json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
}

void log_failed_close(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to close the json content written to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

void log_open_error(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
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

// What a file written in place held before, as far as the write covers it
// (all of it when it is small), to put back when the write fails.
constexpr size_t kKeptMax = 4096;

struct previous_content {
    off_t size = 0;
    bool whole = false; // bytes holds all of it
    bool held = false;  // bytes holds what the new text covers
    char bytes[kKeptMax];

    void keep(int fd, bool readable, off_t old_size, int len)
    {
        size = old_size;
        whole = old_size <= static_cast<off_t>(kKeptMax);
        const size_t want = whole ? static_cast<size_t>(old_size)
                                  : static_cast<size_t>(std::min<off_t>(old_size, static_cast<off_t>(len)));
        held = want == 0 || (readable && want <= kKeptMax && pread(fd, bytes, want, 0) == static_cast<ssize_t>(want));
    }
};

void log_not_kept(const char *path, const char *call, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "The previous content of %s could not be kept: putting it back failed (%s), errno=%d (%s).\n",
            shown.c_str(), call, e, strerror(e));
}

// Puts the previous content back after written bytes of the new text
// (cut: the file was cut to the new length); a line says when it cannot.
void put_back(const char *path, int fd, const previous_content &prev, ssize_t written, bool cut)
{
    const logged_path shown(path);
    if (!prev.held) {
        SDK_ERR(LOG, "The previous content of %s could not be kept: it could not be read before it was written over.\n",
                shown.c_str());
        return;
    }
    if (cut && !prev.whole) {
        SDK_ERR(LOG, "The previous content of %s could not be kept: it was longer than %zu bytes and is cut.\n",
                shown.c_str(), kKeptMax);
        return;
    }
    // Only what the new text covered, unless the cut took the rest.
    const size_t n = cut ? static_cast<size_t>(prev.size)
                         : static_cast<size_t>(std::min<off_t>(prev.size, static_cast<off_t>(written)));
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(fd, prev.bytes + done, n - done, static_cast<off_t>(done));
        if (w <= 0) {
            log_not_kept(path, "pwrite", w < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<size_t>(w);
    }
    if ((cut || written > prev.size) && ftruncate(fd, prev.size) != 0)
        log_not_kept(path, "ftruncate", errno);
}

// A regular file written in place: the new text's space is reserved before
// the old content is touched, the text is written from the start and the
// file then cut to its length. Until the file is synced and closed, what
// the write covered is kept, and a failure puts it back.
int rewrite_file(const char *path, int &f, off_t old_size, bool readable, const char *text, int len)
{
    if (len > 0 && fallocate(f, FALLOC_FL_KEEP_SIZE, 0, len) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int e = errno;
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to reserve %d bytes for json content in %s (fallocate), errno=%d (%s).\n", len,
                shown.c_str(), e, strerror(e));
        return ST_REFUSED;
    }
    previous_content prev;
    prev.keep(f, readable, old_size, len);

    const ssize_t written = g_write_call(f, text, static_cast<size_t>(len));
    if (written != len) {
        log_failed_write(path, len, written, errno);
        if (written > 0)
            put_back(path, f, prev, written, false);
        return ST_REFUSED;
    }
    bool cut = false;
    for (const bool cutting : {false, true}) { // synced before the cut and, when there is one, after it
        if (cutting) {
            if (old_size <= len)
                break;
            if (ftruncate(f, len) != 0) {
                const int e = errno;
                const logged_path shown(path);
                SDK_ERR(LOG, "Fails to truncate %s (ftruncate), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
                put_back(path, f, prev, written, false);
                return ST_REFUSED;
            }
            cut = true;
        }
        if (int e = sync_error(f, g_sync_call)) {
            log_failed_sync(path, e);
            put_back(path, f, prev, written, cut);
            return ST_REFUSED;
        }
    }
    // A second descriptor outlives the close, to put the content back.
    int spare = fcntl(f, F_DUPFD_CLOEXEC, 0);
    const sdk::scope_exit close_spare([&spare] {
        if (spare >= 0)
            close(spare);
    });
    const int spare_error = errno;
    const int fd = f;
    f = -1;
    if (g_close_call(fd) != 0) {
        log_failed_close(path, errno);
        if (spare >= 0)
            put_back(path, spare, prev, written, cut);
        else
            log_not_kept(path, "fcntl", spare_error);
        return ST_REFUSED;
    }
    return ST_OK;
}

// Only the file that was examined is written: a name can be swapped for
// another file between the examination and the open. A FIFO is opened for
// writing only, so the open waits for its reader, as a shell's redirection
// does; another user's FIFO does not make us wait.
int write_in_place(const char *path, const result_target &t, const char *text, int len)
{
    const bool regular = t.type == S_IFREG;
    const int flags = O_NOCTTY | O_CLOEXEC | (t.nofollow ? O_NOFOLLOW : 0) | (t.others_fifo ? O_NONBLOCK : 0);
    // A regular file is read too, to keep what the new text writes over.
    bool readable = regular;
    int f = openat(t.dir_fd, t.name, flags | (regular ? O_RDWR : O_WRONLY));
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (f < 0 && regular && errno == EACCES) {
        readable = false;
        f = openat(t.dir_fd, t.name, flags | O_WRONLY);
    }
    if (f < 0) {
        const int e = errno;
        if (t.others_fifo && e == ENXIO) {
            struct stat st;
            const uid_t owner = fstatat(t.dir_fd, t.name, &st, 0) == 0 ? st.st_uid : static_cast<uid_t>(-1);
            const logged_path shown(path), fifo(t.path);
            SDK_ERR(LOG, "Open %s refused: the FIFO %s of user %u has no reader.\n", shown.c_str(), fifo.c_str(),
                    static_cast<unsigned>(owner));
        }
        log_open_error(path, e);
        return ST_REFUSED;
    }
    struct stat st;
    if (fstat(f, &st) != 0) {
        const int e = errno;
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to examine the opened %s (fstat), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
        return ST_REFUSED;
    }
    if (!t.examined || st.st_dev != t.dev || st.st_ino != t.ino || (st.st_mode & S_IFMT) != t.type) {
        const logged_path shown(path);
        SDK_ERR(LOG, "Open %s refused: it is no longer the file that was examined.\n", shown.c_str());
        return ST_REFUSED;
    }
    if (regular)
        return rewrite_file(path, f, st.st_size, readable, text, len);
    return sync_and_close(path, f, write_text(path, f, text, len));
}

// The new file takes the owner, group and mode of the result it replaces,
// as far as we may set them.
int keep_owner_and_mode(const char *path, const result_target &t, int fd)
{
    if (t.keep_owner) {
        const auto may_not = [](int e) { return e == EPERM || e == EINVAL; };
        int e = fchown(fd, t.owner, t.group) == 0 ? 0 : errno;
        if (may_not(e)) // the owner is not ours to give; the group may be
            e = fchown(fd, static_cast<uid_t>(-1), t.group) == 0 ? 0 : errno;
        if (e && !may_not(e)) {
            const logged_path shown(path);
            SDK_ERR(LOG, "Fails to keep the owner of %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
            return ST_REFUSED;
        }
    }
    if (t.keep_mode && fchmod(fd, t.mode) != 0) {
        const int e = errno;
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to keep the mode of %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
        return ST_REFUSED;
    }
    return ST_OK;
}

// The new text is written, synced and closed before it replaces anything:
// until all three succeeded, the previous result stays in place.
int finish_temp(const char *path, const result_target &t, int &f, const char *text, int len)
{
    int rc = write_text(path, f, text, len);
    if (rc == ST_OK)
        rc = keep_owner_and_mode(path, t, f);
    return sync_and_close(path, f, rc);
}

// A rename that the folder's sticky bit refused names what is in the way.
void explain_refused_move(const result_target &t)
{
    struct stat dst, st;
    if (fstat(t.dir_fd, &dst) != 0 || !(dst.st_mode & S_ISVTX) ||
        fstatat(t.dir_fd, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (st.st_uid == geteuid() || dst.st_uid == geteuid())
        return;
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(t.path), shown_folder(folder);
    SDK_ERR(
        LOG,
        "Fails to replace %s: it belongs to user %u, and in the sticky folder %s only its owner and the folder's owner "
        "may replace it.\n",
        shown.c_str(), static_cast<unsigned>(st.st_uid), shown_folder.c_str());
}

// The previous result stays in place until the whole new text is on disk.
int replace_file(const char *path, const result_target &t, const char *text, int len)
{
    char tmp[kTempNameSize];
    int f = create_temp_beside(t.dir_fd, t.name, tmp);
    const sdk::scope_exit close_f([&f] {
        if (f >= 0)
            close(f);
    });
    if (f < 0) {
        int e = errno;
        char dir_path[PATH_MAX];
        dir_of(t.path, dir_path);
        const logged_path shown_dir(dir_path);
        SDK_ERR(LOG, "Fails to create a temporary file in %s (openat), errno=%d (%s).\n", shown_dir.c_str(), e,
                strerror(e));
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
        if (e == EPERM)
            explain_refused_move(t);
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to move json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
        rc = ST_REFUSED;
    }
    if (rc != ST_OK) {
        unlinkat(t.dir_fd, tmp, 0);
        return rc;
    }
    // Make the rename itself durable; the result is in place already.
    int sync_dir = openat(t.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const sdk::scope_exit close_sync_dir([&sync_dir] {
        if (sync_dir >= 0)
            close(sync_dir);
    });
    if (sync_dir >= 0) {
        if (int e = sync_error(sync_dir, g_sync_call)) {
            char dir_path[PATH_MAX];
            dir_of(t.path, dir_path);
            const logged_path shown_dir(dir_path);
            SDK_ERR(LOG, "Fails to fsync the folder %s after moving json content into it, errno=%d (%s).\n",
                    shown_dir.c_str(), e, strerror(e));
            SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
        }
    }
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

// The calls to cJSON fail only when an allocation does: their arguments are
// always good.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path)
{
    using flowdigest::ST_REFUSED;
    cJSON *root = cJSON_CreateObject();
    const sdk::scope_exit delete_root([root] { cJSON_Delete(root); });
    if (!root) {
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object.\n");
        return ST_REFUSED;
    }
    cJSON *inner = cJSON_CreateObject();
    if (!inner || !cJSON_AddItemToObject(root, is_ecmp ? "ecmp_hash" : "lag_hash", inner)) {
        cJSON_Delete(inner);
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    bool added = cJSON_AddNumberToObject(inner, "hash_value", hash_value) != nullptr;
    if (!omit_index) {
        added = added && cJSON_AddNumberToObject(inner, is_ecmp ? "ecmp_index" : "lag_index", index);
        if (!is_ecmp)
            added = added && cJSON_AddNumberToObject(inner, "lag_mc_index", mc_index);
    }
    if (!added) {
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    char *text = cJSON_Print(root);
    const sdk::scope_exit free_text([text] { cJSON_free(text); });
    if (!text) {
        SDK_ERR(flowdigest::LOG, "Fails to print the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to generate returned json content.\n");
        return ST_REFUSED;
    }
    const int len = static_cast<int>(std::strlen(text));

    flowdigest::result_target target;
    if (int e = flowdigest::plan_result_target(path, target)) {
        flowdigest::log_open_error(path, e);
        return ST_REFUSED;
    }
    return flowdigest::write_result_target(path, target, text, len);
}
