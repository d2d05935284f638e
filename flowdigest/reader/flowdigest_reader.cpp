// What the program's units share: the log module and its level, text as
// the lines show it, and the reader's state with the lookup of members and
// their paths.
#include "flowdigest_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "qz_types.h"

uint32_t g_flowdigest_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module g_flowdigest_log = {"FLOWDIGEST", &g_flowdigest_verbosity_level, 0};

namespace flowdigest {

namespace {

// Stands for an item that should be a string in messages.
constexpr const char *kNotAString = "<not a string>";

// Extends path from node down to target; false when target is not below node
// (path is then as it was).
bool path_below(const cJSON *node, const cJSON *target, member_path &path)
{
    const bool obj = cJSON_IsObject(node);
    int i = 0;
    for (const cJSON *c = node->child; c; c = c->next, i++) {
        const size_t at = path.size();
        if (obj)
            path.add_member(c->string);
        else
            path.add_index(i);
        if (c == target || path_below(c, target, path))
            return true;
        path.cut(at);
    }
    return false;
}

} // namespace

void escape_for_log(char *out, const char *text, size_t max, bool cut)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const bool nul_follows = text && cut;
    if (!text)
        text = kNotAString;
    size_t n = 0;
    for (; n < max && text[n]; n++) {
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
    if (n < max && nul_follows) {
        std::memcpy(out, "\\x00", 4);
        out += 4;
    }
    if (text[n] || nul_follows) {
        std::memcpy(out, "...", 3);
        out += 3;
    }
    *out = '\0';
}

logged_text::logged_text(const cJSON *item)
{
    if (cJSON_IsString(item))
        escape_for_log(buf_, item->valuestring, 256, false);
    else if (cJSON_IsRaw(item) && item->valuestring)
        escape_for_log(buf_, item->valuestring, 256, true);
    else
        escape_for_log(buf_, nullptr, 256, false);
}

void member_path::add_member(const char *name)
{
    if (len_ > 0)
        add(".");
    add(name ? name : "");
}

void member_path::add_index(int i)
{
    char index[16];
    std::snprintf(index, sizeof index, "[%d]", i);
    add(index);
}

void member_path::add(const char *text)
{
    if (len_ > kMax)
        return;
    const size_t n = std::strlen(text);
    if (len_ + n > kMax) {
        std::memcpy(buf_ + len_, "...", sizeof "...");
        len_ = kMax + 1;
        return;
    }
    std::memcpy(buf_ + len_, text, n + 1);
    len_ += n;
}

cJSON *read_context::member(const cJSON *obj, const char *key)
{
    cJSON *item = cJSON_GetObjectItem(obj, key);
    looked_up(obj, item, key);
    return item;
}

void read_context::looked_up(const cJSON *obj, const cJSON *item, const char *key)
{
    if (item) {
        if (count_ == kInline && more_.empty())
            more_.assign(inline_, inline_ + kInline);
        if (more_.empty())
            inline_[count_] = {obj, item};
        else
            more_.emplace_back(obj, item);
        count_++;
        sorted_ = false;
    }
    if (options_.lookup_observer)
        options_.lookup_observer(options_.observer_data, obj, key);
}

void read_context::sort() const
{
    if (sorted_)
        return;
    std::sort(all(), all() + count_,
              [](const looked &a, const looked &b) { return std::less<const cJSON *>()(a.first, b.first); });
    sorted_ = true;
}

bool read_context::looked_up_members::has(const cJSON *item) const
{
    for (auto *l = begin; l != end; l++)
        if (l->second == item)
            return true;
    return false;
}

read_context::looked_up_members read_context::looked_up_in(const cJSON *obj) const
{
    sort();
    // Sorted by object first: the object's members lie together.
    const looked *first = all(), *last = all() + count_;
    const looked *lo = std::lower_bound(first, last, obj, [](const looked &l, const cJSON *o) {
        return std::less<const cJSON *>()(l.first, o);
    });
    const looked *hi = lo;
    while (hi != last && hi->first == obj)
        hi++;
    return {lo, hi};
}

member_path read_context::path_of(const cJSON *item) const
{
    member_path path;
    if (root_ && item && item != root_ && path_below(root_, item, path))
        return path;
    // Not in the request being read (a reader called on its own): the
    // member's own name is all there is.
    path.cut(0);
    path.add_member(item ? item->string : nullptr);
    return path;
}

} // namespace flowdigest
