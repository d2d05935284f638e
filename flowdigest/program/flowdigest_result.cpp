// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk, and readable to no one but its
// owner until then; the program's own descriptors, files mounted at the path
// and files named on purpose are written where they are, never waiting on a
// file that is not the one examined, and a failed write there puts the
// previous content back. The path is walked one part at a time from a
// descriptor, so no link that another user owns or may have made, and no
// link of another user's process, ever decides where the result goes.
#include "flowdigest_result.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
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

// Writing the result takes nothing from the allocator: the walk's texts are
// mapped on their own, and a mapping that fails is a status with its line;
// the rest lives in small fixed buffers.

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// As many as the kernel follows in one lookup.
constexpr int kMaxLinkHops = 40;

// The inode of the root folder of every mount of /proc.
constexpr ino_t kProcRootIno = 1;

result_file_call g_sync_call = fsync;
result_file_call g_close_call = close;
result_write_call g_write_call = write;
result_cut_call g_cut_call = ftruncate;

// folder/name into out, for the lines (name alone after an empty folder, the
// folder alone for an empty name); where the whole does not fit, its end
// after "...": the last part is the one a line names.
void join_for_lines(char (&out)[PATH_MAX], const char *folder, size_t folder_len, const char *name)
{
    const size_t n = std::strlen(name);
    const bool slash = n > 0 && folder_len > 0 && folder[folder_len - 1] != '/';
    const size_t whole = folder_len + (slash ? 1 : 0) + n;
    size_t from = 0;
    const char *lead = "";
    if (whole >= sizeof out) {
        lead = "...";
        from = whole - (sizeof out - 1 - std::strlen(lead));
    }
    std::snprintf(out, sizeof out, "%s%.*s%s%s", lead, static_cast<int>(folder_len - std::min(from, folder_len)),
                  folder + std::min(from, folder_len), slash ? "/" : "", name);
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

// Why another user's entry in a sticky folder is not replaced; the texts
// are escaped already.
void log_sticky_entry(const char *entry, uid_t owner, const char *folder)
{
    SDK_ERR(
        LOG,
        "Fails to replace %s: it belongs to user %u, and in the sticky folder %s only its owner and the folder's owner "
        "may replace it.\n",
        entry, static_cast<unsigned>(owner), folder);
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

// The texts of a walk, in a mapping of its own that grows as links are
// followed: the folder reached, as walked, from the start of the mapping,
// and the text still to walk at its end. A link's text goes in front of
// what is left of the text that held it: it is walked apart from what
// follows it, as the kernel does, so no limit applies to the two together.
// Not on the stack, which a small limit cannot grow by the 40 texts a walk
// may hold; not from the allocator either, which the walk and the write
// never call: a failed mapping is a status.
class walk_texts {
public:
    walk_texts() = default;
    walk_texts(const walk_texts &) = delete;
    walk_texts &operator=(const walk_texts &) = delete;
    ~walk_texts()
    {
        if (base_)
            munmap(base_, size_);
    }

    // The path to walk, and nothing walked. 0 or ENOMEM.
    int start(const char *path)
    {
        const size_t n = std::strlen(path);
        if (int e = make_room(n + n + NAME_MAX + 2))
            return e;
        rest_ -= n;
        std::memcpy(base_ + rest_, path, n);
        return 0;
    }

    // What is still to walk, and how much of it is walked.
    const char *rest() const { return base_ + rest_; }
    void skip(size_t n) { rest_ += n; }

    // The text of the link (an O_PATH descriptor of the link itself), put in
    // front of the rest. 0 or the errno of the read.
    int read_link(int link_fd)
    {
        if (int e = make_room(PATH_MAX))
            return e;
        char *at = base_ + rest_ - PATH_MAX;
        const ssize_t n = readlinkat(link_fd, "", at, PATH_MAX);
        if (n < 0)
            return errno;
        if (n >= PATH_MAX)
            return ENAMETOOLONG;
        if (n == 0)
            return ENOENT;
        rest_ -= static_cast<size_t>(n);
        std::memmove(base_ + rest_, at, static_cast<size_t>(n));
        return 0;
    }

    // The folder reached as walked.
    const char *shown() const { return base_; }
    size_t shown_len() const { return shown_len_; }

    int show_root()
    {
        cut_shown(0);
        return append_shown("/");
    }

    // "/part" after the folder shown (or "part" after an empty one).
    int append_shown(const char *part)
    {
        const size_t n = std::strlen(part);
        if (int e = make_room(n + 2))
            return e;
        if (shown_len_ > 0 && base_[shown_len_ - 1] != '/')
            base_[shown_len_++] = '/';
        std::memcpy(base_ + shown_len_, part, n + 1);
        shown_len_ += n;
        return 0;
    }

    // The folder above the one shown, textually: a name walked is a
    // folder, never a link, so dropping it is what ".." does.
    int pop_shown()
    {
        char *shown = base_;
        char *slash = std::strrchr(shown, '/');
        const char *last = slash ? slash + 1 : shown;
        if (std::strcmp(shown, "/") == 0)
            return 0;
        if (!*last || std::strcmp(last, "..") == 0)
            return append_shown("..");
        cut_shown(!slash ? 0 : static_cast<size_t>(slash - shown) + (slash == shown ? 1 : 0));
        return 0;
    }

    // Whether a mapping failed.
    bool short_of_memory() const { return short_of_memory_; }

private:
    char *base_ = nullptr;
    size_t size_ = 0;
    size_t shown_len_ = 0; // base_[shown_len_] is its end
    size_t rest_ = 0;      // the rest ends at base_[size_ - 1]
    bool short_of_memory_ = false;

    void cut_shown(size_t n)
    {
        shown_len_ = n;
        base_[n] = '\0';
    }

    // At least gap bytes between the folder shown and the rest. 0 or ENOMEM.
    int make_room(size_t gap)
    {
        if (base_ && rest_ - shown_len_ - 1 >= gap)
            return 0;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t tail = base_ ? size_ - rest_ : 1;
        const size_t want = std::max(size_ * 2, (shown_len_ + 1 + gap + tail + page - 1) / page * page);
        void *p = base_ ? mremap(base_, size_, want, MREMAP_MAYMOVE)
                        : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            short_of_memory_ = true;
            return ENOMEM;
        }
        base_ = static_cast<char *>(p);
        if (size_ == 0) {
            base_[0] = '\0';
            base_[want - 1] = '\0';
        } else {
            std::memmove(base_ + want - tail, base_ + rest_, tail);
        }
        rest_ = want - tail;
        size_ = want;
        return 0;
    }
};

// Where the walk stands: the folder reached and its texts.
struct walk_state {
    int dir = -1;
    walk_texts texts;
    int links = 0;
    bool quiet = false; // the refusals log nothing

    walk_state() = default;
    walk_state(const walk_state &) = delete;
    walk_state &operator=(const walk_state &) = delete;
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

    // The path of name in the folder reached, for the lines.
    void shown_with(char (&out)[PATH_MAX], const char *name) const
    {
        join_for_lines(out, texts.shown(), texts.shown_len(), name);
    }
};

// The lines that name paths are written by functions of their own that are
// never inlined: each holds its escaped paths (16 KiB apiece) only while it
// writes, never on the stack of the steps that call it.

// The path of the link name in the folder the walk stands in, for a line.
logged_path shown_link_path(const walk_state &w, const char *name)
{
    char link[PATH_MAX];
    w.shown_with(link, name);
    return logged_path(link);
}

// The owner of a link that is not followed, in a line of its own before the
// open's failure.
[[gnu::noinline]] void log_refused_link(const char *path, const walk_state &w, const char *name, uid_t owner)
{
    if (w.quiet)
        return;
    const logged_path shown_path(path), shown_link = shown_link_path(w, name);
    SDK_ERR(LOG, "Open %s refused: the link %s in its path belongs to user %u.\n", shown_path.c_str(),
            shown_link.c_str(), static_cast<unsigned>(owner));
}

// Why a link of ours or root's is not followed: it has other names.
[[gnu::noinline]] void log_hard_linked_link(const char *path, const walk_state &w, const char *name,
                                            const struct stat &lst)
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
    if (int e = w.texts.read_link(link_fd))
        return e;
    if (w.texts.rest()[0] == '/') {
        if (int e = w.start_at("/"))
            return e;
        return w.texts.show_root();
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
    return w.texts.append_shown(name);
}

void set_target_names(result_target &t, walk_state &w, const char *name)
{
    w.shown_with(t.path, name);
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

// Why a file at the result path that we may not write is not replaced. A
// line of its own, before the open's failure.
[[gnu::noinline]] void log_not_writable(const walk_state &w, const char *name, const struct stat &st,
                                        const struct stat &dst)
{
    if (w.quiet)
        return;
    char entry[PATH_MAX];
    w.shown_with(entry, name);
    const logged_path shown(entry);
    if (dst.st_mode & S_ISVTX) {
        w.shown_with(entry, "");
        const logged_path folder(entry);
        log_sticky_entry(shown.c_str(), st.st_uid, folder.c_str());
    } else {
        SDK_ERR(LOG, "Open %s refused: it belongs to user %u and this user may not write it, so it is not replaced.\n",
                shown.c_str(), static_cast<unsigned>(st.st_uid));
    }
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
    if (dst.st_uid != geteuid() && faccessat(w.dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        if (e == EACCES)
            log_not_writable(w, name, st, dst);
        return e;
    }
    if (is_mount_point(fd)) {
        set_in_place(t, w, name, true, st);
        return 0;
    }
    // A file that someone else planted in a shared folder does not choose
    // who may change our result; the folder owner's own file may, as that
    // owner may replace the result anyway.
    const bool trusted = st.st_uid == geteuid() || (st.st_uid == dst.st_uid && st.st_nlink <= 1);
    set_replace_file(t, w, name, st, trusted);
    // Its access ACL goes to the new file with its mode.
    if (trusted && (t.previous_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
        return errno;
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
    // Replaced, never opened: a FIFO or device with other names may have
    // been linked there by anyone, and a special file planted in a shared
    // folder.
    const bool linked = (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && st.st_nlink > 1;
    if (linked || (is_special(st) && !entry_trusted(w.dir, st)))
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
        return w.texts.append_shown(name);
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
int walk(const char *path, walk_state &w, result_target &t)
{
    if (int e = w.texts.start(path))
        return e;
    if (int e = w.start_at(path[0] == '/' ? "/" : "."))
        return e;
    if (path[0] == '/') {
        if (int e = w.texts.show_root())
            return e;
    }
    for (;;) {
        const char *rest = w.texts.rest();
        w.texts.skip(std::strspn(rest, "/"));
        const char *part = w.texts.rest();
        if (!*part) // the path ends in a folder
            return EISDIR;
        const size_t len = std::strcspn(part, "/");
        if (len > NAME_MAX)
            return ENAMETOOLONG;
        char name[NAME_MAX + 1];
        std::memcpy(name, part, len);
        name[len] = '\0';
        w.texts.skip(len);
        const bool last = !*w.texts.rest();
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            if (name[1] == '.') {
                const int fd = openat(w.dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    return errno;
                w.enter(fd);
                if (int e = w.texts.pop_shown())
                    return e;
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

[[gnu::noinline]] void log_walk_short_of_memory(const char *path)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to walk the result path %s: out of memory.\n", shown.c_str());
}

// The walk's own memory may run out; short_of_memory then says so.
int plan(const char *path, result_target &t, bool quiet, bool *short_of_memory = nullptr)
{
    t.reset();
    if (!*path)
        return ENOENT;
    if (std::strlen(path) >= PATH_MAX)
        return ENAMETOOLONG;
    walk_state w;
    w.quiet = quiet;
    const int e = walk(path, w, t);
    if (e && w.texts.short_of_memory()) {
        if (short_of_memory)
            *short_of_memory = true;
        if (!quiet)
            log_walk_short_of_memory(path);
    }
    return e;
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
    if (previous_fd >= 0)
        close(previous_fd);
    previous_fd = -1;
    examined = false;
    dev = 0;
    ino = 0;
    type = 0;
}

void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn, result_write_call write_fn,
                           result_cut_call cut_fn)
{
    g_sync_call = sync_fn ? sync_fn : fsync;
    g_close_call = close_fn ? close_fn : close;
    g_write_call = write_fn ? write_fn : write;
    g_cut_call = cut_fn ? cut_fn : ftruncate;
}

int plan_result_target(const char *path, result_target &t)
{
    return plan(path, t, false);
}

bool result_path_reaches(const char *path, const struct stat &file, bool *short_of_memory)
{
    result_target t;
    if (plan(path, t, true, short_of_memory) != 0)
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

// Lines of the writes that name paths, as those of the walk.

[[gnu::noinline]] void log_open_error(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

// A write that did not take the whole text; e is its errno when it wrote
// nothing.
[[gnu::noinline]] void log_failed_write(const char *path, int len, ssize_t written, int e)
{
    if (written < 0) {
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to write json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    }
    SDK_ERR(LOG, "Fails to write json content (%d) to disk (written :%d).\n", len, static_cast<int>(written));
}

// The result's text did not reach the disk.
[[gnu::noinline]] void log_failed_sync(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to fsync json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
}

[[gnu::noinline]] void log_failed_close(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to close the json content written to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

// A call on the file written in place failed: call names it.
[[gnu::noinline]] void log_failed_call(const char *path, const char *call, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to write json content in place to %s (%s), errno=%d (%s).\n", shown.c_str(), call, e,
            strerror(e));
}

[[gnu::noinline]] void log_failed_reserve(const char *path, int len, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to reserve %d bytes for json content in %s (fallocate), errno=%d (%s).\n", len, shown.c_str(),
            e, strerror(e));
}

[[gnu::noinline]] void log_failed_truncate(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to truncate %s (ftruncate), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_unread_previous(const char *path)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "The previous content of %s could not be kept: it could not be read before it was written over.\n",
            shown.c_str());
}

[[gnu::noinline]] void log_not_kept(const char *path, const char *call, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "The previous content of %s could not be kept: putting it back failed (%s), errno=%d (%s).\n",
            shown.c_str(), call, e, strerror(e));
}

[[gnu::noinline]] void log_failed_fstat(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to examine the opened %s (fstat), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_not_examined(const char *path)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s refused: it is no longer the file that was examined.\n", shown.c_str());
}

// What a file of type (S_IFMT bits) is called in a line.
const char *type_name(mode_t type)
{
    switch (type) {
    case S_IFREG:
        return "regular file";
    case S_IFDIR:
        return "folder";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "FIFO";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "character device";
    case S_IFBLK:
        return "block device";
    default:
        return "file";
    }
}

// The open failed, and another file than the one examined stands there.
[[gnu::noinline]] void log_found_instead(const char *path, mode_t planned, const struct stat &found)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s refused: it is no longer the %s that was examined, but a %s of user %u.\n", shown.c_str(),
            type_name(planned), type_name(found.st_mode & S_IFMT), static_cast<unsigned>(found.st_uid));
}

[[gnu::noinline]] void log_no_reader(const char *path, const result_target &t, uid_t owner)
{
    const logged_path shown(path), fifo(t.path);
    SDK_ERR(LOG, "Open %s refused: the FIFO %s of user %u has no reader.\n", shown.c_str(), fifo.c_str(),
            static_cast<unsigned>(owner));
}

[[gnu::noinline]] void log_not_waited(const char *path, const result_target &t)
{
    const logged_path shown(path), fifo(t.path);
    SDK_ERR(LOG,
            "Open %s refused: the FIFO %s has no reader, and the run does not wait for one where other users may "
            "change the folder.\n",
            shown.c_str(), fifo.c_str());
}

// A new file's permissions, its owner and its ACL could not be given.
[[gnu::noinline]] void log_failed_keep(const char *path, const char *what, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to keep the %s of %s, errno=%d (%s).\n", what, shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_temp(const result_target &t, int e)
{
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(folder);
    SDK_ERR(LOG, "Fails to create a temporary file in %s (openat), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_move(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to move json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_folder_sync(const result_target &t, int e)
{
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(folder);
    SDK_ERR(LOG, "Fails to fsync the folder %s after moving json content into it, errno=%d (%s).\n", shown.c_str(), e,
            strerror(e));
    SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
}

// A rename that the folder's sticky bit refused names what is in the way.
[[gnu::noinline]] void explain_refused_move(const result_target &t)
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
    log_sticky_entry(shown.c_str(), st.st_uid, shown_folder.c_str());
}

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
    // The group bits stand for the ACL's mask, and so for every named user
    // and group the ACL lets write.
    return !(dst.st_mode & (S_IWGRP | S_IWOTH)) || (dst.st_mode & S_ISVTX);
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

// What the kernel gives a new file in the folder dir: the mode 0664 under
// the file-creation mask, or the folder's default ACL (and the mode it
// makes). Learnt from an unnamed file made and dropped for it, or from a
// named one where the file system has none. 0 or the errno; created says
// whether the file was made.
int new_file_permissions(int dir, const char *base, permissions &p, bool &created)
{
    int f = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0664);
    if (f < 0) {
        char name[kTempNameSize];
        f = create_temp_beside(dir, base, 0664, name);
        if (f < 0)
            return errno;
        unlinkat(dir, name, 0);
    }
    created = true;
    const sdk::scope_exit close_f([f] { close(f); });
    struct stat st;
    if (fstat(f, &st) != 0)
        return errno;
    p.mode = st.st_mode & 07777;
    return read_acl(f, false, p);
}

// The permissions of the new file: those of the result it replaces where
// that result is trusted, else a new file's. 0 or the errno; created says
// whether a failure came after any file to learn from was made.
int final_permissions(const result_target &t, permissions &p, bool &created)
{
    created = t.keep_mode;
    if (!t.keep_mode)
        return new_file_permissions(t.dir_fd, t.name, p, created);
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

// The new file, written and synced while only its owner may read it, takes
// the owner, ACL and mode it keeps: the owner first, as far as we may set
// it, then the ACL, which also sets the mode, then the mode.
int widen(const char *path, const result_target &t, const permissions &p, int fd)
{
    if (t.keep_owner) {
        const auto may_not = [](int e) { return e == EPERM || e == EINVAL; };
        int e = fchown(fd, t.owner, t.group) == 0 ? 0 : errno;
        if (may_not(e)) // the owner is not ours to give; the group may be
            e = fchown(fd, static_cast<uid_t>(-1), t.group) == 0 ? 0 : errno;
        if (e && !may_not(e)) {
            log_failed_keep(path, "owner", e);
            return ST_REFUSED;
        }
    }
    // A default ACL of the folder gave the new file one of its own, which
    // the file it replaces may not have.
    const int acl = p.has_acl ? fsetxattr(fd, kAccessAcl, p.acl, p.acl_len, 0) : fremovexattr(fd, kAccessAcl);
    if (acl != 0 && (p.has_acl || (errno != ENODATA && errno != EOPNOTSUPP))) {
        log_failed_keep(path, "ACL", errno);
        return ST_REFUSED;
    }
    if (fchmod(fd, p.mode) != 0) {
        log_failed_keep(path, "mode", errno);
        return ST_REFUSED;
    }
    return ST_OK;
}

// The new text is written, synced, given its permissions and closed before
// it replaces anything: until all succeeded, the previous result stays in
// place, and no one but its owner may read the new file.
int finish_temp(const char *path, const result_target &t, const permissions &p, int &f, const char *text, int len)
{
    int rc = write_text(path, f, text, len);
    if (rc == ST_OK) {
        if (int e = sync_error(f, g_sync_call)) {
            log_failed_sync(path, e);
            rc = ST_REFUSED;
        }
    }
    if (rc == ST_OK)
        rc = widen(path, t, p, f);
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
    bool created = false;
    if (int e = final_permissions(t, p, created)) {
        if (created)
            log_failed_keep(path, "ACL", e);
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
    int rc = finish_temp(path, t, p, f, text, len);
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
