// Internals shared by the files of the flowdigest unit: the statuses of its
// steps and the owners of the resources they hold.
#ifndef FLOWDIGEST_INTERNAL_H
#define FLOWDIGEST_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include <cjson/cJSON.h>

namespace flowdigest_internal {

// Statuses of the request readers, the online reads and the result writer.
constexpr int ST_OK = 0;
constexpr int ST_INVALID = 1;   // duplicate member names, null arguments
constexpr int ST_MALFORMED = 2; // not JSON, a malformed item
constexpr int ST_MISSING = 3;   // a mandatory item is missing
constexpr int ST_REFUSED = 4;   // conflicting kinds, a refused value, a failed read, no memory

struct cjson_deleter {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using cjson_ptr = std::unique_ptr<cJSON, cjson_deleter>;

// Closes a descriptor on every way out.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// How the result file reaches its path (flowdigest_result.cpp), planned
// before anything is written. Tests run the two steps apart to reach the
// window between them.
struct result_target {
    enum how_t {
        replace,    // a temporary file in the directory is renamed to path
        in_place,   // path is opened and written
        descriptor, // path names the program's own descriptor fd
    };
    how_t how = replace;
    char path[PATH_MAX] = "";
    bool nofollow = false;  // in place: path itself is not a link
    bool keep_mode = false; // replace: the new file takes mode
    mode_t mode = 0;
    int fd = -1;
    // The file found at path (in place, or a regular file that is replaced):
    // what an open of path must reach.
    bool examined = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0; // S_IFMT bits
};

// Resolves the result path into t. Returns 0, or the errno that stands for
// the refusal.
int plan_result_target(const char *path, result_target &t);

// Writes text (len bytes) as t says; path is the name given by the user, for
// the messages. Returns 0 or 4.
int write_result_target(const char *path, const result_target &t, const char *text, int len);

} // namespace flowdigest_internal

#endif
