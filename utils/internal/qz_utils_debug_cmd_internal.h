/* Seams of the debug-command channel for tests; not exported. */
#ifndef QZ_UTILS_DEBUG_CMD_INTERNAL_H
#define QZ_UTILS_DEBUG_CMD_INTERNAL_H

#include <stdint.h>

/* Socket path of the next qz_utils_debug_cmd_init; null restores the
 * system's path. False when the path does not fit a local address. */
bool qz_utils_debug_cmd_socket_path_set(const char *path);

/* Receive and send time-out of a served connection; 0 restores the default. */
void qz_utils_debug_cmd_io_timeout_set(uint32_t timeout_ms);

#endif
