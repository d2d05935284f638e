/* The system's logging convention, shared by every unit: each message goes
 * once through qz_log and once, with its origin, through the trace buffer,
 * under the unit's module name and verbosity level. Units only describe their
 * module (kb_log_module) and call the macros below with literal formats. */
#ifndef KB_LOG_H
#define KB_LOG_H

#include <execinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include "qz_log.h"

#ifndef __FILE_NAME__
#define __FILE_NAME__ __FILE__
#endif

/* Severity indexes of the messages. */
#define KB_SEV_ERROR 1
#define KB_SEV_WARNING 2
#define KB_SEV_NOTICE 3
#define KB_SEV_INFO 4
#define KB_SEV_DEBUG 5

typedef struct kb_log_module {
    const char *name;
    const uint32_t *level; /* the unit's verbosity; null: only forced errors */
    int errors_always;     /* errors are written whatever the level */
} kb_log_module;

static inline uint32_t kb_sev_mask(int idx)
{
    return idx <= 0 ? 0u : (idx >= 32 ? 0xFFFFFFFFu : ((1u << idx) - 1u));
}

static inline const char *kb_sev_tag(uint32_t idx)
{
    static const char *const tags[] = {"NONE   ", "ERROR  ", "WARN   ", "NOTICE ", "INFO   ",
                                       "DEBUG  ", "FUNCS  ", "FRAMES ", "ALL    "};
    return idx < sizeof tags / sizeof tags[0] ? tags[idx] : "UNKNOWN";
}

static inline uint32_t kb_log_level_of(const kb_log_module *m)
{
    return m->level ? __atomic_load_n(m->level, __ATOMIC_RELAXED) : 0u;
}

static inline int kb_log_enabled(const kb_log_module *m, int idx)
{
    if (idx == KB_SEV_ERROR && m->errors_always)
        return 1;
    return kb_log_level_of(m) >= (uint32_t)idx;
}

static inline int kb_log_traces_enabled(const kb_log_module *m)
{
    return __atomic_load_n(&g_qz_log_module_func_enable, __ATOMIC_RELAXED) != 0 &&
           kb_log_level_of(m) >= KB_SEV_DEBUG;
}

#define KB_LOG_AS_(m, idx, func, fmt, ...)                                                               \
    do {                                                                                                 \
        const kb_log_module *kb_m_ = &(m);                                                               \
        if (kb_log_enabled(kb_m_, (idx))) {                                                              \
            qz_log(kb_sev_mask(idx), kb_m_->name, fmt, ##__VA_ARGS__);                                   \
            qz_trace_cbuff_log("[%s] [%s] - %s[%d]: " fmt, kb_sev_tag(idx), kb_m_->name, (func),          \
                               __LINE__, ##__VA_ARGS__);                                                 \
        }                                                                                                \
    } while (0)

#define KB_LOG_AT_(m, idx, fmt, ...) KB_LOG_AS_(m, idx, __func__, fmt, ##__VA_ARGS__)

#define KB_ERR(m, fmt, ...) KB_LOG_AT_(m, KB_SEV_ERROR, fmt, ##__VA_ARGS__)
#define KB_WARN(m, fmt, ...) KB_LOG_AT_(m, KB_SEV_WARNING, fmt, ##__VA_ARGS__)
#define KB_NOTICE(m, fmt, ...) KB_LOG_AT_(m, KB_SEV_NOTICE, fmt, ##__VA_ARGS__)
#define KB_INFO(m, fmt, ...) KB_LOG_AT_(m, KB_SEV_INFO, fmt, ##__VA_ARGS__)

/* An error on behalf of a named operation: shared engines log under the name
 * of the public call that reached them. */
#define KB_ERR_AS(m, func, fmt, ...) KB_LOG_AS_(m, KB_SEV_ERROR, func, fmt, ##__VA_ARGS__)

/* Debug messages carry their origin in the qz_log text as well: the source
 * file, or an explicit unit name where the messages name the unit. */
#define KB_DBG_IN_(m, unit, func, line, fmt, ...)                                                        \
    do {                                                                                                 \
        const kb_log_module *kb_m_ = &(m);                                                               \
        if (kb_log_enabled(kb_m_, KB_SEV_DEBUG)) {                                                       \
            qz_log(kb_sev_mask(KB_SEV_DEBUG), kb_m_->name, "%s[%d]- %s: " fmt, (unit), (line), (func),   \
                   ##__VA_ARGS__);                                                                       \
            qz_trace_cbuff_log("[%s] [%s] - %s[%d]: " fmt, kb_sev_tag(KB_SEV_DEBUG), kb_m_->name,        \
                               (func), (line), ##__VA_ARGS__);                                           \
        }                                                                                                \
    } while (0)

#define KB_DBG_AS_(m, func, line, fmt, ...) KB_DBG_IN_(m, __FILE_NAME__, func, line, fmt, ##__VA_ARGS__)
#define KB_DBG(m, fmt, ...) KB_DBG_AS_(m, __func__, __LINE__, fmt, ##__VA_ARGS__)

/* Entry and exit traces of traced functions. */
#define KB_ENTER(m)                                                                                      \
    do {                                                                                                 \
        if (kb_log_traces_enabled(&(m)))                                                                 \
            KB_DBG(m, "%s - entered \n", __func__);                                                      \
    } while (0)

#define KB_LEAVE(m)                                                                                      \
    do {                                                                                                 \
        if (kb_log_traces_enabled(&(m)))                                                                 \
            KB_DBG(m, "%s - left \n", __func__);                                                         \
    } while (0)

/* A failed internal check is logged with a backtrace and execution goes on. */
static inline void kb_assert_log(const char *module, const char *file, int line, const char *func)
{
    void *frames[20];
    int n;
    char **syms;
    int i;

    qz_log(kb_sev_mask(KB_SEV_ERROR), module, "ASSERT in %s[%d]- %s\n", file, line, func);
    n = backtrace(frames, 20);
    syms = backtrace_symbols(frames, n);
    qz_log(kb_sev_mask(KB_SEV_ERROR), module, "ASSERT - Retrieved a list of %zd elements.\n", (ssize_t)n);
    for (i = 0; syms && i < n; i++)
        qz_log(kb_sev_mask(KB_SEV_ERROR), module, "ASSERT - Element %zd: %s.\n", (ssize_t)i, syms[i]);
    free(syms);
}

#define KB_ASSERT(m, cond)                                                                               \
    do {                                                                                                 \
        if (!(cond))                                                                                     \
            kb_assert_log((m).name, __FILE_NAME__, __LINE__, __func__);                                  \
    } while (0)

#endif
