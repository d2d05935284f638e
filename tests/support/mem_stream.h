// Test helper: a FILE * whose bytes the test can read back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class MemStream {
public:
    MemStream() : fp_(open_memstream(&buf_, &len_)) {}
    ~MemStream()
    {
        if (fp_)
            fclose(fp_);
        free(buf_);
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    FILE *fp() const { return fp_; }
    // Everything written so far.
    std::string str()
    {
        fflush(fp_);
        return std::string(buf_, len_);
    }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *fp_;
};

} // namespace testsupport
