// The walk over the members of a request that no reader looked up: each
// judged and reported by the reasons of flowdigest_members_reasons.cpp, in
// the context of the object it is in.
#include "flowdigest_members.h"
#include "flowdigest_values.h"

namespace flowdigest {

namespace members {

namespace {

// The context of child, a member or element of obj, which is in ctx.
member_context member_context_of(const member_context &ctx, const cJSON *obj, const cJSON *child)
{
    member_context next = ctx;
    next.ipv6_ignored = false;
    next.parent = ctx.object;
    next.parent_name = ctx.name;
    next.name = child->string;
    if (!cJSON_IsObject(obj)) {
        next.object = O::unknown;
        return next;
    }
    const member_rule *r = rule_of(ctx.object, child->string);
    next.object = r ? r->object : O::unknown;
    switch (next.object) {
    case O::hash_request:
        next.kind = same_letters(r->name, "ecmp_hash") ? HASH_REQUEST_ECMP : HASH_REQUEST_LAG;
        next.offline = int_of(cJSON_GetObjectItem(child, "offline")) != 0;
        break;
    case O::rehash_request:
        next.kind = HASH_REQUEST_ECMP_REHASH;
        break;
    case O::config:
        next.per_port = int_of(cJSON_GetObjectItem(child, "per_port")) != 0;
        break;
    case O::packet_info:
        next.packet = child;
        break;
    case O::header:
        next.inner = same_letters(r->name, "inner");
        break;
    case O::ipv6: {
        // A null "ipv4" reads as absent.
        const cJSON *v4 = cJSON_GetObjectItem(obj, "ipv4");
        next.ipv6_ignored = v4 && !cJSON_IsNull(v4);
        break;
    }
    default:
        break;
    }
    return next;
}

using report_fn = void (*)(const cJSON *member, const member_path &where, const unread_reason &why);

// Reports the members not looked up while `left` allows, and counts them
// all.
struct unread_walk {
    report_fn report;
    size_t left;
    bool stopped; // the reading failed: what it would have read is walked
    size_t count = 0;
};

// One member not looked up, judged and counted, and reported while `left`
// allows: its reason is held here, not in the frame of the walk, which
// recurses once a level of the request. False for a member that a failed
// reading would have read: it is walked as if read.
[[gnu::noinline]] bool report_unread(unread_walk &w, const cJSON *c, const member_path &path, const member_context &ctx,
                                     const cJSON *item, const read_context::looked_up_members &here,
                                     const looked_up &seen)
{
    const bool judged = w.left > 0 || w.stopped;
    const unread_reason why = judged ? why_not_read(ctx, item, here, seen, c) : unread_reason{};
    if (w.stopped && why.how == unread_reason::not_looked_up)
        return false;
    w.count++;
    if (w.left > 0) {
        w.left--;
        w.report(c, path, why);
    }
    return true;
}

void walk(const read_context &rc, const cJSON *item, member_path &path, const member_context &ctx, unread_walk &w)
{
    const bool obj = cJSON_IsObject(item);
    // The members of this object that readers looked up: a few, whatever
    // the size of the object.
    const read_context::looked_up_members here =
        obj ? rc.looked_up_in(item) : read_context::looked_up_members{nullptr, nullptr};
    // One pass: a large request's members are each met once.
    looked_up seen;
    int i = 0;
    for (const cJSON *c = item->child; c; c = c->next, i++) {
        if (obj && !here.has(c) && report_unread(w, c, path, ctx, item, here, seen))
            continue;
        if (obj)
            seen.add(c);
        if (!cJSON_IsObject(c) && !cJSON_IsArray(c))
            continue;
        // An object written as an array: the failure's first line names it,
        // and what it holds is no reader's.
        if (w.stopped && obj && !cJSON_IsObject(c))
            if (const member_rule *r = rule_of(ctx.object, c->string); r && r->object != O::unknown)
                continue;
        const size_t at = path.size();
        if (obj)
            path.add_member(c->string);
        else
            path.add_index(i);
        walk(rc, c, path, member_context_of(ctx, item, c), w);
        path.cut(at);
    }
}

} // namespace

} // namespace members

using members::member_context;
using members::report_fn;
using members::unread_walk;
using members::walk;

size_t for_each_unread_member(const read_context &ctx, const cJSON *root, report_fn report, size_t most, bool stopped)
{
    member_path path;
    unread_walk w{report, most, stopped};
    walk(ctx, root, path, member_context{}, w);
    return w.count;
}

} // namespace flowdigest
