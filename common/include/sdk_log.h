/* The system's logging convention, shared by every unit: each message goes
 * once through qz_log and once, with its origin, through the trace buffer,
 * under the unit's module name and verbosity level. Units only describe their
 * module (sdk_log_module) and call the macros below with literal formats.
 * A C++ unit may hold its module's messages back for a while and write them
 * later (sdk_log_hold). */
#ifndef SDK_LOG_H
#define SDK_LOG_H

#include <execinfo.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "qz_log.h"

#ifndef __FILE_NAME__
#define __FILE_NAME__ __FILE__
#endif

/* Severity indexes of the messages. */
#define SDK_SEV_ERROR 1
#define SDK_SEV_WARNING 2
#define SDK_SEV_NOTICE 3
#define SDK_SEV_INFO 4
#define SDK_SEV_DEBUG 5

typedef struct sdk_log_module {
    const char *name;
    const uint32_t *level; /* the unit's verbosity; null: only forced errors */
    int errors_always;     /* errors are written whatever the level */
} sdk_log_module;

static inline uint32_t sdk_sev_mask(int idx)
{
    return idx <= 0 ? 0u : (idx >= 32 ? 0xFFFFFFFFu : ((1u << idx) - 1u));
}

static inline const char *sdk_sev_tag(uint32_t idx)
{
    static const char *const tags[] = {"NONE   ", "ERROR  ", "WARN   ", "NOTICE ", "INFO   ",
                                       "DEBUG  ", "FUNCS  ", "FRAMES ", "ALL    "};
    return idx < sizeof tags / sizeof tags[0] ? tags[idx] : "UNKNOWN";
}

static inline uint32_t sdk_log_level_of(const sdk_log_module *m)
{
    return m->level ? __atomic_load_n(m->level, __ATOMIC_RELAXED) : 0u;
}

static inline int sdk_log_enabled(const sdk_log_module *m, int idx)
{
    if (idx == SDK_SEV_ERROR && m->errors_always)
        return 1;
    return sdk_log_level_of(m) >= (uint32_t)idx;
}

static inline int sdk_log_traces_enabled(const sdk_log_module *m)
{
    return __atomic_load_n(&g_qz_log_module_func_enable, __ATOMIC_RELAXED) != 0 && sdk_log_level_of(m) >= SDK_SEV_DEBUG;
}

/* The origin a message carries: in the trace form always, in the qz_log
 * text of debug messages. */
#define SDK_LOG_TRACE_PREFIX "[%s] [%s] - %s[%d]: "
#define SDK_LOG_DEBUG_PREFIX "%s[%d]- %s: "

#ifdef __cplusplus
/* Holding messages back. While a hold is installed on a thread, each message
 * of its module that the level lets through on that thread is handed to it,
 * formatted as it would have been written, instead of being written; the
 * holder writes it later with sdk_log_write_held, byte for byte as it would
 * have been. A hold that cannot keep a message answers false and the message
 * is written at once: nothing is lost. A hold sees the messages logged by the
 * program or library it is built into. */
class sdk_log_hold {
public:
    explicit sdk_log_hold(const sdk_log_module &m) : module_(&m) {}
    sdk_log_hold(const sdk_log_hold &) = delete;
    sdk_log_hold &operator=(const sdk_log_hold &) = delete;

    const sdk_log_module *module() const { return module_; }
    /* One message: its severity index, what qz_log would have written and
     * what the trace buffer would have got. */
    virtual bool take(int idx, const char *log_text, const char *trace_text) noexcept = 0;

    /* The macros' way in: a message of module m, to be formatted and taken;
     * false when it is another module's or was not taken. unit: the origin
     * a debug message's qz_log text names. Virtual, so that the compiler
     * sees no more of a hold at each call than a call. */
    virtual bool hold(const sdk_log_module *m, int idx, const char *func, int line, const char *unit, const char *fmt,
                      ...) noexcept __attribute__((format(printf, 7, 8)));

protected:
    ~sdk_log_hold() = default;

private:
    const sdk_log_module *module_;

    /* prefix and the formatted message in one new string; null without
     * memory. */
    static char *texts(const char *prefix, const char *fmt, va_list ap)
    {
        va_list again;
        va_copy(again, ap);
        const int n = vsnprintf(NULL, 0, fmt, again);
        va_end(again);
        const size_t p = strlen(prefix);
        char *text = n < 0 ? NULL : static_cast<char *>(malloc(p + static_cast<size_t>(n) + 1));
        if (text) {
            memcpy(text, prefix, p);
            vsnprintf(text + p, static_cast<size_t>(n) + 1, fmt, ap);
        }
        return text;
    }
};

inline bool sdk_log_hold::hold(const sdk_log_module *m, int idx, const char *func, int line, const char *unit,
                               const char *fmt, ...) noexcept
{
    if (m != module_)
        return false;
    char trace_prefix[256], log_prefix[256];
    const int tn = snprintf(trace_prefix, sizeof trace_prefix, SDK_LOG_TRACE_PREFIX,
                            sdk_sev_tag(static_cast<uint32_t>(idx)), m->name, func, line);
    const int ln = unit ? snprintf(log_prefix, sizeof log_prefix, SDK_LOG_DEBUG_PREFIX, unit, line, func) : 0;
    if (!unit)
        log_prefix[0] = '\0';
    /* An origin too long for the prefix buffers is written at once, whole. */
    if (tn < 0 || ln < 0 || static_cast<size_t>(tn) >= sizeof trace_prefix ||
        static_cast<size_t>(ln) >= sizeof log_prefix)
        return false;
    va_list ap;
    va_start(ap, fmt);
    char *log_text = texts(log_prefix, fmt, ap);
    va_end(ap);
    va_start(ap, fmt);
    char *trace_text = texts(trace_prefix, fmt, ap);
    va_end(ap);
    const bool taken = log_text && trace_text && take(idx, log_text, trace_text);
    free(log_text);
    free(trace_text);
    return taken;
}

/* The hold installed on this thread, if any; its owner installs and removes it. */
inline thread_local sdk_log_hold *sdk_log_hold_active = nullptr;

/* Writes a message a hold took, as the macros would have written it. */
static inline void sdk_log_write_held(const sdk_log_module *m, int idx, const char *log_text, const char *trace_text)
{
    qz_log(sdk_sev_mask(idx), m->name, "%s", log_text);
    qz_trace_cbuff_log("%s", trace_text);
}

#define SDK_LOG_HELD_(m, idx, func, line, unit, ...) \
    (sdk_log_hold_active != nullptr && sdk_log_hold_active->hold(m, idx, func, line, unit, __VA_ARGS__))
#else
#define SDK_LOG_HELD_(m, idx, func, line, unit, ...) 0
#endif

#define SDK_LOG_AS_(m, idx, func, fmt, ...)                                                                \
    do {                                                                                                   \
        const sdk_log_module *sdk_m_ = &(m);                                                               \
        if (sdk_log_enabled(sdk_m_, (idx)) &&                                                              \
            !SDK_LOG_HELD_(sdk_m_, (idx), (func), __LINE__, NULL, fmt, ##__VA_ARGS__)) {                   \
            qz_log(sdk_sev_mask(idx), sdk_m_->name, fmt, ##__VA_ARGS__);                                   \
            qz_trace_cbuff_log(SDK_LOG_TRACE_PREFIX fmt, sdk_sev_tag(idx), sdk_m_->name, (func), __LINE__, \
                               ##__VA_ARGS__);                                                             \
        }                                                                                                  \
    } while (0)

#define SDK_LOG_AT_(m, idx, fmt, ...) SDK_LOG_AS_(m, idx, __func__, fmt, ##__VA_ARGS__)

#define SDK_ERR(m, fmt, ...) SDK_LOG_AT_(m, SDK_SEV_ERROR, fmt, ##__VA_ARGS__)
#define SDK_WARN(m, fmt, ...) SDK_LOG_AT_(m, SDK_SEV_WARNING, fmt, ##__VA_ARGS__)
#define SDK_NOTICE(m, fmt, ...) SDK_LOG_AT_(m, SDK_SEV_NOTICE, fmt, ##__VA_ARGS__)
#define SDK_INFO(m, fmt, ...) SDK_LOG_AT_(m, SDK_SEV_INFO, fmt, ##__VA_ARGS__)

/* An error on behalf of a named operation: shared engines log under the name
 * of the public call that reached them. */
#define SDK_ERR_AS(m, func, fmt, ...) SDK_LOG_AS_(m, SDK_SEV_ERROR, func, fmt, ##__VA_ARGS__)

/* Debug messages carry their origin in the qz_log text as well: the source
 * file, or an explicit unit name where the messages name the unit. */
#define SDK_DBG_IN_(m, unit, func, line, fmt, ...)                                                                 \
    do {                                                                                                           \
        const sdk_log_module *sdk_m_ = &(m);                                                                       \
        if (sdk_log_enabled(sdk_m_, SDK_SEV_DEBUG) &&                                                              \
            !SDK_LOG_HELD_(sdk_m_, SDK_SEV_DEBUG, (func), (line), (unit), fmt, ##__VA_ARGS__)) {                   \
            qz_log(sdk_sev_mask(SDK_SEV_DEBUG), sdk_m_->name, SDK_LOG_DEBUG_PREFIX fmt, (unit), (line), (func),    \
                   ##__VA_ARGS__);                                                                                 \
            qz_trace_cbuff_log(SDK_LOG_TRACE_PREFIX fmt, sdk_sev_tag(SDK_SEV_DEBUG), sdk_m_->name, (func), (line), \
                               ##__VA_ARGS__);                                                                     \
        }                                                                                                          \
    } while (0)

#define SDK_DBG_AS_(m, func, line, fmt, ...) SDK_DBG_IN_(m, __FILE_NAME__, func, line, fmt, ##__VA_ARGS__)
#define SDK_DBG(m, fmt, ...) SDK_DBG_AS_(m, __func__, __LINE__, fmt, ##__VA_ARGS__)

/* Entry and exit traces of traced functions. */
#define SDK_ENTER(m)                                 \
    do {                                             \
        if (sdk_log_traces_enabled(&(m)))            \
            SDK_DBG(m, "%s - entered \n", __func__); \
    } while (0)

#define SDK_LEAVE(m)                              \
    do {                                          \
        if (sdk_log_traces_enabled(&(m)))         \
            SDK_DBG(m, "%s - left \n", __func__); \
    } while (0)

/* A failed internal check is logged with a backtrace and execution goes on. */
static inline void sdk_assert_log(const char *module, const char *file, int line, const char *func)
{
    void *frames[20];
    int n;
    char **syms;
    int i;

    qz_log(sdk_sev_mask(SDK_SEV_ERROR), module, "ASSERT in %s[%d]- %s\n", file, line, func);
    n = backtrace(frames, 20);
    syms = backtrace_symbols(frames, n);
    qz_log(sdk_sev_mask(SDK_SEV_ERROR), module, "ASSERT - Retrieved a list of %zd elements.\n", (ssize_t)n);
    for (i = 0; syms && i < n; i++)
        qz_log(sdk_sev_mask(SDK_SEV_ERROR), module, "ASSERT - Element %zd: %s.\n", (ssize_t)i, syms[i]);
    free(syms);
}

#define SDK_ASSERT(m, cond)                                              \
    do {                                                                 \
        if (!(cond))                                                     \
            sdk_assert_log((m).name, __FILE_NAME__, __LINE__, __func__); \
    } while (0)

#endif
