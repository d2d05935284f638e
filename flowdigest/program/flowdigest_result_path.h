// The result path, walked one part at a time from a descriptor before
// anything is written: what it reaches and whether the result may be
// written there, as a plan that the writes (flowdigest_result_write.h)
// carry out. No link that another user owns or may have made, and no link
// of another user's process, ever decides where the result goes.
//
//     result_target t;
//     if (int e = plan_result_target(path, t))
//         ... refused: e is the errno that stands for it
//     write_result_target(path, t, text, len);
//
// The plan owns the descriptors it holds and closes them with itself. The
// walk takes nothing from the allocator.
#ifndef FLOWDIGEST_RESULT_PATH_H
#define FLOWDIGEST_RESULT_PATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>

#include "flowdigest_reader.h"

namespace flowdigest {

// How the result file reaches its path, planned before anything is
// written. Tests run the two steps apart to reach the window between them.
// The plan holds the folder it checked, and the write names nothing but the
// last part in it.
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
    bool within_new = false; // replace, keep_mode: what is kept grants no one more than a new file there gets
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

// Whether writing the result to path would write over the file whose
// status is file: what the walk of path reaches, quietly; false when the
// walk is refused (the write then says why), and then short_of_memory, when
// given, says whether the walk's own memory ran out.
bool result_path_reaches(const char *path, const struct stat &file, bool *short_of_memory = nullptr);

// Why another user's entry in a sticky folder is not replaced; the texts
// are escaped already.
void log_sticky_entry(const char *entry, uid_t owner, const char *folder);

// What the walk asks of the files it meets (flowdigest_result_path_checks.cpp).

// Whether uid is this process's effective user or root.
bool ours_or_roots(uid_t uid);
// Whether a and b are the same file.
bool same_inode(const struct stat &a, const struct stat &b);
// Whether the link (its lstat) is followed.
bool link_trusted(const struct stat &lst);
// Whether users other than the folder's owner and root may add, remove or
// rename names in it: its group, a user or group its ACL names, or everyone
// may write it (sticky or not). Every check of whether someone else may
// change a folder asks this.
bool others_may_write(const struct stat &folder);
// Whether the FIFO, socket or device st in the folder dir is used.
bool entry_trusted(int dir, const struct stat &st);
// Whether st is a FIFO, socket or device.
bool is_special(const struct stat &st);
// Whether the file fd is mounted at its name.
bool is_mount_point(int fd);
// Whether the folder dir is the program's own descriptor folder of /proc.
bool is_own_fd_folder(int dir);
// The descriptor that a name in a descriptor folder stands for, -1 when it
// is not a descriptor's name.
int descriptor_number(const char *name);
// 0 when fd is open for writing; else the errno a write would give.
int writable_descriptor(int fd);

// A link of /proc that stands for something of a process.
enum class proc_link {
    none,    // not such a link: walked by its text
    trusted, // a process whose real and effective users are ours or root's
    refused, // another user's process
};

// What the link name in the folder dir is; for a refused one, the user
// that is not ours or root's in user. Returns 0 or the errno of a failed
// look.
int proc_link_of(int dir, const char *name, proc_link &kind, uid_t &user);

} // namespace flowdigest

#endif
