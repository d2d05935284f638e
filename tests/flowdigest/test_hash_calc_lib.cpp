// The hash library: the field dictionary and its conversions of packet
// bytes, the mapping of packets onto hash fields, the entry points, their
// trace lines and the rehash.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fault.h"
#include "flowdigest_requests.h"
#include "hash_calc_lib.h"
#include "log_capture.h"

namespace {

using testsupport::LogCapture;

// Reads a byte entry back as native 32-bit words, field_length / 4 of them. A 16-byte IPv6 entry
// gives four words, a value entry (length 0) gives an empty vector, and a length that is not a
// multiple of 4 loses its tail.
std::vector<uint32_t> entry_words(const field_dictionary_entry &e)
{
    std::vector<uint32_t> words(e.field_length / 4);
    std::memcpy(words.data(), e.field_bytes, words.size() * 4);
    return words;
}

TEST(FieldDictionary, AddressKeysBecomeFourByteEntries)
{
    // The dictionary is global state shared by every test here, so each test that inspects it
    // starts from resetDictionary.
    resetDictionary();
    const uint8_t addr[4] = {192, 168, 0, 1};
    addValueToDictionary(HASH_FIELD_OUTER_SIP, bytes_to_uint32(addr));
    addValueToDictionary(HASH_FIELD_OUTER_L4_DPORT, bytes_to_uint32(addr));
    ASSERT_EQ(field_count, 2u);

    const field_dictionary_entry &ip = field_dictionary[0];
    EXPECT_EQ(ip.field_key, HASH_FIELD_OUTER_SIP);
    EXPECT_EQ(ip.field_length, 4u);
    EXPECT_EQ(entry_words(ip), std::vector<uint32_t>{0xC0A80001u});
    // An address entry keeps its bytes inside the entry, and field_value holds the address of
    // those bytes rather than the number.
    EXPECT_EQ(ip.field_value, reinterpret_cast<uintptr_t>(ip.field_bytes));

    const field_dictionary_entry &port = field_dictionary[1];
    EXPECT_EQ(port.field_key, HASH_FIELD_OUTER_L4_DPORT);
    // The port key makes a value entry: its length is 0 and the number sits in field_value itself.
    EXPECT_EQ(port.field_length, 0u);
    EXPECT_EQ(port.field_value, 0xC0A80001u);
}

TEST(FieldDictionary, ValueEntriesKeepAllSixtyFourBits)
{
    resetDictionary();
    // A value above 32 bits shows that value entries are not cut down to one word.
    addValueToDictionary(HASH_FIELD_GRE_KEY, 0xFEDCBA9876543210ull);
    EXPECT_EQ(field_dictionary[0].field_value, 0xFEDCBA9876543210ull);
}

TEST(FieldDictionary, PacketBytesAsNumbers)
{
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // MAC bytes are read most significant first into the low 48 bits. The all-ones address gives
    // exactly 0xFFFFFFFFFFFF, with nothing set above bit 47.
    EXPECT_EQ(mac_to_ulong(mac), 0x001122334455ull);
    const uint8_t high[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(mac_to_ulong(high), 0xFFFFFFFFFFFFull);
    const uint8_t ip[4] = {10, 0, 0, 1};
    EXPECT_EQ(bytes_to_uint32(ip), 0x0A000001u);

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint64_t first, second;
    // Each half holds two network-order words, the earlier one in the low 32 bits. Bytes 0 to 3
    // (0x20010db8) form the low word of first and bytes 4 to 7 its high word; second does the same
    // for bytes 8 to 15.
    ipv6_to_ulong_pair(v6, &first, &second);
    EXPECT_EQ(first, 0x20010db8ull | (0x01020304ull << 32));
    EXPECT_EQ(second, 0x05060708ull | (0x090a0b0cull << 32));
}

// 2001:0db8::1 through the byte mask of the outer source address (whole-half
// bit 21, first byte bit 29).
TEST(FieldDictionary, Ipv6ByteMasks)
{
    const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char *what;
        std::vector<uint32_t> bits;
        std::vector<uint32_t> words;
    };
    // Bit 21 enables the address's last eight bytes as a whole. Bits 29 to 36 enable single bytes
    // counted from the end, so 29 + 7 is the address's first byte and 29 + 4 to 29 + 7 are its
    // first four. The stored words run last address word first: the trailing 1 lands in word 0 and
    // 0x20010db8 in word 3.
    const Case cases[] = {
        {"low half", {21}, {1, 0, 0, 0}},
        {"first address byte", {29 + 7}, {0, 0, 0, 0x20000000}},
        {"bytes 0 to 3", {29 + 4, 29 + 5, 29 + 6, 29 + 7}, {0, 0, 0, 0x20010db8}},
        {"everything", {21, 29, 30, 31, 32, 33, 34, 35, 36}, {1, 0, 0, 0x20010db8}},
        {"nothing", {}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t enables[5] = {};
        uint64_t inner = 0;
        for (uint32_t b : c.bits) {
            // The outer form spreads the bits over an array of 32-bit words, so bit 36 lands in
            // word 1, bit 4.
            enables[b / 32] |= 1u << (b % 32);
            inner |= uint64_t{1} << (b - 9); // the inner numbering: bits 12 and 20
        }
        uint64_t first, second, mf, ms, imf, ims;
        ipv6_to_ulong_pair(addr, &first, &second);
        // Both mask builders must agree. The outer one reads the word array with half bit 21 and
        // first byte bit 29; the inner one reads a single 64-bit word in which the same fields sit
        // nine bits lower.
        ipv6_byte_mask(enables, 21, 29, &mf, &ms);
        ipv6_byte_mask_from_ulong(inner, 12, 20, &imf, &ims);
        EXPECT_EQ(imf, mf);
        EXPECT_EQ(ims, ms);

        resetDictionary();
        // Masking the halves before adding leaves only the enabled bytes in the entry. With
        // nothing enabled the entry still exists, all zero, at its full 16-byte length.
        addIpv6ToDictionary(HASH_FIELD_OUTER_SIP, first & mf, second & ms);
        ASSERT_EQ(field_count, 1u);
        EXPECT_EQ(field_dictionary[0].field_length, 16u);
        EXPECT_EQ(entry_words(field_dictionary[0]), c.words);
    }
}

TEST(FieldDictionary, RemoveOnlyClearsKeys)
{
    resetDictionary();
    addValueToDictionary(HASH_FIELD_OUTER_VID, 1);
    addValueToDictionary(HASH_FIELD_OUTER_PCP, 2);
    addValueToDictionary(HASH_FIELD_OUTER_VID, 3);
    std::vector<field_dictionary_entry> before(field_dictionary, field_dictionary + FIELD_DICTIONARY_SIZE);

    // Removing a key that is absent leaves every byte of the table as it was.
    removeFromDictionary(HASH_FIELD_GRE_KEY);
    EXPECT_EQ(std::memcmp(before.data(), field_dictionary, sizeof field_dictionary), 0);

    // Removing a present key clears the key of every entry holding it, both duplicates here. It
    // does not compact the table or lower field_count, and the values stay in place.
    removeFromDictionary(HASH_FIELD_OUTER_VID);
    EXPECT_EQ(field_count, 3u);
    EXPECT_EQ(field_dictionary[0].field_key, 0);
    EXPECT_EQ(field_dictionary[1].field_key, HASH_FIELD_OUTER_PCP);
    EXPECT_EQ(field_dictionary[2].field_key, 0);
    EXPECT_EQ(field_dictionary[2].field_value, 3u);

    // resetDictionary does bring the count back to 0 and clears the keys, including that of the
    // PCP entry that was never removed.
    resetDictionary();
    EXPECT_EQ(field_count, 0u);
    EXPECT_EQ(field_dictionary[1].field_key, 0);
}

TEST(FieldDictionary, ByteEntriesCopyTheirData)
{
    resetDictionary();
    const uint32_t labels[6] = {1, 2, 3, 4, 5, 6};
    // Six 32-bit labels become a 24-byte entry whose words read back unchanged.
    addArrayToDictionary(HASH_FIELD_MPLS_LABELS, labels, 6);
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++)
        bytes[i] = static_cast<uint8_t>(i);
    // 32 bytes is the most a byte entry takes. The entry holds its own copy, which is compared
    // byte for byte.
    addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, 32);
    ASSERT_EQ(field_count, 2u);
    EXPECT_EQ(entry_words(field_dictionary[0]), std::vector<uint32_t>(labels, labels + 6));
    EXPECT_EQ(field_dictionary[1].field_length, 32u);
    EXPECT_EQ(std::memcmp(field_dictionary[1].field_bytes, bytes, 32), 0);
}

TEST(FieldDictionaryDeathTest, MoreThanThirtyTwoBytesAborts)
{
    resetDictionary();
    uint8_t bytes[33] = {};
    // One byte past the limit fails an assert(0) inside the library. The process dies with the
    // assertion's standard message instead of the data being cut.
    EXPECT_DEATH(addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, 33), "Assertion `0' failed");
}

// ---------------------------------------------------------------------------
// Packet mapping.

using testsupport::HashRequest;

// Field values and header-enable bits of the request's tables.
enum : uint32_t {
    F_OUTER_SMAC = 1,
    F_OUTER_DMAC = 2,
    F_OUTER_ETHERTYPE = 3,
    F_OUTER_OVID = 4,
    F_OUTER_IVID = 7,
    F_OUTER_IPV4_SIP_BYTE_0 = 10,
    F_OUTER_IPV4_SIP_BYTE_2 = 12,
    F_OUTER_IPV4_DIP_BYTE_0 = 14,
    F_OUTER_IPV6_SIP_BYTES_0_TO_7 = 22,
    F_OUTER_IPV6_SIP_BYTE_15 = 37,
    F_OUTER_IPV6_NEXT_HEADER = 54,
    F_OUTER_IPV6_FLOW_LABEL = 58,
    // MPLS label k has field number 69 + k: 70 is label 1, and 73, used below, is label 4.
    F_OUTER_MPLS_LABEL_0 = 69,
    F_OUTER_MPLS_LABEL_2 = 71,
    F_OUTER_TCP_UDP_SPORT = 75,
    F_OUTER_TCP_UDP_DPORT = 76,
    F_OUTER_VNI = 82,
    F_GRE_PROTO = 86, // bit 85, set only from the switch's registers
    F_GRE_KEY = 87,   // bit 86
    F_INNER_SMAC = 1000,
    F_INNER_DMAC = 1001,
    F_INNER_ETHERTYPE = 1002,
    F_INNER_IPV4_SIP_BYTE_0 = 1003,
    F_INNER_IPV4_SIP_BYTE_3 = 1006,
    F_INNER_IPV4_DIP_BYTE_0 = 1007,
    F_INNER_IPV4_PROTOCOL = 1011,
    F_INNER_IPV6_SIP_BYTES_0_TO_7 = 1012,
    F_INNER_TCP_UDP_SPORT = 1046,
    F_INNER_TCP_UDP_DPORT = 1047,
};
enum : uint16_t {
    // These are the nine header-enable bits, read the same way for the outer and the inner header;
    // 0x1FF sets all of them. The cases below show a field counting only when its header's bit
    // fits the packet's kind, with ARP addresses the exception.
    H_L2_NON_IP = 1 << 0,
    H_L2_IPV4 = 1 << 1,
    H_L2_IPV6 = 1 << 2,
    H_IPV4_NON_TCP_UDP = 1 << 3,
    H_IPV4_TCP_UDP = 1 << 4,
    H_IPV6_NON_TCP_UDP = 1 << 5,
    H_IPV6_TCP_UDP = 1 << 6,
    H_L4_IPV4 = 1 << 7,
    H_L4_IPV6 = 1 << 8,
};

void enable_outer(HashRequest &r, std::initializer_list<uint32_t> values)
{
    // Field number v sets bit (v - 1) % 32 of word (v - 1) / 32, so F_OUTER_VNI, 82, sets bit 17
    // of word 2. Bits are only ever added, never cleared.
    for (uint32_t v : values)
        r.config.outer_header_field_enables[(v - 1) / 32] |= 1u << ((v - 1) % 32);
}

void enable_inner(HashRequest &r, std::initializer_list<uint32_t> values)
{
    // Inner field v sets bit v - 1000 of the 64-bit inner word, so v must lie between 1000 and
    // 1063.
    for (uint32_t v : values)
        r.config.inner_header_fields_enable |= uint64_t{1} << (v - 1000);
}

void set_ip(uint8_t *dst, std::initializer_list<uint8_t> bytes)
{
    // Copies as many bytes as the list gives; the destination must hold them, 4 for IPv4 and 16
    // for IPv6.
    std::copy(bytes.begin(), bytes.end(), dst);
}

std::vector<int32_t> dictionary_keys()
{
    // Collects the keys in table order, including cleared keys of 0, so that both order and
    // duplicates show up in comparisons.
    std::vector<int32_t> keys;
    for (uint32_t i = 0; i < field_count; i++)
        keys.push_back(field_dictionary[i].field_key);
    return keys;
}

const field_dictionary_entry *find_entry(int32_t key)
{
    // Returns the first entry with the key, or null; any later duplicates stay hidden.
    for (uint32_t i = 0; i < field_count; i++)
        if (field_dictionary[i].field_key == key)
            return &field_dictionary[i];
    return nullptr;
}

// A value entry's value, or a byte entry's first word.
uint64_t entry_value(const field_dictionary_entry &e)
{
    // at(0) throws for a byte entry shorter than four bytes, which turns a wrongly shaped entry
    // into a test failure rather than a bad read.
    return e.field_length == 0 ? e.field_value : entry_words(e).at(0);
}

// An IPv4 TCP packet with nothing enabled.
HashRequest ipv4_tcp()
{
    // Only the packet is filled in. The configuration enables nothing, so the request hashes no
    // field until a case turns some on.
    HashRequest r;
    r.pkt.outer_ethertype = 0x0800;
    r.pkt.outer_proto = 6;
    set_ip(r.pkt.outer_sip, {10, 0, 0, 1});
    set_ip(r.pkt.outer_dip, {10, 0, 0, 2});
    r.pkt.outer_sport = 1234;
    r.pkt.outer_dport = 80;
    return r;
}

// IPv4 UDP to `dport` carrying an Ethernet frame with IPv4 TCP, every inner
// field and header enabled, outer L4 and VNI enabled.
HashRequest udp_tunnel(uint16_t dport, uint16_t nve_udp_dport)
{
    HashRequest r = ipv4_tcp();
    // The outer packet becomes UDP to dport. Whether that counts as a tunnel depends on the port
    // and on nve_udp_dport, as the cases below show.
    r.pkt.outer_proto = 17;
    r.pkt.outer_dport = dport;
    r.extra.nve_udp_dport = nve_udp_dport;
    r.pkt.vni = 0x123456;
    r.pkt.inner_ethertype = 0x0800;
    r.pkt.inner_proto = 6;
    set_ip(r.pkt.inner_sip, {192, 168, 1, 1});
    set_ip(r.pkt.inner_dip, {192, 168, 1, 2});
    // Only the last MAC byte is set, so the inner MACs read as the numbers 0xAA and 0xBB.
    r.pkt.inner_smac[5] = 0xAA;
    r.pkt.inner_dmac[5] = 0xBB;
    r.pkt.inner_sport = 5000;
    r.pkt.inner_dport = 443;
    // The outer L2 header is not enabled, so the outer MACs never enter. Only the outer ports and
    // VNI have field bits, so the outer addresses enter masked to zero.
    r.config.outer_header_enables = H_IPV4_TCP_UDP | H_L4_IPV4;
    enable_outer(r, {F_OUTER_TCP_UDP_SPORT, F_OUTER_TCP_UDP_DPORT, F_OUTER_VNI});
    // Every inner header bit and all 64 inner field bits are set, so the packet's kind alone
    // decides which inner fields enter.
    r.config.inner_header_enables = 0x1FF;
    r.config.inner_header_fields_enable = ~uint64_t{0};
    return r;
}

// A mapping case holds the request to build, the dictionary keys expected in order, and some key
// values, checked with entry_value (the first word, for byte entries).
struct MappingCase {
    const char *what;
    std::function<HashRequest()> request;
    std::vector<int32_t> keys;
    std::vector<std::pair<int32_t, uint64_t>> values;
};

TEST(PacketMapping, SelectsFieldsInOrder)
{
    // This is the key order for a full tunnel: outer addresses and ports, then VNI, then the inner
    // header. Several expected lists below are prefixes of it.
    const std::vector<int32_t> tunnel_keys = {11, 12, 14, 13, 29, 22, 21, 23, 31, 30, 25, 26, 20};
    const MappingCase cases[] = {
        {"worked request: every outer field of an IPv4 TCP packet",
         [] { return testsupport::worked_request(); },
         {2, 1, 16, 5, 7, 6, 8, 9, 10, 11, 12, 4, 3, 15, 27, 14, 13},
         {{2, 0x101112131415}, {1, 0x000102030405}, {16, 0x0800}, {5, 1}, {11, 0x0A000001}, {14, 1234}, {13, 80}}},
        {"IPv4 addresses without byte enables enter as 0",
         [] {
             HashRequest r = ipv4_tcp();
             // The IPv4 TCP header alone puts in both address keys, each masked to 0 because no
             // byte of either is enabled.
             r.config.outer_header_enables = H_IPV4_TCP_UDP;
             return r;
         },
         {11, 12},
         {{11, 0}, {12, 0}}},
        {"byte 0 of an IPv4 address is its last byte",
         [] {
             HashRequest r = ipv4_tcp();
             r.config.outer_header_enables = H_IPV4_TCP_UDP;
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_0});
             return r;
         },
         {11, 12},
         {{11, 0x01}, {12, 0}}},
        {"a header enable of the other L4 kind selects nothing",
         [] {
             HashRequest r = ipv4_tcp();
             // The packet is IPv4 TCP, but the enabled headers are the IPv4 non-TCP/UDP and IPv6
             // ones, so even all 96 field bits select nothing.
             r.config.outer_header_enables = H_IPV4_NON_TCP_UDP | H_L2_IPV6 | H_L4_IPV6;
             r.config.outer_header_field_enables[0] = ~0u;
             r.config.outer_header_field_enables[1] = ~0u;
             r.config.outer_header_field_enables[2] = ~0u;
             return r;
         },
         {},
         {}},
        {"ingress port",
         [] {
             HashRequest r;
             // General bit 0 is the ingress port, which enters by value; 0x3FF checks that the
             // whole number arrives.
             r.config.general_fields = 1;
             r.meta.ingress_port = 0x3FF;
             return r;
         },
         {28},
         {{28, 0x3FF}}},
        {"custom bytes need a nonzero ingress port",
         [] {
             HashRequest r;
             // Bits 0 to 17 include the custom-byte bits, yet with ingress port 0 only the port
             // itself enters.
             r.config.general_fields = 0x3FFFF;
             return r;
         },
         {28},
         {{28, 0}}},
        {"custom bytes",
         [] {
             HashRequest r;
             // Bits 2 to 17 are the sixteen custom bytes. With a nonzero port they form a single
             // byte entry.
             r.config.general_fields = 0x3FFFC;
             r.meta.ingress_port = 1;
             return r;
         },
         {33},
         {}},
        {"outer VLAN falls back to the port's VLAN",
         [] {
             HashRequest r;
             // Without a VLAN in the packet, the outer VLAN falls back to pvid; with pvid also 0,
             // the next case gets 1.
             r.config.outer_header_enables = H_L2_NON_IP;
             enable_outer(r, {F_OUTER_OVID});
             r.extra.pvid = 7;
             return r;
         },
         {5},
         {{5, 7}}},
        {"outer VLAN falls back to 1",
         [] {
             HashRequest r;
             r.config.outer_header_enables = H_L2_NON_IP;
             enable_outer(r, {F_OUTER_OVID});
             return r;
         },
         {5},
         {{5, 1}}},
        {"outer VLAN of the packet",
         [] {
             HashRequest r;
             r.config.outer_header_enables = H_L2_NON_IP;
             enable_outer(r, {F_OUTER_OVID});
             r.pkt.outer_vid = 5;
             r.extra.pvid = 7;
             return r;
         },
         {5},
         {{5, 5}}},
        {"L2 of an IPv4 packet needs its own enable",
         [] {
             HashRequest r = ipv4_tcp();
             r.config.outer_header_enables = H_L2_NON_IP | H_L2_IPV6;
             enable_outer(r, {F_OUTER_SMAC, F_OUTER_DMAC});
             return r;
         },
         {},
         {}},
        {"MPLS on the first generation: no second tag",
         [] {
             HashRequest r = ipv4_tcp(); // the labels override the IPv4 ethertype
             // With labels present, the ethertype enters as 0x8847 and the labels as one entry
             // whose first word is label 0. On chip type 0 the enabled second tag (IVID) adds no
             // key.
             r.pkt.mpls_label_count = 3;
             r.pkt.mpls_label_id[0] = 0x100;
             r.pkt.mpls_label_id[1] = 0x200;
             r.pkt.mpls_label_id[2] = 0x300;
             r.config.outer_header_enables = H_L2_NON_IP | H_IPV4_TCP_UDP;
             enable_outer(r, {F_OUTER_ETHERTYPE, F_OUTER_IVID, F_OUTER_MPLS_LABEL_0, F_OUTER_MPLS_LABEL_2});
             return r;
         },
         {16, 32},
         {{16, 0x8847}, {32, 0x100}}},
        {"MPLS on a newer generation: second tag",
         [] {
             HashRequest r;
             // chip_type 1 does take the second tag, so inner_vid 9 enters between the ethertype
             // and the label entry, which is all zero here.
             r.extra.chip_type = 1;
             r.pkt.outer_ethertype = 0x8847;
             r.pkt.mpls_label_count = 1;
             r.pkt.inner_vid = 9;
             r.config.outer_header_enables = H_L2_NON_IP;
             enable_outer(r, {F_OUTER_ETHERTYPE, F_OUTER_IVID});
             return r;
         },
         {16, 8, 32},
         {{16, 0x8847}, {8, 9}, {32, 0}}},
        {"VXLAN on the request's NVE port",
         [] { return udp_tunnel(4789, 4789); },
         tunnel_keys,
         {{29, 0x123456}, {22, 0xAA}, {21, 0xBB}, {23, 0x0800}, {31, 0xC0A80101}, {26, 5000}, {20, 443}}},
        {"UDP 4789 without an NVE port is plain L4", [] { return udp_tunnel(4789, 0); }, {11, 12, 14, 13}, {}},
        {"Geneve", [] { return udp_tunnel(6081, 0); }, tunnel_keys, {}},
        {"inner RoCE port is not L4 on the first generation",
         [] {
             // Port 4790 counts as a tunnel even without an NVE port. Inner UDP to 4791 is not L4
             // on chip type 0, and the inner header is enabled only for TCP/UDP, so of the inner
             // header only the L2 fields enter.
             HashRequest r = udp_tunnel(4790, 0);
             r.pkt.inner_proto = 17;
             r.pkt.inner_dport = 4791;
             r.config.inner_header_enables = H_L2_IPV4 | H_IPV4_TCP_UDP | H_L4_IPV4;
             return r;
         },
         {11, 12, 14, 13, 29, 22, 21, 23},
         {}},
        {"inner RoCE port is L4 on newer generations",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             // Chip type 4 counts inner UDP to 4791 as L4, so the whole tunnel list enters, with
             // 4791 as the inner destination port.
             r.extra.chip_type = 4;
             r.pkt.inner_proto = 17;
             r.pkt.inner_dport = 4791;
             r.config.inner_header_enables = H_L2_IPV4 | H_IPV4_TCP_UDP | H_L4_IPV4;
             return r;
         },
         tunnel_keys,
         {{20, 4791}}},
        {"ARP addresses whole on any byte enable",
         [] {
             HashRequest r;
             // ARP sender and target addresses enter whole under the address keys once any byte of
             // them is enabled, with no header enable set.
             r.pkt.outer_ethertype = 0x0806;
             set_ip(r.pkt.arp_spa, {10, 0, 0, 1});
             set_ip(r.pkt.arp_tpa, {10, 0, 0, 2});
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_2, F_OUTER_IPV4_DIP_BYTE_0});
             return r;
         },
         {11, 12},
         {{11, 0x0A000001}, {12, 0x0A000002}}},
        {"IPv6 with byte masks, next header and flow label",
         [] {
             HashRequest r;
             // The masked source keeps only its trailing 1, as in Ipv6ByteMasks, so its first word
             // is 1. The destination has no byte enabled and enters as 0; next header and flow
             // label enter by value.
             r.pkt.outer_ethertype = 0x86DD;
             r.pkt.outer_next_header = 17;
             r.pkt.outer_flow_label = 0xABCDE;
             set_ip(r.pkt.outer_sip, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
             set_ip(r.pkt.outer_dip, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
             r.config.outer_header_enables = H_IPV6_TCP_UDP;
             enable_outer(r, {F_OUTER_IPV6_SIP_BYTES_0_TO_7, F_OUTER_IPV6_SIP_BYTE_15, F_OUTER_IPV6_NEXT_HEADER,
                              F_OUTER_IPV6_FLOW_LABEL});
             return r;
         },
         {11, 12, 4, 17},
         {{11, 1}, {12, 0}, {4, 17}, {17, 0xABCDE}}},
        {"GRE carrying IPv4",
         [] {
             HashRequest r = ipv4_tcp();
             // Protocol 47 makes a GRE packet. Its protocol and key enter by value, and the IPv4
             // header it carries is read as the inner header.
             r.pkt.outer_proto = 47;
             r.pkt.gre_proto = 0x0800;
             r.pkt.gre_key = 0x1234;
             set_ip(r.pkt.inner_sip, {1, 2, 3, 4});
             enable_outer(r, {F_GRE_PROTO, F_GRE_KEY});
             r.config.inner_header_enables = H_L2_IPV4 | H_IPV4_NON_TCP_UDP;
             enable_inner(r, {F_INNER_SMAC, F_INNER_IPV4_SIP_BYTE_0, F_INNER_IPV4_SIP_BYTE_3});
             return r;
         },
         {19, 18, 31, 30},
         {{19, 0x0800}, {18, 0x1234}, {31, 0x01000004}, {30, 0}}},
        {"GRE key 0 is not hashed",
         [] {
             HashRequest r = ipv4_tcp();
             r.pkt.outer_proto = 47;
             // No gre_key is set, so the key is 0 and adds no entry even though its bit is
             // enabled.
             r.pkt.gre_proto = 0x88BE;
             enable_outer(r, {F_GRE_PROTO, F_GRE_KEY});
             return r;
         },
         {19},
         {{19, 0x88BE}}},
        {"NVGRE: the VSID as VNI, inner L2",
         [] {
             HashRequest r = ipv4_tcp();
             r.pkt.outer_proto = 47;
             // Protocol 0x6558 carries Ethernet. The VNI key takes the key's upper 24 bits,
             // 0xABCDEF01 >> 8 = 0xABCDEF, and the inner ethertype enters as inner L2.
             r.pkt.gre_proto = 0x6558;
             r.pkt.gre_key = 0xABCDEF01;
             r.pkt.inner_ethertype = 0x1234;
             enable_outer(r, {F_OUTER_VNI});
             r.config.inner_header_enables = H_L2_NON_IP;
             enable_inner(r, {F_INNER_ETHERTYPE});
             return r;
         },
         {29, 23},
         {{29, 0xABCDEF}, {23, 0x1234}}},
        {"IPv4 in IPv4 takes the inner header as IPv4",
         [] {
             HashRequest r = ipv4_tcp();
             r.pkt.outer_proto = 4;
             set_ip(r.pkt.inner_sip, {1, 2, 3, 4});
             r.config.inner_header_enables = H_IPV4_NON_TCP_UDP;
             enable_inner(r, {F_INNER_IPV4_SIP_BYTE_3, F_INNER_IPV4_PROTOCOL});
             return r;
         },
         {31, 30, 25},
         {{31, 0x01000000}}},
        {"IPv6 in IPv4 takes the inner header as IPv6",
         [] {
             HashRequest r = ipv4_tcp();
             // Protocol 41 reads the inner header as IPv6. The enabled half holds the address's
             // last eight bytes, so the first word is 9.
             r.pkt.outer_proto = 41;
             set_ip(r.pkt.inner_sip, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
             r.config.inner_header_enables = H_IPV6_NON_TCP_UDP;
             enable_inner(r, {F_INNER_IPV6_SIP_BYTES_0_TO_7});
             return r;
         },
         {31, 30},
         {{31, 9}}},
        {"MPLS carrying IPv4",
         [] {
             HashRequest r;
             // Under MPLS, the inner IP version comes from the request's inner_ip_version rather
             // than from an ethertype.
             r.pkt.outer_ethertype = 0x8847;
             r.pkt.mpls_label_count = 1;
             r.pkt.inner_ip_version = 4;
             r.pkt.inner_proto = 6;
             r.pkt.inner_dport = 22;
             r.config.inner_header_enables = H_IPV4_TCP_UDP | H_L4_IPV4;
             enable_inner(r, {F_INNER_TCP_UDP_DPORT});
             return r;
         },
         {32, 31, 30, 20},
         {{20, 22}}},
        {"a marked outer header hides L4, GRE and the inner header",
         [] {
             HashRequest r = udp_tunnel(4789, 4789);
             // Marking the outer header hides its L4 ports, the VNI and the whole inner header,
             // leaving only the masked outer addresses.
             r.pkt.outer_mflag = 1;
             return r;
         },
         {11, 12},
         {}},
        {"a marked inner header hides the inner L4 ports",
         [] {
             HashRequest r = udp_tunnel(4789, 4789);
             // Marking the inner header keeps everything up to the inner protocol and drops only
             // the inner ports.
             r.pkt.inner_mflag = 1;
             return r;
         },
         {11, 12, 14, 13, 29, 22, 21, 23, 31, 30, 25},
         {}},
    };
    // For each case, the global dictionary after the ECMP call is compared with the expected keys,
    // and the listed values are then looked up by key.
    for (const MappingCase &c : cases) {
        SCOPED_TRACE(c.what);
        HashRequest r = c.request();
        // ASSERT ends the case if the call fails, since the dictionary would then say nothing
        // about the mapping.
        ASSERT_EQ(r.ecmp(), 0);
        EXPECT_EQ(dictionary_keys(), c.keys);
        for (const auto &[key, value] : c.values) {
            const field_dictionary_entry *e = find_entry(key);
            ASSERT_NE(e, nullptr) << "key " << key;
            EXPECT_EQ(entry_value(*e), value) << "key " << key;
        }
    }
}

TEST(PacketMapping, ByteEntries)
{
    HashRequest r;
    r.config.general_fields = (1u << 2) | (1u << 17); // custom bytes 0 and 15
    r.meta.ingress_port = 1;
    // Custom bytes 0xA0 to 0xAF fill all sixteen positions. The entry is 16 bytes with the bytes
    // that are not enabled zeroed, so only positions 0 and 15 keep their values.
    for (int i = 0; i < 16; i++)
        r.meta.custom_bytes[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(r.ecmp(), 0);
    ASSERT_EQ(field_count, 1u);
    uint8_t want[16] = {};
    want[0] = 0xA0;
    want[15] = 0xAF;
    EXPECT_EQ(field_dictionary[0].field_length, 16u);
    EXPECT_EQ(std::memcmp(field_dictionary[0].field_bytes, want, 16), 0);

    HashRequest m;
    m.pkt.outer_ethertype = 0x8847;
    m.pkt.mpls_label_count = 3;
    for (int j = 0; j < 6; j++)
        m.pkt.mpls_label_id[j] = 0x100u * (j + 1);
    // Labels 0, 2 and 4 are enabled. The label entry holds six words, one per label position, and
    // is zero for label 1 (disabled) and for labels beyond the count.
    enable_outer(m, {F_OUTER_MPLS_LABEL_0, F_OUTER_MPLS_LABEL_2, F_OUTER_MPLS_LABEL_2 + 2});
    ASSERT_EQ(m.ecmp(), 0);
    const field_dictionary_entry *labels = find_entry(HASH_FIELD_MPLS_LABELS);
    ASSERT_NE(labels, nullptr);
    // Label 4 is enabled but beyond the label count.
    EXPECT_EQ(entry_words(*labels), (std::vector<uint32_t>{0x100, 0, 0x300, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Entry points.

TEST(HashCalc, WorkedRequest)
{
    // A row gives the change to make, whether to call the LAG entry point, and the expected hash,
    // index and lag_mc_index.
    struct Case {
        const char *what;
        std::function<void(HashRequest &)> change;
        bool lag;
        uint32_t hash, index, mc_index;
    };
    // This sentinel is written into the result first, so a field the call leaves alone still reads
    // 0xDEADBEEF. Every ECMP row expects lag_mc_index untouched, and only the LAG row expects it
    // written.
    const uint32_t none = 0xDEADBEEF;
    const Case cases[] = {
        {"CRC", [](HashRequest &) {}, false, 779, 7, none},
        {"CRC2", [](HashRequest &r) { r.config.type = 3; }, false, 1734, 29, none},
        {"XOR", [](HashRequest &r) { r.config.type = 1; }, false, 1775, 52, none},
        {"RANDOM", [](HashRequest &r) { r.config.type = 2; }, false, 0, 0, none},
        {"CRC with a seed", [](HashRequest &r) { r.config.seed = 0x12345678; }, false, 1654, 47, none},
        {"symmetric", [](HashRequest &r) { r.config.sh = 1; }, false, 1367, 2, none},
        {"symmetric, other direction",
         [](HashRequest &r) {
             // With symmetric hashing on, swapping the packet's directions leaves hash and index
             // unchanged. Without it, the swapped packet hashes to 1729 against 779.
             r.config.sh = 1;
             testsupport::swap_directions(r);
         },
         false, 1367, 2, none},
        {"other direction", [](HashRequest &r) { testsupport::swap_directions(r); }, false, 1729, 26, none},
        {"LAG",
         [](HashRequest &r) {
             r.config.seed = 0x12345678;
             // chip_type 3 with group size 300 and a seed; the LAG call also writes lag_mc_index.
             r.extra.chip_type = 3;
             r.extra.hash_size = 300;
         },
         true, 1812, 117, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh worked request, so the change made by one case does not
        // carry into the next.
        HashRequest r = testsupport::worked_request();
        r.result = {none, none, none};
        c.change(r);
        ASSERT_EQ(c.lag ? r.lag() : r.ecmp(), 0);
        EXPECT_EQ(r.result.hash_value, c.hash);
        EXPECT_EQ(r.result.index, c.index);
        EXPECT_EQ(r.result.lag_mc_index, c.mc_index);
    }
}

// The types said to take fields are those whose hash a field changes: a
// taken field of another value changes the CRC, XOR and CRC2 hashes, never
// RANDOM's; a type beyond the four takes none, and fails the calculation.
TEST(HashCalc, TypesThatTakeFieldsAreThoseAFieldChanges)
{
    // Each pair gives a type and whether it takes fields; 4 and 0xFFFFFFFF lie beyond the four
    // types.
    const std::pair<uint32_t, bool> cases[] = {{0, true}, {1, true},  {2, false},
                                               {3, true}, {4, false}, {0xFFFFFFFF, false}};
    for (const auto &[type, takes] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(hash_calc_type_takes_fields(type), takes);
        HashRequest r = testsupport::worked_request();
        r.config.type = type;
        HashRequest other = r;
        other.pkt.outer_sport++; // one bit of the key: every hash of the key changes
        // Types above 3 are refused by the calculation, so there is no hash to compare.
        if (type > 3) {
            EXPECT_EQ(r.ecmp(), -1);
            continue;
        }
        ASSERT_EQ(r.ecmp(), 0);
        ASSERT_EQ(other.ecmp(), 0);
        // A type takes fields exactly when changing a taken field changes its hash; RANDOM's hash
        // ignores the key.
        EXPECT_EQ(r.result.hash_value != other.result.hash_value, takes);
    }
}

TEST(HashCalc, GroupSizeZeroLeavesTheIndexes)
{
    HashRequest r = testsupport::worked_request();
    // A group size of 0 gives the LAG call no group to index. It still writes the hash but leaves
    // index and lag_mc_index as they were set.
    r.extra.hash_size = 0;
    r.result = {1, 2, 3};
    ASSERT_EQ(r.lag(), 0);
    EXPECT_NE(r.result.hash_value, 1u);
    EXPECT_EQ(r.result.index, 2u);
    EXPECT_EQ(r.result.lag_mc_index, 3u);
}

TEST(HashCalc, RefusedRequestsWriteNothing)
{
    HashRequest good = testsupport::worked_request();
    struct Case {
        const char *what;
        std::function<int(HashRequest &)> call;
    };
    const Case cases[] = {
        {"no configuration",
         [](HashRequest &r) { return ecmp_hash_calc(nullptr, &r.pkt, &r.meta, &r.extra, &r.result); }},
        {"no packet", [](HashRequest &r) { return lag_hash_calc(&r.config, nullptr, &r.meta, &r.extra, &r.result); }},
        {"no meta data",
         [](HashRequest &r) { return ecmp_hash_calc(&r.config, &r.pkt, nullptr, &r.extra, &r.result); }},
        {"no extra information",
         [](HashRequest &r) { return lag_hash_calc(&r.config, &r.pkt, &r.meta, nullptr, &r.result); }},
        {"no result", [](HashRequest &r) { return ecmp_hash_calc(&r.config, &r.pkt, &r.meta, &r.extra, nullptr); }},
        {"hash type 4",
         [](HashRequest &r) {
             r.config.type = 4;
             return r.ecmp();
         }},
        {"group size 8192",
         [](HashRequest &r) {
             r.extra.hash_size = 8192;
             return r.lag();
         }},
        {"group size -1",
         [](HashRequest &r) {
             r.extra.hash_size = 0xFFFFFFFF;
             return r.ecmp();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A known dictionary goes in before each call, so the last check can show that a refused
        // call leaves the global table untouched.
        resetDictionary();
        addValueToDictionary(HASH_FIELD_VNI, 42);
        HashRequest r = good;
        r.result = {7, 8, 9};
        // errno is cleared first so that the EINVAL seen can only come from this call.
        errno = 0;
        EXPECT_EQ(c.call(r), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(r.result.hash_value, 7u);
        EXPECT_EQ(r.result.index, 8u);
        EXPECT_EQ(r.result.lag_mc_index, 9u);
        EXPECT_EQ(dictionary_keys(), std::vector<int32_t>{HASH_FIELD_VNI});
    }

    // The largest group the index rule covers.
    HashRequest r = good;
    // 8191 is accepted. The index then equals the worked request's CRC hash, 779, just as the
    // rehash table's size-8191 row passes the hash through.
    r.extra.hash_size = 8191;
    ASSERT_EQ(r.ecmp(), 0);
    EXPECT_EQ(r.result.index, 779u);
}

// Each allocation of a calculation fails in turn, once or from there on: the
// entry point answers -1 with errno ENOMEM and leaves the result; it logs
// nothing (the program's calculation step names the shortage).
TEST(HashCalc, OutOfMemoryFailsWithEnomem)
{
    const HashRequest request = testsupport::worked_request();
    // Rehash parameters are type, seed and hash value, in that order. The extra information is
    // chip type, group size and two fields left at 0.
    const rehash_params crc_rehash = {0, 0x5678, 0xABC};
    const rehash_params crc2_rehash = {3, 0, 1};
    const extra_info extra = {0, 64, 0, 0};
    struct Case {
        const char *what;
        std::function<int(hash_result *)> call;
    };
    const Case cases[] = {
        {"ECMP",
         [&](hash_result *out) {
             return ecmp_hash_calc(&request.config, &request.pkt, &request.meta, &request.extra, out);
         }},
        {"LAG",
         [&](hash_result *out) {
             return lag_hash_calc(&request.config, &request.pkt, &request.meta, &request.extra, out);
         }},
        {"CRC rehash", [&](hash_result *out) { return ecmp_rehash_calc(&crc_rehash, &extra, out); }},
        {"CRC2 rehash", [&](hash_result *out) { return ecmp_rehash_calc(&crc2_rehash, &extra, out); }},
    };
    // Logs are captured across the whole test to show that failures print nothing.
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hash_result good{};
        // count runs the call once with allocation working and returns how many allocations it
        // made. sweep then reruns the call, failing allocation n either once or from n on, for
        // each n up to total.
        const unsigned long total = alloc_fault::count([&] { EXPECT_EQ(c.call(&good), 0); });
        ASSERT_GT(total, 0u);
        // Logs from the counting run are dropped, so only the failing runs are checked.
        cap.clear();
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            hash_result out = {7, 8, 9};
            errno = 0;
            const int rc = c.call(&out);
            // errno is saved before disarming and before the checks, either of which could change
            // it.
            const int e = errno;
            // Disarming first lets the checks and the trace below allocate normally.
            alloc_fault_disarm();
            SCOPED_TRACE(std::to_string(n) + (mode == ALLOC_FAULT_ONCE ? " once" : " from"));
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(e, ENOMEM);
            EXPECT_EQ(out.hash_value, 7u);
            EXPECT_EQ(out.index, 8u);
            EXPECT_EQ(out.lag_mc_index, 9u);
            EXPECT_EQ(cap.logs(), std::vector<std::string>{});
            // The log is cleared after each run so one run's lines cannot show up in the next.
            cap.clear();
        });
    }
}

// ---------------------------------------------------------------------------
// What the mapping takes of a packet, and how it reads the packet.

// The field numbers whose bits a record of taken fields holds.
std::vector<uint32_t> taken_numbers(const hash_config &t)
{
    // Reverses the enable helpers. Outer numbers 1 to 160 come from five words, inner ones as 1000
    // + bit, and general fields as 1998 + bit, so the ingress port (bit 0) reads 1998 and custom
    // byte k (bit k + 2) reads 2000 + k. Numbers come out ascending within each part.
    std::vector<uint32_t> out;
    for (uint32_t v = 1; v <= 5 * 32; v++)
        if ((t.outer_header_field_enables[(v - 1) / 32] >> ((v - 1) % 32)) & 1u)
            out.push_back(v);
    for (uint32_t b = 0; b < 64; b++)
        if ((t.inner_header_fields_enable >> b) & 1u)
            out.push_back(1000 + b);
    for (uint32_t b = 0; b < 32; b++)
        if ((t.general_fields >> b) & 1u)
            out.push_back(1998 + b);
    return out;
}

// Lists every number from first to last inclusive, so span_of(1, 21) gives 21 numbers.
std::vector<uint32_t> span_of(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> out;
    for (uint32_t v = first; v <= last; v++)
        out.push_back(v);
    return out;
}

std::vector<uint32_t> joined(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct TakenCase {
    const char *what;
    std::function<HashRequest()> request;
    std::vector<uint32_t> taken; // field numbers; general fields as 1998 + bit
};

// The fields a configuration lets in are those the mapping puts into the key:
// nothing else, with the hash unchanged when the configuration names only
// them; asking hashes, traces and adds nothing.
TEST(FieldsTaken, AreWhatTheMappingTakes)
{
    const TakenCase cases[] = {
        {"worked request: the outer L2, IPv4 and L4 fields of an IPv4 TCP packet",
         [] { return testsupport::worked_request(); }, joined({span_of(1, 21), {75, 76}})},
        {"second VLAN tag left out on generation 0 behind a tunnel; inner IPv4 and L4",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             // Enabling outer L2 for IPv4 takes the outer source MAC but not the second tag, on
             // chip 0 with a tunnel following. Inner fields 1000 to 1011 and the two inner ports
             // are taken as well.
             r.config.outer_header_enables |= H_L2_IPV4;
             enable_outer(r, {F_OUTER_SMAC, F_OUTER_IVID});
             return r;
         },
         joined({{F_OUTER_SMAC, 75, 76, 82}, span_of(1000, 1011), {1046, 1047}})},
        {"no tunnel port: neither VNI nor inner header", [] { return udp_tunnel(4789, 0); }, {75, 76}},
        {"IPv4 header enabled for TCP only: an ICMP packet takes nothing",
         [] {
             HashRequest r = ipv4_tcp();
             // Protocol 1 is neither TCP nor UDP, so a header enabled only for TCP/UDP takes
             // nothing, not even the address bytes.
             r.pkt.outer_proto = 1;
             r.config.outer_header_enables = H_IPV4_TCP_UDP | H_L4_IPV4;
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_0, F_OUTER_IPV4_DIP_BYTE_0, F_OUTER_TCP_UDP_SPORT});
             return r;
         },
         {}},
        {"ports listed without the L4 enable",
         [] {
             HashRequest r = ipv4_tcp();
             // Without the L4 enable the ports are not taken, only the address byte.
             r.config.outer_header_enables = H_IPV4_TCP_UDP;
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_2, F_OUTER_TCP_UDP_SPORT, F_OUTER_TCP_UDP_DPORT});
             return r;
         },
         {F_OUTER_IPV4_SIP_BYTE_2}},
        {"IPv6 address halves and bytes",
         [] {
             HashRequest r;
             // Next header 58 under the non-TCP/UDP IPv6 header: the IPv6 fields are taken, the
             // IPv4 byte is not.
             r.pkt.outer_ethertype = 0x86DD;
             r.pkt.outer_next_header = 58;
             r.pkt.outer_sip[0] = 0x20;
             r.config.outer_header_enables = H_IPV6_NON_TCP_UDP;
             enable_outer(r, {F_OUTER_IPV6_SIP_BYTES_0_TO_7, F_OUTER_IPV6_SIP_BYTE_15, F_OUTER_IPV6_NEXT_HEADER,
                              F_OUTER_IPV4_SIP_BYTE_0});
             return r;
         },
         {F_OUTER_IPV6_SIP_BYTES_0_TO_7, F_OUTER_IPV6_SIP_BYTE_15, F_OUTER_IPV6_NEXT_HEADER}},
        {"ARP addresses need no header enable: every enabled byte takes them",
         [] {
             HashRequest r;
             // ARP with no header enable takes the address bytes but not the source MAC, whose L2
             // header is off.
             r.pkt.outer_ethertype = 0x0806;
             set_ip(r.pkt.arp_spa, {1, 2, 3, 4});
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_0, F_OUTER_IPV4_SIP_BYTE_2, F_OUTER_SMAC});
             return r;
         },
         {F_OUTER_IPV4_SIP_BYTE_0, F_OUTER_IPV4_SIP_BYTE_2}},
        {"MPLS labels the packet has",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x8847;
             // The packet has two labels, so labels 0 and 1 are taken and label 2 is not.
             r.pkt.mpls_label_count = 2;
             r.pkt.mpls_label_id[0] = 16;
             enable_outer(r, {F_OUTER_MPLS_LABEL_0, 70, F_OUTER_MPLS_LABEL_2});
             return r;
         },
         {F_OUTER_MPLS_LABEL_0, 70}},
        {"GRE protocol and key from the switch's bits; a key of 0 is taken as any other",
         [] {
             HashRequest r = ipv4_tcp();
             // The query reports the GRE key as taken even at 0, although the mapping adds no
             // entry for a key of 0.
             r.pkt.outer_proto = 47;
             r.pkt.gre_proto = 0x88BE;
             enable_outer(r, {F_GRE_PROTO, F_GRE_KEY});
             return r;
         },
         {F_GRE_PROTO, F_GRE_KEY}},
        {"the GRE key alone, of 5",
         [] {
             HashRequest r = ipv4_tcp();
             r.pkt.outer_proto = 47;
             r.pkt.gre_proto = 0x0800;
             r.pkt.gre_key = 5;
             enable_outer(r, {F_GRE_KEY});
             return r;
         },
         {F_GRE_KEY}},
        {"ingress port; custom bytes of port 0 are not taken",
         [] {
             HashRequest r;
             // With ingress port 0 the custom bytes are not taken, only the port itself (1998).
             r.config.general_fields = 1 | (1u << 2) | (1u << 17);
             return r;
         },
         {1998}},
        {"custom bytes of another port",
         [] {
             HashRequest r;
             // On port 7, custom bytes 0 and 15 read back as 2000 and 2015; the port's own bit is
             // not set here.
             r.meta.ingress_port = 7;
             r.config.general_fields = (1u << 2) | (1u << 17);
             return r;
         },
         {2000, 2015}},
    };
    for (const TakenCase &c : cases) {
        SCOPED_TRACE(c.what);
        HashRequest r = c.request();
        // A dictionary and a trace level that asking must leave alone.
        testsupport::worked_dictionary();
        const uint32_t count = field_count;
        std::vector<field_dictionary_entry> before(field_dictionary, field_dictionary + FIELD_DICTIONARY_SIZE);
        // The trace level is raised and stdout captured, so any line the query prints shows up as
        // nonempty output.
        ASSERT_EQ(hash_calc_log_level_set(HASH_CALC_LOG_LEVEL_TRACE), 0);
        testing::internal::CaptureStdout();
        hash_config taken;
        // The 0xA5 fill means that a field the query left unwritten fails the zero checks below.
        std::memset(&taken, 0xA5, sizeof taken);
        const int rc = hash_calc_fields_taken(&r.config, &r.pkt, &r.meta, &r.extra, &taken);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The level goes back to 2 before any assertion can end the case, so later cases and tests
        // are not traced.
        hash_calc_log_level_set(2);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(field_count, count);
        EXPECT_EQ(std::memcmp(before.data(), field_dictionary, sizeof field_dictionary), 0);

        EXPECT_EQ(taken_numbers(taken), c.taken);
        // The query fills only the field-enable parts; the hash settings and header enables read
        // as 0.
        EXPECT_EQ(taken.sh, 0);
        EXPECT_EQ(taken.type, 0u);
        EXPECT_EQ(taken.seed, 0u);
        EXPECT_EQ(taken.outer_header_enables, 0);
        EXPECT_EQ(taken.inner_header_enables, 0);

        // The fields not taken change nothing.
        HashRequest only = r;
        // This copy keeps the request's header enables but replaces its field enables with those
        // the query reported.
        std::memcpy(only.config.outer_header_field_enables, taken.outer_header_field_enables,
                    sizeof taken.outer_header_field_enables);
        only.config.inner_header_fields_enable = taken.inner_header_fields_enable;
        only.config.general_fields = taken.general_fields;
        // r's keys are read right after its call, because the next call rebuilds the global
        // dictionary.
        ASSERT_EQ(r.ecmp(), 0);
        const std::vector<int32_t> keys = dictionary_keys();
        ASSERT_EQ(only.ecmp(), 0);
        EXPECT_EQ(only.result.hash_value, r.result.hash_value);
        EXPECT_EQ(dictionary_keys(), keys);
    }

    // Each pass of the loop nulls one of the five pointers in turn.
    HashRequest r = testsupport::worked_request();
    hash_config taken{};
    for (int missing = 0; missing < 5; missing++) {
        errno = 0;
        EXPECT_EQ(hash_calc_fields_taken(missing == 0 ? nullptr : &r.config, missing == 1 ? nullptr : &r.pkt,
                                         missing == 2 ? nullptr : &r.meta, missing == 3 ? nullptr : &r.extra,
                                         missing == 4 ? nullptr : &taken),
                  -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// The packet as the mapping reads it, outer header and inner.
TEST(PacketClass, AsTheMappingReadsIt)
{
    struct Case {
        const char *what;
        std::function<HashRequest()> request;
        std::function<void(hash_calc_packet_class &)> expect; // from all zero
    };
    const Case cases[] = {
        {"IPv4 TCP", [] { return ipv4_tcp(); },
         [](hash_calc_packet_class &c) {
             // An expectation lambda sets only the fields that differ from zero.
             c.outer_ethertype = 0x0800;
             c.outer_l3_proto = 6;
             c.is_ipv4 = c.is_l4 = true;
         }},
        {"VXLAN to the request's port, inner IPv4 TCP", [] { return udp_tunnel(4789, 4789); },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = c.inner_ethertype = 0x0800;
             c.outer_l3_proto = 17;
             c.inner_l3_proto = 6;
             // 4789 is the request's NVE port, so the packet is a tunnel and its inner IPv4 TCP
             // header is read.
             c.is_ipv4 = c.is_l4 = c.is_tunnel = c.inner_read = c.inner_ipv4 = c.inner_is_l4 = true;
         }},
        {"RoCE v2 inner port on generation 0 is no L4",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             r.pkt.inner_proto = 17;
             r.pkt.inner_dport = 4791;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = c.inner_ethertype = 0x0800;
             c.outer_l3_proto = c.inner_l3_proto = 17;
             // On chip type 0, inner UDP to 4791 is not L4, so inner_is_l4 stays false while
             // everything else matches the tunnel.
             c.is_ipv4 = c.is_l4 = c.is_tunnel = c.inner_read = c.inner_ipv4 = true;
         }},
        {"RoCE v2 inner port on generation 1 is UDP",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             r.extra.chip_type = 1;
             r.pkt.inner_proto = 17;
             r.pkt.inner_dport = 4791;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = c.inner_ethertype = 0x0800;
             c.outer_l3_proto = c.inner_l3_proto = 17;
             c.is_ipv4 = c.is_l4 = c.is_tunnel = c.inner_read = c.inner_ipv4 = c.inner_is_l4 = true;
         }},
        {"a fragment's inner header is not read",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             // With both headers marked, the packet is a fragment and inner_read is false. The
             // inner ethertype, protocol and flags are still reported.
             r.pkt.outer_mflag = 1;
             r.pkt.inner_mflag = 1;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = c.inner_ethertype = 0x0800;
             c.outer_l3_proto = 17;
             c.inner_l3_proto = 6;
             c.is_ipv4 = c.is_l4 = c.is_fragment = c.is_tunnel = c.inner_ipv4 = c.inner_is_l4 = true;
             c.inner_is_fragment = true;
         }},
        {"GRE carrying IPv6 is IP in IP",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x86DD;
             r.pkt.outer_next_header = 47;
             r.pkt.gre_proto = 0x86DD;
             // Next header 47 with GRE protocol 0x86DD is reported as IP in IP rather than a
             // tunnel, and the inner IPv6 header is read with next header 58.
             r.pkt.inner_next_header = 58;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = c.inner_ethertype = 0x86DD;
             c.outer_l3_proto = 47;
             c.inner_l3_proto = 58;
             c.is_ipv6 = c.is_ip_in_ip = c.inner_read = c.inner_ipv6 = true;
         }},
        {"MPLS labels under the IPv4 ethertype: the inner version the request gives",
         [] {
             HashRequest r = ipv4_tcp();
             // A label count alone sets has_mpls while the ethertype stays 0x0800. is_ipv4 stays
             // false, and the inner header is IPv6 because of inner_ip_version.
             r.pkt.mpls_label_count = 1;
             r.pkt.inner_ip_version = 6;
             r.pkt.inner_next_header = 6;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = 0x0800;
             c.inner_ethertype = 0x86DD;
             c.outer_l3_proto = c.inner_l3_proto = 6;
             c.has_mpls = c.is_l4 = c.inner_read = c.inner_ipv6 = c.inner_is_l4 = true;
         }},
        {"ARP",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x0806;
             return r;
         },
         [](hash_calc_packet_class &c) {
             c.outer_ethertype = 0x0806;
             c.is_arp = true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HashRequest r = c.request();
        hash_calc_packet_class got;
        // The 0xA5 fill means every compared field must be written by the classifier.
        std::memset(&got, 0xA5, sizeof got);
        ASSERT_EQ(hash_calc_packet_classify(&r.pkt, &r.extra, &got), 0);
        hash_calc_packet_class want{};
        c.expect(want);
        EXPECT_EQ(got.outer_ethertype, want.outer_ethertype);
        EXPECT_EQ(got.outer_l3_proto, want.outer_l3_proto);
        EXPECT_EQ(got.has_mpls, want.has_mpls);
        EXPECT_EQ(got.is_ipv4, want.is_ipv4);
        EXPECT_EQ(got.is_ipv6, want.is_ipv6);
        EXPECT_EQ(got.is_arp, want.is_arp);
        EXPECT_EQ(got.is_l4, want.is_l4);
        EXPECT_EQ(got.is_fragment, want.is_fragment);
        EXPECT_EQ(got.is_tunnel, want.is_tunnel);
        EXPECT_EQ(got.is_ip_in_ip, want.is_ip_in_ip);
        EXPECT_EQ(got.inner_read, want.inner_read);
        EXPECT_EQ(got.inner_ethertype, want.inner_ethertype);
        EXPECT_EQ(got.inner_l3_proto, want.inner_l3_proto);
        EXPECT_EQ(got.inner_ipv4, want.inner_ipv4);
        EXPECT_EQ(got.inner_ipv6, want.inner_ipv6);
        EXPECT_EQ(got.inner_is_l4, want.inner_is_l4);
        EXPECT_EQ(got.inner_is_fragment, want.inner_is_fragment);
    }
    HashRequest r;
    hash_calc_packet_class c;
    // Each null argument is refused with -1; errno is checked only after the first.
    errno = 0;
    EXPECT_EQ(hash_calc_packet_classify(nullptr, &r.extra, &c), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hash_calc_packet_classify(&r.pkt, nullptr, &c), -1);
    EXPECT_EQ(hash_calc_packet_classify(&r.pkt, &r.extra, nullptr), -1);
}

// The packet with its sources and destinations exchanged: the other
// direction of its flow.
HashRequest reversed(HashRequest r)
{
    // Only the outer MACs, addresses and ports are swapped; VLANs and the inner header stay as
    // they are.
    std::swap(r.pkt.outer_smac, r.pkt.outer_dmac);
    std::swap(r.pkt.outer_sip, r.pkt.outer_dip);
    std::swap(r.pkt.outer_sport, r.pkt.outer_dport);
    return r;
}

struct UnpairedCase {
    const char *what;
    std::function<HashRequest()> request;
    std::vector<uint32_t> unpaired, partners;
};

// Symmetric hashing orders each pair of ranges; a field whose partner stays
// out keeps the two directions apart, and with the partners named the two
// directions hash alike. Pairs the swap does not order for the packet (ARP's
// addresses, an MPLS packet's, the inner header's) and a symmetric hash that
// is off name nothing.
TEST(FieldsUnpaired, AreThoseWhosePartnerStaysOut)
{
    // Builds an IPv4 TCP packet with symmetric hashing on, outer L2, L3 and L4 enabled, and
    // distinct MACs and addresses. Swapping directions then changes the key unless the enabled
    // fields pair up.
    auto symmetric_v4 = [](std::initializer_list<uint32_t> fields) {
        HashRequest r = ipv4_tcp();
        r.config.sh = 1;
        r.config.outer_header_enables = H_L2_IPV4 | H_IPV4_TCP_UDP | H_L4_IPV4;
        std::memcpy(r.pkt.outer_smac, "\x00\x01\x02\x03\x04\x05", 6);
        std::memcpy(r.pkt.outer_dmac, "\x10\x11\x12\x13\x14\x15", 6);
        set_ip(r.pkt.outer_sip, {10, 1, 2, 3});
        set_ip(r.pkt.outer_dip, {192, 168, 7, 9});
        enable_outer(r, fields);
        return r;
    };
    const UnpairedCase cases[] = {
        {"source address bytes 0 to 3, destination bytes 0 and 1",
         [&] {
             // Source bytes 0 to 3 are numbers 10 to 13 and destination bytes 0 to 3 are 14 to 17.
             // Source bytes 2 and 3 (12 and 13) therefore lack their partners 16 and 17.
             return symmetric_v4({10, 11, 12, 13, 14, 15});
         },
         {12, 13},
         {16, 17}},
        {"a source address and port without their destinations",
         [&] {
             return symmetric_v4({10, 11, 12, 13, F_OUTER_TCP_UDP_SPORT});
         },
         {10, 11, 12, 13, 75},
         {14, 15, 16, 17, 76}},
        {"a destination MAC alone", [&] { return symmetric_v4({F_OUTER_DMAC}); }, {F_OUTER_DMAC}, {F_OUTER_SMAC}},
        {"whole: MACs, addresses, ports and a field of no pair",
         [&] {
             // Every pair here is complete, and the other fields, 3 and 18, need no partner, so
             // nothing is unpaired.
             return symmetric_v4({1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 75, 76});
         },
         {},
         {}},
        {"symmetric hash off",
         [&] {
             HashRequest r = symmetric_v4({10, 11, 12, 13});
             r.config.sh = 0;
             return r;
         },
         {},
         {}},
        {"IPv6: the low half on both sides, byte 8 of the source only",
         [] {
             HashRequest r;
             r.config.sh = 1;
             r.pkt.outer_ethertype = 0x86DD;
             r.pkt.outer_next_header = 58;
             r.pkt.outer_sip[15] = 1;
             r.pkt.outer_dip[15] = 2;
             r.pkt.outer_sip[7] = 3;
             r.config.outer_header_enables = H_IPV6_NON_TCP_UDP;
             // Number 30 is source byte 8, with bytes counted from the end, and its destination
             // partner 46 is not enabled.
             enable_outer(r, {F_OUTER_IPV6_SIP_BYTES_0_TO_7, 30, 38});
             return r;
         },
         {30},
         {46}},
        {"ARP: the addresses are not ordered",
         [] {
             HashRequest r;
             r.config.sh = 1;
             r.pkt.outer_ethertype = 0x0806;
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_0});
             return r;
         },
         {},
         {}},
        {"MPLS: the MACs are ordered, the labels are not",
         [] {
             HashRequest r;
             r.config.sh = 1;
             r.pkt.outer_ethertype = 0x8847;
             r.pkt.mpls_label_count = 2;
             r.pkt.outer_smac[5] = 1;
             r.pkt.outer_dmac[5] = 2;
             r.config.outer_header_enables = H_L2_NON_IP;
             enable_outer(r, {F_OUTER_SMAC, F_OUTER_MPLS_LABEL_0});
             return r;
         },
         {F_OUTER_SMAC},
         {F_OUTER_DMAC}},
        {"the inner header is not ordered",
         [] {
             HashRequest r = udp_tunnel(4790, 0);
             r.config.sh = 1;
             r.config.inner_header_fields_enable = 0;
             enable_inner(r, {F_INNER_IPV4_SIP_BYTE_0, F_INNER_TCP_UDP_SPORT});
             return r;
         },
         {},
         {}},
    };
    for (const UnpairedCase &c : cases) {
        SCOPED_TRACE(c.what);
        HashRequest r = c.request();
        hash_config unpaired, partners;
        // Both outputs are filled with 0xA5 so that any field left unwritten would show.
        std::memset(&unpaired, 0xA5, sizeof unpaired);
        std::memset(&partners, 0xA5, sizeof partners);
        ASSERT_EQ(hash_calc_fields_unpaired(&r.config, &r.pkt, &r.meta, &r.extra, &unpaired, &partners), 0);
        EXPECT_EQ(taken_numbers(unpaired), c.unpaired);
        EXPECT_EQ(taken_numbers(partners), c.partners);
        EXPECT_EQ(unpaired.sh, 0);
        EXPECT_EQ(partners.outer_header_enables, 0);
        // The direction check is skipped when nothing is unpaired or symmetric hashing is off,
        // since the two directions then need not differ.
        if (c.unpaired.empty() || r.config.sh == 0)
            continue;
        // As requested the two directions differ; with the partners, alike.
        HashRequest back = reversed(r);
        ASSERT_EQ(r.ecmp(), 0);
        ASSERT_EQ(back.ecmp(), 0);
        // As configured, one direction's key holds a field the other direction does not mirror, so
        // the hashes differ.
        EXPECT_NE(r.result.hash_value, back.result.hash_value);
        for (uint32_t v : c.partners)
            enable_outer(r, {v});
        // back is rebuilt because it was copied before the partner bits were added.
        back = reversed(r);
        ASSERT_EQ(r.ecmp(), 0);
        ASSERT_EQ(back.ecmp(), 0);
        EXPECT_EQ(r.result.hash_value, back.result.hash_value);
        ASSERT_EQ(hash_calc_fields_unpaired(&r.config, &r.pkt, &r.meta, &r.extra, &unpaired, &partners), 0);
        EXPECT_EQ(taken_numbers(unpaired), std::vector<uint32_t>{});
    }

    HashRequest r = symmetric_v4({10});
    hash_config a{}, b{};
    // Each pass of the loop nulls one of the six pointers in turn.
    for (int missing = 0; missing < 6; missing++) {
        errno = 0;
        EXPECT_EQ(hash_calc_fields_unpaired(missing == 0 ? nullptr : &r.config, missing == 1 ? nullptr : &r.pkt,
                                            missing == 2 ? nullptr : &r.meta, missing == 3 ? nullptr : &r.extra,
                                            missing == 4 ? nullptr : &a, missing == 5 ? nullptr : &b),
                  -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // This is the same fault sweep as for the entry points: the query also fails with ENOMEM when
    // any one of its allocations fails.
    const unsigned long total = alloc_fault::count(
        [&] { EXPECT_EQ(hash_calc_fields_unpaired(&r.config, &r.pkt, &r.meta, &r.extra, &a, &b), 0); });
    ASSERT_GT(total, 0u);
    alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
        errno = 0;
        const int rc = hash_calc_fields_unpaired(&r.config, &r.pkt, &r.meta, &r.extra, &a, &b);
        const int e = errno;
        alloc_fault_disarm();
        SCOPED_TRACE(std::to_string(n) + (mode == ALLOC_FAULT_ONCE ? " once" : " from"));
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(e, ENOMEM);
    });
}

// ---------------------------------------------------------------------------
// Trace lines.

class HashTrace : public testing::Test {
protected:
    // Level 2 is restored after every test, even a failed one, so tracing does not leak into other
    // tests.
    void TearDown() override { hash_calc_log_level_set(2); }

    // Sets the level, runs the ECMP calculation with stdout captured, and returns what it printed;
    // both the level change and the call must succeed.
    static std::string run(HashRequest r, uint32_t level)
    {
        EXPECT_EQ(hash_calc_log_level_set(level), 0);
        testing::internal::CaptureStdout();
        const int rc = r.ecmp();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        return out;
    }
};

TEST_F(HashTrace, SelectedFieldsAtLevelFour)
{
    struct Case {
        const char *what;
        std::function<HashRequest()> request;
        std::string lines;
    };
    const Case cases[] = {
        {"worked request with ingress port and a custom byte",
         [] {
             HashRequest r = testsupport::worked_request();
             // General bit 0 is the ingress port and bit 5 is custom byte 3. Both trace before any
             // packet field.
             r.config.general_fields = 1 | (1u << 5);
             r.meta.custom_bytes[3] = 0xAB;
             return r;
         },
         "Hashing by ingress port: 0x5\n"
         "Hashing by custom byte[3]: 0xab\n"
         "Hashing by dmac: 0x101112131415\n"
         "Hashing by smac: 0x000102030405\n"
         "Hashing by ethertype: 0x800\n"
         "Hashing by outer vlan: 0x1\n"
         "Hashing by outer dei: 0x0\n"
         "Hashing by outer pcp: 0x0\n"
         "Hashing by inner vlan: 0x0\n"
         "Hashing by inner pcp: 0x0\n"
         "Hashing by inner dei: 0x0\n"
         "Hashing by outer ipv4 sip: 0x0a000001\n"
         "Hashing by outer ipv4 dip: 0x0a000002\n"
         "Hashing by outer ipv4 proto: 0x6\n"
         "Hashing by outer ipv4 dscp: 0x0\n"
         "Hashing by outer ipv4 ecn: 0x0\n"
         "Hashing by outer ipv4 l3 length: 0x0\n"
         "Hashing by outer l4 sport: 0x4d2\n"
         "Hashing by outer l4 dport: 0x50\n"},
        {"VXLAN", [] { return udp_tunnel(4789, 4789); },
         "Hashing by outer ipv4 sip: 0x00000000\n"
         "Hashing by outer ipv4 dip: 0x00000000\n"
         "Hashing by outer l4 sport: 0x4d2\n"
         "Hashing by outer l4 dport: 0x12b5\n"
         "Hashing by outer vni: 0x123456\n"
         "Hashing by inner smac: 0x0000000000aa\n"
         "Hashing by inner dmac: 0x0000000000bb\n"
         "Hashing by inner ether type: 0x800\n"
         "Hashing by inner ipv4 sip: 0xc0a80101\n"
         "Hashing by inner ipv4 dip: 0xc0a80102\n"
         "Hashing by inner ipv4 proto: 0x6\n"
         "Hashing by inner l4 sport: 0x1388\n"
         "Hashing by inner l4 dport: 0x1bb\n"},
        {"IPv6",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x86DD;
             // Next header 59 is neither TCP nor UDP, which matches the non-TCP/UDP header enable.
             r.pkt.outer_next_header = 59;
             r.pkt.outer_flow_label = 0xABCDE;
             set_ip(r.pkt.outer_sip, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
             r.config.outer_header_enables = H_IPV6_NON_TCP_UDP;
             // Word 1 enables field numbers 33 to 64, which covers source bytes 11 to 15 but not
             // the half bit, so only 0x20010db8 of 2001:db8::1 survives. Addresses print as four
             // words, last address word first.
             r.config.outer_header_field_enables[1] = ~0u;
             return r;
         },
         "Hashing by outer ipv6 sip: 0x00000000 0x00000000 0x00000000 0x20010db8\n"
         "Hashing by outer ipv6 dip: 0x00000000 0x00000000 0x00000000 0x00000000\n"
         "Hashing by outer ipv6 next header: 0x3b\n"
         "Hashing by outer ipv6 dscp: 0x0\n"
         "Hashing by outer ipv6 ecn: 0x0\n"
         "Hashing by outer ipv6 l3 length: 0x0\n"
         "Hashing by outer ipv6 flow label: 0xabcde\n"},
        {"MPLS carrying IPv6",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x8847;
             r.pkt.mpls_label_count = 2;
             r.pkt.mpls_label_id[1] = 0x12345;
             r.pkt.inner_ip_version = 6;
             r.pkt.inner_next_header = 17;
             r.pkt.inner_flow_label = 7;
             r.pkt.inner_sport = 1;
             // Field 70 is label 1, the only label traced.
             enable_outer(r, {F_OUTER_MPLS_LABEL_0 + 1});
             r.config.inner_header_enables = H_IPV6_TCP_UDP | H_L4_IPV6;
             r.config.inner_header_fields_enable = ~uint64_t{0};
             return r;
         },
         "Hashing by outer mpls label[1]: 0x12345\n"
         "Hashing by inner ipv6 sip: 0x00000000 0x00000000 0x00000000 0x00000000\n"
         "Hashing by inner ipv6 dip: 0x00000000 0x00000000 0x00000000 0x00000000\n"
         "Hashing by inner ipv6 next header: 0x11\n"
         "Hashing by inner ipv6 flow label: 0x7\n"
         "Hashing by inner l4 sport: 0x1\n"
         "Hashing by inner l4 dport: 0x0\n"},
        {"ARP",
         [] {
             HashRequest r;
             r.pkt.outer_ethertype = 0x0806;
             set_ip(r.pkt.arp_spa, {10, 0, 0, 1});
             set_ip(r.pkt.arp_tpa, {10, 0, 0, 2});
             enable_outer(r, {F_OUTER_IPV4_SIP_BYTE_0, F_OUTER_IPV4_DIP_BYTE_0});
             return r;
         },
         "Hashing by outer ipv4 sip using arp spa : 0x0a000001\n"
         "Hashing by outer ipv4 sip using arp tpa : 0x0a000002\n"},
        {"GRE and NVGRE",
         [] {
             HashRequest r = ipv4_tcp();
             r.pkt.outer_proto = 47;
             r.pkt.gre_proto = 0x6558;
             // The VSID traces as 0x00ABCD01 >> 8 = 0xabcd.
             r.pkt.gre_key = 0x00ABCD01;
             enable_outer(r, {F_GRE_PROTO, F_GRE_KEY, F_OUTER_VNI});
             return r;
         },
         "Hashing by outer gre proto: 0x6558\n"
         "Hashing by outer gre key: 0xabcd01\n"
         "Hashing by outer vni with nvgre vsid: 0xabcd\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Level 4 traces the selected fields; levels 2 and 3 print nothing for the same request.
        EXPECT_EQ(run(c.request(), 4), c.lines);
        EXPECT_EQ(run(c.request(), 2), "");
        EXPECT_EQ(run(c.request(), 3), "");
    }
}

// A value wider than the header field the key takes it from is traced as
// it is hashed, by its low bits; the hash is that of the value cut.
TEST_F(HashTrace, NarrowFieldsShowTheValueHashed)
{
    // With cut false, the values overflow their header widths: a 12-bit VLAN of 0x1388 keeps
    // 0x388, a 3-bit PCP of 9 keeps 1, a 1-bit DEI of 3 keeps 1, a 6-bit DSCP of 100 keeps 36
    // (0x24), and a 2-bit ECN of 6 keeps 2. With cut true the request carries those cut values
    // directly.
    auto wide = [](bool cut) {
        HashRequest r = testsupport::worked_request();
        r.pkt.outer_vid = cut ? 0x388 : 0x1388;
        r.pkt.outer_pcp = cut ? 1 : 9;
        r.pkt.outer_dei = cut ? 1 : 3;
        r.pkt.inner_vid = cut ? 0x123 : 0xF123;
        r.pkt.outer_dscp = cut ? 36 : 100;
        r.pkt.outer_ecn = cut ? 2 : 6;
        return r;
    };
    const std::string out = run(wide(false), 4);
    for (const char *line :
         {"Hashing by outer vlan: 0x388\n", "Hashing by outer dei: 0x1\n", "Hashing by outer pcp: 0x1\n",
          "Hashing by inner vlan: 0x123\n", "Hashing by outer ipv4 dscp: 0x24\n", "Hashing by outer ipv4 ecn: 0x2\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The wide request and the cut request print the same lines.
    EXPECT_EQ(out, run(wide(true), 4));
    hash_calc_log_level_set(2);
    HashRequest a = wide(false), b = wide(true);
    ASSERT_EQ(a.ecmp(), 0);
    ASSERT_EQ(b.ecmp(), 0);
    // The wide request and the cut request also hash alike, so the trace shows exactly what was
    // hashed.
    EXPECT_EQ(a.result.hash_value, b.result.hash_value);

    HashRequest v = udp_tunnel(4789, 4789), w = udp_tunnel(4789, 4789);
    // The VNI is cut to 24 bits, so 0x1123456 traces as 0x123456.
    v.pkt.vni = 0x1123456;
    w.pkt.vni = 0x123456;
    EXPECT_EQ(run(v, 4), run(w, 4));
    HashRequest f, g;
    for (HashRequest *r : {&f, &g}) {
        r->pkt.outer_ethertype = 0x86DD;
        r->config.outer_header_enables = H_IPV6_NON_TCP_UDP;
        r->config.outer_header_field_enables[1] = ~0u;
    }
    // The flow label keeps 20 bits, so 0x1ABCDE becomes 0xABCDE.
    f.pkt.outer_flow_label = 0x1ABCDE;
    g.pkt.outer_flow_label = 0xABCDE;
    const std::string flow = run(f, 4);
    EXPECT_NE(flow.find("Hashing by outer ipv6 flow label: 0xabcde\n"), std::string::npos) << flow;
    EXPECT_EQ(flow, run(g, 4));
    HashRequest m, n;
    for (HashRequest *r : {&m, &n}) {
        r->pkt.outer_ethertype = 0x8847;
        r->pkt.mpls_label_count = 1;
        enable_outer(*r, {F_OUTER_MPLS_LABEL_0});
    }
    // An MPLS label keeps 20 bits, so 0x112345 becomes 0x12345 both in the trace and in the hash.
    m.pkt.mpls_label_id[0] = 0x112345;
    n.pkt.mpls_label_id[0] = 0x12345;
    EXPECT_EQ(run(m, 4), "Hashing by outer mpls label[0]: 0x12345\n");
    hash_calc_log_level_set(2);
    ASSERT_EQ(m.ecmp(), 0);
    ASSERT_EQ(n.ecmp(), 0);
    EXPECT_EQ(m.result.hash_value, n.result.hash_value);
}

// ---------------------------------------------------------------------------
// Rehash.

struct RehashCase {
    const char *what;
    uint32_t type; // request numbering: 0 CRC, 1 XOR, 2 RANDOM, 3 CRC2
    uint32_t seed;
    // The hash value given to the rehash; value and index are what it must return.
    uint32_t hash_value;
    uint32_t chip;
    uint32_t size;
    uint32_t value;
    uint32_t index;
};

TEST(Rehash, ValuesAndIndexes)
{
    const uint32_t h = 0xABC; // RANDOM passes the value through to the index
    // RANDOM rows show the group rules. On chip 1 at size 128, 0xABC = 2748 and 2748 × 128 =
    // 351744, which >> 12 gives 85; on chip 4 at size 64, 2748 × 64 >> 12 gives 42. At sizes 4096
    // and 8191 the index of 0xABC is 0xABC itself. In the XOR seed-0 row, 74565 × 128 >> 12 = 2330
    // = 0x91A.
    const RehashCase cases[] = {
        {"gen 0, size 64: (t x 64) >> 10", 2, 0, h, 0, 64, h, 42},
        {"gen 0, small group: t folds the low two bits", 2, 0, 1367, 0, 3, 1367, 1},
        {"gen 0, size 65: fold L = 6", 2, 0, h, 0, 65, h, 22},
        {"gen 0, size 100: fold L = 6", 2, 0, h, 0, 100, h, 22},
        {"gen 0, size 4096: the hash itself", 2, 0, h, 0, 4096, h, h},
        {"gen 1, size 128: (h x 128) >> 12", 2, 0, h, 1, 128, h, 85},
        {"gen 2, size 129: fold L = 7", 2, 0, h, 2, 129, h, 73},
        {"gen 3, size 256: (h x 256) >> 12", 2, 0, h, 3, 256, h, 171},
        {"gen 3, size 257: fold L = 8", 2, 0, h, 3, 257, h, 167},
        {"gen 4, size 64: (h x 64) >> 12", 2, 0, h, 4, 64, h, 42},
        {"gen 4, size 65: fold L = 6", 2, 0, h, 4, 65, h, 22},
        {"gen 1, size 4096: the hash itself", 2, 0, h, 1, 4096, h, h},
        {"gen 2, size 8191", 2, 0, h, 2, 8191, h, h},
        {"size 0: index 0", 2, 0, h, 0, 0, h, 0},
        {"CRC rehash keeps the quotient", 0, 0, 0x1, 0, 0, 0x215, 0},
        {"CRC rehash with a seed", 0, 0x5678, 0xABC, 0, 0, 0x2C9, 0},
        {"CRC rehash of 0", 0, 0xFFF, 0, 0, 0, 0, 0},
        {"CRC2 rehash as CRC", 3, 0, 0x1, 0, 64, 0x215, 8},
        {"XOR rehash", 1, 1, 0xABC, 0, 0, 0xABD, 0},
        {"XOR rehash folds the seed", 1, 0xFFFF, 0x1234, 0, 0, 0xDCB, 0},
        {"XOR rehash with seed 0 passes 32 bits", 1, 0, 0x12345, 1, 128, 0x12345, 0x91A},
        {"RANDOM: index from all 32 bits", 2, 7, 0x12345678, 1, 128, 0x12345678, 0x1A2B3},
        {"RANDOM, large group: low 16 bits", 2, 0, 0x12345678, 0, 8191, 0x12345678, 0x5678},
    };
    for (const RehashCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Rehash parameters are type, seed and hash value; the extra information is chip type and
        // group size.
        const rehash_params params = {c.type, c.seed, c.hash_value};
        const extra_info extra = {c.chip, c.size, 0, 0};
        // lag_mc_index starts at 0xDEAD and every row expects it unchanged, so the rehash never
        // writes it.
        hash_result result = {0, 0, 0xDEAD};
        ASSERT_EQ(ecmp_rehash_calc(&params, &extra, &result), 0);
        EXPECT_EQ(result.hash_value, c.value);
        EXPECT_EQ(result.index, c.index);
        EXPECT_EQ(result.lag_mc_index, 0xDEADu);
    }
}

TEST(Rehash, RefusedRequestsWriteNothing)
{
    // A CRC rehash of hash value 1, which succeeds on its own in the rehash table.
    const rehash_params good = {0, 0, 1};
    const extra_info extra = {0, 64, 0, 0};
    // The result is set to 1, 2, 3 and checked once, after all six refused calls.
    hash_result result = {1, 2, 3};
    rehash_params bad_type = good;
    bad_type.type = 4;
    extra_info huge = extra;
    huge.hash_size = 8192;
    extra_info minus_one = extra;
    minus_one.hash_size = 0xFFFFFFFF;

    EXPECT_EQ(ecmp_rehash_calc(&bad_type, &extra, &result), -1);
    EXPECT_EQ(ecmp_rehash_calc(&good, &huge, &result), -1);
    EXPECT_EQ(ecmp_rehash_calc(&good, &minus_one, &result), -1);
    EXPECT_EQ(ecmp_rehash_calc(nullptr, &extra, &result), -1);
    EXPECT_EQ(ecmp_rehash_calc(&good, nullptr, &result), -1);
    EXPECT_EQ(ecmp_rehash_calc(&good, &extra, nullptr), -1);
    EXPECT_EQ(result.hash_value, 1u);
    EXPECT_EQ(result.index, 2u);
    EXPECT_EQ(result.lag_mc_index, 3u);
}

} // namespace
