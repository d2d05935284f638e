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
                        // `where`: the closest names it may stand for, if any
        other_case,     // `instead` is read, the same name in other letters
        read_elsewhere, // it is read `where`
        belongs,        // one level away from here, `where`
    };
    how_t how = spelling;
    const char *instead = nullptr;
    char where[160] = "";
};

// Walks the request from root and calls report, for at most `most` of the
// members that no reader looked up in ctx, with the path of its object
// (empty: the root) and why; returns how many there are. A member not
// looked at is counted alone, not what lies inside it.
size_t for_each_unread_member(const read_context &ctx, const cJSON *root,
                              void (*report)(const cJSON *member, const member_path &where, const unread_reason &why),
                              size_t most = SIZE_MAX);
// The member names of every object the readers read, for tests.
bool read_somewhere(const char *name);

} // namespace flowdigest

#endif
