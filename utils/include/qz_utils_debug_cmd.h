/* Debug-command channel: modules register command paths (words, with
 * parameter slots written in angle brackets) and handlers; a local client
 * sends one command line per connection to the process's stream socket and
 * reads back what the handler writes, or, for a line ending in '?', the
 * registered commands that complete it. */
#ifndef QZ_UTILS_DEBUG_CMD_H
#define QZ_UTILS_DEBUG_CMD_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Runs with the command tree locked: it must not register or unregister
 * commands. argv holds the words typed at the path's parameter slots,
 * followed by any words beyond the path; the reply goes to stream, which
 * keeps it in memory until the lock is released. */
typedef void (*qz_utils_debug_cmd_cb_t)(FILE *stream, int argc, char *argv[], void *context);

SDK_EXPORT utils_status_t qz_utils_debug_cmd_init(void);
SDK_EXPORT utils_status_t qz_utils_debug_cmd_deinit(void);
/* The listening descriptor to poll; readable means a client waits. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_get_fd(int *fd_p);
SDK_EXPORT utils_status_t qz_utils_debug_cmd_register_path(const char *path, qz_utils_debug_cmd_cb_t cb,
                                                          void *context);
/* Null removes every command. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_unregister_path(const char *path);
/* Serves one connection: accept, read one line, run it, send the reply,
 * close. The connection has 2 s from its accept; what is not sent by then
 * is dropped. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_handle_command(void);

SDK_END_DECLS

#endif
