// Reading the request: the request file (a regular file, or a stream such
// as a pipe) and the JSON request turned into the request records, from the
// root that names the request kind; with -d, the members no reader read.
// The readers of each request kind, the reading rules of values and names
// and the lookup of members are the reader's other units.
#include "flowdigest_request.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "flowdigest_hash_takes.h"
#include "flowdigest_json_text.h"
#include "flowdigest_lookup.h"
#include "flowdigest_members.h"
#include "flowdigest_names.h"
#include "flowdigest_online.h"
#include "flowdigest_packet.h"
#include "flowdigest_rehash.h"
#include "flowdigest_values.h"
#include "sdk_scope_exit.h"

using flowdigest::logged_path;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

} // namespace

// ---------------------------------------------------------------------------
// Request file.

namespace {

enum class stream_kind {
    none,     // a regular file
    blocking, // reads wait for text and end when its writers are gone
    polled,   // a named FIFO: reads end at once while no writer has come yet
};

stream_kind stream_kind_of(int fd, const struct stat &st)
{
    struct statfs fs;
    if (S_ISFIFO(st.st_mode) && !(fstatfs(fd, &fs) == 0 && fs.f_type == PIPEFS_MAGIC))
        return stream_kind::polled;
    return stream_kind::blocking;
}

// Waits until fd has text, or its writer came and went; false on a failure
// (errno tells).
bool wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, -1);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

int readJson(const char *file_name, char **buf_p, size_t *len_p, bool *stream_p)
{
    *buf_p = nullptr;
    *len_p = 0;
    const logged_path shown(file_name); // escaped, as the lines show it
    if (stream_p)
        *stream_p = false;
    // Non-blocking so that a FIFO named as the request cannot hang the open:
    // its writer is waited for by poll, as the text is.
    const int fd = open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const sdk::scope_exit close_fd([fd] {
        if (fd >= 0)
            close(fd);
    });
    if (fd < 0) {
        int e = errno;
        SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
        return ST_REFUSED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fail to get size of file (%s), errno=%d (%s)\n", shown.c_str(), e, strerror(e));
        return ST_REFUSED;
    }
    // A pipe, FIFO or character device (/dev/stdin, a process substitution, a
    // terminal) is read as a stream, up to the same limit.
    const bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !stream) {
        SDK_ERR(LOG, "Input file (%s) is not a regular file, and rejected.\n", shown.c_str());
        return ST_REFUSED;
    }
    const stream_kind how = stream ? stream_kind_of(fd, st) : stream_kind::none;
    if (how == stream_kind::blocking && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fail to read file (%s) after %zu bytes, errno=%d (%s).\n", shown.c_str(), size_t{0}, e,
                strerror(e));
        SDK_ERR(LOG, "Fail to read file_name (%s), file_size:%d, read:%d\n", shown.c_str(), 0, 0);
        return ST_REFUSED;
    }
    const long long size = stream ? 0 : st.st_size;
    if (size > FLOWDIGEST_MAX_REQUEST_SIZE) {
        SDK_ERR(LOG,
                "Input file (%s) size (%lld) is bigger than %d, and rejected. Please double check content is valid "
                "for hash calculate.\n",
                shown.c_str(), size, static_cast<int>(FLOWDIGEST_MAX_REQUEST_SIZE));
        return ST_REFUSED;
    }

    // A size of 0 may be a file whose content the kernel makes as it is read
    // (/proc, /sys): such a file is read to its end, within the same limit.
    const bool sized = size > 0;
    constexpr size_t kLimit = FLOWDIGEST_MAX_REQUEST_SIZE;
    size_t cap = sized ? static_cast<size_t>(size) : 4096;
    size_t wanted = cap + 1;
    auto *buf = static_cast<char *>(calloc(wanted, 1));
    size_t got = 0;
    int read_errno = 0;
    bool no_memory = buf == nullptr;
    while (buf) {
        if (got == cap) {
            if (sized || cap > kLimit)
                break;
            // One byte beyond the limit tells a file that is too large.
            const size_t grown = std::min(cap * 2, kLimit + 1);
            wanted = grown + 1;
            auto *more = static_cast<char *>(realloc(buf, wanted));
            if (!more) {
                no_memory = true;
                break;
            }
            buf = more;
            cap = grown;
        }
        if (how == stream_kind::polled && !wait_readable(fd)) {
            read_errno = errno;
            break;
        }
        ssize_t r = read(fd, buf + got, cap - got);
        if (r < 0 && (errno == EINTR || (how == stream_kind::polled && errno == EAGAIN)))
            continue;
        if (r < 0)
            read_errno = errno;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }

    if (!no_memory && !read_errno && !sized && got > kLimit) {
        // Reading stopped one byte beyond the limit: what the text holds in
        // all is not known.
        if (!stream)
            SDK_ERR(LOG, "Input file (%s) has no size by stat, and holds more than %d bytes.\n", shown.c_str(),
                    static_cast<int>(kLimit));
        SDK_ERR(LOG,
                "Input file (%s) holds more than 1 MiB (%d bytes), and rejected. Please double check content is "
                "valid for hash calculate.\n",
                shown.c_str(), static_cast<int>(kLimit));
        free(buf);
        return ST_REFUSED;
    }
    if (no_memory || read_errno || (sized && got != static_cast<size_t>(size))) {
        if (no_memory)
            SDK_ERR(LOG, "Fail to allocate %zu bytes for file (%s), errno=%d (%s).\n", wanted, shown.c_str(), ENOMEM,
                    strerror(ENOMEM));
        else if (read_errno)
            SDK_ERR(LOG, "Fail to read file (%s) after %zu bytes, errno=%d (%s).\n", shown.c_str(), got, read_errno,
                    strerror(read_errno));
        else
            SDK_ERR(LOG, "File (%s) ended after %zu of its %lld bytes.\n", shown.c_str(), got, size);
        SDK_ERR(LOG, "Fail to read file_name (%s), file_size:%d, read:%d\n", shown.c_str(), static_cast<int>(size),
                static_cast<int>(got));
        free(buf);
        return ST_REFUSED;
    }
    buf[got] = '\0';
    *buf_p = buf;
    *len_p = got;
    if (stream_p)
        *stream_p = stream;
    return ST_OK;
}

int readJson(const char *file_name, char **buf_p)
{
    size_t len = 0;
    return readJson(file_name, buf_p, &len);
}

namespace flowdigest {

namespace {

constexpr const char *kNotARoot = "Fail to parse string as a JSON root.\n";

// The reader's own lines for a text the check refuses, after the check's
// line: the zero byte, cJSON's refusal, or what cJSON accepts and the reader
// does not.
void log_former_refusal(const char *json_str, size_t len)
{
    if (const void *nul = std::memchr(json_str, '\0', len)) {
        SDK_ERR(LOG, "Request text holds a zero byte at offset %zu.\n",
                static_cast<size_t>(static_cast<const char *>(nul) - json_str));
        SDK_ERR(LOG, "%s", kNotARoot);
        return;
    }
    const char *end = nullptr;
    errno = 0;
    cJSON *root = cJSON_ParseWithLengthOpts(json_str, len, &end, 0);
    const sdk::scope_exit delete_root([root] { cJSON_Delete(root); });
    if (!root) {
        const int e = errno;
        if (e == ENOMEM)
            SDK_ERR(LOG, "Fail to build the JSON tree of the request, errno=%d (%s).\n", e, strerror(e));
        SDK_ERR(LOG, "%s", kNotARoot);
        return;
    }
    const size_t doc_end = static_cast<size_t>(end - json_str);
    if (const request_text_fault f = request_text_fault_in(json_str, doc_end); f.kind != request_text_fault::none) {
        switch (f.kind) {
        case request_text_fault::control_byte:
            SDK_ERR(LOG, "Request text holds the control byte 0x%02x outside a string, at offset %zu.\n",
                    static_cast<unsigned>(static_cast<unsigned char>(json_str[f.at])), f.at);
            break;
        case request_text_fault::bad_escape:
            SDK_ERR(LOG, "Request text holds an escape \\u without four hexadecimal digits, at offset %zu.\n", f.at);
            break;
        case request_text_fault::bad_number:
            SDK_ERR(LOG, "Request text holds a number that JSON does not allow, at offset %zu.\n", f.at);
            break;
        case request_text_fault::none:
            break;
        }
    } else if (const size_t at = trailing_text_at(json_str, len, doc_end); at < len) {
        SDK_ERR(LOG, "Request text goes on after the JSON document, at offset %zu.\n", at);
    } else if (const cJSON *bad = mark_cut_strings(root, json_str, len)) {
        SDK_ERR(LOG, "Member name '%s' holds a NUL character.\n", logged_text(bad->string, true).c_str());
    }
    SDK_ERR(LOG, "%s", kNotARoot);
}

} // namespace

int parse_document(const read_options &options, const char *json_str, size_t len, cJSON **root_p)
{
    *root_p = nullptr;
    // cJSON, also on a text the check refuses, and the walks of its tree
    // recurse once a level: deeper than the stack leaves room for, none of
    // them runs.
    if (options.most_depth < FLOWDIGEST_MAX_REQUEST_DEPTH) {
        if (const request_text_verdict v = nesting_beyond(json_str, len, options.most_depth);
            v.kind != request_text_verdict::accepted) {
            SDK_ERR(LOG,
                    "Out of memory: the stack leaves room for arrays and objects nested at most %zu deep, and the "
                    "request text nests deeper at line %zu, column %zu (offset %zu).\n",
                    options.most_depth, v.line, v.column, v.at);
            return ST_REFUSED;
        }
    }
    if (const request_text_verdict v = check_request_text(json_str, len); v.kind != request_text_verdict::accepted) {
        if (v.kind == request_text_verdict::refused)
            SDK_ERR(LOG, "Request text is refused at line %zu, column %zu (offset %zu): %s.\n", v.line, v.column, v.at,
                    v.what);
        else if (len == 0 && options.from_stream)
            SDK_ERR(LOG,
                    "Request text is not JSON at line %zu, column %zu (offset %zu): %s; nothing was read from "
                    "the stream.\n",
                    v.line, v.column, v.at, v.what);
        else
            SDK_ERR(LOG, "Request text is not JSON at line %zu, column %zu (offset %zu): %s.\n", v.line, v.column, v.at,
                    v.what);
        log_former_refusal(json_str, len);
        return ST_MALFORMED;
    }
    // cJSON skips a byte order mark itself, but then misreads a text of one
    // digit; the text it gets starts after the mark.
    const size_t bom = byte_order_mark_of(json_str, len);
    const char *text = json_str + bom;
    len -= bom;
    errno = 0;
    cJSON *root = cJSON_ParseWithLengthOpts(text, len, nullptr, 0);
    if (!root) {
        // A failed allocation leaves ENOMEM. The text may be a good request:
        // out of memory is no verdict on it.
        const int e = errno;
        if (e == ENOMEM)
            SDK_ERR(LOG, "Fail to build the JSON tree of the request, errno=%d (%s).\n", e, strerror(e));
        SDK_ERR(LOG, "%s", kNotARoot);
        return e == ENOMEM ? ST_REFUSED : ST_MALFORMED;
    }
    // A member name holding \u0000 was refused above; string values holding
    // one are marked here.
    mark_cut_strings(root, text, len);
    *root_p = root;
    return ST_OK;
}

int parse_document(const char *json_str, size_t len, cJSON **root_p)
{
    return parse_document(read_options{}, json_str, len, root_p);
}

namespace {

// One line of a member that no reader looked up: a debug line with -d, else
// a warning.
#define UNREAD_LINE(debug, fmt, ...)         \
    do {                                     \
        if (debug)                           \
            SDK_DBG(LOG, fmt, __VA_ARGS__);  \
        else                                 \
            SDK_WARN(LOG, fmt, __VA_ARGS__); \
    } while (0)

// The line of a member that no reader looked up, with why; where is the path
// of its object, empty for the root.
template <bool Debug>
void name_unread_members(const cJSON *c, const member_path &where, const unread_reason &why)
{
    const logged_text name(c->string);
    // The root has no name of its own.
    char place[sizeof(logged_text) + 2] = "the request root";
    if (!where.empty())
        std::snprintf(place, sizeof place, "'%s'", logged_text(where.c_str()).c_str());
    switch (why.how) {
    case unread_reason::other_case:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; '%s', which differs in letter case only, is read instead.\n",
                    name.c_str(), place, logged_text(why.instead).c_str());
        break;
    case unread_reason::read_elsewhere:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; it is read %s.\n", name.c_str(), place, why.where);
        break;
    case unread_reason::belongs:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; '%s' belongs %s.\n", name.c_str(), place, name.c_str(),
                    why.where);
        break;
    case unread_reason::spelling:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; check its spelling: did you mean %s?\n", name.c_str(), place,
                    why.where);
        break;
    case unread_reason::stands_for:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; did you mean %s?\n", name.c_str(), place, why.where);
        break;
    case unread_reason::note:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; it is taken for a note.\n", name.c_str(), place);
        break;
    case unread_reason::unknown:
        if (where.empty()) // the line -d writes for every member of a large request
            UNREAD_LINE(Debug, "Member '%s' of the request root is not read; no reader reads a member of that name.\n",
                        name.c_str());
        else
            UNREAD_LINE(Debug, "Member '%s' of %s is not read; no reader reads a member of that name.\n", name.c_str(),
                        place);
        break;
    case unread_reason::no_members:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read; no reader reads members of %s.\n", name.c_str(), place,
                    place);
        break;
    case unread_reason::not_looked_up:
        UNREAD_LINE(Debug, "Member '%s' of %s is not read.\n", name.c_str(), place);
        break;
    }
}

constexpr std::array<hash_enum_entry, 3> kRequestKinds = {
    {{HASH_REQUEST_ECMP, "ecmp_hash"}, {HASH_REQUEST_LAG, "lag_hash"}, {HASH_REQUEST_ECMP_REHASH, "ecmp_rehash"}}};

// The kind a root member's name was meant to be: the closest by spelling,
// or the kind it starts ("lag" for "lag_hash"). Into out, quoted.
bool meant_kind(const char *name, char *out, size_t size)
{
    if (closest_names(name, kRequestKinds, out, size))
        return true;
    const size_t n = std::strlen(name);
    if (n < 3)
        return false;
    for (const hash_enum_entry &k : kRequestKinds)
        if (strncasecmp(name, k.name, n) == 0) {
            std::snprintf(out, size, "\"%s\"", k.name);
            return true;
        }
    return false;
}

// For a root that names no request kind: the line that says what it holds
// and which kinds there are, with the one a member was meant to be.
void explain_no_request_kind(const cJSON *root)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    if (!cJSON_IsObject(root)) {
        const char *what = cJSON_IsArray(root)    ? "an array"
                           : cJSON_IsString(root) ? "a string"
                           : cJSON_IsNumber(root) ? "a number"
                           : cJSON_IsBool(root)   ? (cJSON_IsTrue(root) ? "true" : "false")
                                                  : "null";
        SDK_ERR(LOG,
                "Request root is %s, not an object: write an object with one member \"ecmp_hash\", \"lag_hash\" or "
                "\"ecmp_rehash\".\n",
                what);
        return;
    }
    // The first members by name, how many more, and the first one near a kind.
    constexpr int kShown = 3;
    const cJSON *shown[kShown] = {};
    int count = 0;
    char meant[64] = "";
    const cJSON *near = nullptr;
    for (const cJSON *c = root->child; c; c = c->next, count++) {
        if (count < kShown)
            shown[count] = c;
        if (!near && c->string && meant_kind(c->string, meant, sizeof meant))
            near = c;
    }
    char holds[3 * sizeof(logged_text) + 64] = "no member";
    if (count > 0) {
        size_t len = 0;
        auto put = [&](const char *fmt, const char *text) {
            const int w = std::snprintf(holds + len, sizeof holds - len, fmt, text);
            if (w > 0)
                len = std::min(sizeof holds - 1, len + static_cast<size_t>(w));
        };
        put("%s", count == 1 ? "the member " : "the members ");
        for (int i = 0; i < count && i < kShown; i++) {
            put("%s", i == 0 ? "" : (i + 1 == count ? " and " : ", "));
            put("'%s'", logged_text(shown[i]->string).c_str());
        }
        if (count > kShown)
            std::snprintf(holds + len, sizeof holds - len, " and %d more", count - kShown);
    }
    if (near)
        SDK_ERR(LOG,
                "Request root holds %s but no request kind: did you mean %s for '%s'? The kinds are \"ecmp_hash\", "
                "\"lag_hash\" and \"ecmp_rehash\".\n",
                holds, meant, logged_text(near->string).c_str());
    else
        SDK_ERR(LOG,
                "Request root holds %s but no request kind: write one of \"ecmp_hash\", \"lag_hash\" or "
                "\"ecmp_rehash\".\n",
                holds);
}

#undef UNREAD_LINE

// For a root that names two or three request kinds: the line that names them
// as written.
void explain_kinds(const cJSON *const (&found)[3])
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    const cJSON *given[3] = {};
    int n = 0;
    for (const cJSON *k : found)
        if (k)
            given[n++] = k;
    if (n == 2)
        SDK_ERR(LOG,
                "Request root holds the request kinds '%s' and '%s', and a request is of one kind: keep one, and write "
                "the other as a request of its own.\n",
                logged_text(given[0]->string).c_str(), logged_text(given[1]->string).c_str());
    else
        SDK_ERR(LOG,
                "Request root holds the request kinds '%s', '%s' and '%s', and a request is of one kind: keep one, and "
                "write each other as a request of its own.\n",
                logged_text(given[0]->string).c_str(), logged_text(given[1]->string).c_str(),
                logged_text(given[2]->string).c_str());
}

// Members named one by one on every run; the rest are counted.
constexpr size_t kMostUnreadNamed = 20;

// The members of the request that the readers did not look at: with -d each
// on a debug line, else the first ones as warnings and the count of the
// rest. warn false: with -d only. stopped: reading failed, and what it did
// not reach is judged as if read.
void note_unread_members(const read_context &ctx, const cJSON *root, bool warn = true, bool stopped = false)
{
    if (ctx.options().name_unread_members && sdk_log_enabled(&LOG, SDK_SEV_DEBUG)) {
        for_each_unread_member(ctx, root, name_unread_members<true>, SIZE_MAX, stopped);
        return;
    }
    if (!warn || !sdk_log_enabled(&LOG, SDK_SEV_WARNING))
        return;
    const size_t unread = for_each_unread_member(ctx, root, name_unread_members<false>, kMostUnreadNamed, stopped);
    if (unread > kMostUnreadNamed)
        SDK_WARN(LOG, "Members of the request not read and not named above: %zu; -d names each of them.\n",
                 unread - kMostUnreadNamed);
}

int parse_root(read_context &ctx, const char *json_str, size_t len, hash_config *cfg, hash_request_kind *kind,
               packet_info *pkt, packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    cJSON *root = nullptr;
    const sdk::scope_exit delete_root([&root] { cJSON_Delete(root); });
    if (int rc = parse_document(ctx.options(), json_str, len, &root))
        return rc;
    ctx.set_root(root);
    if (!is_valid_json_obj(root)) {
        SDK_ERR(LOG, "Fail due to invalid json content.\n");
        return ST_INVALID;
    }

    static constexpr const char *kKinds[] = {"ecmp_hash", "lag_hash", "ecmp_rehash"};
    const cJSON *found[3] = {};
    if (int rc = fetch_checked(ctx, root, kKinds, found))
        return rc;
    int present = 0;
    for (int i = 0; i < 3; i++) {
        if (found[i] && cJSON_IsNull(found[i])) {
            note_null_as_absent(ctx, found[i]);
            found[i] = nullptr;
        }
        present += found[i] ? 1 : 0;
    }
    if (present > 1) {
        explain_kinds(found);
        SDK_ERR(LOG, "Can only have one config.\n");
        return ST_REFUSED;
    }
    if (present == 0) {
        note_unread_members(ctx, root, false);
        explain_no_request_kind(root);
        SDK_ERR(LOG, "No config in json.\n");
        return ST_MISSING;
    }

    for (int i = 0; i < 3; i++)
        if (int rc = check_object(ctx, found[i], kKinds[i]))
            return rc;

    if (found[2]) {
        *kind = HASH_REQUEST_ECMP_REHASH;
        int rc = parse_ecmp_rehash_input_json(ctx, found[2], rehash, extra);
        if (rc != ST_OK)
            SDK_ERR(LOG, "Fail to parse '%s'.\n", "ecmp_rehash");
        // A failed read names them too: one may be what it missed.
        note_unread_members(ctx, root, true, rc != ST_OK);
        return rc;
    }

    const int is_ecmp = found[0] ? 1 : 0;
    const cJSON *request = is_ecmp ? found[0] : found[1];
    *kind = is_ecmp ? HASH_REQUEST_ECMP : HASH_REQUEST_LAG;
    int offline = 0;
    int rc = parse_ecmp_lag_input_json(ctx, request, is_ecmp, cfg, &offline, pkt, meta, extra);
    if (rc != ST_OK) {
        SDK_ERR(LOG, "Fail to parse hash config, is_ecmp = %d.\n", is_ecmp);
        note_unread_members(ctx, root, true, true);
        return rc;
    }
    // Before the register reads, whose failures an unread "offline" explains.
    note_unread_members(ctx, root);
    if (!offline) {
        // The port as the request writes it, for a failed read to name.
        const cJSON *port = cJSON_GetObjectItem(cJSON_GetObjectItem(request, "packet_info"), "ingress_port");
        rc = read_online_hash_info(ctx, is_ecmp, meta, cfg, extra, port);
        if (rc != ST_OK)
            return rc;
    }
    // Online, the switch's tunnel port decides too.
    note_headers_not_hashed(ctx, request, pkt, meta, extra);
    note_fields_not_hashed(ctx, request, is_ecmp, cfg, pkt, meta, extra);
    return ST_OK;
}

} // namespace

} // namespace flowdigest

int parse_input_json(const char *json_str, size_t len, const flowdigest::read_options &options, hash_config *cfg,
                     flowdigest::hash_request_kind *kind, packet_info *pkt, packet_meta *meta, extra_info *extra,
                     rehash_params *rehash)
{
    if (!json_str || !cfg || !kind || !pkt || !meta || !extra || !rehash) {
        SDK_ERR(LOG, "Some input params are NULL.\n");
        return flowdigest::ST_INVALID;
    }
    try {
        flowdigest::read_context ctx(options);
        return flowdigest::parse_root(ctx, json_str, len, cfg, kind, pkt, meta, extra, rehash);
    } catch (const std::bad_alloc &) {
        // Not the request's fault: the status of a step that could not run.
        SDK_ERR(LOG, "Fail to parse json: out of memory.\n");
        return ST_REFUSED;
    }
}

int parse_input_json(const char *json_str, size_t len, hash_config *cfg, flowdigest::hash_request_kind *kind,
                     packet_info *pkt, packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    return parse_input_json(json_str, len, flowdigest::read_options{}, cfg, kind, pkt, meta, extra, rehash);
}

int parse_input_json(const char *json_str, hash_config *cfg, flowdigest::hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    return parse_input_json(json_str, json_str ? std::strlen(json_str) : 0, cfg, kind, pkt, meta, extra, rehash);
}
