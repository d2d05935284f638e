// Accepted names: the name tables of the request, their lookups and the
// readers of names, and the line that says how to write a name that no
// table accepts (the name in the right letter case, the closest names, or
// where the guide lists them).
#include "flowdigest_names.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flowdigest_json_text.h"
#include "flowdigest_values.h"
#include "hash_calc_fields.h"

namespace flowdigest {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// ---------------------------------------------------------------------------
// Name tables. The header enables and hash fields are the hash model's
// table; the names that ECMP requests accept are those of both kinds.

template <size_t N>
consteval size_t count_for(const hash_calc::number_entry (&all)[N], bool lag)
{
    size_t n = 0;
    for (const auto &e : all)
        n += (lag || e.kinds == HASH_CALC_KINDS_ECMP_LAG) ? 1 : 0;
    return n;
}

template <size_t M, size_t N>
consteval std::array<hash_enum_entry, M> pick(const hash_calc::number_entry (&all)[N], bool lag)
{
    std::array<hash_enum_entry, M> out{};
    size_t n = 0;
    for (const auto &e : all)
        if (lag || e.kinds == HASH_CALC_KINDS_ECMP_LAG)
            out[n++] = {e.number, e.name};
    return out;
}

constexpr auto kEcmpHeaderEnables = pick<count_for(hash_calc::header_enables, false)>(hash_calc::header_enables, false);
constexpr auto kLagHeaderEnables = pick<count_for(hash_calc::header_enables, true)>(hash_calc::header_enables, true);
constexpr auto kEcmpHashFields = pick<count_for(hash_calc::fields, false)>(hash_calc::fields, false);
constexpr auto kLagHashFields = pick<count_for(hash_calc::fields, true)>(hash_calc::fields, true);
static_assert(kEcmpHeaderEnables.size() == 18 && kLagHeaderEnables.size() == 20);
static_assert(kEcmpHashFields.size() == 119 && kLagHashFields.size() == 132);

constexpr std::array<hash_enum_entry, 4> kHashTypes = {{{0, "CRC"}, {1, "XOR"}, {2, "RANDOM"}, {3, "CRC2"}}};

// clang-format off
constexpr std::array<hash_enum_entry, 13> kEcmpGeneralFields = {{
    {1, "SRC_IP"}, {2, "DST_IP"}, {4, "TCLASS"}, {8, "FLOW_LABEL"}, {16, "TCP_UDP"},
    {32, "TCP_UDP_SRC_PORT"}, {64, "TCP_UDP_DST_PORT"}, {128, "SMAC"}, {256, "DMAC"},
    {512, "ETH_TYPE"}, {1024, "VID"}, {2048, "PCP"}, {4096, "DEI"},
}};
// clang-format on

// Chip names of "asic_type" and their generations, in the order they are
// compared.
constexpr std::array<hash_enum_entry, 5> kChips = {
    {{1, "TRV-2"}, {2, "TRV-3"}, {3, "TRV-4"}, {0, "TRV-1"}, {0, "TRV"}}};

// clang-format off
constexpr std::array<hash_enum_entry, 19> kLagHashTypes = {{
    {0, "INGRESS_PORT"}, {1, "SMAC_IP"}, {2, "SMAC_NON_IP"}, {3, "DMAC_IP"}, {4, "DMAC_NON_IP"},
    {5, "ETHER_IP"}, {6, "ETHER_NON_IP"}, {7, "VID_IP"}, {8, "VID_NON_IP"}, {9, "S_IP"}, {10, "D_IP"},
    {11, "L4_SPORT"}, {12, "L4_DPORT"}, {13, "L3_PROTO"}, {14, "IPV6_FLOW_LABEL"}, {15, "SID"},
    {16, "DID"}, {17, "OXID"}, {19, "D_QP"},
}};
// clang-format on

// ---------------------------------------------------------------------------
// What a line says of each table.

struct table_facts {
    const hash_enum_entry *names;
    size_t count;
    const char *section; // of docs/requests.md
    const char *example;
    // The same list in the other request kind, when it takes other names.
    const hash_enum_entry *other_names;
    size_t other_count;
    const char *kind, *other_kind;
};

// clang-format off
constexpr std::array<table_facts, 8> kFacts = {{
    {kHashTypes.data(), kHashTypes.size(), "Hash types", "CRC", nullptr, 0, nullptr, nullptr},
    {kChips.data(), kChips.size(), "Chip names", "TRV-2", nullptr, 0, nullptr, nullptr},
    {kEcmpHeaderEnables.data(), kEcmpHeaderEnables.size(), "Header enables", "OUTER_L2_IPV4",
     kLagHeaderEnables.data(), kLagHeaderEnables.size(), "ecmp_hash", "lag_hash"},
    {kLagHeaderEnables.data(), kLagHeaderEnables.size(), "Header enables", "OUTER_L2_IPV4",
     kEcmpHeaderEnables.data(), kEcmpHeaderEnables.size(), "lag_hash", "ecmp_hash"},
    {kEcmpHashFields.data(), kEcmpHashFields.size(), "Hash fields", "OUTER_SMAC",
     kLagHashFields.data(), kLagHashFields.size(), "ecmp_hash", "lag_hash"},
    {kLagHashFields.data(), kLagHashFields.size(), "Hash fields", "OUTER_SMAC",
     kEcmpHashFields.data(), kEcmpHashFields.size(), "lag_hash", "ecmp_hash"},
    {kEcmpGeneralFields.data(), kEcmpGeneralFields.size(), "General hash fields (ECMP)", "SRC_IP",
     kLagHashTypes.data(), kLagHashTypes.size(), "ecmp_hash", "lag_hash"},
    {kLagHashTypes.data(), kLagHashTypes.size(), "LAG hash types", "S_IP",
     kEcmpGeneralFields.data(), kEcmpGeneralFields.size(), "lag_hash", "ecmp_hash"},
}};
// clang-format on

const table_facts *facts_of(std::span<const hash_enum_entry> table)
{
    for (const auto &f : kFacts)
        if (f.names == table.data())
            return &f;
    return nullptr;
}

bool same_letters(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Names longer than this are no name with a typo in it.
constexpr size_t kLongestName = 48;

// The optimal string alignment distance of a and b, letter case aside: the
// edits (a character added, dropped, changed, or two neighbours swapped)
// that turn one into the other. b at most kLongestName long.
size_t edit_distance(const char *a, size_t n, const char *b, size_t m)
{
    auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    // Rows i, i - 1 and i - 2 of the table, in turn.
    size_t rows[3][kLongestName + 1];
    for (size_t j = 0; j <= m; j++)
        rows[0][j] = j;
    for (size_t i = 1; i <= n; i++) {
        size_t *cur = rows[i % 3], *prev = rows[(i + 2) % 3], *prev2 = rows[(i + 1) % 3];
        cur[0] = i;
        for (size_t j = 1; j <= m; j++) {
            const size_t change = up(a[i - 1]) == up(b[j - 1]) ? 0 : 1;
            size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + change});
            if (i > 1 && j > 1 && up(a[i - 1]) == up(b[j - 2]) && up(a[i - 2]) == up(b[j - 1]))
                d = std::min(d, prev2[j - 2] + 1);
            cur[j] = d;
        }
    }
    return rows[n % 3][m];
}

// The largest table.
constexpr size_t kMostNames = 132;

} // namespace

bool closest_names(const char *text, std::span<const hash_enum_entry> names, char *out, size_t size)
{
    struct {
        const hash_enum_entry *names;
        size_t count;
    } f{names.data(), names.size()};
    const size_t n = std::strlen(text);
    if (n == 0 || n > kLongestName || f.count > kMostNames)
        return false;
    const size_t allowed = std::clamp<size_t>(n / 4, 1, 3);
    size_t distance[kMostNames];
    size_t best = allowed + 1, close = 0;
    for (size_t i = 0; i < f.count; i++) {
        const size_t m = std::strlen(f.names[i].name);
        const size_t apart = m > n ? m - n : n - m;
        distance[i] = m > kLongestName || apart > allowed ? SIZE_MAX : edit_distance(text, n, f.names[i].name, m);
        best = std::min(best, distance[i]);
    }
    if (best > allowed)
        return false;
    for (size_t i = 0; i < f.count; i++)
        close += distance[i] == best ? 1 : 0;

    constexpr size_t kMostShown = 5;
    const size_t listed = std::min(close, kMostShown);
    size_t len = 0, shown = 0;
    out[0] = '\0';
    for (size_t i = 0; i < f.count && shown < listed; i++) {
        if (distance[i] != best)
            continue;
        const char *sep = shown == 0 ? "" : (shown + 1 == close ? " or " : ", ");
        shown++;
        const int w = std::snprintf(out + len, size - len, "%s\"%s\"", sep, f.names[i].name);
        if (w < 0 || static_cast<size_t>(w) >= size - len)
            return true;
        len += static_cast<size_t>(w);
    }
    if (close > shown)
        std::snprintf(out + len, size - len, " or another of %zu", close - shown);
    return true;
}

size_t name_distance(const char *a, size_t n, const char *b, size_t m)
{
    return m > kLongestName ? SIZE_MAX : edit_distance(a, n, b, m);
}

namespace {

// Where a name's number starts, after its last '_': "..._BYTE_15" at "15";
// null for a name that ends in no number.
const char *number_of(const char *name)
{
    const char *u = std::strrchr(name, '_');
    return u && u[1] && std::strspn(u + 1, "0123456789") == std::strlen(u + 1) ? u + 1 : nullptr;
}

// Whether b follows a in a run: the same words before the number, one more.
bool follows(const char *a, const char *b)
{
    const char *na = number_of(a), *nb = number_of(b);
    return na && nb && na - a == nb - b && std::strncmp(a, b, static_cast<size_t>(na - a)) == 0 &&
           std::atoi(nb) == std::atoi(na) + 1;
}

} // namespace

bool quote_names(std::span<const char *const> names, const char *conj, char *out, size_t size)
{
    // The items: a name, or the ends of a run of three or more.
    constexpr size_t kMostItems = 8;
    auto run_end = [&names](size_t i) {
        size_t j = i;
        while (j + 1 < names.size() && follows(names[j], names[j + 1]))
            j++;
        return j - i >= 2 ? j : i;
    };
    size_t total = 0; // for the last conjunction
    for (size_t i = 0; i < names.size(); i = run_end(i) + 1)
        total++;
    size_t len = 0, items = 0;
    out[0] = '\0';
    auto put = [&](int w) {
        if (w > 0)
            len = std::min(size - 1, len + static_cast<size_t>(w));
    };
    for (size_t i = 0; i < names.size() && items < kMostItems; i = run_end(i) + 1, items++) {
        put(std::snprintf(out + len, size - len, "%s", items == 0 ? "" : (items + 1 == total ? conj : ", ")));
        const size_t j = run_end(i);
        if (j > i)
            put(std::snprintf(out + len, size - len, "\"%s\" to \"%s\"", names[i], names[j]));
        else
            put(std::snprintf(out + len, size - len, "\"%s\"", names[i]));
    }
    if (total > items)
        put(std::snprintf(out + len, size - len, "%s%zu more", conj, total - items));
    return len > 0 && len + 1 < size;
}

std::span<const hash_enum_entry> request_names(request_name_table table)
{
    switch (table) {
    case request_name_table::hash_types:
        return kHashTypes;
    case request_name_table::ecmp_header_enables:
        return kEcmpHeaderEnables;
    case request_name_table::lag_header_enables:
        return kLagHeaderEnables;
    case request_name_table::ecmp_general_fields:
        return kEcmpGeneralFields;
    case request_name_table::lag_hash_types:
        return kLagHashTypes;
    case request_name_table::ecmp_hash_fields:
        return kEcmpHashFields;
    case request_name_table::lag_hash_fields:
        return kLagHashFields;
    case request_name_table::chips:
        return kChips;
    }
    return {};
}

const hash_enum_entry *find_name(std::span<const hash_enum_entry> table, const char *text)
{
    if (text)
        for (const hash_enum_entry &e : table)
            if (std::strcmp(e.name, text) == 0)
                return &e;
    return nullptr;
}

namespace {

// The rule's own line of a name that its table does not accept.
void log_unknown_name(const char *text)
{
    SDK_ERR(LOG, "enum type '%s' is not found.\n", logged_text(text).c_str());
}

// What to write for a number, or null, where a chip name or hash type is
// read: the names with the numbers they stand for, so that the number meant
// leads to its name; null: the member may be left out for its default.
// False for the other tables, whose numbers nobody writes.
bool numbered_names(const table_facts &f, const cJSON *item, const char *text, char *out, size_t size)
{
    const bool chips = f.names == kChips.data();
    if (!chips && f.names != kHashTypes.data())
        return false;
    double number = 0;
    char *end = nullptr;
    // A number, a text of one ("2"), or null.
    const bool digits =
        text && std::isdigit(static_cast<unsigned char>(*text)) && (number = std::strtod(text, &end), *end == '\0');
    if (cJSON_IsNumber(item))
        number = item->valuedouble;
    else if (!digits && !cJSON_IsNull(item))
        return false;
    if (chips) {
        std::snprintf(
            out, size,
            "a chip name, \"TRV\" or \"TRV-1\" (chip generation 0), \"TRV-2\" (1), \"TRV-3\" (2) or \"TRV-4\" "
            "(3)");
    } else if (!cJSON_IsNull(item) && number >= 0 && number < static_cast<double>(kHashTypes.size()) &&
               number == std::trunc(number)) {
        std::snprintf(out, size, "\"%s\", the name of hash type %d (docs/requests.md, \"Hash types\")",
                      kHashTypes[static_cast<size_t>(number)].name, static_cast<int>(number));
        return true;
    } else {
        std::snprintf(out, size, "a hash type's name, \"CRC\" (0), \"XOR\" (1), \"RANDOM\" (2) or \"CRC2\" (3)");
    }
    // A member that may be left out; list elements have no name.
    if (cJSON_IsNull(item) && item->string) {
        const size_t len = std::strlen(out);
        std::snprintf(out + len, size - len, ", or leave '%s' out for the default, \"%s\"",
                      logged_text(item->string).c_str(), chips ? "TRV" : "CRC");
    }
    return true;
}

// Letters and digits of text in capitals, the rest left out, into out:
// "trv-2" and "TRV2" read alike, as "outer smac" and "OUTER_SMAC".
void letters_digits(const char *text, char *out, size_t size)
{
    size_t len = 0;
    for (; *text && len + 1 < size; text++)
        if (std::isalnum(static_cast<unsigned char>(*text)))
            out[len++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    out[len] = '\0';
}

// The entries of table whose letters and digits are those of text.
size_t same_letters_digits(const char *text, std::span<const hash_enum_entry> table, const char **found, size_t most)
{
    char want[kLongestName + 1], have[kLongestName + 1];
    letters_digits(text, want, sizeof want);
    size_t n = 0;
    if (!*want || std::strlen(text) > 2 * kLongestName)
        return 0;
    for (const hash_enum_entry &e : table) {
        letters_digits(e.name, have, sizeof have);
        if (std::strcmp(want, have) == 0 && n < most)
            found[n++] = e.name;
    }
    return n;
}

// Whether name begins (at_start) or ends with the words of text, letter case
// aside: "OUTER_IPV6_SIP" begins "OUTER_IPV6_SIP_BYTE_8", "L2_IPV4" ends
// "OUTER_L2_IPV4". A text of one word names no role of its own ("IPV4").
bool word_run(const char *text, size_t n, const char *name, bool at_start)
{
    const size_t m = std::strlen(name);
    if (!std::memchr(text, '_', n) || text[0] == '_' || text[n - 1] == '_' || m <= n + 1)
        return false;
    if (at_start)
        return strncasecmp(name, text, n) == 0 && name[n] == '_';
    return strncasecmp(name + m - n, text, n) == 0 && name[m - n - 1] == '_';
}

// The longest name that text writes with a number after it ("XOR16",
// "CRC-32"); null for none.
const hash_enum_entry *name_with_number(const char *text, std::span<const hash_enum_entry> table)
{
    const hash_enum_entry *best = nullptr;
    const size_t n = std::strlen(text);
    for (const hash_enum_entry &e : table) {
        const size_t m = std::strlen(e.name);
        if (m >= n || strncasecmp(text, e.name, m) != 0 || (best && std::strlen(best->name) >= m))
            continue;
        const char *rest = text + m;
        if (*rest == '-' || *rest == '_' || *rest == ' ')
            rest++;
        if (*rest && std::strspn(rest, "0123456789") == std::strlen(rest))
            best = &e;
    }
    return best;
}

// For item, whose text table does not accept (or which is no text): the line
// that says how to write it: the reader's own line for a name of another
// list (hint), the name in the right letter case, the name its letters and
// digits spell, the names that begin or end with its words, the closest
// names, the name it writes a number after, or the section of the guide
// that lists the names.
void explain_refused_name(const read_context &ctx, const cJSON *item, std::span<const hash_enum_entry> table,
                          const refused_name_hint *hint)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    const table_facts *f = facts_of(table);
    if (!f)
        return;
    const char *text = str_of(item);
    char expected[256];
    if (!text) {
        if (!numbered_names(*f, item, nullptr, expected, sizeof expected))
            std::snprintf(expected, sizeof expected, "a name such as \"%s\"", f->example);
        explain_not_text(ctx, item, expected);
        return;
    }
    const logged_text path(ctx.path_of(item).c_str());
    const logged_text written(text);
    if (f->other_names && find_name({f->other_names, f->other_count}, text)) {
        SDK_ERR(LOG,
                "Member '%s' holds \"%s\", which only '%s' requests accept; '%s' requests take the names under "
                "\"%s\" in docs/requests.md.\n",
                path.c_str(), written.c_str(), f->other_kind, f->kind, f->section);
        return;
    }
    if (hint && hint->explain && hint->explain(ctx, item, text, hint->data))
        return;
    for (size_t i = 0; i < f->count; i++)
        if (same_letters(text, f->names[i].name)) {
            SDK_ERR(LOG,
                    "Member '%s' holds \"%s\", which is not an accepted name: names are compared letter case "
                    "included; write \"%s\".\n",
                    path.c_str(), written.c_str(), f->names[i].name);
            return;
        }
    if (numbered_names(*f, item, text, expected, sizeof expected)) {
        SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name: write %s.\n", path.c_str(),
                written.c_str(), expected);
        return;
    }
    const char *found[kMostNames];
    // Characters a word processor writes for ASCII ones.
    char ascii[2 * kLongestName + 1];
    look_alike_char first;
    if (ascii_of_look_alikes(text, ascii, sizeof ascii, &first) &&
        same_letters_digits(ascii, {f->names, f->count}, found, 1) == 1) {
        SDK_ERR(LOG,
                "Member '%s' holds \"%s\", which is not an accepted name: it holds %s (U+%04X), which no accepted name "
                "holds; write \"%s\".\n",
                path.c_str(), written.c_str(), first.what, static_cast<unsigned>(first.code_point), found[0]);
        return;
    }
    char close[400];
    size_t count = same_letters_digits(text, {f->names, f->count}, found, kMostNames);
    if (count > 0 && quote_names({found, count}, " or ", close, sizeof close)) {
        SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name; did you mean %s?\n", path.c_str(),
                written.c_str(), close);
        return;
    }
    // Names of the same role: those that take parts of what it names, then
    // those that name it in either header.
    const size_t n = std::strlen(text);
    for (const bool at_start : {true, false}) {
        count = 0;
        for (size_t i = 0; i < f->count; i++)
            if (word_run(text, n, f->names[i].name, at_start))
                found[count++] = f->names[i].name;
        if (count == 0 || !quote_names({found, count}, at_start ? " and " : " or ", close, sizeof close))
            continue;
        if (count == 1 || !at_start)
            SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name; did you mean %s?\n", path.c_str(),
                    written.c_str(), close);
        else
            SDK_ERR(LOG,
                    "Member '%s' holds \"%s\", which is not an accepted name; the names that begin with it each take a "
                    "part of it: write %s for all of it.\n",
                    path.c_str(), written.c_str(), close);
        return;
    }
    if (closest_names(text, {f->names, f->count}, close, sizeof close)) {
        SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name; did you mean %s?\n", path.c_str(),
                written.c_str(), close);
        return;
    }
    if (const hash_enum_entry *e = name_with_number(text, {f->names, f->count})) {
        SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name; did you mean \"%s\"?\n", path.c_str(),
                written.c_str(), e->name);
        return;
    }
    SDK_ERR(LOG,
            "Member '%s' holds \"%s\", which is not an accepted name; the accepted names are listed under \"%s\" in "
            "docs/requests.md.\n",
            path.c_str(), written.c_str(), f->section);
}

// The value of item's name in table: looked up once; a name the table does
// not accept gets the line that says how to write it, then the rule's own.
int name_value(const read_context &ctx, const cJSON *item, std::span<const hash_enum_entry> table, int32_t *value_p,
               const refused_name_hint *hint = nullptr)
{
    const char *text = str_of(item);
    const hash_enum_entry *e = find_name(table, text);
    if (!e) {
        explain_refused_name(ctx, item, table, hint);
        log_unknown_name(text);
        return -1;
    }
    *value_p = e->value;
    return 0;
}

} // namespace

bool explain_nested_request(const read_context &ctx, const cJSON *obj)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR) || !cJSON_IsObject(obj))
        return false;
    static constexpr const char *kKinds[] = {"ecmp_hash", "lag_hash", "ecmp_rehash"};
    for (const cJSON *c = obj->child; c; c = c->next)
        for (const char *kind : kKinds)
            if (c->string && same_letters(c->string, kind) && cJSON_IsObject(c)) {
                SDK_ERR(LOG,
                        "Member '%s' is a request kind inside another, and a request kind stands alone in the request "
                        "root: write {\"%s\": {...}} as a request of its own.\n",
                        logged_text(ctx.path_of(c).c_str()).c_str(), kind);
                return true;
            }
    return false;
}

} // namespace flowdigest

using flowdigest::hash_enum_entry;
using flowdigest::read_context;

int __str_to_enum(const char *str, const hash_enum_entry *table, size_t count, int32_t *value_p)
{
    const hash_enum_entry *e = flowdigest::find_name({table, count}, str);
    if (!e) {
        flowdigest::log_unknown_name(str);
        return -1;
    }
    *value_p = e->value;
    return 0;
}

int __fetch_hash_type_seed_from_json_obj(read_context &ctx, const cJSON *obj, uint32_t *type_p, uint32_t *seed_p)
{
    if (const cJSON *item = ctx.member(obj, "hash_type")) {
        int32_t type = 0;
        if (flowdigest::name_value(ctx, item, flowdigest::kHashTypes, &type) != 0) {
            SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash_type");
            return flowdigest::ST_REFUSED;
        }
        *type_p = static_cast<uint32_t>(type);
    }
    if (const cJSON *item = ctx.member(obj, "seed")) {
        if (flowdigest::read_u32(ctx, item, seed_p) != 0) {
            SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "seed");
            return flowdigest::ST_REFUSED;
        }
    }
    return flowdigest::ST_OK;
}

int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p)
{
    read_context ctx;
    return __fetch_hash_type_seed_from_json_obj(ctx, obj, type_p, seed_p);
}

int __fetch_enum_list_from_json_obj(read_context &ctx, const cJSON *item, const char *key, const hash_enum_entry *table,
                                    size_t count, std::vector<int32_t> &list, const flowdigest::refused_name_hint *hint)
{
    list.clear();
    if (!cJSON_IsArray(item)) {
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s': not a JSON array.\n", key);
        return flowdigest::ST_MALFORMED;
    }
    const std::span<const hash_enum_entry> names(table, count);
    for (const cJSON *e = item->child; e; e = e->next) {
        int32_t v = 0;
        int rc = flowdigest::name_value(ctx, e, names, &v, hint);
        if (rc != 0) {
            // The other names the list refuses, so that one run names them
            // all.
            for (const cJSON *later = e->next; later; later = later->next)
                if (!flowdigest::find_name(names, flowdigest::str_of(later)))
                    flowdigest::explain_refused_name(ctx, later, names, hint);
            SDK_ERR(flowdigest::LOG, "Fails to parse '%s', err %d.\n", key, rc);
            list.clear();
            return flowdigest::ST_MALFORMED;
        }
        list.push_back(v);
    }
    return flowdigest::ST_OK;
}

int __fetch_enum_list_from_json_obj(read_context &ctx, const cJSON *item, const char *key, const hash_enum_entry *table,
                                    size_t count, std::vector<int32_t> &list)
{
    return __fetch_enum_list_from_json_obj(ctx, item, key, table, count, list, nullptr);
}

int __fetch_enum_list_from_json_obj(const cJSON *item, const char *key, const hash_enum_entry *table, size_t count,
                                    std::vector<int32_t> &list)
{
    read_context ctx;
    return __fetch_enum_list_from_json_obj(ctx, item, key, table, count, list);
}

int __fetch_asic_from_json_obj(read_context &ctx, const cJSON *obj, extra_info *extra)
{
    const cJSON *item = ctx.member(obj, "asic_type");
    if (!item)
        return flowdigest::ST_OK;
    if (const hash_enum_entry *chip = flowdigest::find_name(flowdigest::kChips, flowdigest::str_of(item))) {
        extra->chip_type = static_cast<uint32_t>(chip->value);
        return flowdigest::ST_OK;
    }
    flowdigest::explain_refused_name(ctx, item, flowdigest::kChips, nullptr);
    SDK_ERR(flowdigest::LOG, "Fails to parse '%s': unknown %s \n", "asic_type", flowdigest::logged_text(item).c_str());
    return flowdigest::ST_REFUSED;
}

int __fetch_asic_from_json_obj(const cJSON *obj, extra_info *extra)
{
    read_context ctx;
    return __fetch_asic_from_json_obj(ctx, obj, extra);
}
