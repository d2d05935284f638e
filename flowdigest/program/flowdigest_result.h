// The result file: the result document written whole, replacing a previous
// result only once the new one is on disk, with its mode, owner and ACL;
// the program's own descriptors, files mounted at the path and files named
// on purpose are written where they are. The path is walked one part at a
// time from a descriptor.
#ifndef FLOWDIGEST_RESULT_H
#define FLOWDIGEST_RESULT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "flowdigest_reader.h"

// Writes the result document to path. Returns 0, or 4 when the document
// cannot be built or the file cannot be written; a previous regular file at
// path is then left as it was.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path);

namespace flowdigest {

// How the result file reaches its path (flowdigest_result.cpp), planned
// before anything is written. Tests run the two steps apart to reach the
// window between them. The plan holds the folder it checked, and the write
// names nothing but the last part in it.
struct result_target {
    enum how_t {
        replace,    // a temporary file in the folder is renamed to name
        in_place,   // name is opened in the folder and written
        descriptor, // name is the program's own descriptor fd
    };
    how_t how = replace;
    int dir_fd = -1;              // the checked folder (O_PATH), closed with the plan
    char name[NAME_MAX + 1] = ""; // the last part, in dir_fd
    char path[PATH_MAX] = "";     // the file as the walk reached it, for the messages
    bool nofollow = false;        // in place: name itself is not a link
    bool others_fifo = false;     // in place: a FIFO of another user, whose reader is never waited for
    bool keep_mode = false;       // replace: the new file takes mode
    mode_t mode = 0;
    bool keep_owner = false; // replace: the new file takes owner and group, where it may
    uid_t owner = 0;
    gid_t group = 0;
    int previous_fd = -1; // replace, keep_mode: the file replaced (O_PATH), whose ACL the new file takes
    int fd = -1;
    // The file found at name (in place, or a regular file that is replaced):
    // what an open of name must reach.
    bool examined = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0; // S_IFMT bits

    result_target() = default;
    result_target(const result_target &) = delete;
    result_target &operator=(const result_target &) = delete;
    ~result_target() { reset(); }
    // Back to an empty plan, the folder closed.
    void reset();
};

// Walks the result path one part at a time into t. Returns 0, or the errno
// that stands for the refusal (a refused link also logs its own line).
int plan_result_target(const char *path, result_target &t);

// Writes text (len bytes) as t says; path is the name given by the user, for
// the messages. Returns 0 or 4.
int write_result_target(const char *path, const result_target &t, const char *text, int len);

// Whether writing the result to path would write over the file whose
// status is file: what the walk of path reaches, quietly; false when the
// walk is refused (the write then says why), and then short_of_memory, when
// given, says whether the walk's own memory ran out.
bool result_path_reaches(const char *path, const struct stat &file, bool *short_of_memory = nullptr);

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
