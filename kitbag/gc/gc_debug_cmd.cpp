// The collector's commands on the debug-command channel: a synchronous
// fence, flushing queues, cleaning the post queue, queue counts and queue
// dumps. Each handler answers on the connection's stream; only a queue dump
// that cannot be built fails towards the channel.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dbg_utils.h"
#include "dbg_utils_pprinter.h"
#include "gc.h"
#include "gc_internal.h"
#include "kb_debug_cmd_reply.h"
#include "qz_comp.h"
#include "qz_utils_debug_cmd.h"

namespace {

// The collector's module ("GC"), writing errors whatever the level: the
// queue dump's own failures decide what the client gets.
const sdk_log_module kDumpLog = {"GC", nullptr, 1};

#define GC_TYPE_WORDS                                                                                            \
    "<all|kvd|pgt|counters|rif|vrid|global_policer|host_ifc_policer|storm_ctrl_policer|mpe|shspm|fid|port|span|" \
    "erp|hw_region|span_policer|accuflow_counters|uengine_utcam|uengine_utcam_range_start|"                      \
    "uengine_utcam_range_end>"
#define GC_SUBTYPE_WORDS "<all|ratr_rtdp|mpls_nhlfe|acl_action_set|ppbd_hmcb|mpls_ilm|rigr_v2|rpf_group|ipv6|tnumt>"
#define GC_FENCE_WORDS "<slow|fast>"

constexpr char kTypeWords[] = GC_TYPE_WORDS;
constexpr char kSubtypeWords[] = GC_SUBTYPE_WORDS;

struct cmd_word {
    const char *word;
    uint32_t value;
};

// Exact, case-sensitive, in this order.
constexpr cmd_word kTypes[] = {
    {"kvd", 0},
    {"pgt", 1},
    {"counters", 2},
    {"rif", 3},
    {"vrid", 4},
    {"global_policer", 5},
    {"host_ifc_policer", 6},
    {"storm_ctrl_policer", 7},
    {"mpe", 8},
    {"shspm", 9},
    {"fid", 10},
    {"port", 11},
    {"span", 12},
    {"erp", 13},
    {"hw_region", 14},
    {"span_policer", 15},
    {"accuflow_counters", 16},
    {"uengine_utcam", GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E},
    {"uengine_utcam_range_start", GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E},
    {"uengine_utcam_range_end", GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_END_E},
};

constexpr cmd_word kSubtypes[] = {
    {"ratr_rtdp", 1}, {"mpls_nhlfe", 2}, {"acl_action_set", 3}, {"ppbd_hmcb", 4}, {"mpls_ilm", 5},
    {"rigr_v2", 6},   {"rpf_group", 7},  {"ipv6", 8},           {"tnumt", 9},
};

template <size_t N>
uint32_t lookup(const cmd_word (&words)[N], const char *word, uint32_t none)
{
    // Linear scan in table order; the first exact, case-sensitive match wins, so "rif" gives 3
    // while "RIF" or "rif " falls through to `none`.
    for (const cmd_word &w : words)
        if (std::strcmp(w.word, word) == 0)
            return w.value;
    return none;
}

uint32_t __gc_object_type_from_str(const char *word)
{
    // An unknown word and the word "all" both come back as GC_OBJECT_TYPE_ALL_E, since "all" has
    // no entry in kTypes; callers must test is_all before treating that value as a rejection.
    return lookup(kTypes, word, GC_OBJECT_TYPE_ALL_E);
}

bool is_all(const char *word)
{
    return std::strcmp(word, "all") == 0;
}

// One parameter word, or the "Invalid params" answer.
bool one_word(FILE *stream, int argc, const char *valid)
{
    // Exactly one word must follow the command path, so a handler reads argv[0] only after this
    // check passes; both zero and two or more words give the "Invalid params" line.
    if (argc == 1)
        return true;
    dbg_utils_print(stream, "Invalid params. valid values: %s\n", valid);
    return false;
}

void invalid_word(FILE *stream, const char *word, const char *valid)
{
    dbg_utils_print(stream, "Invalid param %s. valid values: %s\n", word, valid);
}

// Runs one synchronous fence of the named kind and reports the outcome on the stream; nothing else
// is touched.
void __gc_sync_fence_send_cb(FILE *stream, int argc, char *argv[], void *)
{
    if (argc != 1) {
        dbg_utils_print(stream, "Invalid params. valid values: " GC_FENCE_WORDS "\n");
        return;
    }
    uint32_t kind;
    // Only the exact words "slow" and "fast" are accepted; any other word gets the invalid-param
    // line and no fence is started.
    if (std::strcmp(argv[0], "slow") == 0) {
        kind = GC_FENCE_TYPE_SLOW_E;
    } else if (std::strcmp(argv[0], "fast") == 0) {
        kind = GC_FENCE_TYPE_FAST_E;
    } else {
        dbg_utils_print(stream, "Invalid param %s. valid values: " GC_FENCE_WORDS "\n", argv[0]);
        return;
    }
    if (gc_object_fence(kind) == UTILS_STATUS_SUCCESS)
        fputs("Done sync fence successfully\n", stream);
    else
        fputs("Failed to do sync fence\n", stream);
}

// Processes the queue of one object type, or of every type followed by the post queue, and closes
// with a single success or failure line.
void __gc_flush_cb(FILE *stream, int argc, char *argv[], void *)
{
    if (!one_word(stream, argc, kTypeWords))
        return;
    utils_status_t rc;
    if (is_all(argv[0])) {
        // A failure here is printed but does not stop the post-queue cleanup, which still runs
        // next.
        rc = gc_clean();
        if (rc != UTILS_STATUS_SUCCESS)
            dbg_utils_print(stream, "Failed to gc_clean queue, err = [%s]\n", UTILS_STATUS_STR(rc));
        // The last line reports the post queue alone.
        rc = gc_post_queue_cleanup(0, 0);
        if (rc != UTILS_STATUS_SUCCESS)
            dbg_utils_print(stream, "Failed to cleanup GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
    } else {
        const uint32_t type = __gc_object_type_from_str(argv[0]);
        if (type == GC_OBJECT_TYPE_ALL_E) {
            invalid_word(stream, argv[0], kTypeWords);
            return;
        }
        // The word was already checked against kTypes, so only a real type id reaches the queue
        // processing.
        rc = gc_object_process_queue(type);
        if (rc != UTILS_STATUS_SUCCESS)
            dbg_utils_print(stream, "Failed to process GC queue for object type %s err = [%s]\n",
                            gc_object_type_name(type), UTILS_STATUS_STR(rc));
    }
    if (rc == UTILS_STATUS_SUCCESS)
        dbg_utils_print(stream, "GC flush successfully\n");
    else
        dbg_utils_print(stream, "Failed to do gc flush\n");
}

// Cleans the whole post queue for "all", or the part for one subtype; "all" passes 0, 0 and a
// single word passes 1 with the looked-up subtype.
void __gc_post_queue_cleanup_cb(FILE *stream, int argc, char *argv[], void *)
{
    if (!one_word(stream, argc, kSubtypeWords))
        return;
    utils_status_t rc;
    if (is_all(argv[0])) {
        rc = gc_post_queue_cleanup(0, 0);
        if (rc != UTILS_STATUS_SUCCESS)
            dbg_utils_print(stream, "Failed to cleanup GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
    } else {
        // GC_OBJECT_SUBTYPE_NUM_E serves as the not-found value. As with types, the word "all" is
        // not in kSubtypes, so it is tested first.
        const uint32_t subtype = lookup(kSubtypes, argv[0], GC_OBJECT_SUBTYPE_NUM_E);
        if (subtype == GC_OBJECT_SUBTYPE_NUM_E) {
            invalid_word(stream, argv[0], kSubtypeWords);
            return;
        }
        rc = gc_post_queue_cleanup(1, subtype);
        if (rc != UTILS_STATUS_SUCCESS)
            dbg_utils_print(stream, "Failed to cleanup post queue for object type %s err = [%s]\n",
                            gc_subtype_name(subtype), UTILS_STATUS_STR(rc));
    }
    if (rc == UTILS_STATUS_SUCCESS)
        dbg_utils_print(stream, "GC post queue cleanup successfully\n");
    else
        dbg_utils_print(stream, "Failed to do GC post queue cleanup\n");
}

// "all" reports only the global object count. A single type reports its count and its total size,
// each read by a separate call.
void __gc_resource_count_get_cb(FILE *stream, int argc, char *argv[], void *)
{
    if (!one_word(stream, argc, kTypeWords))
        return;
    const bool all = is_all(argv[0]);
    // For "all" the type passed to the count query is GC_OBJECT_TYPE_ALL_E itself, the same value
    // that marks an unknown word on the single-type path.
    const uint32_t type = all ? static_cast<uint32_t>(GC_OBJECT_TYPE_ALL_E) : __gc_object_type_from_str(argv[0]);
    if (!all && type == GC_OBJECT_TYPE_ALL_E) {
        invalid_word(stream, argv[0], kTypeWords);
        return;
    }
    uint32_t count = 0, size = 0;
    utils_status_t rc = gc_db_object_type_count_get(type, &count);
    // On either query failure two lines are printed and the handler returns before any header, so
    // "GC print successful" only follows a complete report.
    if (rc != UTILS_STATUS_SUCCESS) {
        dbg_utils_print(stream, "Failed to get GC count for resource, err = [%s]\n", UTILS_STATUS_STR(rc));
        dbg_utils_print(stream, "GC print failed \n");
        return;
    }
    if (all) {
        dbg_utils_print_general_header(stream, "Global GC Resource Count");
        dbg_utils_print(stream, "Resource count %u\n", count);
    } else {
        rc = gc_db_object_type_total_size_get(type, &size);
        if (rc != UTILS_STATUS_SUCCESS) {
            dbg_utils_print(stream, "Failed to get GC size for resource, err = [%s]\n", UTILS_STATUS_STR(rc));
            dbg_utils_print(stream, "GC print failed \n");
            return;
        }
        dbg_utils_print_general_header(stream, "GC Resource Count");
        dbg_utils_print(stream, "Resource [%s] Count %u Size %u\n", gc_object_type_name(type), count, size);
    }
    dbg_utils_print(stream, "GC print successful\n");
}

// A dump without its printer would answer an empty queue: the client gets
// the reason instead, and the command fails.
void refuse_dump(FILE *stream, const char *fmt, const char *why) __attribute__((format(printf, 2, 0)));
// The `format(printf, 2, 0)` attribute marks fmt as a printf format without checking variadic
// arguments; `why` is its single %s.
void refuse_dump(FILE *stream, const char *fmt, const char *why)
{
    char line[256];
    // Text longer than 255 characters is truncated to fit the buffer before being handed back as
    // the failure reason.
    std::snprintf(line, sizeof line, fmt, why);
    qz_utils_debug_cmd_reply_failed(stream, line);
}

// The queue dump writes through the pretty printer, which wants a key of
// its own: a stream on /dev/null, with the reply stream as the text output.
void __gc_resource_queue_dump_cb(FILE *stream, int argc, char *argv[], void *)
{
    // The /dev/null stream is never written for output; it only serves as the handle under which
    // the printer is registered and later looked up.
    FILE *key = cl_fopen("/dev/null", "w");
    if (!key) {
        const char *why = strerror(errno);
        SDK_ERR(kDumpLog, "__gc_resource_queue_dump_cb failed (%s) - failed to open file /dev/null.\n", why);
        refuse_dump(stream, "Failed to open a stream for the GC queue dump (%s)\n", why);
        return;
    }
    // The reply stream is the first field, so the printer's text lands on the client's connection.
    dbg_utils_pprinter_params_t params = {stream, nullptr, 0, nullptr};
    utils_status_t rc = dbg_utils_pprinter_add(key, &params);
    if (rc == UTILS_STATUS_SUCCESS) {
        // The registration stands without a text printer it could not
        // allocate.
        FILE *txt = nullptr;
        dbg_utils_pprinter_txt_fp_get(key, &txt);
        if (!txt) {
            // The printer is unregistered here because the error path below only closes the key
            // and never calls remove.
            dbg_utils_pprinter_remove(key);
            rc = UTILS_STATUS_NO_MEMORY;
        }
    }
    // Both an add failure and a missing text printer end here; the key is closed and the client
    // gets a failed reply instead of an empty dump.
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(kDumpLog, "__gc_resource_queue_dump_cb failed to create a printer.\n");
        refuse_dump(stream, "Failed to create a printer for the GC queue dump, err = [%s]\n", UTILS_STATUS_STR(rc));
        cl_fclose(key);
        return;
    }
    // From here on, even the parameter errors go through the printer keyed by `key`, not straight
    // onto the reply stream.
    if (argc != 1) {
        dbg_utils_pprinter_print(key, "Invalid params. valid values: %s\n", kTypeWords);
    } else if (is_all(argv[0])) {
        // "all" passes 0 as the last argument and a single type passes 1, mirroring the flag used
        // by the post-queue cleanup.
        gc_db_dump_queues(key, GC_OBJECT_TYPE_ALL_E, 0);
    } else {
        const uint32_t type = __gc_object_type_from_str(argv[0]);
        if (type == GC_OBJECT_TYPE_ALL_E)
            dbg_utils_pprinter_print(key, "Invalid param %s. valid values: %s\n", argv[0], kTypeWords);
        else
            gc_db_dump_queues(key, type, 1);
    }
    // The printer is removed before its key stream is closed. Failures at teardown are only
    // logged; the dump has already been written, so the command is not failed.
    if (dbg_utils_pprinter_remove(key) != UTILS_STATUS_SUCCESS)
        SDK_ERR(kDumpLog, "__gc_resource_queue_dump_cb failed to destroy a printer.\n");
    if (cl_fclose(key) != 0)
        SDK_ERR(kDumpLog, "__gc_resource_queue_dump_cb failed to close file /dev/null.\n");
}

struct gc_command {
    const char *path;
    qz_utils_debug_cmd_cb_t handler;
};

// Each path ends with its word list so the registered path shows the accepted values. Registration
// and unregistration both walk this one table, so every registered path is also removed.
constexpr gc_command kCommands[] = {
    {"sync fence send " GC_FENCE_WORDS, __gc_sync_fence_send_cb},
    {"gc flush " GC_TYPE_WORDS, __gc_flush_cb},
    {"gc post_q cleanup " GC_SUBTYPE_WORDS, __gc_post_queue_cleanup_cb},
    {"gc count get " GC_TYPE_WORDS, __gc_resource_count_get_cb},
    {"gc queue dump " GC_TYPE_WORDS, __gc_resource_queue_dump_cb},
};

} // namespace

// Refusals are ignored: without the channel the commands are missing, and a
// path that exists already is left alone.
void gc_debug_cmds_register(void)
{
    for (const gc_command &c : kCommands)
        qz_utils_debug_cmd_register_path(c.path, c.handler, nullptr);
}

void gc_debug_cmds_unregister(void)
{
    for (const gc_command &c : kCommands)
        qz_utils_debug_cmd_unregister_path(c.path);
}
