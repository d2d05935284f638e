// The reader of an "ecmp_rehash" request.
#ifndef FLOWDIGEST_REHASH_H
#define FLOWDIGEST_REHASH_H

#include "flowdigest_reader.h"

// Hash type, seed, hash value, chip and group size of the request object.
int parse_ecmp_rehash_input_json(const cJSON *obj, rehash_params *rehash, extra_info *extra);
int parse_ecmp_rehash_input_json(flowdigest::read_context &ctx, const cJSON *obj, rehash_params *rehash,
                                 extra_info *extra);

#endif
