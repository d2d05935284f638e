// Owning handle of a flowdigest bit array for tests and benchmarks.
#pragma once

#include <memory>

#include "bitset.h"

namespace testsupport {

struct BitsetDeleter {
    void operator()(bitset *b) const { bitset_free(b); }
};
using BitsetPtr = std::unique_ptr<bitset, BitsetDeleter>;

inline BitsetPtr make_bitset(uint64_t nbits)
{
    return BitsetPtr(bitset_create(nbits));
}

} // namespace testsupport
