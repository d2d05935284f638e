// The request's rules for reading values (integers, 32-bit numbers, texts,
// MAC and IP addresses, hexadecimal texts), and the lines that name a member
// whose value is not taken as written or cannot be read at all.
#include "flowdigest_values.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flowdigest {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// Stands for an item that should be a string in messages.
constexpr const char *kNotAString = "<not a string>";

constexpr const char *kExpectHexText = "a hexadecimal text such as \"2A5\"";
constexpr const char *kExpectMac = "a MAC address such as \"00:01:02:03:04:05\"";
constexpr const char *kExpectIpv4 = "an IPv4 address such as \"10.0.0.1\"";
constexpr const char *kExpectIpv6 = "an IPv6 address such as \"2001:db8::1\"";

// The range of a 32-bit number, checked as a double: a cast of a value
// outside the 64-bit range is undefined.
constexpr double kU32Max = 4294967295.0;
constexpr double kTwo63 = 9223372036854775808.0;

// What an item holds, as the lines show it: a number as the shortest text
// that reads back as the same value, a text quoted and escaped (cut strings
// up to their NUL), the other JSON values by their type. Fixed storage.
class shown {
public:
    // value: a number or a text as written; otherwise its type.
    enum style { value, kind };

    shown(const cJSON *item, style s)
    {
        if (cJSON_IsNumber(item))
            number(item->valuedouble, s == kind);
        else if (cJSON_IsString(item) || cJSON_IsRaw(item))
            std::snprintf(buf_, sizeof buf_, "%s\"%s\"", s == kind ? "the string " : "", logged_text(item).c_str());
        else if (cJSON_IsTrue(item))
            std::snprintf(buf_, sizeof buf_, "true");
        else if (cJSON_IsFalse(item))
            std::snprintf(buf_, sizeof buf_, "false");
        else if (cJSON_IsNull(item))
            std::snprintf(buf_, sizeof buf_, "null");
        else if (cJSON_IsArray(item))
            std::snprintf(buf_, sizeof buf_, "an array");
        else
            std::snprintf(buf_, sizeof buf_, "an object");
    }

    const char *c_str() const { return buf_; }

private:
    char buf_[1100]; // a logged text and its words

    void number(double d, bool with_kind)
    {
        const char *prefix = with_kind ? "the number " : "";
        if (std::fabs(d) < 1e16 && d == std::trunc(d)) {
            std::snprintf(buf_, sizeof buf_, "%s%.0f", prefix, d);
            return;
        }
        for (int digits = 15; digits <= 17; digits++) {
            std::snprintf(buf_, sizeof buf_, "%s%.*g", prefix, digits, d);
            if (std::strtod(buf_ + std::strlen(prefix), nullptr) == d)
                return;
        }
    }
};

// The member's path as a line shows it.
class where {
public:
    where(const read_context &ctx, const cJSON *item) : text_(ctx.path_of(item).c_str()) {}
    const char *c_str() const { return text_.c_str(); }

private:
    logged_text text_;
};

bool warnings_shown()
{
    return sdk_log_enabled(&LOG, SDK_SEV_WARNING);
}

bool errors_shown()
{
    return sdk_log_enabled(&LOG, SDK_SEV_ERROR);
}

// The warning of a value that a field of `bits` bits does not hold: r is
// what was read, as written or, chained, by an earlier rule whose line named
// it ("read as").
void note_field_cut(const read_context &ctx, const cJSON *item, const value_read &r, bool chained, unsigned bits)
{
    if (!r.cut(bits) || !warnings_shown())
        return;
    const auto kept = static_cast<unsigned long long>(r.kept(bits));
    if (chained)
        SDK_WARN(LOG, "Member '%s' is read as %lld, which does not fit its %u bits; its low %u bits are used: %llu.\n",
                 where(ctx, item).c_str(), static_cast<long long>(r.value), bits, bits, kept);
    else
        SDK_WARN(LOG, "Member '%s' holds %s, which does not fit its %u bits; its low %u bits are used: %llu.\n",
                 where(ctx, item).c_str(), shown(item, shown::value).c_str(), bits, bits, kept);
}

void note_not_a_number(const read_context &ctx, const cJSON *item)
{
    if (warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s where a number is read; read as 0.\n", where(ctx, item).c_str(),
                 shown(item, shown::kind).c_str());
}

// The warnings of a number whose integer view is not what it holds.
void note_number(const read_context &ctx, const cJSON *item, const value_read &r)
{
    if (r.why == value_read::not_a_number) {
        note_not_a_number(ctx, item);
        return;
    }
    if (!warnings_shown())
        return;
    if (r.why == value_read::beyond_int32)
        SDK_WARN(LOG, "Member '%s' holds %s, outside -2147483648 to 2147483647; read as %lld.\n",
                 where(ctx, item).c_str(), shown(item, shown::value).c_str(), static_cast<long long>(r.value));
    else if (r.why == value_read::not_whole)
        SDK_WARN(LOG, "Member '%s' holds %s, not a whole number; read as %lld.\n", where(ctx, item).c_str(),
                 shown(item, shown::value).c_str(), static_cast<long long>(r.value));
}

// The rule's own line of a 32-bit number out of reach; it names no member.
void log_u32_refusal(const cJSON *item, const value_read &r)
{
    const double d = item->valuedouble;
    if (r.why == value_read::too_small)
        SDK_ERR(LOG, "Fail due to too small value %g for UINT32 type.\n", d);
    else if (d < kTwo63)
        SDK_ERR(LOG, "Fail due to too big value %ld for UINT32 type.\n", static_cast<long>(d));
    else
        SDK_ERR(LOG, "Fail due to too big value %g for UINT32 type.\n", d);
}

void log_mac_refusal(const value_read &r)
{
    SDK_ERR(LOG, "bad MAC address passed, err: %d\n", r.why == value_read::not_mac ? -2 : -1);
}

void log_hex_refusal(const char *text)
{
    SDK_ERR(LOG, "Fails to convert '%s' to integer \n", text ? logged_text(text).c_str() : kNotAString);
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <int Family>
bool ip_into(const read_context &ctx, const cJSON *item, uint8_t *dst, const char *expected)
{
    const char *text = str_of(item);
    if (!text) {
        explain_not_text(ctx, item, expected);
        return false;
    }
    uint8_t addr[Family == AF_INET ? 4 : 16];
    if (inet_pton(Family, text, addr) != 1) {
        if (!errors_shown())
            return false;
        if (Family == AF_INET)
            SDK_ERR(LOG,
                    "Member '%s' holds %s, which is not an IPv4 address: write four numbers from 0 to 255 separated "
                    "by dots, such as \"10.0.0.1\".\n",
                    where(ctx, item).c_str(), shown(item, shown::value).c_str());
        else
            SDK_ERR(LOG,
                    "Member '%s' holds %s, which is not an IPv6 address: write groups of hexadecimal digits "
                    "separated by colons, :: standing for groups of zeros, such as \"2001:db8::1\".\n",
                    where(ctx, item).c_str(), shown(item, shown::value).c_str());
        return false;
    }
    std::memcpy(dst, addr, sizeof addr);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The readers.

uint64_t value_read::kept(unsigned bits) const
{
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    return static_cast<uint64_t>(value) & mask;
}

value_read number_value(const cJSON *item)
{
    value_read r;
    if (cJSON_IsBool(item)) {
        r.how = value_read::converted;
        r.why = value_read::boolean;
        r.value = cJSON_IsTrue(item) ? 1 : 0;
        return r;
    }
    if (!cJSON_IsNumber(item)) {
        r.how = value_read::converted;
        r.why = value_read::not_a_number;
        return r;
    }
    const double d = item->valuedouble;
    r.value = item->valueint;
    if (d > INT_MAX || d < INT_MIN) {
        r.how = value_read::converted;
        r.why = value_read::beyond_int32;
    } else if (d != std::trunc(d)) {
        r.how = value_read::converted;
        r.why = value_read::not_whole;
    }
    return r;
}

value_read u32_value(const cJSON *item)
{
    value_read r;
    if (!cJSON_IsNumber(item)) {
        r.how = value_read::converted;
        r.why = cJSON_IsBool(item) ? value_read::boolean : value_read::not_a_number;
        return r;
    }
    const double d = item->valuedouble;
    if (d > kU32Max || !(d >= -kTwo63)) {
        r.how = value_read::refused;
        r.why = d > kU32Max ? value_read::too_big : value_read::too_small;
        return r;
    }
    r.value = static_cast<int64_t>(d);
    if (d != static_cast<double>(r.value)) {
        r.how = value_read::converted;
        r.why = value_read::not_whole;
    }
    return r;
}

value_read mac_value(const char *text, uint8_t mac[6])
{
    value_read r;
    unsigned v[6];
    r.how = value_read::refused;
    if (!text || std::strlen(text) != 17) {
        r.why = text ? value_read::wrong_length : value_read::not_text;
        return r;
    }
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
        r.why = value_read::not_mac;
        return r;
    }
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(v[i]);
    // The scan also takes white space, signs and a "0x" in a group: only six
    // groups of two hexadecimal digits are the address as written.
    r.how = value_read::as_written;
    for (int i = 0; i < 17 && r.how == value_read::as_written; i++)
        if (i % 3 == 2 ? text[i] != ':' : !is_hex_digit(text[i])) {
            r.how = value_read::converted;
            r.why = value_read::mac_otherwise;
        }
    return r;
}

value_read hex_value(const char *text)
{
    value_read r;
    if (!text) {
        r.how = value_read::refused;
        r.why = value_read::not_text;
        return r;
    }
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 16);
    const int e = errno;
    r.value = v;
    r.end = end;
    if ((e == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (e != 0 && v == 0)) {
        r.how = value_read::refused;
        r.why = value_read::hex_range;
    } else if (end == text) {
        r.how = value_read::converted;
        r.why = value_read::no_hex_digits;
    } else if (*end != '\0') {
        r.how = value_read::converted;
        r.why = value_read::hex_stops;
    }
    return r;
}

} // namespace flowdigest

// ---------------------------------------------------------------------------
// The rules as the request format states them.

int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p)
{
    const flowdigest::value_read r = flowdigest::u32_value(item);
    if (!r.read()) {
        flowdigest::log_u32_refusal(item, r);
        return -1;
    }
    *value_p = static_cast<uint32_t>(r.kept(32));
    return 0;
}

int __str_to_mac(const char *str, uint8_t mac[6])
{
    uint8_t read[6];
    const flowdigest::value_read r = flowdigest::mac_value(str, read);
    if (!r.read()) {
        flowdigest::log_mac_refusal(r);
        return r.why == flowdigest::value_read::not_mac ? -2 : -1;
    }
    std::memcpy(mac, read, sizeof read);
    return 0;
}

int __str_to_int(const char *str, long *value_p)
{
    const flowdigest::value_read r = flowdigest::hex_value(str);
    if (!r.read()) {
        flowdigest::log_hex_refusal(str);
        return -1;
    }
    *value_p = static_cast<long>(r.value);
    return 0;
}

// ---------------------------------------------------------------------------
// The same rules, with the lines that name the member.

namespace flowdigest {

int int_of(const cJSON *item)
{
    return static_cast<int>(number_value(item).value);
}

uint32_t integer_of(read_context &ctx, const cJSON *item, unsigned bits)
{
    return integer_of(ctx, item, bits, bits);
}

uint32_t integer_of(read_context &ctx, const cJSON *item, unsigned bits, unsigned hashed_bits)
{
    const value_read r = number_value(item);
    if (r.why == value_read::boolean || r.why == value_read::not_a_number) {
        note_number(ctx, item, r);
        return static_cast<uint32_t>(r.value);
    }
    note_number(ctx, item, r);
    note_field_cut(ctx, item, r, r.how == value_read::converted, hashed_bits);
    return static_cast<uint32_t>(r.kept(bits));
}

bool flag_of(read_context &ctx, const cJSON *item)
{
    if (!item)
        return false;
    const value_read r = number_value(item);
    note_number(ctx, item, r);
    return r.value != 0;
}

void read_group_size(read_context &ctx, const cJSON *obj, const char *key, uint32_t &size)
{
    const cJSON *item = ctx.member(obj, key);
    if (!item)
        return;
    size = integer_of(ctx, item, 32);
    if (size > HASH_CALC_MAX_GROUP_SIZE && errors_shown())
        SDK_ERR(LOG,
                "Member '%s' gives the group size %u, above the largest, %u: the calculation fails; give a size "
                "from 0 to %u.\n",
                where(ctx, item).c_str(), size, HASH_CALC_MAX_GROUP_SIZE, HASH_CALC_MAX_GROUP_SIZE);
}

int read_u32(read_context &ctx, const cJSON *item, uint32_t *value_p)
{
    const value_read r = u32_value(item);
    // Anything but a number is 0 by the rule; true and false as the rule
    // says, without a word.
    if (r.why == value_read::not_a_number)
        note_not_a_number(ctx, item);
    if (!r.read()) {
        // The member first: the rule's own line names none.
        if (errors_shown())
            SDK_ERR(LOG, "Member '%s' holds %s, %s: give a number from 0 to 4294967295.\n", where(ctx, item).c_str(),
                    shown(item, shown::value).c_str(),
                    r.why == value_read::too_big ? "above 4294967295, the largest 32-bit number"
                                                 : "too far below 0 to read");
        log_u32_refusal(item, r);
        return -1;
    }
    *value_p = static_cast<uint32_t>(r.kept(32));
    if (!cJSON_IsNumber(item))
        return 0;
    if (r.why == value_read::not_whole && warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s, not a whole number; read as %lld.\n", where(ctx, item).c_str(),
                 shown(item, shown::value).c_str(), static_cast<long long>(r.value));
    note_field_cut(ctx, item, r, r.why == value_read::not_whole, 32);
    return 0;
}

const char *str_of(const cJSON *item)
{
    // A string that held an escaped NUL (cut there by cJSON) was re-typed as
    // raw and is no text, as any other non-string item.
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void explain_not_text(const read_context &ctx, const cJSON *item, const char *expected)
{
    if (!errors_shown())
        return;
    if (cJSON_IsRaw(item))
        SDK_ERR(LOG, "Member '%s' holds %s, a string that \\u0000 cuts short, which counts as no text: write %s.\n",
                where(ctx, item).c_str(), shown(item, shown::value).c_str(), expected);
    else
        SDK_ERR(LOG, "Member '%s' holds %s where a string is required: write %s.\n", where(ctx, item).c_str(),
                shown(item, shown::kind).c_str(), expected);
}

void explain_not_container(const read_context &ctx, const cJSON *item, bool array, const char *write)
{
    if (errors_shown())
        SDK_ERR(LOG, "Member '%s' holds %s where %s is required: write %s.\n", where(ctx, item).c_str(),
                shown(item, shown::kind).c_str(), array ? "an array" : "an object", write);
}

void note_null_as_absent(const read_context &ctx, const cJSON *item)
{
    if (warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds null, which is read as if it were absent.\n", where(ctx, item).c_str());
}

int read_mac(read_context &ctx, const cJSON *item, uint8_t mac[6])
{
    const char *text = str_of(item);
    uint8_t read[6];
    const value_read r = mac_value(text, read);
    if (!text)
        explain_not_text(ctx, item, kExpectMac);
    else if (!r.read() && errors_shown())
        SDK_ERR(LOG,
                "Member '%s' holds %s, which is not a MAC address: write six two-digit hexadecimal bytes separated "
                "by colons, such as \"00:01:02:03:04:05\".\n",
                where(ctx, item).c_str(), shown(item, shown::value).c_str());
    if (!r.read()) {
        log_mac_refusal(r);
        return r.why == value_read::not_mac ? -2 : -1;
    }
    std::memcpy(mac, read, sizeof read);
    if (r.how == value_read::converted && warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s, which is read as the MAC address %02x:%02x:%02x:%02x:%02x:%02x.\n",
                 where(ctx, item).c_str(), shown(item, shown::value).c_str(), mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
    return 0;
}

bool read_ipv4(const read_context &ctx, const cJSON *item, uint8_t *dst)
{
    return ip_into<AF_INET>(ctx, item, dst, kExpectIpv4);
}

bool read_ipv6(const read_context &ctx, const cJSON *item, uint8_t *dst)
{
    return ip_into<AF_INET6>(ctx, item, dst, kExpectIpv6);
}

int read_hex_text(read_context &ctx, const cJSON *item, unsigned bits, long *value_p)
{
    const char *text = str_of(item);
    const value_read r = hex_value(text);
    if (!text)
        explain_not_text(ctx, item, kExpectHexText);
    else if (!r.read() && errors_shown())
        SDK_ERR(LOG, "Member '%s' holds %s, a hexadecimal number too large to read: write %s.\n",
                where(ctx, item).c_str(), shown(item, shown::value).c_str(), kExpectHexText);
    if (!r.read()) {
        log_hex_refusal(text);
        return -1;
    }
    *value_p = static_cast<long>(r.value);
    note_hex_text(ctx, item, r, bits);
    return 0;
}

void note_hex_text(const read_context &ctx, const cJSON *item, const value_read &r, unsigned bits)
{
    if (!warnings_shown())
        return;
    if (r.why == value_read::no_hex_digits) {
        SDK_WARN(LOG, "Member '%s' holds %s, which has no hexadecimal digits; read as 0.\n", where(ctx, item).c_str(),
                 shown(item, shown::value).c_str());
        return;
    }
    // A text too large to read (which a byte takes as read) may stop early too.
    const bool stops = *r.end != '\0';
    if (stops)
        SDK_WARN(LOG, "Member '%s' holds %s, whose hexadecimal digits end before \"%s\"; read as %ld.\n",
                 where(ctx, item).c_str(), shown(item, shown::value).c_str(), logged_text(r.end).c_str(),
                 static_cast<long>(r.value));
    note_field_cut(ctx, item, r, stops, bits);
}

} // namespace flowdigest
