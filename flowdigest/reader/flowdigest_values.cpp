// The request's rules for reading values (integers, 32-bit numbers, texts,
// MAC and IP addresses, hexadecimal texts), and the lines that name a member
// whose value is not taken as written or cannot be read at all.
#include "flowdigest_values.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flowdigest_json_text.h"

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

// d as the shortest text that reads back as the same value: a whole number
// below whole_below without an exponent.
void put_shortest(char *out, size_t size, double d, double whole_below)
{
    if (std::fabs(d) < whole_below && d == std::trunc(d)) {
        std::snprintf(out, size, "%.0f", d);
        return;
    }
    for (int digits = 15; digits <= 17; digits++) {
        std::snprintf(out, size, "%.*g", digits, d);
        if (std::strtod(out, nullptr) == d)
            return;
    }
}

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
        const int n = std::snprintf(buf_, sizeof buf_, "%s", with_kind ? "the number " : "");
        put_shortest(buf_ + n, sizeof buf_ - static_cast<size_t>(n), d, 1e16);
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

// For a number item that a field of `bits` bits does not hold, where the
// field is the top bits of a header word: when the number fits the word,
// the words that say what to write if it is that word (" If 1049087 is a
// whole MPLS label stack entry, the label is its top 20 bits: write 256.").
void whole_word(const cJSON *item, unsigned bits, const header_word *word, char *out, size_t size)
{
    out[0] = '\0';
    if (!word || !cJSON_IsNumber(item) || bits >= word->bits)
        return;
    const double d = item->valuedouble;
    if (!(d >= 0) || d != std::trunc(d) || d >= std::ldexp(1.0, static_cast<int>(word->bits)))
        return;
    const auto whole = static_cast<unsigned long long>(d);
    const unsigned long long field = whole >> (word->bits - bits);
    // Where the top bits are the low ones used, there is nothing to add.
    if (field != 0 && field != (whole & ((1ull << bits) - 1)))
        std::snprintf(out, size, " If %llu is %s, %s is its top %u bits: write %llu.", whole, word->word, word->field,
                      bits, field);
}

// The warning of a value that a field of `bits` bits does not hold: r is
// what was read, as written or, chained, by an earlier rule whose line named
// it ("read as"); word: the header word whose top bits the field is.
void note_field_cut(const read_context &ctx, const cJSON *item, const value_read &r, bool chained, unsigned bits,
                    const header_word *word = nullptr)
{
    if (!r.cut(bits) || !warnings_shown())
        return;
    const auto kept = static_cast<unsigned long long>(r.kept(bits));
    char more[160];
    whole_word(item, bits, word, more, sizeof more);
    if (chained)
        SDK_WARN(LOG,
                 "Member '%s' is read as %lld, which does not fit its %u bits; its low %u bits are used: %llu.%s\n",
                 where(ctx, item).c_str(), static_cast<long long>(r.value), bits, bits, kept, more);
    else
        SDK_WARN(LOG, "Member '%s' holds %s, which does not fit its %u bits; its low %u bits are used: %llu.%s\n",
                 where(ctx, item).c_str(), shown(item, shown::value).c_str(), bits, bits, kept, more);
}

// The number a string item writes, as JSON writes it, into out: "80" for
// "80", "2048" for "0x0800"; *hex: written in hexadecimal. False for a text
// that is no number.
bool number_in_text(const cJSON *item, char *out, size_t size, bool *hex)
{
    const char *text = str_of(item);
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char *end = nullptr;
    *hex = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
    if (*hex) {
        // strtoull would take blanks and a sign after "0x" too.
        if (!std::isxdigit(static_cast<unsigned char>(text[2])))
            return false;
        errno = 0;
        const unsigned long long v = std::strtoull(text + 2, &end, 16);
        if (end == text + 2 || *end != '\0' || errno != 0)
            return false;
        std::snprintf(out, size, "%llu", v);
        return true;
    }
    const double d = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(d) || std::strpbrk(text, "xXnNiI"))
        return false;
    // As written when JSON's grammar allows it ("80", "1.5e3"), else as the
    // number reads ("+5", "010", ".5").
    const char *p = text + (*text == '-' ? 1 : 0);
    bool json =
        *p == '0' ? !std::isdigit(static_cast<unsigned char>(p[1])) : std::isdigit(static_cast<unsigned char>(*p));
    for (const char *q = p; json && *q; q++)
        if (*q == '.')
            json = std::isdigit(static_cast<unsigned char>(q[-1])) && std::isdigit(static_cast<unsigned char>(q[1]));
    if (json && std::strlen(text) < size) {
        std::memcpy(out, text, std::strlen(text) + 1);
        return true;
    }
    put_shortest(out, size, d, 1e15);
    return true;
}

void note_not_a_number(const read_context &ctx, const cJSON *item)
{
    if (!warnings_shown())
        return;
    char number[64];
    bool hex = false;
    if (number_in_text(item, number, sizeof number, &hex))
        SDK_WARN(LOG, "Member '%s' holds %s where a number is read; read as 0: write %s, without quotes%s.\n",
                 where(ctx, item).c_str(), shown(item, shown::kind).c_str(), number,
                 hex ? " (JSON numbers are decimal)" : "");
    else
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

// text into buf (size bytes) with each character a word processor writes
// for an ASCII one written as that one; why names the first of them, or is
// empty when there is none. False when text does not fit.
bool ascii_text_of(const char *text, char *buf, size_t size, char *why, size_t why_size)
{
    look_alike_char first;
    why[0] = '\0';
    if (ascii_of_look_alikes(text, buf, size, &first)) {
        std::snprintf(why, why_size, "it holds %s (U+%04X)", first.what, static_cast<unsigned>(first.code_point));
        return true;
    }
    const size_t len = std::strlen(text);
    if (len >= size)
        return false;
    std::memcpy(buf, text, len + 1);
    return true;
}

// A MAC address text in a neighbouring notation, as the request writes it
// ("00:01:02:03:04:05") into out, with what was off in why: a look-alike
// character, bytes separated by '-', '.' or spaces, three groups of four
// digits, no separators, bytes of one digit. False when none applies.
bool mac_as_written(const char *text, char *out, size_t size, char *why, size_t why_size)
{
    char buf[64];
    if (!ascii_text_of(text, buf, sizeof buf, why, why_size))
        return false;
    // Groups of hexadecimal digits and the one separator between them.
    unsigned char digits[12];
    size_t group_len[12], groups = 0, n = 0;
    char sep = 0;
    for (const char *p = buf; *p;) {
        size_t len = 0;
        while (is_hex_digit(*p) && n < sizeof digits) {
            const char c = *p++;
            digits[n++] = static_cast<unsigned char>(
                std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
            len++;
        }
        if (len == 0 || groups == 12)
            return false;
        group_len[groups++] = len;
        if (!*p)
            break;
        if ((sep && *p != sep) || !std::strchr(":-. ", *p) || !p[1])
            return false;
        sep = *p++;
    }
    uint8_t mac[6];
    size_t k = 0;
    if (groups == 6) {
        for (size_t g = 0, at = 0; g < 6; at += group_len[g++]) {
            if (group_len[g] > 2)
                return false;
            mac[k++] = static_cast<uint8_t>(group_len[g] == 2 ? digits[at] << 4 | digits[at + 1] : digits[at]);
        }
    } else if ((groups == 3 && group_len[0] == 4 && group_len[1] == 4 && group_len[2] == 4) ||
               (groups == 1 && group_len[0] == 12)) {
        for (size_t i = 0; i < 12; i += 2)
            mac[k++] = static_cast<uint8_t>(digits[i] << 4 | digits[i + 1]);
    } else {
        return false;
    }
    if (!why[0])
        std::snprintf(why, why_size, "%s",
                      groups == 1   ? "its bytes have no separators"
                      : groups == 3 ? "it is written as three groups of four digits"
                      : sep != ':'  ? "its bytes are separated otherwise than by colons"
                                    : "its bytes are not all written with two digits");
    std::snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return true;
}

// For null where an address or text is read: the expected text, and that
// the member may be left out for its default; list elements have no name.
void or_left_out(const cJSON *item, const char *expected, const char *default_value, char *out, size_t size)
{
    if (cJSON_IsNull(item) && item->string)
        std::snprintf(out, size, "%s, or leave '%s' out for the default, %s", expected,
                      logged_text(item->string).c_str(), default_value);
    else
        std::snprintf(out, size, "%s", expected);
}

// An address text in a neighbouring notation, as the address form writes
// it, into out, with what was off in why: a look-alike character, a prefix
// length, a port, brackets, a zone, numbers with leading zeros. False when
// none applies.
template <int Family>
bool address_as_written(const char *text, char *out, size_t size, char *why, size_t why_size)
{
    char buf[128];
    if (!ascii_text_of(text, buf, sizeof buf, why, why_size))
        return false;
    uint8_t addr[16];
    auto fits = [&](const char *t) { return inet_pton(Family, t, addr) == 1; };
    auto cut = [&](char *at, const char *what) {
        *at = '\0';
        if (!why[0])
            std::snprintf(why, why_size, "%s", what);
    };
    if (Family == AF_INET6 && buf[0] == '[') {
        char *close = std::strchr(buf, ']');
        if (close && (close[1] == '\0' || close[1] == ':')) {
            *close = '\0';
            std::memmove(buf, buf + 1, std::strlen(buf));
            if (!why[0])
                std::snprintf(why, why_size, "%s",
                              close[1] ? "it is written in brackets with a port"
                                       : "it is "
                                         "written in "
                                         "brackets");
        }
    }
    if (char *slash = std::strchr(buf, '/');
        slash && slash[1] && std::strspn(slash + 1, "0123456789") == std::strlen(slash + 1))
        cut(slash, "it has a prefix length");
    if (char *percent = Family == AF_INET6 ? std::strchr(buf, '%') : nullptr)
        cut(percent, "it has a zone");
    if (char *colon = Family == AF_INET ? std::strchr(buf, ':') : nullptr;
        colon && colon[1] && std::strspn(colon + 1, "0123456789") == std::strlen(colon + 1))
        cut(colon, "it has a port");
    if (Family == AF_INET && !fits(buf)) {
        // Four numbers of at most 255, some with leading zeros.
        unsigned part[4];
        int used = 0;
        if (std::strspn(buf, "0123456789.") == std::strlen(buf) &&
            std::sscanf(buf, "%u.%u.%u.%u%n", &part[0], &part[1], &part[2], &part[3], &used) == 4 &&
            buf[used] == '\0' && part[0] <= 255 && part[1] <= 255 && part[2] <= 255 && part[3] <= 255) {
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
            if (!why[0])
                std::snprintf(why, why_size, "its numbers have leading zeros, which the address form does not allow");
        }
    }
    if (!why[0] || !fits(buf))
        return false;
    std::snprintf(out, size, "%s", buf);
    return true;
}

template <int Family>
bool ip_into(const read_context &ctx, const cJSON *item, uint8_t *dst, const char *expected, bool ip_header)
{
    const char *text = str_of(item);
    if (!text) {
        char words[sizeof(logged_text) + 160];
        if (Family == AF_INET && cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= kU32Max &&
            item->valuedouble == std::trunc(item->valuedouble)) {
            // An address as the 32-bit number it is.
            const auto v = static_cast<uint32_t>(item->valuedouble);
            std::snprintf(words, sizeof words, "\"%u.%u.%u.%u\", the address that number stands for", v >> 24,
                          (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        } else {
            or_left_out(item, expected, Family == AF_INET ? "0.0.0.0" : "::", words, sizeof words);
        }
        explain_not_text(ctx, item, words);
        return false;
    }
    uint8_t addr[Family == AF_INET ? 4 : 16];
    if (inet_pton(Family, text, addr) != 1) {
        if (!errors_shown())
            return false;
        char fixed[128], why[96];
        uint8_t other[16];
        if (address_as_written<Family>(text, fixed, sizeof fixed, why, sizeof why))
            SDK_ERR(LOG, "Member '%s' holds %s, which is not an IPv%d address: %s; write \"%s\".\n",
                    where(ctx, item).c_str(), shown(item, shown::value).c_str(), Family == AF_INET ? 4 : 6, why,
                    logged_text(fixed).c_str());
        else if (ip_header && inet_pton(Family == AF_INET ? AF_INET6 : AF_INET, text, other) == 1)
            SDK_ERR(LOG,
                    "Member '%s' holds %s, an IPv%d address: write the header in '%s' in place of '%s', with the "
                    "ethertype %s.\n",
                    where(ctx, item).c_str(), shown(item, shown::value).c_str(), Family == AF_INET ? 6 : 4,
                    Family == AF_INET ? "ipv6" : "ipv4", Family == AF_INET ? "ipv4" : "ipv6",
                    Family == AF_INET ? "34525 (0x86dd)" : "2048 (0x0800)");
        else if (Family == AF_INET)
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

uint32_t integer_of(read_context &ctx, const cJSON *item, unsigned bits, unsigned hashed_bits, const header_word *word)
{
    const value_read r = number_value(item);
    if (r.why == value_read::boolean || r.why == value_read::not_a_number) {
        note_number(ctx, item, r);
        return static_cast<uint32_t>(r.value);
    }
    note_number(ctx, item, r);
    note_field_cut(ctx, item, r, r.how == value_read::converted, hashed_bits, word);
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
    char fixed[24], why[96];
    if (!text) {
        char words[sizeof(logged_text) + 160];
        or_left_out(item, kExpectMac, "00:00:00:00:00:00", words, sizeof words);
        explain_not_text(ctx, item, words);
    } else if (!r.read() && errors_shown() && mac_as_written(text, fixed, sizeof fixed, why, sizeof why))
        SDK_ERR(LOG, "Member '%s' holds %s, which is not a MAC address: %s; write \"%s\".\n", where(ctx, item).c_str(),
                shown(item, shown::value).c_str(), why, fixed);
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

bool read_ipv4(const read_context &ctx, const cJSON *item, uint8_t *dst, bool ip_header)
{
    return ip_into<AF_INET>(ctx, item, dst, kExpectIpv4, ip_header);
}

bool read_ipv6(const read_context &ctx, const cJSON *item, uint8_t *dst, bool ip_header)
{
    return ip_into<AF_INET6>(ctx, item, dst, kExpectIpv6, ip_header);
}

void explain_not_hex_text(const read_context &ctx, const cJSON *item, const char *expected, unsigned bits)
{
    const double d = cJSON_IsNumber(item) ? item->valuedouble : -1;
    if (d < 0 || d != std::trunc(d) || d >= std::ldexp(1.0, static_cast<int>(bits))) {
        explain_not_text(ctx, item, expected);
        return;
    }
    char words[96];
    std::snprintf(words, sizeof words, "\"%llX\", the number %llu in hexadecimal", static_cast<unsigned long long>(d),
                  static_cast<unsigned long long>(d));
    explain_not_text(ctx, item, words);
}

int read_hex_text(read_context &ctx, const cJSON *item, unsigned bits, long *value_p)
{
    const char *text = str_of(item);
    const value_read r = hex_value(text);
    if (!text)
        explain_not_hex_text(ctx, item, kExpectHexText, bits);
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
