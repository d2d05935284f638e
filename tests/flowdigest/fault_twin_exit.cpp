// Part of the flowdigest twin that runs under the allocation fault injector:
// the injector stops failing once the program is done, so that the exit
// handlers registered before the program started (the leak checker's) run
// on a healthy heap. The program's own exit handlers still see the faults.
#include <cstdlib>

#include "alloc_fault.h"

namespace {

void stop_faults()
{
    alloc_fault_disarm();
}

// After the injector has read its environment.
__attribute__((constructor(102))) void stop_faults_at_exit()
{
    std::atexit(stop_faults);
}

} // namespace
