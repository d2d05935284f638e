/* A C program built against the installed libsnipshape. The library takes
 * the SDK core's services from its host process; this program is the host,
 * with services that are never called. */
#include <stdio.h>

#include "truncation_profile.h"

int topo_device_tbl_bulk_get(void) { return 1; }
int qz_reg_layer_qzd_access_reg_wrapper(void) { return 1; }
char rm_resource_global[4096];
int span_db_session_ext_to_int(void) { return 1; }
int span_db_session_int_to_ext(void) { return 1; }
int span_session_state_get(void) { return 1; }

int main(void)
{
    printf("snipshape: %p\n", (void *)&truncation_profile_init);
    return 0;
}
