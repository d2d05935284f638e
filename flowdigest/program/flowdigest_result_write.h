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

#include <sys/stat.h>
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

// What the files of the writes share.

// "." + at most this much of the result's name + "." + 16 hex digits.
constexpr int kTempBaseLen = 64;
constexpr size_t kTempNameSize = 1 + kTempBaseLen + 1 + 16 + 1;

// Creates an unused file in the folder dir_fd beside base; its descriptor
// or -1.
int create_temp_beside(int dir_fd, const char *base, mode_t mode, char (&name)[kTempNameSize]);
// Whether st is the file that the walk examined for t.
bool is_examined(const result_target &t, const struct stat &st);

// The owner, mode and ACL of a new result
// (flowdigest_result_write_permissions.cpp).

// The permissions a new result gets: its mode, and its access ACL where it
// has one (an xattr value).
struct permissions {
    mode_t mode = 0;
    gid_t group = 0; // a new file's: the group it gets
    bool has_acl = false;
    size_t acl_len = 0;
    char acl[4096];
};

// What a failure to learn the new file's permissions lies in.
enum class learning {
    temp_file,    // no file to learn a new file's permissions from could be made
    previous_acl, // the ACL of the result replaced
    default_acl,  // the ACL that the folder's default ACL gives a new file
};

// The permissions of the new file that replaces t's result. 0 or the errno;
// failed says where a failure lies.
int final_permissions(const result_target &t, permissions &p, learning &failed);
// The temporary file fd narrowed to owner-only before its text is written
// (p: what the result is to get). ST_OK, or ST_REFUSED after the line.
int narrow_temp(const char *path, const permissions &p, int fd);
// The temporary file fd, written and synced, given the owner, ACL and mode
// it keeps; what its file system cannot set goes into nk. ST_OK, or
// ST_REFUSED after the line.
int widen(const char *path, const result_target &t, const permissions &p, int fd, not_kept &nk);

} // namespace flowdigest

#endif
