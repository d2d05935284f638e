// Internals shared by the files of the priority-sorted tables' public unit:
// the interface in psort.cpp and the background maintenance in
// psort_background.cpp. libkitbag does not export them.
#ifndef PSORT_INTERNAL_H
#define PSORT_INTERNAL_H

#include <cstdint>

#include "psort.h"
#include "sdk_log.h"

namespace psort_detail {

inline const sdk_log_module LOG = {"PSORT", &qz_PSORT_verb_level, 0};

inline unsigned long handle_num(const psort_table_t *t)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(t));
}

// Takes a freed table off the checker's list, if it is there.
void drop_from_background(psort_table_t *handle);

} // namespace psort_detail

#endif
