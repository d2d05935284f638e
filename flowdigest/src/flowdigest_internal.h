// Internals of the flowdigest program: its log module, the run, reading the
// request file and parsing the JSON request into the request records, the
// online register reads and the result file; the statuses of its steps and
// the owners of the resources they hold.
//
// The rule: everything the program's files share with each other or with
// their tests is declared here, in this one header; what one file uses alone
// stays in that file's anonymous namespace. flowdigest/include/ holds the
// hash model's interface (hash_calc_lib.h, hash_calc_module.h, bitset.h).
#ifndef FLOWDIGEST_INTERNAL_H
#define FLOWDIGEST_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// One run of the program, main's whole body: options, steps and exit status.
int flowdigest_main(int argc, char *argv[]);

// The largest request file that is read.
constexpr long long FLOWDIGEST_MAX_REQUEST_SIZE = 1048576;

enum hash_request_kind : uint32_t {
    HASH_REQUEST_ECMP = 0,
    HASH_REQUEST_ECMP_REHASH = 1,
    HASH_REQUEST_LAG = 2,
};

// Reads the whole request file into *buf_p (zero-terminated, released by the
// caller with free()) and its length, without the terminating zero, into
// *len_p. Returns 0, or 4 with *buf_p null.
int readJson(const char *file_name, char **buf_p, size_t *len_p);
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
// return. Returns 0 or 4.
int read_online_hash_info(int is_ecmp, const packet_meta *meta, hash_config *cfg, extra_info *extra);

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

// Test hook: when set, called with the object and the name of every member
// lookup the request readers make, whether the member is there or not.
using request_lookup_fn = void (*)(const cJSON *obj, const char *key);
void request_lookup_observer_set(request_lookup_fn fn);

// Reading rules shared by every request reader.
int is_valid_json_obj(const cJSON *item);
int __safe_get_cjson_object_item(const cJSON *parent, const char *name, cJSON **item_p);
int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p);
int __str_to_enum(const char *str, const hash_enum_entry *table, size_t count, int32_t *value_p);
int __str_to_mac(const char *str, uint8_t mac[6]);
// Converts a hexadecimal text; returns 0, or -1 on a conversion error.
int __str_to_int(const char *str, long *value_p);
int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p);
int __fetch_enum_list_from_json_obj(const cJSON *item, const char *key, const hash_enum_entry *table, size_t count,
                                    std::vector<int32_t> &list);
int __fetch_asic_from_json_obj(const cJSON *obj, extra_info *extra);
int parse_ecmp_rehash_input_json(const cJSON *obj, rehash_params *rehash, extra_info *extra);

// Hash configuration of an offline request.
int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_per_port_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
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
int __fetch_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt);
int __fetch_outer_inner_common_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt, int inner);
int __fetch_remaining_outer_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt);
int __fetch_packet_meta_from_json_obj(const cJSON *obj, packet_meta *meta);
int __fetch_extra_info_from_json_obj(const cJSON *obj, int is_ecmp, int offline, extra_info *extra);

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

// The strict JSON check of the request text (flowdigest_json_text.cpp),
// run on what cJSON accepted.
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
    bool keep_mode = false;       // replace: the new file takes mode
    mode_t mode = 0;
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

// Test hook: the calls that sync and close a replacing file (sync also
// serves its folder after the rename); null restores fsync and close.
using result_file_call = int (*)(int fd);
void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn);

} // namespace flowdigest_internal

#endif
