// Finding the members the readers read: the duplicate-name test, and the
// fetches of objects and arrays that refuse another JSON type with a line
// that says what to write.
#ifndef FLOWDIGEST_LOOKUP_H
#define FLOWDIGEST_LOOKUP_H

#include <span>

#include "flowdigest_reader.h"

// 1 when item is no object, has no member or no two members of the same
// name; 0, after the line that names the first such member, otherwise.
int is_valid_json_obj(const cJSON *item);

namespace flowdigest {

// Fetches an object or array member with the duplicate-name test; on failure
// logs the key and gives status 1.
int fetch_checked(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p);
// fetch_checked of each key in turn, the members found in one pass over
// parent; on a failure every item is null.
int fetch_checked(read_context &ctx, const cJSON *parent, std::span<const char *const> keys,
                  std::span<const cJSON *> items);
// fetch_checked of a member that must be an object: null reads as absent
// (with a warning, or, when absence fails the run, the line that names it);
// any other JSON type is status 2 after the line that names it.
int fetch_object(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p, bool required = false);
// The type test of fetch_object alone, on the member key (null: absent).
int check_object(const read_context &ctx, const cJSON *item, const char *key);
// fetch_checked of a member that must be an array: null reads as absent,
// with a warning; another JSON type is named with what to write (`write`)
// and handed out for the reader's own failure.
int fetch_array(read_context &ctx, const cJSON *parent, const char *key, const cJSON **item_p, const char *write);

} // namespace flowdigest

#endif
