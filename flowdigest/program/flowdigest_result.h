// The result document: the hash value and, unless left out, the member
// indexes, as one JSON object under "ecmp_hash" or "lag_hash", written to the
// result path by the walk of that path (flowdigest_result_path.h) and the
// writes (flowdigest_result_write.h).
#ifndef FLOWDIGEST_RESULT_H
#define FLOWDIGEST_RESULT_H

#include <cstdint>

// Writes the result document to path. Returns 0, or 4 when the document
// cannot be built or the file cannot be written; a previous regular file at
// path is then left as it was.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path);

#endif
