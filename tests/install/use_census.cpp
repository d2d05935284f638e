// A C++ program built against the installed libcensus.
#include <cstdio>

#include "dbg_dump_modules.h"

int main()
{
    const char *name = dbg_dump_modules_str(DBG_DUMP_MODULE_MIN_E);
    if (name == nullptr)
        return 1;
    std::printf("census (C++): %s\n", name);
    return 0;
}
