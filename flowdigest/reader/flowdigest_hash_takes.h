// What the hash takes from the packet: once a request is read (online, with
// the switch's configuration), a warning when the configuration lets no
// field of the packet into the hash, one when it holds fields that it
// names, of headers the packet has, out for want of a header enable, one
// when symmetric hashing takes a field without its partner, and one when
// the default tunnel port makes a UDP packet a tunnel and so changes what
// enters. The hash model says what enters; this unit only words it.
#ifndef FLOWDIGEST_HASH_TAKES_H
#define FLOWDIGEST_HASH_TAKES_H

#include "flowdigest_reader.h"

namespace flowdigest {

// After a parse of the "ecmp_hash" or "lag_hash" object request into the
// records (online, after the register reads): the warnings above, naming
// the members of the request's configuration (offline) or the switch's
// configuration (online), what the packet is, and what to add. Nothing for
// a hash type that takes no field (RANDOM), for a configuration without a
// list of fields (the global form without "hash", the per-port form without
// its lists, a switch that enables no field), nor where the per-port form's
// one list without the other has been named already; the tunnel port's
// line offline only, where the request leaves "nve_udp_dport" out. The
// global form's names expand as the reader expands them, into lists, and
// the symmetric swap's pairs need a key: std::bad_alloc may leave, as it may
// from every reader.
void note_fields_not_hashed(const read_context &ctx, const cJSON *request, int is_ecmp, bool offline,
                            const hash_config *cfg, const packet_info *pkt, const packet_meta *meta,
                            const extra_info *extra);

} // namespace flowdigest

#endif
