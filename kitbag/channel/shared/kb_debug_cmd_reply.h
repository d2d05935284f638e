/* What a debug-command handler of another libkitbag subsystem may call on
 * the channel besides the public interface; not exported, never installed. */
#ifndef KB_DEBUG_CMD_REPLY_H
#define KB_DEBUG_CMD_REPLY_H

#include <stdio.h>

/* For a handler, from inside its run: its reply cannot be built (say, for
 * lack of memory). What it wrote is dropped, the client gets line (one line
 * with its line feed, cut to 255 characters) instead, and serving the
 * command answers UTILS_STATUS_ERROR. stream is the handler's reply stream;
 * the first call of a run counts. */
void qz_utils_debug_cmd_reply_failed(FILE *stream, const char *line);

#endif
