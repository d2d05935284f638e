/* Internals of the debug-command channel: seams for tests, and what handlers
 * of the other subsystems may call (kb_debug_cmd_reply.h); not exported. */
#ifndef QZ_UTILS_DEBUG_CMD_INTERNAL_H
#define QZ_UTILS_DEBUG_CMD_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kb_debug_cmd_reply.h"
#include "utils_status.h"

/* Socket path of the next qz_utils_debug_cmd_init; null restores the
 * system's path. False when the path does not fit a local address. */
bool qz_utils_debug_cmd_socket_path_set(const char *path);

/* Time a served connection has from its accept to its close (receive, run,
 * send), read on kb_time's clock; 0 restores the default of 2 s. */
void qz_utils_debug_cmd_deadline_set(uint32_t deadline_ms);

/* Runs size received bytes as a served connection would, with what the
 * client would get written to stream: 0; 1 when the reply could not be
 * built (nothing written for a handler that threw, the line saying why
 * otherwise); 4 before init; 7 for a null argument. Lines are at most 1024
 * bytes; more are cut. */
utils_status_t qz_utils_debug_cmd_line_run(const char *data, size_t size, FILE *stream);

#endif
