// What the hash takes from the packet. The hash model says which fields of
// the configuration enter the hash of this packet, and which would under
// another header enable, another name of the global form, another ingress
// port or another tunnel port, and which the symmetric swap leaves without
// a partner; this unit puts that into words: what the configuration names,
// what the packet is, and what to add. A field whose header the packet does
// not have is no mistake and is not named. This file gives the lines and
// decides when each is given; flowdigest_hash_takes_model.cpp asks the
// model, flowdigest_hash_takes_words.cpp words the lines' parts.
#include "flowdigest_hash_takes.h"

#include <cerrno>
#include <new>
#include <span>

#include "flowdigest_hash_config.h"
#include "flowdigest_names.h"
#include "flowdigest_packet.h"

namespace flowdigest {

namespace hash_takes {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// The list the fix goes into.
member_path fix_path(const read_context &ctx, const hash_config_form &form)
{
    return ctx.path_of(form.kind == hash_config_form_kind::global ? form.hash_list : form.enable_list);
}

// The fields that the packet's ingress port holds out and another port lets
// in, as the model says: ", and A and B enter the hash of another ingress
// port only: '...ingress_port' is 0, and port 0 takes none of them".
void put_port_held(line_text &out, const read_context &ctx, const cJSON *request, int is_ecmp, const hash_config &cfg,
                   const hash_config &taken, const packet_ref &p)
{
    packet_meta other = p.meta;
    other.ingress_port = static_cast<uint16_t>(p.meta.ingress_port ^ 1u);
    const hash_config by_port = fields_not_in(fields_taken(cfg, {p.pkt, other, p.extra}), taken);
    if (no_fields(by_port))
        return;
    out.add(", and ");
    const size_t n = put_fields(out, by_port, is_ecmp, true);
    char port[2 * sizeof(logged_text)];
    member_value_text(ctx, cJSON_GetObjectItem(request, "packet_info"), {"ingress_port"}, p.meta.ingress_port, port,
                      sizeof port);
    out.add(" %s the hash of another ingress port only: %s, and port %u %s", n == 1 ? "enters" : "enter", port,
            static_cast<unsigned>(p.meta.ingress_port), n == 1 ? "does not take it" : "takes none of them");
}

void note_nothing_taken(const read_context &ctx, const hash_config_form &form, int is_ecmp, const hash_config &cfg,
                        const hash_config &taken, const hash_config &held_out, const packet_ref &p,
                        const line_text &port)
{
    line_text config, packet, headers, fix;
    put_config(config, ctx, form, is_ecmp, cfg);
    config.add("%s", port.c_str());
    put_packet(packet, p);
    hash_config free_fields{};
    const enabler_list header_enablers = packet_header_enablers(is_ecmp, cfg, p, &free_fields);
    if (header_enablers.n > 0) {
        headers.add(", whose headers are enabled by ");
        put_enablers(headers, header_enablers, is_ecmp, false);
    }

    if (!no_fields(held_out)) {
        const enabler_list enablers = letting_in(form, is_ecmp, cfg, taken, held_out, p);
        fix.add("%s ", form.kind == hash_config_form_kind::online ? "enable" : "add");
        put_enablers(fix, enablers, is_ecmp, true);
        if (form.kind == hash_config_form_kind::online) {
            fix.add(" on the switch");
        } else {
            fix.add(" to ");
            fix.path(fix_path(ctx, form));
        }
    } else if (form.kind == hash_config_form_kind::global) {
        const enabler_list enablers = names_for_packet(is_ecmp, cfg, taken, p);
        if (enablers.n == 0) {
            fix.add("no name of the global form takes a field of it");
        } else {
            fix.add("add to ");
            fix.path(fix_path(ctx, form));
            fix.add(" a name for its headers: ");
            put_enablers(fix, enablers, is_ecmp, false, "or");
        }
    } else {
        if (form.kind == hash_config_form_kind::online) {
            fix.add("configure the switch to hash fields of its headers: ");
        } else {
            fix.add("list fields of its headers in ");
            fix.path(ctx.path_of(form.field_list));
            fix.add(" and their enables in ");
            fix.path(fix_path(ctx, form));
            fix.add(": ");
        }
        put_enablers(fix, header_enablers, is_ecmp, true);
        if (!no_fields(free_fields)) {
            fix.add("%s", header_enablers.n > 0 ? ", or " : "");
            put_fields(fix, free_fields, is_ecmp);
            fix.add(", which need no enable");
        }
    }
    SDK_WARN(LOG,
             "No field of this packet enters the hash: %s; the packet is %s%s; %s. Every packet like it hashes "
             "alike.\n",
             config.c_str(), packet.c_str(), headers.c_str(), fix.c_str());
}

void note_held_out(const read_context &ctx, const hash_config_form &form, int is_ecmp, const hash_config &cfg,
                   const hash_config &taken, const hash_config &held_out, const packet_ref &p)
{
    const enabler_list enablers = letting_in(form, is_ecmp, cfg, taken, held_out, p);
    if (enablers.n == 0)
        return;
    line_text needs, packet, fix;
    for (size_t i = 0; i < enablers.n; i++) {
        if (i > 0)
            needs.add("; ");
        const size_t n = put_fields(needs, enablers.v[i].fields, is_ecmp);
        needs.add(" %s %s", n == 1 ? "needs" : "need", enablers.v[i].name);
    }
    put_packet(packet, p);
    fix.add("%s ", form.kind == hash_config_form_kind::online ? "enable" : "add");
    put_enablers(fix, enablers, is_ecmp, false);
    if (form.kind == hash_config_form_kind::online) {
        fix.add(" on the switch");
    } else {
        fix.add(" to ");
        fix.path(fix_path(ctx, form));
    }
    SDK_WARN(LOG,
             "Hash fields of this packet are left out for want of a header enable: %s; the packet is %s; %s to "
             "hash them.\n",
             needs.c_str(), packet.c_str(), fix.c_str());
}

// Symmetric hashing orders each source with its destination; a field
// without its partner keeps the two directions of a flow apart.
void note_unpaired(const read_context &ctx, const hash_config_form &form, int is_ecmp, const hash_config &cfg,
                   const hash_config &taken, const packet_ref &p)
{
    hash_config unpaired{}, partners{};
    if (hash_calc_fields_unpaired(&cfg, &p.pkt, &p.meta, &p.extra, &unpaired, &partners) != 0) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        return;
    }
    // Without its list a form names no field.
    if (no_fields(unpaired) || (form.kind == hash_config_form_kind::per_port && !form.field_list) ||
        (form.kind == hash_config_form_kind::global && !form.hash_list))
        return;
    line_text what, packet, fix;
    switch (form.kind) {
    case hash_config_form_kind::per_port: {
        what.path(ctx.path_of(form.field_list));
        what.add(" lists ");
        const size_t n = put_fields(what, unpaired, is_ecmp);
        what.add(n == 1 ? " without its partner " : " without their partners ");
        put_fields(what, partners, is_ecmp);
        fix.add("add ");
        put_fields(fix, partners, is_ecmp);
        fix.add(" to ");
        fix.path(ctx.path_of(form.field_list));
        break;
    }
    case hash_config_form_kind::global: {
        what.path(ctx.path_of(form.hash_list));
        what.add(" names ");
        const auto table =
            request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
        name_list names(what);
        for (const cJSON *e = form.hash_list->child; e; e = e->next) {
            const hash_enum_entry *entry = find_name(table, cJSON_GetStringValue(e));
            hash_config expansion{};
            const int32_t value = entry ? entry->value : 0;
            if (entry && global_hash_bits(is_ecmp, std::span<const int32_t>(&value, 1), &expansion) == ST_OK &&
                !no_fields(common_fields(expansion, unpaired))) {
                names.one(entry->name);
            }
        }
        const size_t n = names.done();
        hash_config wanted = partners;
        const enabler_list enablers = global_names(is_ecmp, cfg, taken, p, &wanted);
        what.add(n == 1 ? " without its partner " : " without their partners ");
        if (enablers.n == 0) {
            // No name of the form lets the partners in.
            put_fields(what, partners, is_ecmp);
            fix.add("no name of the global form takes ");
            put_fields(fix, partners, is_ecmp);
            break;
        }
        put_enablers(what, enablers, is_ecmp, false);
        fix.add("add ");
        put_enablers(fix, enablers, is_ecmp, false);
        fix.add(" to ");
        fix.path(ctx.path_of(form.hash_list));
        break;
    }
    case hash_config_form_kind::online: {
        what.add("the switch's configuration hashes ");
        const size_t n = put_fields(what, unpaired, is_ecmp);
        what.add(n == 1 ? " without its partner " : " without their partners ");
        put_fields(what, partners, is_ecmp);
        fix.add("enable ");
        put_fields(fix, partners, is_ecmp);
        fix.add(" on the switch");
        break;
    }
    }
    put_packet(packet, p);
    SDK_WARN(LOG,
             "Symmetric hashing cannot make both directions of this packet's flow hash alike: %s; the packet is %s; "
             "%s.\n",
             what.c_str(), packet.c_str(), fix.c_str());
}

// A UDP destination port that is a tunnel port only because the request
// leaves "nve_udp_dport" at its default, which the port matches.
void note_read_as_tunnel(const read_context &ctx, const cJSON *request, int is_ecmp, const hash_config &cfg,
                         const hash_config &taken, const packet_ref &p)
{
    const cJSON *given = cJSON_GetObjectItem(request, "nve_udp_dport");
    if (given && !cJSON_IsNull(given))
        return;
    hash_calc_packet_class as_is{}, other_port{};
    hash_calc_packet_classify(&p.pkt, &p.extra, &as_is);
    // The same packet where the tunnel port is another than its own.
    extra_info other = p.extra;
    other.nve_udp_dport = static_cast<uint16_t>(p.pkt.outer_dport + 1);
    hash_calc_packet_classify(&p.pkt, &other, &other_port);
    if (!as_is.is_tunnel || other_port.is_tunnel)
        return;
    const hash_config no_tunnel = fields_taken(cfg, {p.pkt, p.meta, other});
    const hash_config lost = fields_not_in(no_tunnel, taken), gained = fields_not_in(taken, no_tunnel);
    if (no_fields(lost) && no_fields(gained))
        return;
    const cJSON *info = cJSON_GetObjectItem(request, "packet_info");
    char dport[2 * sizeof(logged_text)], tunnel_port[2 * sizeof(logged_text)];
    member_value_text(ctx, info, {"outer", "tcp_udp", "dport"}, p.pkt.outer_dport, dport, sizeof dport);
    member_value_text(ctx, request, {"nve_udp_dport"}, p.extra.nve_udp_dport, tunnel_port, sizeof tunnel_port);
    line_text change, fix;
    change.add("as a tunnel, its hash");
    if (!no_fields(lost)) {
        change.add(" leaves out ");
        put_fields(change, lost, is_ecmp);
    }
    if (!no_fields(gained)) {
        change.add("%s", no_fields(lost) ? " takes in " : " and takes in ");
        put_fields(change, gained, is_ecmp);
    }
    member_path port = ctx.path_of(request);
    port.add_member("nve_udp_dport");
    fix.add("give the packet's UDP destination port, or '%s' the port of its tunnel",
            logged_text(port.c_str()).c_str());
    SDK_WARN(LOG, "The packet is read as a tunnel: %s, which is a tunnel port: %s; %s; %s.\n", dport, tunnel_port,
             change.c_str(), fix.c_str());
}

} // namespace

} // namespace hash_takes

using hash_takes::add_enable;
using hash_takes::fields_not_in;
using hash_takes::fields_taken;
using hash_takes::line_text;
using hash_takes::no_fields;
using hash_takes::number_entry;
using hash_takes::packet_ref;

void note_fields_not_hashed(const read_context &ctx, const cJSON *request, int is_ecmp, const hash_config *cfg,
                            const packet_info *pkt, const packet_meta *meta, const extra_info *extra)
{
    if (!cfg || !pkt || !meta || !extra || !sdk_log_enabled(&hash_takes::LOG, SDK_SEV_WARNING))
        return;
    if (!hash_calc_type_takes_fields(cfg->type))
        return;
    const packet_ref p{*pkt, *meta, *extra};
    const hash_config taken = fields_taken(*cfg, p);
    const hash_config_form &form = ctx.config_form();
    // Online, the switch gives the tunnel port.
    if (form.kind != hash_config_form_kind::online)
        hash_takes::note_read_as_tunnel(ctx, request, is_ecmp, *cfg, taken, p);
    hash_takes::note_unpaired(ctx, form, is_ecmp, *cfg, taken, p);
    hash_config every_header = *cfg;
    for (const number_entry &e : hash_calc::header_enables)
        add_enable(every_header, e.number);
    const hash_config held_out = fields_not_in(fields_taken(every_header, p), taken);
    if (!no_fields(taken) && no_fields(held_out))
        return;

    // The per-port form uses its lists only together: one without the other
    // has a line of its own, and without both it names no field.
    if (form.kind == hash_config_form_kind::per_port && (form.enable_list == nullptr || form.field_list == nullptr))
        return;
    // A configuration that names no field takes none by design; a list
    // written, if empty, is named (as if it meant every field).
    if (no_fields(*cfg) && form.kind != hash_config_form_kind::per_port && form.hash_list == nullptr)
        return;
    if (no_fields(taken)) {
        line_text port;
        hash_takes::put_port_held(port, ctx, request, is_ecmp, *cfg, taken, p);
        hash_takes::note_nothing_taken(ctx, form, is_ecmp, *cfg, taken, held_out, p, port);
    } else
        hash_takes::note_held_out(ctx, form, is_ecmp, *cfg, taken, held_out, p);
}

} // namespace flowdigest
