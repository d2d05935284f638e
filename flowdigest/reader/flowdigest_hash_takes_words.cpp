// The wording of the hash-takes lines' parts: names joined as a line lists
// them, the fields and header enables of a set, what the packet is, what
// the configuration names, and the names that let fields in.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flowdigest_hash_takes.h"
#include "flowdigest_names.h"

namespace flowdigest::hash_takes {

// Appends formatted text after what is already held. When the text does not fit, vsnprintf keeps
// what fits, len_ is set to the last usable byte, and the last three characters become "...". For
// example, with len_ at 1000 and 40 more characters, 23 are written, vsnprintf returns 40, len_
// becomes 1023, and bytes 1020 to 1022 are overwritten. After that, the check at entry makes every
// later add do nothing.
void line_text::add(const char *fmt, ...)
{
    if (len_ + 1 >= sizeof buf_)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) >= sizeof buf_ - len_) {
        len_ = sizeof buf_ - 1;
        std::memcpy(buf_ + len_ - 3, "...", 3);
    } else {
        len_ += static_cast<size_t>(n);
    }
}

// A name in the list extends the current run of table neighbours, and a name not in it ends the
// run. Only the first kRange names of a run are kept, since a longer run is written as its first
// and last name. names_ counts every listed name, whether or not it is inside a run.
void name_list::next(const char *name, bool in)
{
    if (!in) {
        flush();
        return;
    }
    if (run_ == 0)
        first_ = name;
    if (run_ < kRange)
        run_names_[run_] = name;
    last_ = name;
    run_++;
    names_++;
}

// Items are joined with the conjunction before the last and commas before the others, so A, B, C
// becomes "A, B and C". The count includes every name hidden in a range, so "A to D" counts four,
// which lets callers choose "needs" or "need".
size_t name_list::done()
{
    flush();
    for (size_t i = 0; i < n_; i++) {
        if (i > 0 && i + 1 == n_)
            out_.add(" %s ", conj_);
        else if (i > 0)
            out_.add(", ");
        out_.add("%s", items_[i].first);
        if (items_[i].last)
            out_.add(" to %s", items_[i].last);
    }
    return names_;
}

// Items past the fixed capacity are not kept.
void name_list::push(const char *first, const char *last)
{
    if (n_ < sizeof items_ / sizeof items_[0])
        items_[n_++] = {first, last};
}

// A run of five neighbours A to E becomes the single item "A to E". A run of three stays as three
// separate items. one() ends each run after a single name, so its names are never merged.
void name_list::flush()
{
    if (run_ >= kRange)
        push(first_, last_);
    else
        for (size_t i = 0; i < run_; i++)
            push(run_names_[i]);
    run_ = 0;
}

// Walks the field table in its own order and offers each field that the line may name. Fields of
// set that sit next to each other in the table form runs.
size_t put_fields(line_text &out, const hash_config &set, int is_ecmp, bool general)
{
    name_list list(out);
    for (const number_entry &e : hash_calc::fields)
        if (named_field(e, is_ecmp) || (general && general_field(e, is_ecmp)))
            list.next(e.name, has_field(set, e.number));
    return list.done();
}

// Only enables of both request kinds are offered, so the other names for the same bits are never
// written.
void put_enables(line_text &out, const hash_config &c)
{
    name_list list(out);
    for (const number_entry &e : hash_calc::header_enables)
        if (own_enable(e))
            list.next(e.name, has_enable(c, e.number));
    list.done();
}

namespace {

// An IP header as the hash reads it: "IPv4 TCP", "IPv6 next header 58".
void put_ip(line_text &out, bool v4, uint8_t proto, bool fragment)
{
    out.add("%s", v4 ? "IPv4" : "IPv6");
    // Protocols other than TCP, UDP and GRE are given by number, in the wording of the IP version.
    if (proto == hash_calc::PROTO_TCP)
        out.add(" TCP");
    else if (proto == hash_calc::PROTO_UDP)
        out.add(" UDP");
    else if (proto == hash_calc::PROTO_GRE)
        out.add(" GRE");
    else
        out.add(v4 ? " protocol %u" : " next header %u", static_cast<unsigned>(proto));
    if (fragment)
        out.add(" fragment");
}

} // namespace

// "IPv4 TCP", "IPv4 UDP to tunnel port 4789 carrying Ethernet with IPv6
// TCP", "MPLS with 2 labels carrying IPv4 UDP", "not IP (ethertype
// 0x88b5)".
void put_packet(line_text &out, const packet_ref &p)
{
    hash_calc_packet_class c{};
    hash_calc_packet_classify(&p.pkt, &p.extra, &c);
    // MPLS is checked first, so a labelled packet is described by its labels and not by its IP
    // header.
    if (c.has_mpls) {
        out.add("MPLS with %u label%s", static_cast<unsigned>(p.pkt.mpls_label_count),
                p.pkt.mpls_label_count == 1 ? "" : "s");
    } else if (c.is_ipv4 || c.is_ipv6) {
        put_ip(out, c.is_ipv4, c.outer_l3_proto, c.is_fragment);
        if (c.is_tunnel && c.outer_l3_proto == hash_calc::PROTO_UDP)
            out.add(" to tunnel port %u", static_cast<unsigned>(p.pkt.outer_dport));
    } else if (c.is_arp) {
        out.add("ARP");
    } else {
        out.add("not IP (ethertype 0x%04x)", static_cast<unsigned>(c.outer_ethertype));
    }
    // An inner header is described only when the classifier read one and the packet is either a
    // tunnel or carries inner IP. A tunnel's inner header is prefixed with "Ethernet with".
    if (!c.inner_read || (!c.is_tunnel && !c.inner_ipv4 && !c.inner_ipv6))
        return;
    out.add(c.is_tunnel ? " carrying Ethernet with " : " carrying ");
    if (c.inner_ipv4 || c.inner_ipv6)
        put_ip(out, c.inner_ipv4, c.inner_l3_proto, c.inner_is_fragment);
    else
        out.add("ethertype 0x%04x", static_cast<unsigned>(c.inner_ethertype));
}

// "'...hash_field_enable_list' enables A and B", "'...global.hash' names
// SMAC_IP, which enables C", ... The lists are given: a configuration
// without them names nothing and gets no line.
void put_config(line_text &out, const read_context &ctx, const hash_config_form &form, int is_ecmp,
                const hash_config &cfg)
{
    switch (form.kind) {
    case hash_config_form_kind::per_port:
        out.path(ctx.path_of(form.enable_list));
        // An empty enable list reads as enabling no header. The field list is mentioned only when
        // it is empty.
        if (cJSON_GetArraySize(form.enable_list) == 0) {
            out.add(" is empty, which enables no header");
        } else {
            out.add(" enables ");
            put_enables(out, cfg);
        }
        if (cJSON_GetArraySize(form.field_list) == 0) {
            out.add(", and ");
            out.path(ctx.path_of(form.field_list));
            out.add(" is empty");
        }
        return;
    case hash_config_form_kind::global: {
        out.path(ctx.path_of(form.hash_list));
        if (cJSON_GetArraySize(form.hash_list) == 0) {
            out.add(" is empty");
            return;
        }
        out.add(" names ");
        const auto table =
            request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
        name_list names(out);
        // Each entry is listed as the request gave it, and a name not found in the table is
        // written as "?". The count picks "enables" or "enable".
        for (const cJSON *e = form.hash_list->child; e; e = e->next) {
            const hash_enum_entry *entry = find_name(table, cJSON_GetStringValue(e));
            names.one(entry ? entry->name : "?");
        }
        const size_t n = names.done();
        out.add(n == 1 ? ", which enables " : ", which enable ");
        if (no_enables(cfg))
            out.add("no header");
        else
            put_enables(out, cfg);
        return;
    }
    case hash_config_form_kind::online:
        out.add("the switch's configuration enables ");
        if (no_enables(cfg))
            out.add("no header");
        else
            put_enables(out, cfg);
        return;
    }
}

// Joins names as name_list does, but without runs. With with_fields set, each name is followed by
// its fields in parentheses.
void put_enablers(line_text &out, const enabler_list &list, int is_ecmp, bool with_fields, const char *conj)
{
    for (size_t i = 0; i < list.n; i++) {
        if (i > 0 && i + 1 == list.n)
            out.add(" %s ", conj);
        else if (i > 0)
            out.add(", ");
        out.add("%s", list.v[i].name);
        if (with_fields) {
            out.add(" (for ");
            put_fields(out, list.v[i].fields, is_ecmp);
            out.add(")");
        }
    }
}

} // namespace flowdigest::hash_takes
