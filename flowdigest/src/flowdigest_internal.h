// Internals of the flowdigest program: its log module, the run, reading the
// request file and parsing the JSON request into the request records (the
// readers of each request kind, the rules for values and names with the
// lines that name a member, why -d says a member is not read), the online
// register reads and the result file; the statuses of its steps and the
// owners of the resources they hold.
//
// The rule: everything the program's files share with each other or with
// their tests is declared here, in this one header; what one file uses alone
// stays in that file's anonymous namespace. flowdigest/include/ holds the
// hash model's interface (hash_calc_lib.h, hash_calc_module.h, bitset.h).
#ifndef FLOWDIGEST_INTERNAL_H
#define FLOWDIGEST_INTERNAL_H

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include <cjson/cJSON.h>

#include "hash_calc_lib.h"
#include "sdk_log.h"

// Verbosity of "FLOWDIGEST": 3 at start, main raises it to 5 with -d.
extern uint32_t g_flowdigest_verbosity_level;
extern const sdk_log_module g_flowdigest_log;
// Set by -d: the request reader names, at debug level, every member of the
// request that it did not look at.
extern bool g_flowdigest_name_unread_members;
// Set by the run when the request text came from a stream (a pipe, a FIFO, a
// terminal): the line of an empty text then says nothing was read from it.
extern bool g_flowdigest_request_from_stream;

// One run of the program, main's whole body: options, steps and exit status.
int flowdigest_main(int argc, char *argv[]);

// The largest request file that is read.
constexpr long long FLOWDIGEST_MAX_REQUEST_SIZE = 1048576;
// The deepest arrays and objects of a request nest: cJSON's own limit.
constexpr size_t FLOWDIGEST_MAX_REQUEST_DEPTH = CJSON_NESTING_LIMIT;

enum hash_request_kind : uint32_t {
    HASH_REQUEST_ECMP = 0,
    HASH_REQUEST_ECMP_REHASH = 1,
    HASH_REQUEST_LAG = 2,
};

// Reads the whole request file into *buf_p (zero-terminated, released by the
// caller with free()) and its length, without the terminating zero, into
// *len_p; *stream_p, when given, tells whether it was read as a stream.
// Returns 0, or 4 with *buf_p null.
int readJson(const char *file_name, char **buf_p, size_t *len_p, bool *stream_p = nullptr);
int readJson(const char *file_name, char **buf_p);

// Parses the request text (len bytes; a zero byte in it makes the request
// malformed) into the records. Returns 0; 1 invalid content (duplicate member
// names, null arguments); 2 malformed; 3 a missing mandatory item; 4
// conflicting kinds, a refused value, a failed online read or no memory to
// parse. The form without a length parses the zero-terminated text.
int parse_input_json(const char *json_str, size_t len, hash_config *cfg, hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash);
int parse_input_json(const char *json_str, hash_config *cfg, hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash);

// The records of one request, zeroed, and their parse.
struct request_records {
    hash_config cfg{};
    hash_request_kind kind{};
    packet_info pkt{};
    packet_meta meta{};
    extra_info extra{};
    rehash_params rehash{};

    int parse(const char *json_str) { return parse_input_json(json_str, &cfg, &kind, &pkt, &meta, &extra, &rehash); }
    int parse(const char *json_str, size_t len)
    {
        return parse_input_json(json_str, len, &cfg, &kind, &pkt, &meta, &extra, &rehash);
    }
};

// The online register reads of an "ecmp_hash" or "lag_hash" request without
// a non-zero "offline": fill chip_type, nve_udp_dport, pvid and the whole hash
// configuration from the switch. Register access is closed again before the
// return. Returns 0 or 4. port_item, the request's "ingress_port", is what a
// failed read names as written; without it only the port number is named.
int read_online_hash_info(int is_ecmp, const packet_meta *meta, hash_config *cfg, extra_info *extra,
                          const cJSON *port_item = nullptr);

// MGIR device identifier of each chip generation, from the build's
// configuration.
constexpr size_t FLOWDIGEST_CHIP_GENERATIONS = 5;
extern const uint16_t chip_device_id_table[FLOWDIGEST_CHIP_GENERATIONS];

// Writes the result document to path. Returns 0, or 4 when the document
// cannot be built or the file cannot be written; a previous regular file at
// path is then left as it was.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path);

// One entry of a request name table.
struct hash_enum_entry {
    int32_t value;
    const char *name;
};

enum class request_name_table {
    hash_types,
    ecmp_header_enables,
    lag_header_enables,
    ecmp_general_fields,
    lag_hash_types,
    ecmp_hash_fields,
    lag_hash_fields,
    chips, // "asic_type"
};

std::span<const hash_enum_entry> request_names(request_name_table table);

// The names closest to text in spelling, letter case aside, quoted and
// joined ("A", "B" or "C"), into out; false when none is close enough to be
// meant (flowdigest_names.cpp).
bool closest_names(const char *text, std::span<const hash_enum_entry> names, char *out, size_t size);

// Test hook: when set, called with the object and the name of every member
// lookup the request readers make, whether the member is there or not.
void request_lookup_observer_set(void (*fn)(const cJSON *obj, const char *key));

// Reading rules shared by every request reader.
int is_valid_json_obj(const cJSON *item);
int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p);
int __str_to_enum(const char *str, const hash_enum_entry *table, size_t count, int32_t *value_p);
int __str_to_mac(const char *str, uint8_t mac[6]);
int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p);
int __fetch_enum_list_from_json_obj(const cJSON *item, const char *key, const hash_enum_entry *table, size_t count,
                                    std::vector<int32_t> &list);
int __fetch_asic_from_json_obj(const cJSON *obj, extra_info *extra);
int parse_ecmp_rehash_input_json(const cJSON *obj, rehash_params *rehash, extra_info *extra);

// Hash configuration of an offline request.
int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                         hash_config *cfg);
int __fetch_lag_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                             hash_config *cfg);
// Expands LAG hash types into ascending header-enable and field lists.
int __general_hash_to_pp_lag_hash_params(std::span<const int32_t> types, std::vector<int32_t> &enables,
                                         std::vector<int32_t> &fields);
// Lists the set bits of a byte bitmap, ascending; *count_p is the capacity on
// entry. Returns 0, or -1 when more bits are set than the capacity.
int __hash_bits_get(int32_t *values, uint32_t *count_p, const uint8_t *bitmap, size_t len);

// Packet description.
int parse_ecmp_lag_input_json(const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                              packet_meta *meta, extra_info *extra);
// After a parse of the "ecmp_hash" or "lag_hash" object obj into the records
// (online, after the register reads): a warning for each header object that
// the packet's own fields make the hash skip or read as another header, and
// for custom bytes of port 0.
void note_headers_not_hashed(const cJSON *obj, const packet_info *pkt, const packet_meta *meta,
                             const extra_info *extra);

namespace flowdigest_internal {

// Statuses of the request readers, the online reads and the result writer.
constexpr int ST_OK = 0;
constexpr int ST_INVALID = 1;   // duplicate member names, null arguments
constexpr int ST_MALFORMED = 2; // not JSON, a malformed item
constexpr int ST_MISSING = 3;   // a mandatory item is missing
constexpr int ST_REFUSED = 4;   // conflicting kinds, a refused value, a failed read, no memory

struct cjson_deleter {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using cjson_ptr = std::unique_ptr<cJSON, cjson_deleter>;

// The request text as a JSON tree in root (flowdigest_request.cpp): status
// 0, else 2 when the text is not one JSON document (optionally followed by
// white space) or 4 when memory ran out, with the messages logged.
int parse_document(const char *json_str, size_t len, cjson_ptr &root);

// The check of the request text (flowdigest_json_text.cpp), run before
// cJSON builds the tree: the first fault of JSON's grammar (RFC 8259) in
// document order, or else the first fault of the reader's own rules on a
// text that is JSON (a member name holding \u0000, a lone surrogate escape,
// arrays and objects nested deeper than FLOWDIGEST_MAX_REQUEST_DEPTH). A raw
// zero byte is refused anywhere; control bytes and bytes that are not UTF-8
// are taken inside strings; a byte order mark may open the text.
struct request_text_verdict {
    enum kind_t {
        accepted,
        not_json, // what: what was expected there
        refused,  // what: the rule
    };
    kind_t kind = accepted;
    size_t at = 0; // byte offset
    size_t line = 1;
    size_t column = 1; // in characters, a byte order mark not counted
    char what[200] = "";
};
request_text_verdict check_request_text(const char *text, size_t len);
// The length of the byte order mark that opens text: 3, or 0 without one.
size_t byte_order_mark_of(const char *text, size_t len);

// The text check the reader ran on what cJSON accepted before the check
// above came first (flowdigest_json_text.cpp); its lines still follow the
// check's own.
struct request_text_fault {
    enum kind_t {
        none,
        control_byte, // outside strings, other than white space
        bad_escape,   // \u without four hexadecimal digits
        bad_number,   // a number JSON's grammar does not allow
    };
    kind_t kind = none;
    size_t at = 0; // offset of the byte, of the escape's backslash or of the number
};

// The first fault in document order in the first len bytes of a document
// cJSON parsed.
request_text_fault request_text_fault_in(const char *text, size_t len);

// Where text goes on after the document that ends at end; len when only
// white space follows.
size_t trailing_text_at(const char *text, size_t len, size_t end);

// cJSON ends a string at an escaped NUL without telling. Such string values
// of root become raw items, which no reader takes for a text; a member name
// holding one is given back (the request is then malformed as a whole).
const cJSON *mark_cut_strings(cJSON *root, const char *text, size_t len);

// Closes a descriptor on every way out.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Request text as it may appear in a log line: control bytes and bytes above
// 0x7E as \xNN, so that the text can neither start a forged line nor reach a
// terminal as an escape sequence; at most kMax bytes of it, then "...".
// Printable text stays as it is. Fixed storage: logging must not allocate.
class logged_text {
public:
    // A null text is not a string; cut: the text went on after a NUL.
    explicit logged_text(const char *text, bool cut = false);
    // A string item's text; a cut string shows up to its NUL; anything else
    // is not a string.
    explicit logged_text(const cJSON *item);

    const char *c_str() const { return buf_; }

private:
    static constexpr size_t kMax = 256;
    char buf_[kMax * 4 + sizeof "..."];

    void put(const char *text, bool nul_follows);
};

// ---------------------------------------------------------------------------
// Finding members (flowdigest_lookup.cpp).

// The readers' lookup of a member, without the duplicate-name test (letter
// case ignored, first match in document order); marks the member as looked
// at.
cJSON *member(const cJSON *obj, const char *key);
// Whether a reader looked the member up.
bool looked_at(const cJSON *item);
// Fetches an object or array member with the duplicate-name test; on failure
// logs the key and gives status 1.
int fetch_checked(const cJSON *parent, const char *key, const cJSON **item_p);
// fetch_checked of each key in turn, the members found in one pass over
// parent; on a failure every item is null.
int fetch_checked(const cJSON *parent, std::span<const char *const> keys, std::span<const cJSON *> items);
// fetch_checked of a member that must be an object: null reads as absent
// (with a warning, or, when absence fails the run, the line that names it);
// any other JSON type is status 2 after the line that names it.
int fetch_object(const cJSON *parent, const char *key, const cJSON **item_p, bool required = false);
// The type test of fetch_object alone, on the member key (null: absent).
int check_object(const cJSON *item, const char *key);
// fetch_checked of a member that must be an array: null reads as absent,
// with a warning; another JSON type is named with what to write (`write`)
// and handed out for the reader's own failure.
int fetch_array(const cJSON *parent, const char *key, const cJSON **item_p, const char *write);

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

// The request whose members the messages name, for the time of a parse.
class request_root_scope {
public:
    explicit request_root_scope(const cJSON *root);
    ~request_root_scope();
    request_root_scope(const request_root_scope &) = delete;
    request_root_scope &operator=(const request_root_scope &) = delete;

private:
    const cJSON *saved_;
};

// The path of item in the request being parsed; its own name alone when it
// is not part of one. Every message that names a member takes it from here.
member_path path_of(const cJSON *item);

// ---------------------------------------------------------------------------
// Reading values, and saying so where a value is not taken as written
// (flowdigest_values.cpp).

// The integer view of the request's rules, without a word: numbers truncated
// and limited to the signed 32-bit range, true 1, everything else 0.
int int_of(const cJSON *item);
// The integer view of item cut to a field of `bits` bits (8, 16 or 32), with
// a warning for each rule that took the value other than as written.
uint32_t integer_of(const cJSON *item, unsigned bits);
// The same for a field of which the hash takes only hashed_bits: the warning
// names those.
uint32_t integer_of(const cJSON *item, unsigned bits, unsigned hashed_bits);
// A switch such as "offline": whether the integer view is not 0, with the
// warnings of integer_of; false without the item.
bool flag_of(const cJSON *item);

// hashed_bits: the width of the header field the hash takes the value from,
// where it is narrower than the record's field.
template <class T>
void read_int(const cJSON *obj, const char *key, T &field, unsigned hashed_bits = sizeof(T) * CHAR_BIT)
{
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= sizeof(uint32_t));
    if (const cJSON *item = member(obj, key))
        field = static_cast<T>(integer_of(item, sizeof(T) * CHAR_BIT, hashed_bits));
}

// The group size of "ecmp_size" or "lag_size", when present; a size that the
// calculation refuses is named before it does.
void read_group_size(const cJSON *obj, const char *key, uint32_t &size);

// __safe_get_cjson_u32_number_item with the warnings of a value other than
// as written. Returns 0 or -1.
int read_u32(const cJSON *item, uint32_t *value_p);

// A string item's text; null for anything else, a string cut at a NUL too.
const char *str_of(const cJSON *item);
// For item, which is no usable text: the line that names the type it holds
// and the text expected ("a hexadecimal text such as \"A0\"").
void explain_not_text(const cJSON *item, const char *expected);
// For item, which is no object (array true: no array): the line that names
// what it holds and what to write.
void explain_not_container(const cJSON *item, bool array, const char *write);
// The warning of a member that holds null where an object or array is read.
void note_null_as_absent(const cJSON *item);

// A MAC address text through __str_to_mac, after the line that names what
// is wrong with it. Returns __str_to_mac's result.
int read_mac(const cJSON *item, uint8_t mac[6]);
// An IPv4 (4 bytes) or IPv6 (16 bytes) address text into dst; false, after
// the line that names what is wrong, when it is none.
bool read_ipv4(const cJSON *item, uint8_t *dst);
bool read_ipv6(const cJSON *item, uint8_t *dst);
// "ingress_port": a hexadecimal text through __str_to_int, after the line
// that names what is wrong with it; warnings for what is not taken as
// written. Returns 0 or -1.
int read_hex_text(const cJSON *item, unsigned bits, long *value_p);
// The warnings of a hexadecimal text that strtol read up to end as value,
// for a field of `bits` bits.
void note_hex_text(const cJSON *item, const char *text, const char *end, long value, unsigned bits);

// ---------------------------------------------------------------------------
// Why a member is not read (flowdigest_members.cpp).

// Why a member that no reader looked up is not read.
struct unread_reason {
    enum how_t {
        spelling,       // no reader of any mode or kind looks the name up;
                        // `where`: the closest names it may stand for, if any
        other_case,     // `instead` is read, the same name in other letters
        read_elsewhere, // it is read `where`
        belongs,        // one level away from here, `where`
    };
    how_t how = spelling;
    const char *instead = nullptr;
    char where[160] = "";
};

// Walks the request from root and calls report, for at most `most` of the
// members that no reader looked up, with the path of its object (empty: the
// root) and why; returns how many there are. A member not looked at is
// counted alone, not what lies inside it.
size_t for_each_unread_member(const cJSON *root,
                              void (*report)(const cJSON *member, const member_path &where, const unread_reason &why),
                              size_t most = SIZE_MAX);
// The member names of every object the readers read, for tests.
bool read_somewhere(const char *name);

// The optimal string alignment distance of a (n characters) and b (m, at
// most 48), letter case aside: the edits (a character added, dropped,
// changed, or two neighbours swapped) that turn one into the other
// (flowdigest_names.cpp).
size_t name_distance(const char *a, size_t n, const char *b, size_t m);

// ---------------------------------------------------------------------------
// Result file.

// How the result file reaches its path (flowdigest_result.cpp), planned
// before anything is written. Tests run the two steps apart to reach the
// window between them. The plan holds the folder it checked, and the write
// names nothing but the last part in it.
struct result_target {
    enum how_t {
        replace,    // a temporary file in the folder is renamed to name
        in_place,   // name is opened in the folder and written
        descriptor, // name is the program's own descriptor fd
    };
    how_t how = replace;
    int dir_fd = -1;              // the checked folder (O_PATH), closed with the plan
    char name[NAME_MAX + 1] = ""; // the last part, in dir_fd
    char path[PATH_MAX] = "";     // the file as the walk reached it, for the messages
    bool nofollow = false;        // in place: name itself is not a link
    bool others_fifo = false;     // in place: a FIFO of another user, opened without waiting
    bool keep_mode = false;       // replace: the new file takes mode
    mode_t mode = 0;
    bool keep_owner = false; // replace: the new file takes owner and group, where it may
    uid_t owner = 0;
    gid_t group = 0;
    int fd = -1;
    // The file found at name (in place, or a regular file that is replaced):
    // what an open of name must reach.
    bool examined = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0; // S_IFMT bits

    result_target() = default;
    result_target(const result_target &) = delete;
    result_target &operator=(const result_target &) = delete;
    ~result_target() { reset(); }
    // Back to an empty plan, the folder closed.
    void reset();
};

// Walks the result path one part at a time into t. Returns 0, or the errno
// that stands for the refusal (a refused link also logs its own line).
int plan_result_target(const char *path, result_target &t);

// Writes text (len bytes) as t says; path is the name given by the user, for
// the messages. Returns 0 or 4.
int write_result_target(const char *path, const result_target &t, const char *text, int len);

// Whether writing the result to path would write over the file whose
// status is file: what the walk of path reaches, quietly; false when the
// walk is refused (the write then says why).
bool result_path_reaches(const char *path, const struct stat &file);

// A path as it may appear in a log line: escaped as logged_text escapes
// request text, but whole up to PATH_MAX bytes, as no path is longer; then
// "...". Fixed storage: logging must not allocate.
class logged_path {
public:
    explicit logged_path(const char *path);
    const char *c_str() const { return buf_; }

private:
    char buf_[PATH_MAX * 4 + sizeof "..."];
};

// Test hook: the calls that write, sync and close the result file (sync
// also serves its folder after the rename); null restores write, fsync and
// close.
using result_file_call = int (*)(int fd);
using result_write_call = ssize_t (*)(int fd, const void *buf, size_t n);
void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn, result_write_call write_fn = nullptr);

} // namespace flowdigest_internal

#endif
