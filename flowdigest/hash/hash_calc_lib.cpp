// The hash library's front door: the field dictionary, the trace and the
// entry points for ECMP and LAG hashes and the ECMP rehash. The mapping of a
// packet onto hash fields under the enable bits is in
// hash_calc_lib_mapping.cpp, what it reads and takes of a packet without
// hashing it in hash_calc_lib_fields.cpp. A calculation that runs out of
// memory fails with errno ENOMEM: the caller names it.
#include "hash_calc_lib.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

uint32_t hash_calc_log_level = 2;

field_dictionary_entry field_dictionary[FIELD_DICTIONARY_SIZE];
uint32_t field_count;

namespace {

// Request hash type (0 CRC, 1 XOR, 2 RANDOM, 3 CRC2) to the engine's numbering.
bool engine_type(uint32_t request_type, uint32_t *out)
{
    static constexpr uint32_t kEngineType[] = {HASH_ENGINE_TYPE_CRC, HASH_ENGINE_TYPE_XOR, HASH_ENGINE_TYPE_RANDOM,
                                               HASH_ENGINE_TYPE_CRC2};
    if (request_type >= std::size(kEngineType))
        return false;
    *out = kEngineType[request_type];
    return true;
}

uint8_t lag_mc_fold_width(uint32_t chip_type)
{
    return chip_type > 2 ? 7 : 6;
}

} // namespace

namespace hash_calc {

// The failures of the entry points, told apart by errno.
int refused()
{
    errno = EINVAL;
    return -1;
}

int out_of_memory()
{
    errno = ENOMEM;
    return -1;
}

} // namespace hash_calc

using hash_calc::out_of_memory;
using hash_calc::refused;

extern "C" {

// -------------------------------------------------------------------------
// Field dictionary.

void resetDictionary(void)
{
    std::memset(field_dictionary, 0, sizeof field_dictionary);
    field_count = 0;
}

void addToDictionary(int32_t key, const void *bytes, uint32_t length)
{
    if (length > sizeof field_dictionary[0].field_bytes)
        assert(0);
    assert(field_count < FIELD_DICTIONARY_SIZE);
    field_dictionary_entry &entry = field_dictionary[field_count++];
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.field_bytes, bytes, length);
    entry.field_value = reinterpret_cast<uintptr_t>(entry.field_bytes);
    entry.field_key = key;
    entry.field_length = length;
}

void addArrayToDictionary(int32_t key, const uint32_t *words, uint32_t n)
{
    addToDictionary(key, words, 4 * n);
}

void addValueToDictionary(int32_t key, uint64_t value)
{
    switch (key) {
    case HASH_FIELD_OUTER_SIP:
    case HASH_FIELD_OUTER_DIP:
    case HASH_FIELD_INNER_DIP:
    case HASH_FIELD_INNER_SIP: {
        const uint32_t word = static_cast<uint32_t>(value);
        addToDictionary(key, &word, sizeof word);
        return;
    }
    default:
        break;
    }
    assert(field_count < FIELD_DICTIONARY_SIZE);
    field_dictionary_entry &entry = field_dictionary[field_count++];
    std::memset(&entry, 0, sizeof entry);
    entry.field_key = key;
    entry.field_value = value;
}

void addIpv6ToDictionary(int32_t key, uint64_t first, uint64_t second)
{
    const uint32_t words[4] = {static_cast<uint32_t>(second >> 32), static_cast<uint32_t>(second),
                               static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first)};
    addArrayToDictionary(key, words, 4);
}

void removeFromDictionary(int32_t key)
{
    for (uint32_t i = 0; i < field_count; i++)
        if (field_dictionary[i].field_key == key)
            field_dictionary[i].field_key = 0;
}

// -------------------------------------------------------------------------
// Trace and entry points.

int hash_calc_log_level_set(uint32_t level)
{
    hash_calc_log_level = level;
    return 0;
}

void hash_calc_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

int packet_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                     const extra_info *extra, bool is_ecmp, hash_result *result)
{
    if (config == nullptr || pkt == nullptr || meta == nullptr || extra == nullptr || result == nullptr)
        return refused();
    hash_engine_params params = {};
    if (!engine_type(config->type, &params.type))
        return refused();
    // Larger groups have no index rule.
    if (extra->hash_size > HASH_CALC_MAX_GROUP_SIZE)
        return refused();
    params.sh = config->sh;
    params.seed = config->seed;
    resetDictionary();

    hash_calc::map_packet(*config, *pkt, *meta, *extra, params);

    const uint32_t hash = is_ecmp ? ecmp_hash_engine(&params, field_dictionary, field_count)
                                  : lag_hash_engine(&params, field_dictionary, field_count);
    if (hash == HASH_ENGINE_NO_MEMORY)
        return out_of_memory();
    result->hash_value = hash;
    const uint32_t n = extra->hash_size;
    if (n != 0) {
        result->index = hash_index_calc(hash, n, extra->chip_type != 0, params.extra_src_rq_bits);
        if (!is_ecmp)
            result->lag_mc_index = lag_mc_index_calc(lag_mc_fold_width(extra->chip_type), hash, n);
    }
    return 0;
}

int ecmp_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta, const extra_info *extra,
                   hash_result *result)
{
    return packet_hash_calc(config, pkt, meta, extra, true, result);
}

int lag_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta, const extra_info *extra,
                  hash_result *result)
{
    return packet_hash_calc(config, pkt, meta, extra, false, result);
}

bool hash_calc_type_takes_fields(uint32_t type)
{
    uint32_t engine;
    return engine_type(type, &engine) && hash_calc_engine_hashes_key(engine);
}

int ecmp_rehash_calc(const rehash_params *params, const extra_info *extra, hash_result *result)
{
    if (params == nullptr || extra == nullptr || result == nullptr)
        return refused();
    uint32_t type;
    if (!engine_type(params->type, &type))
        return refused();
    if (extra->hash_size > HASH_CALC_MAX_GROUP_SIZE)
        return refused();
    uint32_t value;
    if (type == HASH_ENGINE_TYPE_XOR && params->seed == 0) {
        value = params->hash_value;
    } else {
        value = rehash_calc(type, params->hash_value, params->seed);
        // A CRC rehash is 12 bits wide: more says the division's bit arrays
        // could not be allocated.
        if ((type == HASH_ENGINE_TYPE_CRC || type == HASH_ENGINE_TYPE_CRC2) && value > 0xFFF)
            return out_of_memory();
    }
    result->hash_value = value;
    result->index =
        hash_index_calc(value, extra->hash_size, extra->chip_type != 0, extra_src_rq_bits_get(extra->chip_type));
    return 0;
}

} // extern "C"
