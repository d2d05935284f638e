// Online register reads: the chip generation, the port's PVID and the hash
// configuration of an online request, read from the switch.
#ifndef FLOWDIGEST_ONLINE_H
#define FLOWDIGEST_ONLINE_H

#include <cstddef>
#include <cstdint>

#include "flowdigest_reader.h"

namespace flowdigest {

// MGIR device identifier of each chip generation, from the build's
// configuration.
constexpr size_t FLOWDIGEST_CHIP_GENERATIONS = 5;
extern const uint16_t chip_device_id_table[FLOWDIGEST_CHIP_GENERATIONS];

// The online register reads of an "ecmp_hash" or "lag_hash" request without
// a non-zero "offline": fill chip_type, nve_udp_dport, pvid and the whole hash
// configuration from the switch. Register access is closed again before the
// return. Returns 0 or 4. port_item, the request's "ingress_port", is what a
// failed read names as written, with its path in the request of ctx; without
// it only the port number is named.
int read_online_hash_info(const read_context &ctx, int is_ecmp, const packet_meta *meta, hash_config *cfg,
                          extra_info *extra, const cJSON *port_item);
int read_online_hash_info(int is_ecmp, const packet_meta *meta, hash_config *cfg, extra_info *extra);

} // namespace flowdigest

#endif
