/* Test hooks of the register access stand-in: the simulated switch behind the
 * calls, failure injection and the call log. Not part of the SDK's interface.
 *
 * The switch: one device (number 1 unless set) with a chip device identifier
 * (MGIR, 0 unless set), a PVID per local port (SPVID), and ECMP (RECR_v2) and
 * LAG (SLCR_v2) hash configurations, global and per local port. A read for a
 * port or configuration the switch does not have fails with
 * QZD_ACCESS_REG_STATUS_FW_ERROR; a malformed address (per-port flag other
 * than 0 or 1, bits above 9 of the local port set) with PARAM_ERROR; a meta
 * record naming another device with NO_PATH_TO_DEVICE; reads before init or
 * after deinit with NOT_INITIALIZED. The access command of a meta record is
 * recorded, not interpreted.
 *
 * Environment, read by this stand-in only:
 *   QZDREG_SIM_STATE  a state file (below), loaded by qzd_access_reg_init
 *                     whenever access is not open yet; it replaces the
 *                     switch's contents and failures. A bad file fails init
 *                     with DEV_OPEN_ERROR and a message on standard error;
 *                     running out of memory while loading it, with
 *                     NO_MEMORY and "out of memory".
 *                     Unset or empty, while the hooks below have given the
 *                     switch no state since the last reset, init opens the
 *                     empty switch and says so on standard error, once per
 *                     process: "qzdreg_access: no simulated switch state:
 *                     QZDREG_SIM_STATE is not set" (or "is empty").
 *   QZDREG_SIM_LOG    a file that every call appends one line to, so that
 *                     tests running a program can see its calls:
 *                       init status=S app_id=A verbosity=V
 *                       deinit status=S
 *                       <mgir|spvid|recr_v2|slcr_v2> status=S cmd=C dev=D count=N in=XXXXXX
 *                     in= is bytes 0..2 of the first payload as passed, in hex;
 *                     cmd= and dev= are "-" when the meta pointer was null.
 *
 * State file (JSON object; every key optional, unknown keys are refused;
 * integers may be JSON numbers up to 2^53 or strings, decimal or "0x" hex):
 *   {
 *     "dev_id": 1,                       device number reads must name
 *     "chip_device_id": "0xa1b2",        MGIR device identifier, 16 bits
 *     "ecmp": { <hash config> },         global RECR_v2
 *     "lag":  { <hash config> },         global SLCR_v2
 *     "ports": [ { "local_port": 677,    0..1023, required, once per file
 *                  "pvid": 10,           no pvid: SPVID fails for the port
 *                  "ecmp": { ... }, "lag": { ... } } ],
 *     "failures": { "init": 6, "mgir": 0, "spvid": 0, "recr_v2": 0,
 *                   "slcr_v2": 0, "deinit": 0 }
 *   }
 *   <hash config>: "sh" (8 bits), "type", "seed", "general_fields" (32 bits),
 *   "outer_header_enables" (16 bits), "outer_header_field_enables" (array of
 *   five 32-bit values), "inner_header_enables" (16 bits),
 *   "inner_header_fields_enable" (64 bits); absent fields are 0. */
#ifndef QZD_ACCESS_REG_SIM_H
#define QZD_ACCESS_REG_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "qzd_access_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qzd_sim_op {
    QZD_SIM_OP_INIT = 0,
    QZD_SIM_OP_DEINIT = 1,
    QZD_SIM_OP_MGIR = 2,
    QZD_SIM_OP_SPVID = 3,
    QZD_SIM_OP_RECR_V2 = 4,
    QZD_SIM_OP_SLCR_V2 = 5,
    QZD_SIM_OP_COUNT = 6,
} qzd_sim_op_t;

/* The local port argument that names the global configuration. */
#define QZD_SIM_GLOBAL (-1)

/* One call as it came in and what it returned. */
typedef struct qzd_sim_call {
    qzd_sim_op_t op;
    qzd_access_reg_status_t status;
    /* init only */
    uint32_t app_id;
    int app_context_null;
    uint32_t verbosity;
    /* reads only; the record parts describe the first record */
    uint32_t reg_count;
    int cb_null; /* cb and cb_context both null */
    int meta_null;
    qzd_access_reg_meta_t meta;
    uint32_t payload_size;                   /* 0 when the payload pointer was null */
    uint8_t payload[sizeof(qzd_reg_mgir_t)]; /* as passed in, before the fill */
} qzd_sim_call_t;

/* An empty switch: device 1, chip device identifier 0, no ports, no hash
 * configuration, no failures, not initialised; the call log is cleared. */
__attribute__((visibility("default"))) void qzd_sim_reset(void);

__attribute__((visibility("default"))) void qzd_sim_set_dev_id(uint8_t dev_id);
__attribute__((visibility("default"))) void qzd_sim_set_chip_device_id(uint16_t device_id);
/* Returns 0, or -1 when local_port is above 1023 or memory runs out. */
__attribute__((visibility("default"))) int qzd_sim_set_pvid(int32_t local_port, uint16_t pvid);
/* reg: QZD_SIM_OP_RECR_V2 or QZD_SIM_OP_SLCR_V2; local_port 0..1023 or
 * QZD_SIM_GLOBAL; cfg's in fields are ignored, a null cfg removes the
 * configuration. Returns 0, or -1 for a bad reg or port or when memory runs
 * out. */
__attribute__((visibility("default"))) int qzd_sim_set_hash_config(qzd_sim_op_t reg, int32_t local_port,
                                                                   const qzd_reg_hash_cfg_t *cfg);
/* From now on every call of op returns status (QZD_ACCESS_REG_STATUS_SUCCESS
 * ends the failure). Checks that come first (initialised, arguments) still
 * answer with their own status; an injected init or deinit failure leaves
 * the state unchanged. */
__attribute__((visibility("default"))) void qzd_sim_fail(qzd_sim_op_t op, qzd_access_reg_status_t status);

/* Loads a state file as init does with QZDREG_SIM_STATE. Returns 0, or -1
 * with a message on standard error and the switch left as it was. */
__attribute__((visibility("default"))) int qzd_sim_load_state_file(const char *path);

__attribute__((visibility("default"))) int qzd_sim_is_initialized(void);

/* The call log, oldest first. */
__attribute__((visibility("default"))) size_t qzd_sim_call_count(void);
/* Copies call i into *call; returns 0, or -1 when i is out of range. */
__attribute__((visibility("default"))) int qzd_sim_call_get(size_t i, qzd_sim_call_t *call);
/* Number of logged calls of op. */
__attribute__((visibility("default"))) size_t qzd_sim_calls_of(qzd_sim_op_t op);
__attribute__((visibility("default"))) void qzd_sim_clear_calls(void);

/* "init", "deinit", "mgir", "spvid", "recr_v2", "slcr_v2"; "?" otherwise. */
__attribute__((visibility("default"))) const char *qzd_sim_op_name(qzd_sim_op_t op);

#ifdef __cplusplus
}
#endif

#endif
