// The reader of an "ecmp_hash" or "lag_hash" request object, and the
// headers that the packet it describes leaves out.
#ifndef FLOWDIGEST_PACKET_H
#define FLOWDIGEST_PACKET_H

#include <initializer_list>

#include "flowdigest_reader.h"

// The request object's mode, its hash configuration (offline), group and
// chip data and the packet it describes.
int parse_ecmp_lag_input_json(const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                              packet_meta *meta, extra_info *extra);
int parse_ecmp_lag_input_json(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg,
                              int *offline_p, packet_info *pkt, packet_meta *meta, extra_info *extra);

namespace flowdigest {

// After a parse of the "ecmp_hash" or "lag_hash" object obj into the records
// (online, after the register reads): a warning for each header object that
// the packet's own fields make the hash skip or read as another header, and
// for custom bytes of port 0.
void note_headers_not_hashed(const read_context &ctx, const cJSON *obj, const packet_info *pkt, const packet_meta *meta,
                             const extra_info *extra);

// The member at names below base as the lines above name it, with its value
// as read: "'<path>' is 80", or "'<path>' is not given (0)", the path as far
// as the request writes it. Written into out, cut to size.
void member_value_text(const read_context &ctx, const cJSON *base, std::initializer_list<const char *> names,
                       unsigned value, char *out, size_t size);

} // namespace flowdigest

#endif
