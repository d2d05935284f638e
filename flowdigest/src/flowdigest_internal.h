// Internals shared by the files of the flowdigest unit: the statuses of its
// steps and the owners of the resources they hold.
#ifndef FLOWDIGEST_INTERNAL_H
#define FLOWDIGEST_INTERNAL_H

#include <unistd.h>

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

} // namespace flowdigest_internal

#endif
