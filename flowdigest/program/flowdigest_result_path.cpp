// The walk of the result path: its texts, where it stands, its steps and
// the plan they make. What it asks of the files it meets is
// flowdigest_result_path_checks.cpp.
#include "flowdigest_result_path.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sdk_scope_exit.h"

namespace flowdigest {

// The walk takes nothing from the allocator: its texts are mapped on their
// own, and a mapping that fails is a status with its line; the rest lives in
// small fixed buffers.

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

} // namespace

void log_sticky_entry(const char *entry, uid_t owner, const char *folder)
{
    SDK_ERR(
        LOG,
        "Fails to replace %s: it belongs to user %u, and in the sticky folder %s only its owner and the folder's owner "
        "may replace it.\n",
        entry, static_cast<unsigned>(owner), folder);
}

namespace {

// As many as the kernel follows in one lookup.
constexpr int kMaxLinkHops = 40;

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

// For each folder the walk entered, the folder it was found in, the last
// entered last: a ".." must lead back there. In a mapping of its own, as
// the texts are.
class walk_folders {
public:
    walk_folders() = default;
    walk_folders(const walk_folders &) = delete;
    walk_folders &operator=(const walk_folders &) = delete;
    ~walk_folders()
    {
        if (base_)
            munmap(base_, size_ * sizeof *base_);
    }

    // The walk stands in a folder it did not find itself (where it starts,
    // what a link of a process leads to): a ".." from there is the kernel's.
    void clear() { count_ = 0; }

    // A folder is entered that was found in dir. 0, ENOMEM or the errno of
    // the look.
    int entered_from(int dir)
    {
        struct stat st;
        if (fstat(dir, &st) != 0)
            return errno;
        if (count_ == size_) {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t want = std::max(size_ * 2, page / sizeof *base_);
            void *p =
                base_ ? mremap(base_, size_ * sizeof *base_, want * sizeof *base_, MREMAP_MAYMOVE)
                      : mmap(nullptr, want * sizeof *base_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                short_of_memory_ = true;
                return ENOMEM;
            }
            base_ = static_cast<folder_id *>(p);
            size_ = want;
        }
        base_[count_++] = {st.st_dev, st.st_ino};
        return 0;
    }

    // The folder left by "..": whether reached is where the walk found it,
    // or the walk did not find it.
    bool left_for(const struct stat &reached)
    {
        if (count_ == 0)
            return true;
        const folder_id &from = base_[--count_];
        return from.dev == reached.st_dev && from.ino == reached.st_ino;
    }

    // Whether a mapping failed.
    bool short_of_memory() const { return short_of_memory_; }

private:
    struct folder_id {
        dev_t dev;
        ino_t ino;
    };
    folder_id *base_ = nullptr;
    size_t size_ = 0;
    size_t count_ = 0;
    bool short_of_memory_ = false;
};

// Where the walk stands: the folder reached and its texts.
struct walk_state {
    int dir = -1;
    walk_texts texts;
    walk_folders folders;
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
        folders.clear();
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
    w.folders.clear();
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
    // Where others may add names, even our own file may have been linked or
    // moved to the name by them.
    t.within_new = trusted && others_may_write(dst);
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
        if (int e = w.folders.entered_from(w.dir)) {
            close(fd);
            return e;
        }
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

// Why a ".." is not taken: the folder it leaves was moved after the walk
// entered it.
[[gnu::noinline]] void log_moved_folder(const char *path, const walk_state &w)
{
    if (w.quiet)
        return;
    char folder[PATH_MAX];
    w.shown_with(folder, "");
    const logged_path shown_path(path), shown_folder(folder);
    SDK_ERR(LOG,
            "Open %s refused: the folder %s was moved while the path was walked, so its \"..\" is not the folder "
            "it was found in.\n",
            shown_path.c_str(), shown_folder.c_str());
}

// ".." leads back to the folder in which the walk found the folder it
// leaves, never to where another user has moved that folder since.
int leave_folder(const char *path, walk_state &w)
{
    int fd = openat(w.dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const sdk::scope_exit close_fd([&fd] {
        if (fd >= 0)
            close(fd);
    });
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!w.folders.left_for(st)) {
        log_moved_folder(path, w);
        return EAGAIN;
    }
    w.enter(fd);
    fd = -1;
    return w.texts.pop_shown();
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
                if (int e = leave_folder(path, w))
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
    if (e && (w.texts.short_of_memory() || w.folders.short_of_memory())) {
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
    within_new = false;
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

} // namespace flowdigest
