// The worked hash request of flowdigest, shared by the hash library's tests
// and benchmarks: chip generation 0, group size 100, ingress port 5, every
// outer header and field enable, and an IPv4 TCP packet 00:01:02:03:04:05 ->
// 10:11:12:13:14:15, 10.0.0.1:1234 -> 10.0.0.2:80.
#pragma once

#include <algorithm>
#include <cstring>

#include "hash_calc_lib.h"

namespace testsupport {

// The request's field dictionary as the packet mapping selects it, built by
// hand.
inline void worked_dictionary()
{
    // Clears entries left by an earlier request. The values follow worked_request's packet:
    // ethertype 0x0800, protocol 6 and ports 1234 and 80.
    resetDictionary();
    const uint8_t dmac[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    const uint8_t smac[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    const uint8_t sip[4] = {10, 0, 0, 1};
    const uint8_t dip[4] = {10, 0, 0, 2};
    // Each MAC goes in as a single number made by mac_to_ulong, and each IPv4 address as one made
    // by bytes_to_uint32.
    addValueToDictionary(HASH_FIELD_OUTER_DMAC, mac_to_ulong(dmac));
    addValueToDictionary(HASH_FIELD_OUTER_SMAC, mac_to_ulong(smac));
    addValueToDictionary(HASH_FIELD_OUTER_ETHERTYPE, 0x0800);
    addValueToDictionary(HASH_FIELD_OUTER_VID, 1);
    addValueToDictionary(HASH_FIELD_OUTER_DEI, 0);
    addValueToDictionary(HASH_FIELD_OUTER_PCP, 0);
    addValueToDictionary(HASH_FIELD_INNER_VID, 0);
    addValueToDictionary(HASH_FIELD_INNER_PCP, 0);
    addValueToDictionary(HASH_FIELD_INNER_DEI, 0);
    addValueToDictionary(HASH_FIELD_OUTER_SIP, bytes_to_uint32(sip));
    addValueToDictionary(HASH_FIELD_OUTER_DIP, bytes_to_uint32(dip));
    addValueToDictionary(HASH_FIELD_OUTER_L3_PROTO, 6);
    addValueToDictionary(HASH_FIELD_OUTER_DSCP, 0);
    addValueToDictionary(HASH_FIELD_OUTER_ECN, 0);
    addValueToDictionary(HASH_FIELD_OUTER_L3_LENGTH, 0);
    addValueToDictionary(HASH_FIELD_OUTER_L4_SPORT, 1234);
    addValueToDictionary(HASH_FIELD_OUTER_L4_DPORT, 80);
}

struct HashRequest {
    // Each member is value-initialized, so any field a request does not set is zero.
    hash_config config{};
    packet_info pkt{};
    packet_meta meta{};
    extra_info extra{};
    hash_result result{};

    // Both pass every part by pointer. The outcome lands in result, and the library's return code
    // is handed back.
    int ecmp() { return ecmp_hash_calc(&config, &pkt, &meta, &extra, &result); }
    int lag() { return lag_hash_calc(&config, &pkt, &meta, &extra, &result); }
};

inline HashRequest worked_request()
{
    HashRequest r;
    r.extra.chip_type = 0;
    r.extra.hash_size = 100;
    r.meta.ingress_port = 5;
    r.config.outer_header_enables = 0x1FF;
    // Every entry of the field-enable array is set to all ones, whatever the array's length.
    std::fill(std::begin(r.config.outer_header_field_enables), std::end(r.config.outer_header_field_enables),
              0xFFFFFFFFu);
    const uint8_t smac[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    const uint8_t dmac[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    const uint8_t sip[4] = {10, 0, 0, 1};
    const uint8_t dip[4] = {10, 0, 0, 2};
    std::memcpy(r.pkt.outer_smac, smac, sizeof smac);
    std::memcpy(r.pkt.outer_dmac, dmac, sizeof dmac);
    std::memcpy(r.pkt.outer_sip, sip, sizeof sip);
    std::memcpy(r.pkt.outer_dip, dip, sizeof dip);
    r.pkt.outer_ethertype = 0x0800;
    r.pkt.outer_ip_version = 4;
    r.pkt.outer_proto = 6;
    r.pkt.outer_sport = 1234;
    r.pkt.outer_dport = 80;
    return r;
}

// The same packet in the other direction.
inline void swap_directions(HashRequest &r)
{
    // std::swap on the arrays exchanges them element by element. Ethertype, IP version and
    // protocol stay unchanged, so only the direction differs.
    std::swap(r.pkt.outer_smac, r.pkt.outer_dmac);
    std::swap(r.pkt.outer_sip, r.pkt.outer_dip);
    std::swap(r.pkt.outer_sport, r.pkt.outer_dport);
}

} // namespace testsupport
