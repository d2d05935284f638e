// The realistic dump of the printer tests, written through any front end
// (the pretty printer or the file-based interface) so that both are held to
// the same goldens.
#pragma once

#include <cstdint>

#include "dbg_utils.h"

namespace testsupport {

// A dump as a module writes it: headers of every rank, fields of every kind,
// counters, a table whose rows wrap, a counters group and an index tree.
template <class D>
void realistic_dump(const D &d)
{
    // Each value has the width its kind reads. The arrays mac, oui and ip6 go in as pointers to
    // their first element and the scalars by address, so one field call shape serves every kind.
    uint8_t u8 = 200, mac[6] = {0x00, 0x02, 0xc9, 0x1a, 0x2b, 0x3c}, oui[3] = {0x00, 0x02, 0xc9};
    uint16_t u16 = 4094, hex16 = 0x8100;
    uint32_t u32 = 100000, hex = 0x10001, ip = 0xC0A80A01, hex_lower = 0xdeadbeef;
    uint32_t ip6[4] = {0x20010DB8, 0x00000000, 0x00000000, 0x00000042};
    uint64_t u64 = 123456789012345ull, u64_hex = 0xfedcba9876543210ull;
    int32_t enabled = 1, delta = -42;
    double util = 87.456;

    d.module_header("Port Module");
    d.sub_module_header("Port 0x10001");
    d.general_header("Attributes");
    d.field("lanes", &u8, PARAM_UINT8_E);
    d.field("pvid", &u16, PARAM_UINT16_E);
    d.field("mtu", &u32, PARAM_UINT32_E);
    d.field("rx bytes", &u64, PARAM_UINT64_E);
    d.field("log port", &hex, PARAM_HEX_E);
    d.field("label", "uplink \"A\"", PARAM_STRING_E);
    d.field("description",
            "uplink towards the spine layer of the second pod, carrying tenant traffic of "
            "every virtual routing instance that the leaf serves, with the storage network "
            "on its own priority",
            PARAM_EXT_STRING_E);
    d.field("admin up", &enabled, PARAM_BOOL_E);
    d.field("mac", mac, PARAM_MAC_ADDR_E);
    d.field("router ip", &ip, PARAM_IPV4_E);
    d.field("next hop", &ip, PARAM_IPV4_2_E);
    d.field("router ipv6", ip6, PARAM_IPV6_E);
    d.field("oui", oui, PARAM_3BYTES_E);
    d.field("utilisation", &util, PARAM_DOUBLE_E);
    d.field("delta", &delta, PARAM_INT_E);
    d.field("tpid", &hex16, PARAM_HEX16_E);
    d.field("cookie", &hex_lower, PARAM_HEX_LOWER_E);
    // The same kind of call as field, with its level given explicitly as 11.
    d.field_with_level("handle", &u64_hex, PARAM_UINT64_HEX_E, 11);
    d.counter("drops", 17);

    d.general_header("Regions");
    d.secondary_header("regions of table %u", 3u);
    // One table row. Before the row is printed, each column's data_p is pointed at one member of
    // it.
    struct Region {
        uint32_t id;
        int32_t prio;
        uint32_t offset;
        const char *owner;
        dbg_utils_buffer_t key;
        int32_t hole;
    };
    const uint8_t k1[] = {0x0a, 0x00, 0x00, 0x01}, k2[] = {0xff, 0xee}, k3[] = {0x01};
    // The second row's owner is far longer than the owner column's width of 16, so that row wraps
    // over several lines. The third row has an empty owner and a set hole flag.
    const Region rows[] = {
        {1, 10, 0x0, "acl ingress", {4, k1}, 0},
        {2, -3, 0x40, "route lookup for tenant networks of the second pod", {2, k2}, 0},
        {3, 0, 0x1f0, "", {1, k3}, 1},
    };
    // The array ends with an entry that has a null name and PARAM_LAST_E. Every data_p starts null
    // and is filled for each row in the loop below; the numbers are the columns' text widths.
    dbg_utils_table_column_t cols[] = {{"id", 4, PARAM_UINT32_E, nullptr},
                                       {"prio", 6, PARAM_INT_E, nullptr},
                                       {"offset", 10, PARAM_HEX_E, nullptr},
                                       {"owner", 16, PARAM_EXT_STRING_E, nullptr},
                                       {"key", 12, PARAM_BUFFER_E, nullptr},
                                       {"hole", 5, PARAM_BOOL_E, nullptr},
                                       dbg_utils_table_column_t{nullptr, 0, PARAM_LAST_E, nullptr}};
    // Set before the headline, which opens the table.
    d.table_name_set("Regions Table");
    d.table_headline(cols, "regions");
    for (const Region &r : rows) {
        cols[0].data_p = &r.id;
        cols[1].data_p = &r.prio;
        cols[2].data_p = &r.offset;
        // owner already points at text, so the column takes the pointer itself. key points at the
        // dbg_utils_buffer_t that holds the byte count and the bytes.
        cols[3].data_p = r.owner;
        cols[4].data_p = &r.key;
        cols[5].data_p = &r.hole;
        // The one column array is rewritten and reused for every row. The pointers refer into
        // rows, which outlives the loop.
        d.table_data_line(cols);
    }

    d.counters_group_header("Ethernet", 0x10001);
    d.counters_group_sub_header("rx %s", "side");
    d.counter("frames ok", 998877);
    d.counter("fcs errors", 0);

    d.sub_module_header("Index Tree");
    // On the stack: out-of-memory sweeps run the dump on a failing heap.
    dbg_utils_tree_node_t n[8] = {};
    // The node numbers double as indices. Node 4 has 2 and 6 under it, 2 has 1 and 3, and 6 has 5
    // and 7. The leaves keep their zeroed entries, and entry 0 is never used.
    n[4] = {2, 6, 0};
    n[2] = {1, 3, 0};
    n[6] = {5, 7, 0};
    // Root 4 and a bound of 7, the highest node number the eight-entry array holds.
    dbg_utils_tree_t tree = {4, 7, n};
    d.binary_tree_draw(&tree);
    // A line of 20 '=' characters.
    d.separator_line(20, '=');
    d.data_unavailable();
}

} // namespace testsupport
