// The hash library's field dictionary and its conversions of packet bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hash_calc_lib.h"

namespace {

std::vector<uint32_t> entry_words(const field_dictionary_entry &e)
{
    std::vector<uint32_t> words(e.field_length / 4);
    std::memcpy(words.data(), e.field_bytes, words.size() * 4);
    return words;
}

TEST(FieldDictionary, AddressKeysBecomeFourByteEntries)
{
    resetDictionary();
    const uint8_t addr[4] = {192, 168, 0, 1};
    addValueToDictionary(HASH_FIELD_OUTER_SIP, bytes_to_uint32(addr));
    addValueToDictionary(HASH_FIELD_OUTER_L4_DPORT, bytes_to_uint32(addr));
    ASSERT_EQ(field_count, 2u);

    const field_dictionary_entry &ip = field_dictionary[0];
    EXPECT_EQ(ip.field_key, HASH_FIELD_OUTER_SIP);
    EXPECT_EQ(ip.field_length, 4u);
    EXPECT_EQ(entry_words(ip), std::vector<uint32_t>{0xC0A80001u});
    EXPECT_EQ(ip.field_value, reinterpret_cast<uintptr_t>(ip.field_bytes));

    const field_dictionary_entry &port = field_dictionary[1];
    EXPECT_EQ(port.field_key, HASH_FIELD_OUTER_L4_DPORT);
    EXPECT_EQ(port.field_length, 0u);
    EXPECT_EQ(port.field_value, 0xC0A80001u);
}

TEST(FieldDictionary, ValueEntriesKeepAllSixtyFourBits)
{
    resetDictionary();
    addValueToDictionary(HASH_FIELD_GRE_KEY, 0xFEDCBA9876543210ull);
    EXPECT_EQ(field_dictionary[0].field_value, 0xFEDCBA9876543210ull);
}

TEST(FieldDictionary, PacketBytesAsNumbers)
{
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(mac_to_ulong(mac), 0x001122334455ull);
    const uint8_t high[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(mac_to_ulong(high), 0xFFFFFFFFFFFFull);
    const uint8_t ip[4] = {10, 0, 0, 1};
    EXPECT_EQ(bytes_to_uint32(ip), 0x0A000001u);

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint64_t first, second;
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
            enables[b / 32] |= 1u << (b % 32);
            inner |= uint64_t{1} << (b - 9); // the inner numbering: bits 12 and 20
        }
        uint64_t first, second, mf, ms, imf, ims;
        ipv6_to_ulong_pair(addr, &first, &second);
        ipv6_byte_mask(enables, 21, 29, &mf, &ms);
        ipv6_byte_mask_from_ulong(inner, 12, 20, &imf, &ims);
        EXPECT_EQ(imf, mf);
        EXPECT_EQ(ims, ms);

        resetDictionary();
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

    removeFromDictionary(HASH_FIELD_GRE_KEY);
    EXPECT_EQ(std::memcmp(before.data(), field_dictionary, sizeof field_dictionary), 0);

    removeFromDictionary(HASH_FIELD_OUTER_VID);
    EXPECT_EQ(field_count, 3u);
    EXPECT_EQ(field_dictionary[0].field_key, 0);
    EXPECT_EQ(field_dictionary[1].field_key, HASH_FIELD_OUTER_PCP);
    EXPECT_EQ(field_dictionary[2].field_key, 0);
    EXPECT_EQ(field_dictionary[2].field_value, 3u);

    resetDictionary();
    EXPECT_EQ(field_count, 0u);
    EXPECT_EQ(field_dictionary[1].field_key, 0);
}

TEST(FieldDictionary, ByteEntriesCopyTheirData)
{
    resetDictionary();
    const uint32_t labels[6] = {1, 2, 3, 4, 5, 6};
    addArrayToDictionary(HASH_FIELD_MPLS_LABELS, labels, 6);
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++)
        bytes[i] = static_cast<uint8_t>(i);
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
    EXPECT_DEATH(addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, 33), "Assertion `0' failed");
}

} // namespace
