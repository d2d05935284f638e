// Debug-command channel: a tree of registered command paths, served one
// connection at a time on a local stream socket that only the process's own
// user (or root) may use. A reply is built in memory with the tree locked and
// sent after the lock is released, so a slow reader holds up no registration.
#include "qz_utils_debug_cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <complib/cl_qlist.h>
#include <complib/cl_qpool.h>
#include <complib/cl_spinlock.h>

#include "kb_callback.h"
#include "kb_time.h"
#include "sdk_log.h"
#include "qz_comp.h"
#include "qz_utils_debug_cmd_internal.h"

namespace {

const sdk_log_module LOG = {"GEN_UTILS_DEBUG_CMD", nullptr, 1};

constexpr char kSystemSocketPath[] = "/var/run/dbg_cmd.sock";
constexpr int kListenBacklog = 5;
constexpr size_t kLineMax = 1024;     // a command line comes in one receive
constexpr size_t kPathTextMax = 1023; // registered paths are cut to this
constexpr size_t kWordMax = 255;      // words are stored and compared to this
constexpr int kWordsMax = 256;
constexpr size_t kPoolNodes = 256;
constexpr uint32_t kDefaultDeadlineMs = 2000; // accept to close: receive, run, send
constexpr size_t kFailLineMax = 255;          // a refused reply's line is cut to this
// The answer when the reply itself cannot be kept for lack of memory.
constexpr char kNoMemoryLine[] = "Failed to build the reply, err = [No More Memory]\n";

struct cmd_node_t {
    cl_pool_item_t pool_item; // first: the pool hands out this address
    cl_list_item_t list_item; // link in the parent's children or the root list
    cmd_node_t *parent;
    cl_qlist_t children;
    char word[kWordMax + 1];
    qz_utils_debug_cmd_cb_t handler;
    void *context;
    uint32_t is_param;
    uint32_t position;
};

// The tree (root list and every node) is guarded by lock.
cl_qlist_t g_root;
cl_qpool_t g_pool;
cl_spinlock_t g_lock;
int g_listen_fd = -1;
std::atomic<bool> g_initialized{false};
// Identity of the socket file this process bound, so that deinit removes
// only that one.
dev_t g_bound_dev;
ino_t g_bound_ino;
char g_bound_path[sizeof(sockaddr_un::sun_path)];

char g_socket_path[sizeof(sockaddr_un::sun_path)] = "/var/run/dbg_cmd.sock";
std::atomic<uint32_t> g_deadline_ms{kDefaultDeadlineMs};

class tree_lock {
public:
    tree_lock() { cl_spinlock_acquire(&g_lock); }
    ~tree_lock() { cl_spinlock_release(&g_lock); }
    tree_lock(const tree_lock &) = delete;
    tree_lock &operator=(const tree_lock &) = delete;
};

// Words of a path or command line, split at blanks only; they point into buf.
struct split_words {
    char buf[kLineMax + 1];
    char *argv[kWordsMax];
    int argc = 0;

    split_words(std::string_view text, size_t max_len)
    {
        const size_t n = std::min(text.size(), max_len);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
        char *p = buf;
        while (argc < kWordsMax) {
            while (*p == ' ')
                p++;
            if (*p == '\0')
                break;
            argv[argc++] = p;
            while (*p != '\0' && *p != ' ')
                p++;
            if (*p == '\0')
                break;
            *p++ = '\0';
        }
    }
};

bool is_param_word(const char *w)
{
    const size_t len = std::strlen(w);
    return len > 0 && w[0] == '<' && w[len - 1] == '>';
}

// Stored words are cut to kWordMax characters, so typed words count only as
// far: a long word registered twice is found again.
bool same_word(const char *stored, const char *typed)
{
    return std::strncmp(stored, typed, kWordMax) == 0;
}

bool begins_with(const char *word, const char *prefix)
{
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

cmd_node_t *node_of(cl_list_item_t *item)
{
    return PARENT_STRUCT(item, cmd_node_t, list_item);
}

cl_qlist_t *children_of(cmd_node_t *node)
{
    return node ? &node->children : &g_root;
}

// An exact word wins at once; otherwise the last parameter slot catches it.
cmd_node_t *find_child(cl_qlist_t *level, const char *typed)
{
    cmd_node_t *param = nullptr;
    for (cl_list_item_t *it = cl_qlist_head(level); it != cl_qlist_end(level); it = cl_qlist_next(it)) {
        cmd_node_t *child = node_of(it);
        if (child->is_param)
            param = child;
        else if (same_word(child->word, typed))
            return child;
    }
    return param;
}

void free_node(cmd_node_t *node)
{
    while (cl_qlist_count(&node->children) != 0)
        free_node(node_of(cl_qlist_head(&node->children)));
    cl_qlist_remove_item(children_of(node->parent), &node->list_item);
    cl_qpool_put(&g_pool, &node->pool_item);
}

void free_tree()
{
    while (cl_qlist_count(&g_root) != 0)
        free_node(node_of(cl_qlist_head(&g_root)));
}

utils_status_t add_path(const split_words &w, qz_utils_debug_cmd_cb_t cb, void *context)
{
    if (w.argc == 0)
        return UTILS_STATUS_PARAM_ERROR;

    cmd_node_t *parent = nullptr;
    int i = 0;
    for (; i < w.argc; i++) {
        cmd_node_t *child = find_child(children_of(parent), w.argv[i]);
        if (!child)
            break;
        if (!same_word(child->word, w.argv[i])) {
            // A parameter slot caught the word: a plain word goes beside it,
            // a second slot at one position is refused.
            if (is_param_word(w.argv[i]))
                return UTILS_STATUS_PARAM_ERROR;
            break;
        }
        parent = child;
        if (i == w.argc - 1)
            return UTILS_STATUS_ENTRY_ALREADY_EXISTS;
    }
    for (; i < w.argc; i++) {
        cl_pool_item_t *item = cl_qpool_get(&g_pool);
        if (!item)
            return UTILS_STATUS_NO_MEMORY; // the nodes made so far stay
        auto *node = reinterpret_cast<cmd_node_t *>(item);
        node->parent = parent;
        cl_qlist_init(&node->children);
        std::strncpy(node->word, w.argv[i], kWordMax);
        node->word[kWordMax] = '\0';
        node->handler = nullptr;
        node->context = nullptr;
        node->is_param = is_param_word(w.argv[i]) ? 1 : 0;
        node->position = static_cast<uint32_t>(i);
        cl_qlist_insert_tail(children_of(parent), &node->list_item);
        parent = node;
    }
    parent->handler = cb;
    parent->context = context;
    return UTILS_STATUS_SUCCESS;
}

// Where a typed line leads: the deepest node reached and the words that
// parameter slots caught, followed by the words past the end of the walk.
struct path_walk {
    cmd_node_t *deepest = nullptr;
    int matched = 0; // words that found a node
    char *params[kWordsMax];
    int nparams = 0;

    explicit path_walk(const split_words &w)
    {
        for (; matched < w.argc; matched++) {
            cmd_node_t *child = find_child(children_of(deepest), w.argv[matched]);
            if (!child)
                break;
            if (child->is_param)
                params[nparams++] = w.argv[matched];
            deepest = child;
        }
        for (int i = matched; i < w.argc; i++)
            params[nparams++] = w.argv[i];
    }
};

// The words from a listed node down to the current one. A stored path is at
// most a registered path text long, so the buffer never fills; if it did,
// the line would be cut rather than overrun.
struct path_text {
    char buf[kPathTextMax + 1];
    size_t len = 0;

    void append(char c, const char *word)
    {
        if (c && len < kPathTextMax)
            buf[len++] = c;
        const size_t n = std::min(std::strlen(word), kPathTextMax - len);
        std::memcpy(buf + len, word, n);
        len += n;
        buf[len] = '\0';
    }
    void cut(size_t to)
    {
        len = to;
        buf[len] = '\0';
    }
};

// Every path from node down to a node with a handler, children first.
void write_paths(FILE *stream, const cmd_node_t *node, path_text &line)
{
    auto *children = const_cast<cl_qlist_t *>(&node->children);
    for (cl_list_item_t *it = cl_qlist_head(children); it != cl_qlist_end(children); it = cl_qlist_next(it)) {
        const size_t len = line.len;
        line.append(' ', node_of(it)->word);
        write_paths(stream, node_of(it), line);
        line.cut(len);
    }
    if (node->handler)
        fprintf(stream, "%s\n", line.buf);
}

void write_help(FILE *stream, const split_words &w, const path_walk &walk, bool blank_before_mark)
{
    cmd_node_t *p = walk.deepest;
    cl_qlist_t *level = &g_root;
    const char *filter = nullptr;
    auto word_after = [&](const cmd_node_t *node) {
        const int k = static_cast<int>(node->position) + 1;
        return k < w.argc ? w.argv[k] : nullptr;
    };

    if (w.argc == 0) {
        // the root list, unfiltered
    } else if (!p) {
        filter = w.argv[0];
    } else if (blank_before_mark) {
        level = &p->children;
        filter = word_after(p);
    } else {
        const char *last = w.argv[w.argc - 1];
        const bool caught_last = p->is_param ? static_cast<int>(p->position) == w.argc - 1 : begins_with(p->word, last);
        if (caught_last) {
            level = children_of(p->parent);
            filter = w.argv[p->position];
        } else {
            level = &p->children;
            filter = word_after(p);
        }
    }

    path_text line;
    for (cl_list_item_t *it = cl_qlist_head(level); it != cl_qlist_end(level); it = cl_qlist_next(it)) {
        const cmd_node_t *node = node_of(it);
        if (!node->is_param && filter && !begins_with(node->word, filter))
            continue;
        line.cut(0);
        line.append('\0', node->word);
        write_paths(stream, node, line);
    }
}

// A received line as the tree sees it: trailing blanks gone, a final '?'
// taken as a help request, the rest split into words.
struct cmd_request {
    bool help = false;
    bool blank_before_mark = false;
    split_words w;

    cmd_request(const char *data, size_t size) : w(parse(data, size), kLineMax) {}

    bool empty_command() const { return !help && w.argc == 0; }

private:
    std::string_view parse(const char *data, size_t size)
    {
        std::string_view line(data, strnlen(data, std::min(size, kLineMax)));
        while (!line.empty() && line.back() == ' ')
            line.remove_suffix(1);
        if (!line.empty() && line.back() == '?') {
            help = true;
            line.remove_suffix(1);
            blank_before_mark = !line.empty() && line.back() == ' ';
        }
        return line;
    }
};

// How running a request ended.
enum class run_outcome { whole, threw, refused };

// The request whose handler runs, while the tree lock is held: a handler
// that cannot build its reply leaves the line to send instead here.
struct running_cmd {
    FILE *stream;
    bool refused = false;
    char line[kFailLineMax + 1] = {};
};

running_cmd *g_running = nullptr; // guarded by the tree lock

struct running_scope {
    explicit running_scope(running_cmd &r) { g_running = &r; }
    ~running_scope() { g_running = nullptr; }
    running_scope(const running_scope &) = delete;
    running_scope &operator=(const running_scope &) = delete;
};

// Runs the request with the tree locked. A handler that threw or refused
// its reply wrote an incomplete one: nothing of it may be sent.
run_outcome run_request(const cmd_request &req, FILE *stream, running_cmd &running)
{
    tree_lock lock;
    const path_walk walk(req.w);
    if (req.help) {
        write_help(stream, req.w, walk, req.blank_before_mark);
        return run_outcome::whole;
    }
    if (!walk.deepest || !walk.deepest->handler)
        return run_outcome::whole;
    const running_scope scope(running);
    const bool returned = kitbag::callback_ran(
        [&] { walk.deepest->handler(stream, walk.nparams, const_cast<char **>(walk.params), walk.deepest->context); });
    if (!returned)
        return run_outcome::threw;
    return running.refused ? run_outcome::refused : run_outcome::whole;
}

// The reply as the handler writes it: memory that grows as needed. A failed
// growth fails this write and every later one.
struct reply_buf {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool failed = false;

    reply_buf() = default;
    reply_buf(const reply_buf &) = delete;
    reply_buf &operator=(const reply_buf &) = delete;
    ~reply_buf() { std::free(data); }
};

ssize_t reply_buf_write(void *cookie, const char *buf, size_t size)
{
    auto *rb = static_cast<reply_buf *>(cookie);
    if (rb->len + size > rb->cap && !rb->failed) {
        const size_t cap = std::max({rb->cap * 2, rb->len + size, size_t{4096}});
        void *grown = size <= SIZE_MAX / 4 - rb->len ? std::realloc(rb->data, cap) : nullptr;
        if (grown) {
            rb->data = static_cast<char *>(grown);
            rb->cap = cap;
        } else {
            rb->failed = true;
        }
    }
    if (rb->failed)
        return -1;
    std::memcpy(rb->data + rb->len, buf, size);
    rb->len += size;
    return static_cast<ssize_t>(size);
}

// What serving one request sends, and its status.
struct request_answer {
    reply_buf reply;
    running_cmd running{nullptr};
    const char *text = nullptr;
    size_t len = 0;
    utils_status_t rc = UTILS_STATUS_SUCCESS;

    void fail(const char *line)
    {
        text = line;
        len = std::strlen(line);
        rc = UTILS_STATUS_ERROR;
    }
};

// Runs the request into memory and settles what the client gets: the whole
// reply, or a line saying why there is none. Nothing is sent for a handler
// that threw: what it wrote may read as a whole reply.
void answer(const cmd_request &req, request_answer &a)
{
    FILE *stream = fopencookie(&a.reply, "w", cookie_io_functions_t{nullptr, reply_buf_write, nullptr, nullptr});
    if (!stream) {
        SDK_ERR(LOG, "debug cmd handle request - failed to convert fd to FILE\n");
        a.fail(kNoMemoryLine);
        return;
    }
    a.running.stream = stream;
    const run_outcome ran = run_request(req, stream, a.running);
    const bool flushed = fclose(stream) == 0 && !a.reply.failed;
    if (ran == run_outcome::threw) {
        SDK_ERR(LOG, "debug cmd handle request - command handler failed\n");
        a.rc = UTILS_STATUS_ERROR;
    } else if (ran == run_outcome::refused || !flushed) {
        SDK_ERR(LOG, "debug cmd handle request - failed to build the reply\n");
        a.fail(ran == run_outcome::refused ? a.running.line : kNoMemoryLine);
    } else {
        a.text = a.reply.data;
        a.len = a.reply.len;
    }
}

// The end of one connection's time, from its accept; microseconds of kb_time.
struct send_deadline {
    uint64_t at_us;

    send_deadline() : at_us(kb_time.now_us() + uint64_t{g_deadline_ms.load(std::memory_order_relaxed)} * 1000u) {}

    // Milliseconds left for poll, rounded up; 0 once the deadline is reached.
    int left_ms() const
    {
        const uint64_t now = kb_time.now_us();
        if (now >= at_us)
            return 0;
        return static_cast<int>(std::min<uint64_t>((at_us - now + 999u) / 1000u, INT32_MAX));
    }
};

// Waits until fd is ready for events or the deadline passes.
bool wait_ready(int fd, short events, const send_deadline &deadline)
{
    for (;;) {
        const int ms = deadline.left_ms();
        if (ms == 0)
            return false;
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, ms);
        if (rc > 0)
            return true; // errors and hang-ups show in the following call
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Sends what it can before the deadline, without SIGPIPE; the rest is
// dropped when the deadline passes or the client has gone.
void send_before(int fd, const char *data, size_t size, const send_deadline &deadline)
{
    size_t done = 0;
    while (done < size && deadline.left_ms() > 0) {
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(fd, POLLOUT, deadline))
            return;
    }
}

bool peer_allowed(int fd, uid_t *uid_p)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        *uid_p = static_cast<uid_t>(-1);
        return false;
    }
    *uid_p = cred.uid;
    return cred.uid == 0 || cred.uid == geteuid();
}

sockaddr_un local_address(const char *path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, strnlen(path, sizeof addr.sun_path - 1));
    return addr;
}

// Makes room for the socket without deleting what is not ours to delete:
// only a socket that nobody listens on is removed.
bool clear_stale_socket(const char *path)
{
    struct stat st {};
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return true;
        SDK_ERR(LOG, "debug cmd init - cannot inspect %s, err = %d\n", path, errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        SDK_ERR(LOG, "debug cmd init - %s exists and is not a socket, left in place\n", path);
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        SDK_ERR(LOG, "debug cmd init - cannot probe %s, err = %d\n", path, errno);
        return false;
    }
    const sockaddr_un addr = local_address(path);
    const int rc = connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    const int err = errno;
    close(probe);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS) {
        SDK_ERR(LOG, "debug cmd init - %s is in use by a listening process, left in place\n", path);
        return false;
    }
    if (err != ECONNREFUSED) {
        SDK_ERR(LOG, "debug cmd init - cannot tell whether %s is in use (err = %d), left in place\n", path, err);
        return false;
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        SDK_ERR(LOG, "debug cmd init - cannot remove stale socket %s, err = %d\n", path, errno);
        return false;
    }
    return true;
}

// Creates, binds (owner-only) and listens; -1 after logging the failed step.
int open_listening_socket(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        SDK_ERR(LOG, "debug cmd init - failed to create domain socket\n");
        return -1;
    }
    if (std::strlen(path) >= sizeof(sockaddr_un::sun_path) || !clear_stale_socket(path)) {
        SDK_ERR(LOG, "debug cmd init - failed to bind domain socket\n");
        close(fd);
        return -1;
    }
    const sockaddr_un addr = local_address(path);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        SDK_ERR(LOG, "debug cmd init - failed to bind domain socket\n");
        close(fd);
        return -1;
    }
    // Owner-only before anyone can connect: connecting needs write access.
    struct stat st {};
    if (chmod(path, S_IRUSR | S_IWUSR) != 0 || lstat(path, &st) != 0) {
        SDK_ERR(LOG, "debug cmd init - failed to restrict domain socket to its owner\n");
        unlink(path);
        close(fd);
        return -1;
    }
    if (listen(fd, kListenBacklog) != 0) {
        SDK_ERR(LOG, "debug cmd init - failed to listen on domain socket\n");
        unlink(path);
        close(fd);
        return -1;
    }
    g_bound_dev = st.st_dev;
    g_bound_ino = st.st_ino;
    std::strcpy(g_bound_path, path);
    return fd;
}

void remove_bound_socket()
{
    struct stat st {};
    if (lstat(g_bound_path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_bound_dev && st.st_ino == g_bound_ino)
        unlink(g_bound_path);
    g_bound_path[0] = '\0';
}

} // namespace

bool qz_utils_debug_cmd_socket_path_set(const char *path)
{
    if (!path)
        path = kSystemSocketPath;
    if (std::strlen(path) >= sizeof g_socket_path)
        return false;
    std::strcpy(g_socket_path, path);
    return true;
}

void qz_utils_debug_cmd_deadline_set(uint32_t deadline_ms)
{
    g_deadline_ms.store(deadline_ms ? deadline_ms : kDefaultDeadlineMs, std::memory_order_relaxed);
}

utils_status_t qz_utils_debug_cmd_line_run(const char *data, size_t size, FILE *stream)
{
    if (!g_initialized.load(std::memory_order_acquire))
        return UTILS_STATUS_NOT_INITIALIZED;
    if (!data || !stream)
        return UTILS_STATUS_PARAM_ERROR;
    const cmd_request req(data, size);
    if (req.empty_command())
        return UTILS_STATUS_SUCCESS;
    request_answer a;
    answer(req, a);
    if (a.len)
        fwrite(a.text, 1, a.len, stream);
    return a.rc;
}

void qz_utils_debug_cmd_reply_failed(FILE *stream, const char *line)
{
    running_cmd *r = g_running;
    if (!r || r->stream != stream || r->refused || !line)
        return;
    r->refused = true;
    std::snprintf(r->line, sizeof r->line, "%s", line);
}

extern "C" {

utils_status_t qz_utils_debug_cmd_init(void)
{
    if (g_initialized.load(std::memory_order_acquire)) {
        SDK_ERR(LOG, "debug cmd is already initialized\n");
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    cl_spinlock_construct(&g_lock);
    if (cl_spinlock_init(&g_lock) != CL_SUCCESS) {
        SDK_ERR(LOG, "debug cmd init - failed to initialize db lock\n");
        return UTILS_STATUS_ERROR;
    }
    cl_qpool_construct(&g_pool);
    if (cl_qpool_init_wrap(&g_pool, kPoolNodes, 0, kPoolNodes, sizeof(cmd_node_t), nullptr, nullptr, nullptr, __func__,
                           __LINE__) != CL_SUCCESS) {
        SDK_ERR(LOG, "debug cmd init - failed to initialize qpool\n");
        cl_spinlock_destroy(&g_lock);
        return UTILS_STATUS_ERROR;
    }
    cl_qlist_init(&g_root);
    g_listen_fd = open_listening_socket(g_socket_path);
    if (g_listen_fd < 0) {
        cl_qpool_destroy_wrap(&g_pool);
        cl_spinlock_destroy(&g_lock);
        return UTILS_STATUS_ERROR;
    }
    g_initialized.store(true, std::memory_order_release);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t qz_utils_debug_cmd_deinit(void)
{
    if (!g_initialized.load(std::memory_order_acquire)) {
        SDK_ERR(LOG, "debug cmd is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    cl_spinlock_acquire(&g_lock);
    free_tree();
    cl_qpool_destroy_wrap(&g_pool);
    cl_spinlock_release(&g_lock);
    cl_spinlock_destroy(&g_lock);
    close(g_listen_fd);
    g_listen_fd = -1;
    remove_bound_socket();
    g_initialized.store(false, std::memory_order_release);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t qz_utils_debug_cmd_get_fd(int *fd_p)
{
    if (!g_initialized.load(std::memory_order_acquire))
        return UTILS_STATUS_NOT_INITIALIZED;
    if (!fd_p)
        return UTILS_STATUS_PARAM_ERROR;
    *fd_p = g_listen_fd;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t qz_utils_debug_cmd_register_path(const char *path, qz_utils_debug_cmd_cb_t cb, void *context)
{
    if (!g_initialized.load(std::memory_order_acquire))
        return UTILS_STATUS_NOT_INITIALIZED;
    if (!path)
        return UTILS_STATUS_PARAM_ERROR;
    const split_words w(path, kPathTextMax);
    tree_lock lock;
    return add_path(w, cb, context);
}

utils_status_t qz_utils_debug_cmd_unregister_path(const char *path)
{
    if (!g_initialized.load(std::memory_order_acquire))
        return UTILS_STATUS_NOT_INITIALIZED;
    if (!path) {
        tree_lock lock;
        free_tree();
        return UTILS_STATUS_SUCCESS;
    }
    const split_words w(path, kPathTextMax);
    tree_lock lock;
    const path_walk walk(w);
    if (w.argc == 0 || walk.matched != w.argc)
        return UTILS_STATUS_ERROR;
    free_node(walk.deepest);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t qz_utils_debug_cmd_handle_command(void)
{
    if (!g_initialized.load(std::memory_order_acquire))
        return UTILS_STATUS_NOT_INITIALIZED;

    int fd;
    do
        fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SDK_ERR(LOG, "debug cmd handle request - failed to accept connection\n");
        return UTILS_STATUS_ERROR;
    }
    const send_deadline deadline;
    uid_t uid;
    if (!peer_allowed(fd, &uid)) {
        SDK_ERR(LOG, "debug cmd handle request - refused connection of user %u\n", static_cast<unsigned>(uid));
        close(fd);
        return UTILS_STATUS_ERROR;
    }

    // One more byte than a line may hold tells an over-long line apart.
    char buf[kLineMax + 2] = {};
    ssize_t n = -1;
    while (wait_ready(fd, POLLIN, deadline)) {
        n = recv(fd, buf, kLineMax + 1, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    if (n <= 0) {
        SDK_ERR(LOG, "debug cmd handle request - failed to receive buffer\n");
        close(fd);
        return UTILS_STATUS_ERROR;
    }
    if (static_cast<size_t>(n) > kLineMax) {
        SDK_ERR(LOG, "debug cmd handle request - command line exceeds %zu characters\n", kLineMax);
        static const char too_long[] = "Command line too long: at most 1024 characters\n";
        send_before(fd, too_long, sizeof too_long - 1, deadline);
        close(fd);
        return UTILS_STATUS_ERROR;
    }

    const cmd_request req(buf, static_cast<size_t>(n));
    if (req.empty_command()) {
        close(fd);
        return UTILS_STATUS_SUCCESS;
    }

    request_answer a;
    answer(req, a);
    if (a.len)
        send_before(fd, a.text, a.len, deadline);
    close(fd);
    return a.rc;
}

} // extern "C"
