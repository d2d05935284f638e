// What each reader reads of each object of the request, and why a member
// that no reader looked up is not read.
#ifndef FLOWDIGEST_MEMBERS_H
#define FLOWDIGEST_MEMBERS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "flowdigest_reader.h"

namespace flowdigest {

// Why a member that no reader looked up is not read.
struct unread_reason {
    enum how_t {
        spelling,       // no reader of any mode or kind looks the name up;
                        // `where`: the closest names it may stand for
        other_case,     // `instead` is read, the same name in other letters
        read_elsewhere, // it is read `where`
        belongs,        // one level away from here, `where`
        stands_for,     // another name the readers read, `where`, says the same
        note,           // no reader reads the name, which looks like a note
        unknown,        // no reader reads the name, nor one close to it
        no_members,     // the object it is in is read as a value, not an object
        not_looked_up,  // read where it is, but the reading stopped before it
    };
    how_t how = unknown;
    const char *instead = nullptr;
    char where[256] = "";
};

// Walks the request from root and calls report, for at most `most` of the
// members that no reader looked up in ctx, with the path of its object
// (empty: the root) and why; returns how many there are. A member not
// looked at is counted alone, not what lies inside it. stopped: the reading
// failed, and a member it would have read where it is (not_looked_up) is
// walked as if read, so that what the readers never reached is named too.
size_t for_each_unread_member(const read_context &ctx, const cJSON *root,
                              void (*report)(const cJSON *member, const member_path &where, const unread_reason &why),
                              size_t most = SIZE_MAX, bool stopped = false);
// The member names of every object the readers read, for tests.
bool read_somewhere(const char *name);

// For the files of the unit: flowdigest_members.cpp, the catalogue;
// _reasons.cpp, why a member is not read; _walk.cpp, the walk over the
// members no reader looked up.
namespace members {

// The kinds of objects the readers read.
enum class request_object {
    unknown, // what no reader reads as an object
    root,
    hash_request, // "ecmp_hash", "lag_hash"
    rehash_request,
    config, // "ecmp_hash_config", "lag_hash_config"
    global,
    port,
    hash_param,
    packet_info,
    header, // "outer", "inner"
    layer2,
    ipv4,
    ipv6,
    tcp_udp,
    arp,
    mpls,
    vxlan_nvgre,
    gre,
};

// What a walk of the request knows of the object it is in.
struct member_context {
    request_object object = request_object::root;
    request_object parent = request_object::unknown;    // the object it is in
    const char *name = nullptr, *parent_name = nullptr; // their member names
    int kind = -1;                                      // hash_request_kind of the request, -1 above it
    bool offline = false;                               // in a hash request
    bool per_port = false;
    bool inner = false;            // in "inner"
    bool ipv6_ignored = false;     // in "ipv6" beside "ipv4"
    const cJSON *packet = nullptr; // "packet_info", in it
};

// When a member is read besides being in its object.
enum when : unsigned {
    always = 0,
    ecmp_only = 1u << 0, // in "ecmp_hash" (the hash request object)
    lag_only = 1u << 1,  // in "lag_hash"
    offline_only = 1u << 2,
    per_port_only = 1u << 3, // the per-port form
    global_only = 1u << 4,   // the global form
    outer_only = 1u << 5,
};

struct member_rule {
    const char *name;
    request_object object; // what the member is, when it is an object
    unsigned when;
};

using O = request_object;

// --- The catalogue (flowdigest_members.cpp).

// The members an object of that kind reads; none for unknown.
std::span<const member_rule> rules_of(request_object object);
// A character in lower case as the readers' lookup folds it (the program
// keeps the "C" locale): ASCII letters only. Inline, since -d folds every
// name of a large request against the whole catalogue.
inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether a and b are the same name, letter case aside.
bool same_letters(const char *a, const char *b);
// The rule of name in the object's rules, letter case aside; null for none.
const member_rule *rule_of(request_object object, const char *name);
// The objects that read name, joined, into out; false when none does.
bool objects_reading(const char *name, bool requests, char *out, size_t size);

// --- Why a member is not read (flowdigest_members_reasons.cpp), which the
// walk (flowdigest_members_walk.cpp) asks of each member no reader looked up.

// The members of an object that readers looked up, as a walk meets them: a
// few names each reader asks for, whatever the size of the object. A member
// a lookup found is the first of its name in other letters too, so the
// members before one that was not looked up are the ones to compare it with.
struct looked_up {
    static constexpr size_t kMost = 32;
    const cJSON *members[kMost];
    size_t count = 0;
    bool all = true; // false: more than kMost, the rest not kept

    void add(const cJSON *c)
    {
        if (count == kMost)
            all = false;
        else
            members[count++] = c;
    }
};

// Why child, a member of obj (in ctx) that no reader looked up, is not read.
unread_reason why_not_read(const member_context &ctx, const cJSON *obj, const read_context::looked_up_members &here,
                           const looked_up &seen, const cJSON *child);

} // namespace members

} // namespace flowdigest

#endif
