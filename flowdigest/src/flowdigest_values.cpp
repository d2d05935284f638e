// The request's rules for reading values (integers, 32-bit numbers, texts,
// MAC and IP addresses, hexadecimal texts), and the lines that name a member
// whose value is not taken as written or cannot be read at all.
#include "flowdigest_internal.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace flowdigest_internal;

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// Stands for an item that should be a string in messages.
constexpr const char *kNotAString = "<not a string>";

// These texts complete the "write ..." advice of error lines. read_mac, read_ipv4, read_ipv6 and
// read_hex_text pass them to explain_not_text when the member holds no text.
constexpr const char *kExpectHexText = "a hexadecimal text such as \"2A5\"";
constexpr const char *kExpectMac = "a MAC address such as \"00:01:02:03:04:05\"";
constexpr const char *kExpectIpv4 = "an IPv4 address such as \"10.0.0.1\"";
constexpr const char *kExpectIpv6 = "an IPv6 address such as \"2001:db8::1\"";

// What an item holds, as the lines show it: a number as the shortest text
// that reads back as the same value, a text quoted and escaped (cut strings
// up to their NUL), the other JSON values by their type. Fixed storage.
class shown {
public:
    // value: a number or a text as written; otherwise its type.
    enum style { value, kind };

    // The kind style only adds "the number " or "the string " in front of a value, so 3 shows as
    // "3" or "the number 3". The other types read the same in both styles.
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
        // Whole numbers below 1e16 in size print with no exponent or fraction, so 3.0 shows as
        // "3".
        if (std::fabs(d) < 1e16 && d == std::trunc(d)) {
            std::snprintf(buf_, sizeof buf_, "%s%.0f", prefix, d);
            return;
        }
        // Otherwise the first of 15, 16 or 17 significant digits that strtod reads back as the
        // same double is kept; 0.1 stops at 15 digits as "0.1". The prefix is skipped so that
        // strtod parses the number alone.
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
    // The path goes through logged_text, so bytes outside printable ASCII appear as \xNN escapes.
    explicit where(const cJSON *item) : text_(path_of(item).c_str()) {}
    const char *c_str() const { return text_.c_str(); }

private:
    logged_text text_;
};

// Callers test these before building a message, so paths and values are formatted only when the
// log would show the line.
bool warnings_shown()
{
    return sdk_log_enabled(&LOG, SDK_SEV_WARNING);
}

bool errors_shown()
{
    return sdk_log_enabled(&LOG, SDK_SEV_ERROR);
}

// A shift by 64 is undefined in C++, so a width of 64 or more keeps every bit. For example, 300
// with 8 bits keeps 44, and -1 with 8 bits keeps 255.
uint64_t low_bits(int64_t v, unsigned bits)
{
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    return static_cast<uint64_t>(v) & mask;
}

// The value read is v (the written number, or what an earlier rule made of
// it, then `chained`); a field of `bits` bits keeps its low bits.
void note_field_cut(const cJSON *item, int64_t v, bool chained, unsigned bits)
{
    // This stays silent only when v is non-negative and the mask changes nothing, so every
    // negative value warns. With chained, the line quotes the value read rather than the item,
    // since an earlier rule already changed it.
    const uint64_t kept = low_bits(v, bits);
    if (v >= 0 && static_cast<uint64_t>(v) == kept)
        return;
    if (!warnings_shown())
        return;
    if (chained)
        SDK_WARN(LOG, "Member '%s' is read as %lld, which does not fit its %u bits; its low %u bits are used: %llu.\n",
                 where(item).c_str(), static_cast<long long>(v), bits, bits, static_cast<unsigned long long>(kept));
    else
        SDK_WARN(LOG, "Member '%s' holds %s, which does not fit its %u bits; its low %u bits are used: %llu.\n",
                 where(item).c_str(), shown(item, shown::value).c_str(), bits, bits,
                 static_cast<unsigned long long>(kept));
}

void note_not_a_number(const cJSON *item)
{
    if (warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s where a number is read; read as 0.\n", where(item).c_str(),
                 shown(item, shown::kind).c_str());
}

// The integer view of a number item, with the warnings of its fraction or
// its range; `bits` 0 keeps the view as it is.
int64_t integer_view(const cJSON *item, unsigned bits)
{
    // valueint is cJSON's int copy of the number: saturated at INT_MAX and INT_MIN, otherwise
    // truncated toward zero. So 2.7 reads as 2 and -2.7 as -2.
    const double d = item->valuedouble;
    const int v = item->valueint;
    bool chained = false;
    // Only one of these two warnings is given; 5e9 is reported as out of range and read as
    // 2147483647. Either one sets chained for the cut check that follows.
    if (d > INT_MAX || d < INT_MIN) {
        if (warnings_shown())
            SDK_WARN(LOG, "Member '%s' holds %s, outside -2147483648 to 2147483647; read as %lld.\n",
                     where(item).c_str(), shown(item, shown::value).c_str(), static_cast<long long>(v));
        chained = true;
    } else if (d != std::trunc(d)) {
        if (warnings_shown())
            SDK_WARN(LOG, "Member '%s' holds %s, not a whole number; read as %lld.\n", where(item).c_str(),
                     shown(item, shown::value).c_str(), static_cast<long long>(v));
        chained = true;
    }
    // bits 0, as flag_of passes, skips the field check; the returned value is never masked here.
    if (bits)
        note_field_cut(item, v, chained, bits);
    return v;
}

bool mac_text_fits(const char *text)
{
    unsigned v[6];
    // This is the same test __str_to_mac applies, so read_mac can name the member before that
    // function logs its own line.
    return std::strlen(text) == 17 &&
           std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Six groups of one or two hexadecimal digits separated by colons, and
// nothing else: what __str_to_mac then reads exactly as written.
bool mac_text_as_written(const char *text)
{
    // Up to three digits are taken, so that a three-digit group is seen and rejected rather than
    // split.
    for (int group = 0; group < 6; group++) {
        if (group > 0 && *text++ != ':')
            return false;
        int digits = 0;
        while (digits < 3 && is_hex_digit(*text)) {
            text++;
            digits++;
        }
        if (digits < 1 || digits > 2)
            return false;
    }
    // Anything after the sixth group fails. "0:1:2:3:4:5 extra" is 17 characters and passes
    // __str_to_mac's sscanf but not this test, so read_mac warns that it is read as
    // 00:01:02:03:04:05.
    return *text == '\0';
}

// A range error as __str_to_int reports it.
bool hex_conversion_fails(const char *text)
{
    // This repeats __str_to_int's test so that read_hex_text can log a line naming the member
    // first. errno is cleared because strtol sets it only on failure.
    errno = 0;
    const long v = std::strtol(text, nullptr, 16);
    const int e = errno;
    return (e == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (e != 0 && v == 0);
}

template <int Family>
bool ip_into(const cJSON *item, uint8_t *dst, const char *expected)
{
    const char *text = str_of(item);
    if (!text) {
        explain_not_text(item, expected);
        return false;
    }
    // The buffer holds 4 or 16 bytes by family. dst is written only after inet_pton returns 1, so
    // a failed read leaves it as it was.
    uint8_t addr[Family == AF_INET ? 4 : 16];
    if (inet_pton(Family, text, addr) != 1) {
        // Failure is returned whether or not errors are shown; only the message is skipped.
        if (!errors_shown())
            return false;
        if (Family == AF_INET)
            SDK_ERR(LOG,
                    "Member '%s' holds %s, which is not an IPv4 address: write four numbers from 0 to 255 separated "
                    "by dots, such as \"10.0.0.1\".\n",
                    where(item).c_str(), shown(item, shown::value).c_str());
        else
            SDK_ERR(LOG,
                    "Member '%s' holds %s, which is not an IPv6 address: write groups of hexadecimal digits "
                    "separated by colons, :: standing for groups of zeros, such as \"2001:db8::1\".\n",
                    where(item).c_str(), shown(item, shown::value).c_str());
        return false;
    }
    std::memcpy(dst, addr, sizeof addr);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The rules as the request format states them.

int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p)
{
    // A non-number, true and false included, counts as 0 and success.
    if (!cJSON_IsNumber(item)) {
        *value_p = 0;
        return 0;
    }
    const double d = item->valuedouble;
    // Range-checked as a double: a cast of a value outside the 64-bit range
    // is undefined.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Values above 2^32-1 fail. Below 2^63 the value prints as a long; larger values print with
    // %g, since converting them to long would be undefined.
    if (d > 4294967295.0) {
        if (d < kTwo63)
            SDK_ERR(LOG, "Fail due to too big value %ld for UINT32 type.\n", static_cast<long>(d));
        else
            SDK_ERR(LOG, "Fail due to too big value %g for UINT32 type.\n", d);
        return -1;
    }
    // The negated >= makes NaN fail here too, along with anything below -2^63. The rest is
    // truncated toward zero as int64 and keeps its low 32 bits, so -1 stores 4294967295 and 2.9
    // stores 2.
    if (!(d >= -kTwo63)) {
        SDK_ERR(LOG, "Fail due to too small value %g for UINT32 type.\n", d);
        return -1;
    }
    *value_p = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
    return 0;
}

int __str_to_mac(const char *str, uint8_t mac[6])
{
    // err is -1 for a null text or a length other than 17, and -2 when fewer than six groups scan.
    // mac is untouched on either failure.
    int err = 0;
    unsigned v[6];
    if (!str || std::strlen(str) != 17)
        err = -1;
    else if (std::sscanf(str, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        err = -2;
    if (err) {
        SDK_ERR(LOG, "bad MAC address passed, err: %d\n", err);
        return err;
    }
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(v[i]);
    return 0;
}

namespace {

// Converts a hexadecimal text; returns 0, or -1 on a conversion error.
int __str_to_int(const char *str, long *value_p)
{
    // A null text fails and logs the placeholder text in its place.
    if (!str) {
        SDK_ERR(LOG, "Fails to convert '%s' to integer \n", kNotAString);
        return -1;
    }
    errno = 0;
    long v = std::strtol(str, nullptr, 16);
    const int e = errno;
    // The first test catches overflow, clamped to LONG_MAX or LONG_MIN; the second catches any
    // error reported with a result of 0. Text left unread after the digits is not checked here;
    // note_hex_text reports it.
    if ((e == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (e != 0 && v == 0)) {
        SDK_ERR(LOG, "Fails to convert '%s' to integer \n", logged_text(str).c_str());
        return -1;
    }
    *value_p = v;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The same rules, with the lines that name the member.

namespace flowdigest_internal {

logged_text::logged_text(const char *text, bool cut)
{
    // A null text shows the placeholder and is never marked as cut.
    put(text ? text : kNotAString, text && cut);
}

logged_text::logged_text(const cJSON *item)
{
    // A raw item is a string that cJSON cut at an escaped NUL, so it is shown with the NUL mark.
    // Any other type gets the placeholder.
    if (cJSON_IsString(item))
        put(item->valuestring, false);
    else if (cJSON_IsRaw(item) && item->valuestring)
        put(item->valuestring, true);
    else
        put(kNotAString, false);
}

// At most kMax bytes are copied, and each byte outside printable ASCII becomes \xNN, up to four
// characters per input byte. For example, "a\tb" becomes "a\x09b".
void logged_text::put(const char *text, bool nul_follows)
{
    static constexpr char kHex[] = "0123456789abcdef";
    char *out = buf_;
    size_t n = 0;
    for (; n < kMax && text[n]; n++) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c >= 0x20 && c <= 0x7E) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        }
    }
    // \x00 is added only when the text ended before kMax. "..." then follows whenever the text ran
    // past kMax or was cut at a NUL, so a raw "ab" shows as "ab\x00...".
    if (n < kMax && nul_follows) {
        std::memcpy(out, "\\x00", 4);
        out += 4;
    }
    if (text[n] || nul_follows) {
        std::memcpy(out, "...", 3);
        out += 3;
    }
    *out = '\0';
}

int int_of(const cJSON *item)
{
    // No warning is logged for any type: true is 1, and everything else that is not a number is 0.
    if (cJSON_IsNumber(item))
        return item->valueint;
    return cJSON_IsTrue(item) ? 1 : 0;
}

uint32_t integer_of(const cJSON *item, unsigned bits)
{
    return integer_of(item, bits, bits);
}

// hashed_bits is the width the warnings judge and bits the width kept. With hashed_bits 0, no cut
// is reported, yet the value is still masked to bits. True and false read as 1 and 0 without a
// warning.
uint32_t integer_of(const cJSON *item, unsigned bits, unsigned hashed_bits)
{
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item) ? 1 : 0;
    if (!cJSON_IsNumber(item)) {
        note_not_a_number(item);
        return 0;
    }
    // With bits 8, 300 warns and returns 44; 2.7 warns of its fraction and returns 2.
    return static_cast<uint32_t>(low_bits(integer_view(item, hashed_bits), bits));
}

bool flag_of(const cJSON *item)
{
    // An absent member is false, with no warning.
    if (!item)
        return false;
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item);
    if (!cJSON_IsNumber(item)) {
        note_not_a_number(item);
        return false;
    }
    // This goes through valueint, so 0.5 warns of its fraction and is false, while 2147483648
    // warns of its range and is true.
    return integer_view(item, 0) != 0;
}

void read_group_size(const cJSON *obj, const char *key, uint32_t &size)
{
    // An absent member leaves size at the caller's value. A size above the maximum is still
    // stored; only the error is logged here.
    const cJSON *item = member(obj, key);
    if (!item)
        return;
    size = integer_of(item, 32);
    if (size > HASH_CALC_MAX_GROUP_SIZE && errors_shown())
        SDK_ERR(LOG,
                "Member '%s' gives the group size %u, above the largest, %u: the calculation fails; give a size "
                "from 0 to %u.\n",
                where(item).c_str(), size, HASH_CALC_MAX_GROUP_SIZE, HASH_CALC_MAX_GROUP_SIZE);
}

int read_u32(const cJSON *item, uint32_t *value_p)
{
    // Anything but a number is 0 by the rule; true and false as the rule
    // says, without a word.
    if (!cJSON_IsNumber(item) && !cJSON_IsBool(item))
        note_not_a_number(item);
    // The rule's own line for a number out of reach names no member.
    if (cJSON_IsNumber(item) && !(item->valuedouble <= 4294967295.0 && item->valuedouble >= -9223372036854775808.0) &&
        errors_shown())
        SDK_ERR(LOG, "Member '%s' holds %s, %s: give a number from 0 to 4294967295.\n", where(item).c_str(),
                shown(item, shown::value).c_str(),
                item->valuedouble > 0 ? "above 4294967295, the largest 32-bit number" : "too far below 0 to read");
    // This call logs its own line and returns -1 when out of range; the member-named line above
    // tests the same two bounds, so it comes first. For any non-number, true included, the call
    // stores 0.
    if (const int rc = __safe_get_cjson_u32_number_item(item, value_p))
        return rc;
    if (!cJSON_IsNumber(item))
        return 0;
    const double d = item->valuedouble;
    // This truncation matches the one in __safe_get_cjson_u32_number_item, so warnings quote the
    // value stored; -1 is reported as read with its low 32 bits, 4294967295.
    const auto t = static_cast<int64_t>(d);
    const bool fraction = d != static_cast<double>(t);
    if (fraction && warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s, not a whole number; read as %lld.\n", where(item).c_str(),
                 shown(item, shown::value).c_str(), static_cast<long long>(t));
    note_field_cut(item, t, fraction, 32);
    return 0;
}

const char *str_of(const cJSON *item)
{
    // A string that held an escaped NUL (cut there by cJSON) was re-typed as
    // raw and is no text, as any other non-string item.
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void explain_not_text(const cJSON *item, const char *expected)
{
    if (!errors_shown())
        return;
    if (cJSON_IsRaw(item))
        SDK_ERR(LOG, "Member '%s' holds %s, a string that \\u0000 cuts short, which counts as no text: write %s.\n",
                where(item).c_str(), shown(item, shown::value).c_str(), expected);
    else
        SDK_ERR(LOG, "Member '%s' holds %s where a string is required: write %s.\n", where(item).c_str(),
                shown(item, shown::kind).c_str(), expected);
}

void explain_not_container(const cJSON *item, bool array, const char *write)
{
    if (errors_shown())
        SDK_ERR(LOG, "Member '%s' holds %s where %s is required: write %s.\n", where(item).c_str(),
                shown(item, shown::kind).c_str(), array ? "an array" : "an object", write);
}

void note_null_as_absent(const cJSON *item)
{
    if (warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds null, which is read as if it were absent.\n", where(item).c_str());
}

int read_mac(const cJSON *item, uint8_t mac[6])
{
    // Errors naming the member come first; __str_to_mac still runs, logs its own line and decides
    // the return.
    const char *text = str_of(item);
    if (!text)
        explain_not_text(item, kExpectMac);
    else if (!mac_text_fits(text) && errors_shown())
        SDK_ERR(LOG,
                "Member '%s' holds %s, which is not a MAC address: write six two-digit hexadecimal bytes separated "
                "by colons, such as \"00:01:02:03:04:05\".\n",
                where(item).c_str(), shown(item, shown::value).c_str());
    const int rc = __str_to_mac(text, mac);
    // This is checked only on success, which also keeps a null text away from mac_text_as_written.
    if (rc == 0 && !mac_text_as_written(text) && warnings_shown())
        SDK_WARN(LOG, "Member '%s' holds %s, which is read as the MAC address %02x:%02x:%02x:%02x:%02x:%02x.\n",
                 where(item).c_str(), shown(item, shown::value).c_str(), mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
    return rc;
}

bool read_ipv4(const cJSON *item, uint8_t *dst)
{
    return ip_into<AF_INET>(item, dst, kExpectIpv4);
}

bool read_ipv6(const cJSON *item, uint8_t *dst)
{
    return ip_into<AF_INET6>(item, dst, kExpectIpv6);
}

int read_hex_text(const cJSON *item, unsigned bits, long *value_p)
{
    const char *text = str_of(item);
    if (!text)
        explain_not_text(item, kExpectHexText);
    else if (hex_conversion_fails(text) && errors_shown())
        SDK_ERR(LOG, "Member '%s' holds %s, a hexadecimal number too large to read: write %s.\n", where(item).c_str(),
                shown(item, shown::value).c_str(), kExpectHexText);
    // *value_p gets the full long; bits only decides which warnings appear, never the stored
    // value.
    if (__str_to_int(text, value_p) != 0)
        return -1;
    // The text is parsed again to get the end pointer that __str_to_int does not return; the value
    // is the same.
    char *end = nullptr;
    const long v = std::strtol(text, &end, 16);
    note_hex_text(item, text, end, v, bits);
    return 0;
}

void note_hex_text(const cJSON *item, const char *text, const char *end, long value, unsigned bits)
{
    if (!warnings_shown())
        return;
    bool chained = false;
    // With no digits the value is 0, which fits any width, so no cut check follows.
    if (end == text) {
        SDK_WARN(LOG, "Member '%s' holds %s, which has no hexadecimal digits; read as 0.\n", where(item).c_str(),
                 shown(item, shown::value).c_str());
        return;
    }
    // "2A5g" reads as 677 with "g" left over; with 8 bits, the chained cut warning then gives 165.
    if (*end != '\0') {
        SDK_WARN(LOG, "Member '%s' holds %s, whose hexadecimal digits end before \"%s\"; read as %ld.\n",
                 where(item).c_str(), shown(item, shown::value).c_str(), logged_text(end).c_str(), value);
        chained = true;
    }
    note_field_cut(item, value, chained, bits);
}

} // namespace flowdigest_internal
