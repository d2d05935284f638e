// Internals of libsnipshape shared by its two units, by the files of
// truncation_profile and reached by its tests: module state, status
// conversions, checks and the hardware writes.
#ifndef TRUNCATION_PROFILE_INTERNAL_H
#define TRUNCATION_PROFILE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "qzd_access_reg.h"
#include "sdk_log.h"
#include "truncation_profile.h"
#include "utils_status.h"

// The log of the profile operations, shared by the unit's files.
extern const sdk_log_module g_truncation_profile_log;

// Module state: set by a fully successful init, cleared by deinit.
extern uint32_t g_truncation_profile_initialized;
// Verbosity of the profile operations (the database keeps its own).
extern qz_verbosity_level_t g_truncation_profile_verbosity_level;

// Status conversions; values past a table give 35, 102 and 1.
qz_status_t utils_to_sdk_status(utils_status_t status);
qz_status_t reg_access_to_sdk_status(qzd_access_reg_status_t status);
utils_status_t sdk_to_utils_status(qz_status_t status);

qz_status_t __validate_truncation_profile_initialized(void);
qz_status_t __validate_key_is_valid(const qz_truncation_profile_key_t *key);
qz_status_t __validate_truncation_profile_attributes(const qz_truncation_profile_key_t *key,
                                                     const qz_truncation_profile_cfg_t *cfg);

// Selected labels (flag 1) as bits 0 to 8 of *bitmap; other bits stay as they
// were. The register record and the database's dump build their bitmaps with
// it.
inline void __truncation_profile_conv_parsing_labels_struct_to_bitmap(
    const qz_truncation_profile_parsing_labels_capabilities_t *labels, uint16_t *bitmap)
{
    const uint32_t flags[TRUNCATION_PROFILE_PARSING_LABELS] = {
        labels->label_0, labels->label_1, labels->label_2, labels->label_3, labels->label_4,
        labels->label_5, labels->label_6, labels->label_7, labels->label_8,
    };
    for (uint32_t i = 0; i < TRUNCATION_PROFILE_PARSING_LABELS; i++)
        if (flags[i] == 1)
            *bitmap = static_cast<uint16_t>(*bitmap | (1u << i));
}

// Hardware: ITGCR on every leaf device; ITPR of one profile on all of them.
qz_status_t __truncation_profile_set_itgcr_reg(void);
qz_status_t __truncation_profile_set_itpr_reg(uint32_t enable, const qz_truncation_profile_key_t *key,
                                              const qz_truncation_profile_cfg_t *cfg);
qz_status_t __truncation_profile_map_key_to_qzd_id(const qz_truncation_profile_key_t *key, uint8_t *qzd_id);

// Completion of a queued deletion: data is the entry's address.
utils_status_t __truncation_profile_gc_delete_cb(uint64_t data);
// Delete callback of a profile's reference count: context is the key.
utils_status_t __delete_pending_trunc_profile_cb(uint64_t context);
// The name of a profile's references: data is the key.
char *__truncation_profile_ref_name_print(char *buf, size_t len, const void *data);

#endif
