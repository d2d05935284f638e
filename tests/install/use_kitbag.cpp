// A C++ program built against the installed libkitbag: every public header,
// the SDK utilities' texts, and cJSON and xxHash, which the library hands its
// users.
#include <cstdio>

#include <cJSON.h>
#include <xxhash.h>

#include "bit_vector.h"
#include "bloom_filter.h"
#include "bsort.h"
#include "crc.h"
#include "dbg_utils.h"
#include "dbg_utils_cheat_sheet.h"
#include "dbg_utils_json_printer.h"
#include "dbg_utils_pprinter.h"
#include "dbg_utils_txt_printer.h"
#include "gc.h"
#include "gc_db.h"
#include "gen_utils.h"
#include "id_allocator.h"
#include "psort.h"
#include "psort_db.h"
#include "qz_types.h"
#include "qz_utils.h"
#include "qz_utils_debug_cmd.h"
#include "sdk_export.h"
#include "sdk_refcount.h"
#include "sdk_timer.h"
#include "utils_status.h"

int main()
{
    // The words of a vector sit where C puts them, past the first one too.
    bit_vector_t *bv = nullptr;
    if (bit_vector_allocate(130, &bv) != UTILS_STATUS_SUCCESS || bv == nullptr)
        return 1;
    if (bit_vector_set(bv, 3) != UTILS_STATUS_SUCCESS || bit_vector_set(bv, 129) != UTILS_STATUS_SUCCESS)
        return 1;
    if (bv->num_of_words != 3 || bv->words[0] != 8u || bv->words[2] != 2u)
        return 1;
    if (bit_vector_free(bv) != UTILS_STATUS_SUCCESS)
        return 1;
    cJSON *json = cJSON_Parse("{\"a\": 1}");
    if (json == nullptr)
        return 1;
    cJSON_Delete(json);
    std::printf("kitbag (C++): %s, xxh32 %08x\n", qz_status_str(QZ_STATUS_SUCCESS),
                static_cast<unsigned>(XXH32("kitbag", 6, 0)));
    return 0;
}
