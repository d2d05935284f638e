// The lines the writes of the result (flowdigest_result_write.h) write
// when a write fails, or keeps less of a file than it was to. Each that
// names a path is a function of its own, never inlined, that holds its
// escaped paths (16 KiB apiece) only while it writes, never on the stack of
// the steps that call it; the paths are those the user gave and the walk
// reached (result_target::path), escaped here.
#ifndef FLOWDIGEST_RESULT_LINES_H
#define FLOWDIGEST_RESULT_LINES_H

#include <sys/stat.h>
#include <sys/types.h>

#include "flowdigest_result_path.h"

namespace flowdigest {

// The line of a result path that could not be opened: e is the errno that
// stands for it.
void log_open_error(const char *path, int e);

// A write that did not take the whole text (written of len bytes); e is its
// errno when it wrote nothing.
void log_failed_write(const char *path, int len, ssize_t written, int e);
// The same for the temporary file tmp made beside the result t, which the
// line names in the folder as the walk reached it.
void log_failed_temp_write(const result_target &t, const char *tmp, int len, ssize_t written, int e);
// A failed sync, close, or other call (call names it) on the file written.
void log_failed_sync(const char *path, int e);
void log_failed_close(const char *path, int e);
void log_failed_call(const char *path, const char *call, int e);
// A file written in place: its space could not be reserved, it could not
// be cut to the new text's length, and its previous content could not be
// read before, or put back after, a failed write (call names what failed).
void log_failed_reserve(const char *path, int len, int e);
void log_failed_truncate(const char *path, int e);
void log_unread_previous(const char *path);
void log_previous_not_restored(const char *path, const char *call, int e);
// An open in place that reached another file than the one examined (found,
// when the open failed and found stands there), or a FIFO that has no
// reader and is not waited for.
void log_failed_fstat(const char *path, int e);
void log_not_examined(const char *path);
void log_found_instead(const char *path, mode_t planned, const struct stat &found);
void log_no_reader(const char *path, const result_target &t, uid_t owner);
void log_not_waited(const char *path, const result_target &t);

// The owner, mode or ACL (what names it) of a new result could not be
// given.
void log_failed_keep(const char *path, const char *what, int e);

// What the file system of a new result could not set on it: the result is
// written without it.
struct not_kept {
    int owner = 0, acl = 0, mode = 0; // the errno of each, 0 when kept
    uid_t uid = 0;                    // the owner and group the result has
    gid_t gid = 0;
    mode_t has = 0, wanted = 0; // the mode it has, and the one it was to get
};

// The warnings of what nk names.
void log_not_kept(const char *path, const not_kept &nk);
// The temporary file, or what the folder's default ACL gives a new file,
// could not be made or read in t's folder; the temporary file could not be
// moved to path, or the folder synced after the move.
void log_failed_temp(const result_target &t, int e);
void log_failed_default_acl(const result_target &t, int e);
void log_failed_move(const char *path, int e);
void log_failed_folder_sync(const result_target &t, int e);
// Before a refused rename: the line of the entry in t's sticky folder that
// another user owns, where that is what refused it.
void explain_refused_move(const result_target &t);

} // namespace flowdigest

#endif
