/* Debug-command channel: modules register command paths (words, with
 * parameter slots written in angle brackets) and handlers; a local client
 * sends one command line per connection to the process's stream socket and
 * reads back what the handler writes, or, for a line ending in '?', the
 * registered commands that complete it.
 *
 * The SDK's process:
 *     qz_utils_debug_cmd_init();                // listens on /var/run/dbg_cmd.sock
 *     qz_utils_debug_cmd_register_path("gc count get <all|kvd>", handler, ctx);
 *     qz_utils_debug_cmd_get_fd(&fd);
 *     whenever fd is readable: qz_utils_debug_cmd_handle_command();
 *     qz_utils_debug_cmd_deinit();
 *
 * A spinlock guards the command tree: registrations and the serving of a
 * connection (handler included) hold it. Errors are logged under
 * "GEN_UTILS_DEBUG_CMD" whatever the level. Every call but init answers
 * UTILS_STATUS_NOT_INITIALIZED before init. */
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
 * keeps it in memory until the lock is released. A handler that throws
 * (C++) counts as a failed one: nothing of its reply is sent and serving
 * the command answers UTILS_STATUS_ERROR. */
typedef void (*qz_utils_debug_cmd_cb_t)(FILE *stream, int argc, char *argv[], void *context);

/* Sets up the tree and the listening socket. UTILS_STATUS_ALREADY_INITIALIZED
 * when set up; UTILS_STATUS_ERROR when a step fails (nothing is left
 * behind). */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_init(void);
/* Removes every command, closes the socket and removes its file. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_deinit(void);
/* The listening descriptor to poll; readable means a client waits.
 * UTILS_STATUS_PARAM_ERROR for a null fd_p. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_get_fd(int *fd_p);
/* Registers the blank-separated path with its handler and context (kept as
 * given). UTILS_STATUS_PARAM_ERROR for a null or empty path or a second,
 * different parameter slot at one position; UTILS_STATUS_ENTRY_ALREADY_EXISTS
 * for a path that exists; UTILS_STATUS_NO_MEMORY when a node cannot be
 * allocated (the nodes made so far stay, without a handler). */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_register_path(const char *path, qz_utils_debug_cmd_cb_t cb, void *context);
/* Removes the path's node and everything below it; null removes every
 * command. UTILS_STATUS_ERROR when the path leads nowhere. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_unregister_path(const char *path);
/* Serves one connection: accept, read one line, run it, send the reply,
 * close. The connection has 2 s from its accept; what is not sent by then
 * is dropped. Only root and the process's own user are served. An
 * unregistered command is no error (empty reply); a socket or stream
 * failure, a refused user, a line over 1024 characters, a failed handler or
 * a reply that cannot be built is UTILS_STATUS_ERROR. A reply that cannot
 * be built for lack of memory is answered with one line saying so instead
 * of a part of it. */
SDK_EXPORT utils_status_t qz_utils_debug_cmd_handle_command(void);

SDK_END_DECLS

#endif
