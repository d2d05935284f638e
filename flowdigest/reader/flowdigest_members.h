// What each reader reads of each object of the request, and why a member
// that no reader looked up is not read.
#ifndef FLOWDIGEST_MEMBERS_H
#define FLOWDIGEST_MEMBERS_H

#include <cstddef>
#include <cstdint>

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

} // namespace flowdigest

#endif
