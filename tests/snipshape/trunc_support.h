// Test helpers of libsnipshape: keys, configurations, the SDK core stand-in's
// register log decoded by the byte offsets of the registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sdk_core_sim.h"
#include "truncation_profile.h"

namespace trunctest {

// The address of a temporary, valid until the end of the full expression.
template <typename T>
const T *p(const T &v)
{
    return &v;
}

inline qz_truncation_profile_key_t mirror_key(uint8_t id)
{
    // Zeroing the whole key first means the padding and everything outside type and mirror_id are
    // zero, so two keys built from the same id are byte-identical.
    qz_truncation_profile_key_t k;
    std::memset(&k, 0, sizeof k);
    k.type = QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E;
    k.id.mirror_id = id;
    return k;
}

inline qz_truncation_profile_key_t acl_key(uint32_t id)
{
    qz_truncation_profile_key_t k;
    std::memset(&k, 0, sizeof k);
    k.type = QZ_TRUNCATION_PROFILE_TYPE_ACL_E;
    // The cast does no range check, so any uint32_t reaches the key, including values that no
    // enumerator names.
    k.id.acl_id = static_cast<qz_truncation_profile_acl_id_e>(id);
    return k;
}

inline qz_truncation_profile_key_t key_of_type(uint32_t type, uint32_t id)
{
    // Builds an ACL key and then replaces its type, so the id always sits in acl_id while type may
    // be any value, including ones no enumerator names.
    qz_truncation_profile_key_t k = acl_key(id);
    k.type = static_cast<qz_truncation_profile_type_e>(type);
    return k;
}

// Sets entry i of a flag array to flag for each index in selected, then copies the array's bytes
// into the capabilities struct, so label i is the struct's i-th uint32_t. For example, labels({0,
// 2}) gives flags 1, 0, 1, 0, … with every other entry 0. A repeated index just sets the same
// entry twice, and each index is expected to be below TRUNCATION_PROFILE_PARSING_LABELS.
inline qz_truncation_profile_parsing_labels_capabilities_t labels(std::initializer_list<uint32_t> selected,
                                                                  uint32_t flag = 1)
{
    uint32_t flags[TRUNCATION_PROFILE_PARSING_LABELS] = {};
    for (uint32_t i : selected)
        flags[i] = flag;
    qz_truncation_profile_parsing_labels_capabilities_t l;
    // The build fails if the struct's size ever differs from the array's, rather than memcpy
    // copying a mismatched number of bytes.
    static_assert(sizeof l == sizeof flags);
    std::memcpy(&l, flags, sizeof l);
    return l;
}

inline qz_truncation_profile_cfg_t acl_cfg(uint16_t size)
{
    // Everything but trunc_size stays zero, so masking_enable is 0 and every masking field is
    // empty.
    qz_truncation_profile_cfg_t c;
    std::memset(&c, 0, sizeof c);
    c.acl_cfg.trunc_size = size;
    return c;
}

inline qz_truncation_profile_cfg_t mirror_cfg(uint16_t size)
{
    qz_truncation_profile_cfg_t c;
    std::memset(&c, 0, sizeof c);
    c.mirror_cfg.trunc_size = size;
    return c;
}

inline qz_truncation_profile_cfg_t masked_cfg(uint16_t size, std::initializer_list<uint32_t> lbls, uint16_t offset,
                                              std::initializer_list<uint32_t> offset_lbls)
{
    // Starts from a plain mirror configuration and turns masking on. Both label sets are built by
    // labels() with flag 1.
    qz_truncation_profile_cfg_t c = mirror_cfg(size);
    c.mirror_cfg.masking_enable = 1;
    c.mirror_cfg.masking_cfg.labels = labels(lbls);
    c.mirror_cfg.masking_cfg.additional_offset = offset;
    c.mirror_cfg.masking_cfg.additional_offset_labels = labels(offset_lbls);
    return c;
}

// One ITPR record as the register layer received it, read at the register's
// byte offsets.
struct Itpr {
    // dev and access_cmd come from the log entry's metadata. The other fields are read from the
    // payload at byte offsets 0, 1, 2, 4, 8, 12, 14, 16 and 18, which together cover 20 bytes.
    uint8_t dev;
    uint32_t access_cmd;
    uint8_t index;
    uint8_t byte1;
    uint16_t size;
    uint32_t word4;
    uint32_t mode;
    uint16_t labels;
    uint16_t offset;
    uint16_t offset_labels;
    uint16_t tail;
};

template <typename T>
T field(const sdk_core_sim_reg_write_t &w, size_t off)
{
    // memcpy reads the value in host byte order and needs no alignment at off. Bytes off through
    // off + sizeof(T) - 1 must lie inside the payload.
    T v;
    std::memcpy(&v, w.payload + off, sizeof v);
    return v;
}

// The entries of one of the stand-in's logs that concern a register.
template <typename T>
std::vector<T> logged_for(uint32_t reg_id, size_t (*count)(), int (*get)(size_t, T *))
{
    std::vector<T> out;
    // count() is called once, so entries logged during the loop are not seen. Matching entries
    // keep their log order.
    for (size_t i = 0, n = count(); i < n; i++) {
        T item;
        // A get that does not return 0 is recorded as a non-fatal test failure, and the loop goes
        // on.
        EXPECT_EQ(get(i, &item), 0);
        if (item.reg_id == reg_id)
            out.push_back(item);
    }
    return out;
}

inline std::vector<sdk_core_sim_reg_write_t> writes_of(uint32_t reg_id)
{
    return logged_for(reg_id, sdk_core_sim_reg_write_count, sdk_core_sim_reg_write_get);
}

inline std::vector<Itpr> itpr_writes()
{
    std::vector<Itpr> out;
    for (const auto &w : writes_of(QZ_REG_ITPR_ID)) {
        // A write of any other length is reported as a failure here. The field order in the braces
        // below must match Itpr's declaration order.
        EXPECT_EQ(w.len, 20u);
        out.push_back({w.meta.dev_id, w.meta.access_cmd, field<uint8_t>(w, 0), field<uint8_t>(w, 1),
                       field<uint16_t>(w, 2), field<uint32_t>(w, 4), field<uint32_t>(w, 8), field<uint16_t>(w, 12),
                       field<uint16_t>(w, 14), field<uint16_t>(w, 16), field<uint16_t>(w, 18)});
    }
    return out;
}

inline std::vector<sdk_core_sim_access_t> accesses_of(uint32_t reg_id)
{
    return logged_for(reg_id, sdk_core_sim_access_count, sdk_core_sim_access_get);
}

inline void set_leaves(std::initializer_list<uint8_t> devs)
{
    std::vector<uint8_t> v(devs);
    sdk_core_sim_leaf_devices_set(v.data(), static_cast<uint32_t>(v.size()));
}

} // namespace trunctest
