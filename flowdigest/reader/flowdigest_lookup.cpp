// Finding the members the readers read: the duplicate-name test, and the
// fetches of objects and arrays that refuse another JSON type.
#include "flowdigest_lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "flowdigest_values.h"

namespace flowdigest {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

std::string_view name_of(const cJSON *item)
{
    return item->string ? std::string_view(item->string) : std::string_view();
}

// Two member names alike as cJSON's lookup compares them in the "C" locale
// the program keeps: ASCII letters in either case.
bool same_name(const char *a, const char *b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; lower(*a) == lower(*b); a++, b++)
        if (*a == '\0')
            return true;
    return false;
}

// Below this many members the pairwise walk is cheaper than a table.
constexpr size_t kPairwiseLimit = 16;

// The first member (in document order) that has an equally named later
// member, as a walk comparing every member with every later one finds it;
// null when all names differ. Linear: one pass over an open-addressing table
// that keeps the first occurrence of each name.
const cJSON *first_duplicate(const cJSON *obj)
{
    size_t n = 0;
    for (const cJSON *c = obj->child; c; c = c->next)
        n++;
    if (n < kPairwiseLimit) {
        for (const cJSON *a = obj->child; a; a = a->next)
            for (const cJSON *b = a->next; b; b = b->next)
                if (name_of(a) == name_of(b))
                    return a;
        return nullptr;
    }

    std::vector<const cJSON *> firsts;
    firsts.reserve(n);
    size_t cap = 1;
    while (cap < 2 * n)
        cap <<= 1;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::vector<uint32_t> slots(cap, kEmpty);
    const std::hash<std::string_view> hasher;
    size_t best = SIZE_MAX;
    for (const cJSON *c = obj->child; c; c = c->next) {
        std::string_view name = name_of(c);
        size_t pos = hasher(name) & (cap - 1);
        while (slots[pos] != kEmpty && name_of(firsts[slots[pos]]) != name)
            pos = (pos + 1) & (cap - 1);
        if (slots[pos] == kEmpty) {
            slots[pos] = static_cast<uint32_t>(firsts.size());
            firsts.push_back(c);
        } else {
            best = std::min<size_t>(best, slots[pos]);
            if (best == 0)
                break;
        }
    }
    return best == SIZE_MAX ? nullptr : firsts[best];
}

// What to write for each object a reader reads, in the line that names a
// member holding another JSON type.
struct object_example {
    const char *key;
    const char *write;
};

// clang-format off
constexpr object_example kObjectExamples[] = {
    {"ecmp_hash", "{\"offline\": 1, \"ecmp_hash_config\": {...}, \"packet_info\": {...}}"},
    {"lag_hash", "{\"offline\": 1, \"lag_hash_config\": {...}, \"packet_info\": {...}}"},
    {"ecmp_rehash", "{\"hash_type\": \"CRC\", \"hash_value\": ...}"},
    {"ecmp_hash_config", "{\"global\": {\"hash\": [...]}}"},
    {"lag_hash_config", "{\"global\": {\"hash\": [...]}}"},
    {"global", "{\"hash_type\": \"CRC\", \"hash\": [...]}"},
    {"port", "{\"hash_field_enable_list\": [...], \"hash_field_list\": [...]}"},
    {"hash_param", "{\"hash_type\": \"CRC\", \"seed\": ...}"},
    {"packet_info", "{\"ingress_port\": \"1\", \"outer\": {...}}"},
    {"outer", "{\"layer2\": {...}, \"ipv4\": {...}, \"tcp_udp\": {...}}"},
    {"inner", "{\"layer2\": {...}, \"ipv4\": {...}, \"tcp_udp\": {...}}"},
    {"layer2", "{\"smac\": ..., \"dmac\": ..., \"ethertype\": 2048}"},
    {"ipv4", "{\"sip\": ..., \"dip\": ...}"},
    {"ipv6", "{\"sip\": ..., \"dip\": ...}"},
    {"tcp_udp", "{\"sport\": ..., \"dport\": ...}"},
    {"arp", "{\"spa\": ..., \"tpa\": ...}"},
    {"mpls", "{\"label_id\": [...]}"},
    {"vxlan_nvgre", "{\"vni\": ...}"},
    {"gre", "{\"proto\": ..., \"key\": ...}"},
};
// clang-format on

const char *example_of(const char *key)
{
    for (const auto &e : kObjectExamples)
        if (std::strcmp(e.key, key) == 0)
            return e.write;
    return "{...}";
}

} // namespace

} // namespace flowdigest

int is_valid_json_obj(const cJSON *item)
{
    if (!cJSON_IsObject(item) || !item->child)
        return 1;
    const cJSON *dup = flowdigest::first_duplicate(item);
    if (!dup)
        return 1;
    SDK_ERR(g_flowdigest_log, "Invalid json element: duplicated items ('%s').\n",
            flowdigest::logged_text(dup->string ? dup->string : "").c_str());
    return 0;
}

namespace flowdigest {

namespace {

// Looks the member up and hands it out (null when missing); -1 when it is an
// object with a duplicate member name.
int __safe_get_cjson_object_item(read_context &ctx, const cJSON *parent, const char *name, cJSON **item_p)
{
    cJSON *item = ctx.member(parent, name);
    *item_p = item;
    if (!is_valid_json_obj(item)) {
        SDK_ERR(LOG, "Fail due to invalid json content.\n");
        return -1;
    }
    return 0;
}

} // namespace

int fetch_checked(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p)
{
    cJSON *item = nullptr;
    if (__safe_get_cjson_object_item(ctx, parent, key, &item) != 0) {
        *item_p = nullptr;
        SDK_ERR(LOG, "Fail to parse '%s'.\n", key);
        return ST_INVALID;
    }
    *item_p = item;
    return ST_OK;
}

int fetch_checked(read_context &ctx, const cJSON *parent, std::span<const char *const> keys,
                  std::span<const cJSON *> items)
{
    // cJSON's lookup in one pass for all keys: each lookup of a missing
    // member walks every member of a root that may hold a great many.
    std::fill(items.begin(), items.end(), nullptr);
    size_t missing = keys.size();
    for (cJSON *c = cJSON_IsObject(parent) ? parent->child : nullptr; c && missing > 0; c = c->next)
        for (size_t k = 0; k < keys.size(); k++)
            if (!items[k] && c->string && same_name(keys[k], c->string)) {
                items[k] = c;
                missing--;
            }
    // Then as fetch_checked for each key in turn.
    for (size_t k = 0; k < keys.size(); k++) {
        ctx.looked_up(parent, items[k], keys[k]);
        if (!is_valid_json_obj(items[k])) {
            SDK_ERR(LOG, "Fail due to invalid json content.\n");
            SDK_ERR(LOG, "Fail to parse '%s'.\n", keys[k]);
            std::fill(items.begin(), items.end(), nullptr);
            return ST_INVALID;
        }
    }
    return ST_OK;
}

int fetch_object(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p, bool required)
{
    const cJSON *item = nullptr;
    *item_p = nullptr;
    if (int rc = fetch_checked(ctx, parent, key, &item))
        return rc;
    if (item && cJSON_IsNull(item)) {
        // The reader's line of a missing member follows.
        if (required)
            explain_not_container(ctx, item, false, example_of(key));
        else
            note_null_as_absent(ctx, item);
        return ST_OK;
    }
    if (int rc = check_object(ctx, item, key))
        return rc;
    *item_p = item;
    return ST_OK;
}

int check_object(const read_context &ctx, const cJSON *item, const char *key)
{
    if (!item || cJSON_IsObject(item))
        return ST_OK;
    explain_not_container(ctx, item, false, example_of(key));
    return ST_MALFORMED;
}

int fetch_array(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p, const char *write)
{
    const cJSON *item = nullptr;
    *item_p = nullptr;
    if (int rc = fetch_checked(ctx, parent, key, &item))
        return rc;
    if (item && cJSON_IsNull(item)) {
        note_null_as_absent(ctx, item);
        return ST_OK;
    }
    if (item && !cJSON_IsArray(item))
        explain_not_container(ctx, item, true, write);
    *item_p = item;
    return ST_OK;
}

} // namespace flowdigest
