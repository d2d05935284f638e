// What the program's units share: the request records (the hash model's
// hash_calc_lib.h), the statuses of the steps, the log module "FLOWDIGEST"
// and text as its lines show it, and the reader's state while it reads one
// request, with the lookup of members and the path that every line naming a
// member shows. flowdigest_reader.cpp defines them. What one unit gives
// others besides is declared in that unit's own header.
#ifndef FLOWDIGEST_READER_H
#define FLOWDIGEST_READER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "hash_calc_lib.h"
#include "sdk_log.h"

// Verbosity of "FLOWDIGEST": notice at start, debug with -d.
extern uint32_t g_flowdigest_verbosity_level;
extern const sdk_log_module g_flowdigest_log;

namespace flowdigest {

// Statuses of the request readers, the online reads and the result writer.
constexpr int ST_OK = 0;
constexpr int ST_INVALID = 1;   // duplicate member names, null arguments
constexpr int ST_MALFORMED = 2; // not JSON, a malformed item
constexpr int ST_MISSING = 3;   // a mandatory item is missing
constexpr int ST_REFUSED = 4;   // conflicting kinds, a refused value, a failed read, no memory

enum hash_request_kind : uint32_t {
    HASH_REQUEST_ECMP = 0,
    HASH_REQUEST_ECMP_REHASH = 1,
    HASH_REQUEST_LAG = 2,
};

// Writes text as it may appear in a log line into out (max * 4 + 4 bytes):
// control bytes and bytes above 0x7E as \xNN, so that it can neither start
// a forged line nor reach a terminal as an escape sequence; at most max
// bytes of it, then "...". Printable text stays as it is. A null text is not
// a string; cut: the text went on after a NUL.
void escape_for_log(char *out, const char *text, size_t max, bool cut);

// Text escaped for a log line, at most Max bytes of it. Fixed storage:
// logging must not allocate.
template <size_t Max>
class escaped_text {
public:
    explicit escaped_text(const char *text, bool cut = false) { escape_for_log(buf_, text, Max, cut); }

    const char *c_str() const { return buf_; }

protected:
    escaped_text() = default;

    char buf_[Max * 4 + sizeof "..."];
};

// Request text: a member's name or value, cut at 256 bytes.
class logged_text : public escaped_text<256> {
public:
    using escaped_text::escaped_text;
    // A string item's text; a cut string shows up to its NUL; anything else
    // is not a string.
    explicit logged_text(const cJSON *item);
};

// A path, whole up to PATH_MAX bytes, as no path is longer.
using logged_path = escaped_text<PATH_MAX>;

// Where a member sits, for messages: the member names from the root down,
// joined by dots, array elements as [i]. Fixed storage, since the messages
// must not allocate: a path longer than 200 bytes is cut and ends in "...".
class member_path {
public:
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    const char *c_str() const { return buf_; }
    void cut(size_t len)
    {
        len_ = len;
        buf_[len_] = '\0';
    }
    void add_member(const char *name);
    void add_index(int i);

private:
    static constexpr size_t kMax = 200; // below what a log line shows of a text
    char buf_[kMax + sizeof "..."] = "";
    size_t len_ = 0;

    void add(const char *text);
};

// What a run asks of the reader besides the request text.
struct read_options {
    // -d: every member that no reader looked up is named at debug level.
    bool name_unread_members = false;
    // The text came from a stream (a pipe, a FIFO, a terminal): the line of
    // an empty text says nothing was read from it.
    bool from_stream = false;
    // The deepest arrays and objects nest that the stack leaves room for:
    // cJSON's parse and the reader's walks of the tree recurse once a level.
    // A text nested deeper is refused before anything recurses over it.
    size_t most_depth = CJSON_NESTING_LIMIT;
    // For tests: called with observer_data, the object and the name of every
    // member lookup the readers make, whether the member is there or not.
    void (*lookup_observer)(void *observer_data, const cJSON *obj, const char *key) = nullptr;
    void *observer_data = nullptr;
};

// The form of a request's hash configuration: the switch's (online), the
// per-port form or the global one (offline).
enum class hash_config_form_kind { online, per_port, global };

// The form as the configuration reader read it, with the lists it read in
// it as the request writes them (null where not given): the per-port
// form's "hash_field_enable_list" and "hash_field_list", the global form's
// "hash".
struct hash_config_form {
    hash_config_form_kind kind = hash_config_form_kind::online;
    const cJSON *enable_list = nullptr;
    const cJSON *field_list = nullptr;
    const cJSON *hash_list = nullptr;
};

// The reader's state while it reads one request: the options, the request
// whose members the lines name by path, the members the readers looked up
// (members nobody looked up are named after the read) and the form of the
// hash configuration. A reader called on its own, outside a request, has a
// context without a root: its lines name a member by its own name.
class read_context {
public:
    explicit read_context(const read_options &options = {}) : options_(options) {}
    read_context(const read_context &) = delete;
    read_context &operator=(const read_context &) = delete;

    const read_options &options() const { return options_; }
    void set_root(const cJSON *root) { root_ = root; }

    // The readers' lookup of a member, without the duplicate-name test
    // (letter case ignored, first match in document order).
    cJSON *member(const cJSON *obj, const char *key);
    // A lookup made by other means: item (null when missing) was looked up
    // as key in obj.
    void looked_up(const cJSON *obj, const cJSON *item, const char *key);
    // The path of item in the request being read; its own name alone when
    // it is not part of one. Every line that names a member takes it here.
    member_path path_of(const cJSON *item) const;

    // The members of obj that readers looked up, in no order; valid until
    // the next lookup.
    struct looked_up_members {
        const std::pair<const cJSON *, const cJSON *> *begin, *end;
        bool has(const cJSON *item) const;
    };
    looked_up_members looked_up_in(const cJSON *obj) const;

    // The hash configuration's form: online until the reader of an offline
    // configuration records the form it read.
    const hash_config_form &config_form() const { return config_form_; }
    void record_config_form(const hash_config_form &form) { config_form_ = form; }

private:
    using looked = std::pair<const cJSON *, const cJSON *>; // object, member
    // The lookups of one request fit here; more go to the heap.
    static constexpr size_t kInline = 128;

    read_options options_;
    const cJSON *root_ = nullptr;
    mutable looked inline_[kInline];
    mutable std::vector<looked> more_;
    size_t count_ = 0;
    mutable bool sorted_ = true;
    hash_config_form config_form_;

    looked *all() const { return more_.empty() ? inline_ : more_.data(); }
    void sort() const;
};

} // namespace flowdigest

#endif
