/* The system's logging convention, shared by every unit: each message goes
 * once through qz_log and once, with its origin, through the trace buffer,
 * under the unit's module name and verbosity level. Units only describe their
 * module (sdk_log_module) and call the macros below with literal formats. */
#ifndef SDK_LOG_H
#define SDK_LOG_H

#include <execinfo.h>
#include <stdint.h>
#include <stdlib.h>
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

#define SDK_LOG_AS_(m, idx, func, fmt, ...)                                                                  \
    do {                                                                                                     \
        const sdk_log_module *sdk_m_ = &(m);                                                                 \
        if (sdk_log_enabled(sdk_m_, (idx))) {                                                                \
            qz_log(sdk_sev_mask(idx), sdk_m_->name, fmt, ##__VA_ARGS__);                                     \
            qz_trace_cbuff_log("[%s] [%s] - %s[%d]: " fmt, sdk_sev_tag(idx), sdk_m_->name, (func), __LINE__, \
                               ##__VA_ARGS__);                                                               \
        }                                                                                                    \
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
#define SDK_DBG_IN_(m, unit, func, line, fmt, ...)                                                                   \
    do {                                                                                                             \
        const sdk_log_module *sdk_m_ = &(m);                                                                         \
        if (sdk_log_enabled(sdk_m_, SDK_SEV_DEBUG)) {                                                                \
            qz_log(sdk_sev_mask(SDK_SEV_DEBUG), sdk_m_->name, "%s[%d]- %s: " fmt, (unit), (line), (func),            \
                   ##__VA_ARGS__);                                                                                   \
            qz_trace_cbuff_log("[%s] [%s] - %s[%d]: " fmt, sdk_sev_tag(SDK_SEV_DEBUG), sdk_m_->name, (func), (line), \
                               ##__VA_ARGS__);                                                                       \
        }                                                                                                            \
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
