// A C++ program built against the installed libcensus.
#include <cstdio>

#include "dbg_dump_modules.h"
#include "qz_utils.h"

int main()
{
    const char *name = dbg_dump_modules_str(DBG_DUMP_MODULE_MIN_E);
    if (name == nullptr)
        return 1;
    std::printf("census (C++): %s, %s\n", name, qz_status_str(QZ_STATUS_SUCCESS));
    return 0;
}
