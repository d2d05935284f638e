// Writing the result text as the walk of the result path planned it
// (flowdigest_result_path.h): a regular file is replaced whole, by a new
// file beside it that is renamed over it only once written, synced and
// given the owner, mode and ACL it keeps, and that no one but its owner may
// read until then; the program's own descriptors, files mounted at the path
// and files named on purpose are written where they are, never waiting on a
// file that is not the one examined, and a failed write there puts the
// previous content back. The writes take nothing from the allocator.
#ifndef FLOWDIGEST_RESULT_WRITE_H
#define FLOWDIGEST_RESULT_WRITE_H

#include <sys/types.h>

#include <cstddef>

#include "flowdigest_result_lines.h"
#include "flowdigest_result_path.h"

namespace flowdigest {

// Writes text (len bytes) as t says; path is the name given by the user, for
// the messages. Returns 0 or 4; a previous regular file that is replaced is
// then left as it was. The lines it writes are flowdigest_result_lines.h.
int write_result_target(const char *path, const result_target &t, const char *text, int len);

// Test hook: the calls that write, sync, close and cut the result file
// (sync also serves its folder after the rename, cut a file written in
// place); null restores write, fsync, close and ftruncate.
using result_file_call = int (*)(int fd);
using result_write_call = ssize_t (*)(int fd, const void *buf, size_t n);
using result_cut_call = int (*)(int fd, off_t length);
void result_file_calls_set(result_file_call sync_fn, result_file_call close_fn, result_write_call write_fn = nullptr,
                           result_cut_call cut_fn = nullptr);

} // namespace flowdigest

#endif
