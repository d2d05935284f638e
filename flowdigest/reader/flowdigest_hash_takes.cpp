// What the hash takes from the packet. The hash model says which fields of
// the configuration enter the hash of this packet, and which would under
// another header enable, another name of the global form, another ingress
// port or another tunnel port, and which the symmetric swap leaves without
// a partner; this unit puts that into words: what the configuration names,
// what the packet is, and what to add. A field whose header the packet does
// not have is no mistake and is not named.
#include "flowdigest_hash_takes.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "flowdigest_hash_config.h"
#include "flowdigest_names.h"
#include "flowdigest_packet.h"
#include "hash_calc_fields.h"

namespace flowdigest {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

using hash_calc::config_bit;
using hash_calc::config_member;
using hash_calc::number_entry;

// ---------------------------------------------------------------------------
// Sets of header enables and hash fields, held as the bits of a hash_config.

bool bit_of(const hash_config &c, const config_bit &b)
{
    switch (b.member) {
    case config_member::outer_header_enables:
        return ((c.outer_header_enables >> b.bit) & 1u) != 0;
    case config_member::inner_header_enables:
        return ((c.inner_header_enables >> b.bit) & 1u) != 0;
    case config_member::outer_header_field_enables:
        return ((c.outer_header_field_enables[b.word] >> b.bit) & 1u) != 0;
    case config_member::inner_header_fields_enable:
        return ((c.inner_header_fields_enable >> b.bit) & 1u) != 0;
    case config_member::general_fields:
        return ((c.general_fields >> b.bit) & 1u) != 0;
    case config_member::none:
        break;
    }
    return false;
}

void set_bit_of(hash_config &c, const config_bit &b)
{
    switch (b.member) {
    case config_member::outer_header_enables:
        c.outer_header_enables = static_cast<uint16_t>(c.outer_header_enables | (1u << b.bit));
        break;
    case config_member::inner_header_enables:
        c.inner_header_enables = static_cast<uint16_t>(c.inner_header_enables | (1u << b.bit));
        break;
    case config_member::outer_header_field_enables:
        c.outer_header_field_enables[b.word] |= 1u << b.bit;
        break;
    case config_member::inner_header_fields_enable:
        c.inner_header_fields_enable |= uint64_t{1} << b.bit;
        break;
    case config_member::general_fields:
        c.general_fields |= 1u << b.bit;
        break;
    case config_member::none:
        break;
    }
}

bool has_field(const hash_config &c, uint32_t number)
{
    return bit_of(c, hash_calc::field_bit(number));
}

bool has_enable(const hash_config &c, uint32_t number)
{
    return bit_of(c, hash_calc::header_enable_bit(number));
}

void add_enable(hash_config &c, uint32_t number)
{
    set_bit_of(c, hash_calc::header_enable_bit(number));
}

bool no_field(const hash_config &c)
{
    uint32_t any = c.general_fields | static_cast<uint32_t>(c.inner_header_fields_enable) |
                   static_cast<uint32_t>(c.inner_header_fields_enable >> 32);
    for (uint32_t w : c.outer_header_field_enables)
        any |= w;
    return any == 0;
}

bool no_enable(const hash_config &c)
{
    return c.outer_header_enables == 0 && c.inner_header_enables == 0;
}

// The fields of a that b lacks (keep) or has too (!keep); no enables.
hash_config fields_of(const hash_config &a, const hash_config &b, bool keep)
{
    hash_config r{};
    for (size_t i = 0; i < 5; i++)
        r.outer_header_field_enables[i] = a.outer_header_field_enables[i] &
                                          (keep ? ~b.outer_header_field_enables[i] : b.outer_header_field_enables[i]);
    r.inner_header_fields_enable =
        a.inner_header_fields_enable & (keep ? ~b.inner_header_fields_enable : b.inner_header_fields_enable);
    r.general_fields = a.general_fields & (keep ? ~b.general_fields : b.general_fields);
    return r;
}

hash_config minus(const hash_config &a, const hash_config &b)
{
    return fields_of(a, b, true);
}

hash_config both(const hash_config &a, const hash_config &b)
{
    return fields_of(a, b, false);
}

// a with every enable and field of b as well.
hash_config with(const hash_config &a, const hash_config &b)
{
    hash_config r = a;
    r.outer_header_enables = static_cast<uint16_t>(r.outer_header_enables | b.outer_header_enables);
    r.inner_header_enables = static_cast<uint16_t>(r.inner_header_enables | b.inner_header_enables);
    for (size_t i = 0; i < 5; i++)
        r.outer_header_field_enables[i] |= b.outer_header_field_enables[i];
    r.inner_header_fields_enable |= b.inner_header_fields_enable;
    r.general_fields |= b.general_fields;
    return r;
}

// The enables that request names stand for: those of both request kinds
// (LAG's OUTER_FIRST and OUTER_LAST are other names of two of them).
bool own_enable(const number_entry &e)
{
    return e.kinds == HASH_CALC_KINDS_ECMP_LAG;
}

// The header fields a request of the kind names; the general fields need no
// header and are never held out.
bool named_field(const number_entry &e, int is_ecmp)
{
    return (!is_ecmp || e.kinds == HASH_CALC_KINDS_ECMP_LAG) &&
           e.number < hash_calc::field::GENERAL_FIELDS_INGRESS_PORT;
}

// The general fields a request of the kind names; the register bytes share
// the custom bytes' bits, and go by those names.
bool general_field(const number_entry &e, int is_ecmp)
{
    return (!is_ecmp || e.kinds == HASH_CALC_KINDS_ECMP_LAG) &&
           e.number >= hash_calc::field::GENERAL_FIELDS_INGRESS_PORT && e.number < hash_calc::first_register_byte;
}

// ---------------------------------------------------------------------------
// The packet and what the model takes of it.

struct packet_ref {
    const packet_info &pkt;
    const packet_meta &meta;
    const extra_info &extra;
};

hash_config taken(const hash_config &cfg, const packet_ref &p)
{
    hash_config t{};
    hash_calc_fields_taken(&cfg, &p.pkt, &p.meta, &p.extra, &t);
    return t;
}

// ---------------------------------------------------------------------------
// Words, in fixed storage: logging must not allocate. A text that does not
// fit ends in "...".

class words {
public:
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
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
    void path(const member_path &p) { add("'%s'", logged_text(p.c_str()).c_str()); }
    const char *c_str() const { return buf_; }

private:
    char buf_[1024] = "";
    size_t len_ = 0;
};

// Names joined as a line lists them: "A", "A and B", "A, B and C" ("or" for
// a choice); a run of four or more neighbours in their table is "A to D".
class name_list {
public:
    explicit name_list(words &out, const char *conj = "and") : out_(out), conj_(conj) {}

    // The next name of the table, in the list or not.
    void next(const char *name, bool in)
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
    // Writes the list; the count of names in it.
    size_t done()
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

private:
    struct item {
        const char *first, *last;
    };
    words &out_;
    const char *conj_;
    item items_[160] = {};
    // A run this long is written as its first and last name.
    static constexpr size_t kRange = 4;
    size_t n_ = 0, run_ = 0, names_ = 0;
    const char *first_ = nullptr, *last_ = nullptr;
    const char *run_names_[kRange] = {};

    void push(const char *first, const char *last = nullptr)
    {
        if (n_ < sizeof items_ / sizeof items_[0])
            items_[n_++] = {first, last};
    }
    void flush()
    {
        if (run_ >= kRange)
            push(first_, last_);
        else
            for (size_t i = 0; i < run_; i++)
                push(run_names_[i]);
        run_ = 0;
    }
};

// The header fields of set, by name, and with general its general fields
// too; the count of names.
size_t put_fields(words &out, const hash_config &set, int is_ecmp, bool general = false)
{
    name_list list(out);
    for (const number_entry &e : hash_calc::fields)
        if (named_field(e, is_ecmp) || (general && general_field(e, is_ecmp)))
            list.next(e.name, has_field(set, e.number));
    return list.done();
}

// The header enables of c, by name.
void put_enables(words &out, const hash_config &c)
{
    name_list list(out);
    for (const number_entry &e : hash_calc::header_enables)
        if (own_enable(e))
            list.next(e.name, has_enable(c, e.number));
    list.done();
}

// An IP header as the hash reads it: "IPv4 TCP", "IPv6 next header 58".
void put_ip(words &out, bool v4, uint8_t proto, bool fragment)
{
    out.add("%s", v4 ? "IPv4" : "IPv6");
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

// What the packet is, by the hash model's reading of it: "IPv4 TCP", "IPv4
// UDP to tunnel port 4789 carrying Ethernet with IPv6 TCP", "MPLS with 2
// labels carrying IPv4 UDP", "not IP (ethertype 0x88b5)".
void put_packet(words &out, const packet_ref &p)
{
    hash_calc_packet_class c{};
    hash_calc_packet_classify(&p.pkt, &p.extra, &c);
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
    if (!c.inner_read || (!c.is_tunnel && !c.inner_ipv4 && !c.inner_ipv6))
        return;
    out.add(c.is_tunnel ? " carrying Ethernet with " : " carrying ");
    if (c.inner_ipv4 || c.inner_ipv6)
        put_ip(out, c.inner_ipv4, c.inner_l3_proto, c.inner_is_fragment);
    else
        out.add("ethertype 0x%04x", static_cast<unsigned>(c.inner_ethertype));
}

// ---------------------------------------------------------------------------
// The configuration as the request (or the switch) gives it.

enum class form_kind { online, per_port, global };

struct config_form {
    form_kind kind = form_kind::online;
    const cJSON *enables = nullptr; // the per-port lists, when given
    const cJSON *fields = nullptr;
    const cJSON *hash = nullptr; // the global form's names, when given
};

const cJSON *array_in(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    return cJSON_IsArray(item) ? item : nullptr;
}

// The form the reader read: the per-port one when it looked "port" up.
config_form form_of(const read_context &ctx, const cJSON *request, int is_ecmp, bool offline)
{
    config_form f;
    if (!offline)
        return f;
    const cJSON *conf = cJSON_GetObjectItem(request, is_ecmp ? "ecmp_hash_config" : "lag_hash_config");
    const cJSON *port = cJSON_GetObjectItem(conf, "port");
    if (cJSON_IsObject(port) && ctx.looked_at(conf, port)) {
        f.kind = form_kind::per_port;
        f.enables = array_in(port, "hash_field_enable_list");
        f.fields = array_in(port, "hash_field_list");
    } else {
        f.kind = form_kind::global;
        f.hash = array_in(cJSON_GetObjectItem(conf, "global"), "hash");
    }
    return f;
}

// What the configuration names: "'...hash_field_enable_list' enables A and
// B", "'...global.hash' names SMAC_IP, which enables C", ... The lists are
// given: a configuration without them names nothing and gets no line.
void put_config(words &out, const read_context &ctx, const config_form &f, int is_ecmp, const hash_config &cfg)
{
    switch (f.kind) {
    case form_kind::per_port:
        out.path(ctx.path_of(f.enables));
        if (cJSON_GetArraySize(f.enables) == 0) {
            out.add(" is empty, which enables no header");
        } else {
            out.add(" enables ");
            put_enables(out, cfg);
        }
        if (cJSON_GetArraySize(f.fields) == 0) {
            out.add(", and ");
            out.path(ctx.path_of(f.fields));
            out.add(" is empty");
        }
        return;
    case form_kind::global: {
        out.path(ctx.path_of(f.hash));
        if (cJSON_GetArraySize(f.hash) == 0) {
            out.add(" is empty");
            return;
        }
        out.add(" names ");
        const auto table =
            request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
        name_list names(out);
        for (const cJSON *e = f.hash->child; e; e = e->next) {
            const hash_enum_entry *entry = find_name(table, cJSON_GetStringValue(e));
            names.next(entry ? entry->name : "?", true);
            names.next(nullptr, false); // given names are listed one by one
        }
        const size_t n = names.done();
        out.add(n == 1 ? ", which enables " : ", which enable ");
        if (no_enable(cfg))
            out.add("no header");
        else
            put_enables(out, cfg);
        return;
    }
    case form_kind::online:
        out.add("the switch's configuration enables ");
        if (no_enable(cfg))
            out.add("no header");
        else
            put_enables(out, cfg);
        return;
    }
}

// One name that lets fields in: a header enable, or a name of the global
// form.
struct opening {
    const char *name;
    hash_config fields;
};

struct openings {
    opening v[24];
    size_t n = 0;
    void push(const char *name, const hash_config &fields)
    {
        if (n < sizeof v / sizeof v[0])
            v[n++] = {name, fields};
    }
};

// "A (for F and G) and B (for H)", or the names alone.
void put_openings(words &out, const openings &o, int is_ecmp, bool with_fields, const char *conj = "and")
{
    for (size_t i = 0; i < o.n; i++) {
        if (i > 0 && i + 1 == o.n)
            out.add(" %s ", conj);
        else if (i > 0)
            out.add(", ");
        out.add("%s", o.v[i].name);
        if (with_fields) {
            out.add(" (for ");
            put_fields(out, o.v[i].fields, is_ecmp);
            out.add(")");
        }
    }
}

// The global form's names, each with the fields of this packet that are its
// own and that it would let in beside those taken; with held, only held
// fields, each given to the first name that lets it in.
openings global_names(int is_ecmp, const hash_config &cfg, const hash_config &took, const packet_ref &p,
                      hash_config *held)
{
    openings o;
    const auto table =
        request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
    for (const hash_enum_entry &name : table) {
        hash_config own{};
        const int32_t value = name.value;
        if (global_hash_bits(is_ecmp, std::span<const int32_t>(&value, 1), &own) != ST_OK)
            continue;
        hash_config in = both(minus(taken(with(cfg, own), p), took), own);
        if (held)
            in = both(in, *held);
        if (no_field(in))
            continue;
        o.push(name.name, in);
        if (held)
            *held = minus(*held, in);
    }
    return o;
}

// The names of the form that let the held fields in: the header enables, or
// the global form's names whose own fields they are (another name may add
// the same enable, but is no name for these fields).
openings letting_in(const config_form &f, int is_ecmp, const hash_config &cfg, const hash_config &took,
                    const hash_config &held, const packet_ref &p)
{
    openings o;
    hash_config left = held;
    if (f.kind != form_kind::global) {
        for (const number_entry &e : hash_calc::header_enables) {
            if (!own_enable(e) || has_enable(cfg, e.number))
                continue;
            hash_config more = cfg;
            add_enable(more, e.number);
            const hash_config in = both(minus(taken(more, p), took), left);
            if (!no_field(in)) {
                o.push(e.name, in);
                left = minus(left, in);
            }
        }
        return o;
    }
    return global_names(is_ecmp, cfg, took, p, &left);
}

// The header enables that take fields of this packet, each with the header
// fields it takes; and the fields it offers that need no enable.
openings packet_headers(int is_ecmp, const hash_config &cfg, const packet_ref &p, hash_config *no_enable_needed)
{
    hash_config all{};
    all.type = cfg.type;
    for (const number_entry &e : hash_calc::fields)
        if (named_field(e, is_ecmp))
            set_bit_of(all, hash_calc::field_bit(e.number));
    const hash_config base = taken(all, p);
    *no_enable_needed = base;
    openings o;
    for (const number_entry &e : hash_calc::header_enables) {
        if (!own_enable(e))
            continue;
        hash_config one = all;
        add_enable(one, e.number);
        const hash_config in = minus(taken(one, p), base);
        if (!no_field(in))
            o.push(e.name, in);
    }
    return o;
}

// The global form's names that would let a field of this packet in.
openings names_for_packet(int is_ecmp, const hash_config &cfg, const hash_config &took, const packet_ref &p)
{
    return global_names(is_ecmp, cfg, took, p, nullptr);
}

// The list the fix goes into.
member_path fix_path(const read_context &ctx, const config_form &f)
{
    return ctx.path_of(f.kind == form_kind::global ? f.hash : f.enables);
}

// The fields that the packet's ingress port holds out and another port lets
// in, as the model says: ", and A and B enter the hash of another ingress
// port only: '...ingress_port' is 0, and port 0 takes none of them".
void put_port_held(words &out, const read_context &ctx, const cJSON *request, int is_ecmp, const hash_config &cfg,
                   const hash_config &took, const packet_ref &p)
{
    packet_meta other = p.meta;
    other.ingress_port = static_cast<uint16_t>(p.meta.ingress_port ^ 1u);
    const hash_config by_port = minus(taken(cfg, {p.pkt, other, p.extra}), took);
    if (no_field(by_port))
        return;
    out.add(", and ");
    const size_t n = put_fields(out, by_port, is_ecmp, true);
    char port[2 * sizeof(logged_text)];
    member_value_text(ctx, cJSON_GetObjectItem(request, "packet_info"), {"ingress_port"}, p.meta.ingress_port, port,
                      sizeof port);
    out.add(" %s the hash of another ingress port only: %s, and port %u %s", n == 1 ? "enters" : "enter", port,
            static_cast<unsigned>(p.meta.ingress_port), n == 1 ? "does not take it" : "takes none of them");
}

void note_nothing_taken(const read_context &ctx, const config_form &f, int is_ecmp, const hash_config &cfg,
                        const hash_config &took, const hash_config &held, const packet_ref &p, const words &port)
{
    words config, packet, headers, fix;
    put_config(config, ctx, f, is_ecmp, cfg);
    config.add("%s", port.c_str());
    put_packet(packet, p);
    hash_config free_fields{};
    const openings own = packet_headers(is_ecmp, cfg, p, &free_fields);
    if (own.n > 0) {
        headers.add(", whose headers are enabled by ");
        put_openings(headers, own, is_ecmp, false);
    }

    if (!no_field(held)) {
        const openings o = letting_in(f, is_ecmp, cfg, took, held, p);
        fix.add("%s ", f.kind == form_kind::online ? "enable" : "add");
        put_openings(fix, o, is_ecmp, true);
        if (f.kind == form_kind::online) {
            fix.add(" on the switch");
        } else {
            fix.add(" to ");
            fix.path(fix_path(ctx, f));
        }
    } else if (f.kind == form_kind::global) {
        const openings o = names_for_packet(is_ecmp, cfg, took, p);
        if (o.n == 0) {
            fix.add("no name of the global form takes a field of it");
        } else {
            fix.add("add to ");
            fix.path(fix_path(ctx, f));
            fix.add(" a name for its headers: ");
            put_openings(fix, o, is_ecmp, false, "or");
        }
    } else {
        if (f.kind == form_kind::online) {
            fix.add("configure the switch to hash fields of its headers: ");
        } else {
            fix.add("list fields of its headers in ");
            fix.path(ctx.path_of(f.fields));
            fix.add(" and their enables in ");
            fix.path(fix_path(ctx, f));
            fix.add(": ");
        }
        put_openings(fix, own, is_ecmp, true);
        if (!no_field(free_fields)) {
            fix.add("%s", own.n > 0 ? ", or " : "");
            put_fields(fix, free_fields, is_ecmp);
            fix.add(", which need no enable");
        }
    }
    SDK_WARN(LOG,
             "No field of this packet enters the hash: %s; the packet is %s%s; %s. Every packet like it hashes "
             "alike.\n",
             config.c_str(), packet.c_str(), headers.c_str(), fix.c_str());
}

void note_held_out(const read_context &ctx, const config_form &f, int is_ecmp, const hash_config &cfg,
                   const hash_config &took, const hash_config &held, const packet_ref &p)
{
    const openings o = letting_in(f, is_ecmp, cfg, took, held, p);
    if (o.n == 0)
        return;
    words needs, packet, fix;
    for (size_t i = 0; i < o.n; i++) {
        if (i > 0)
            needs.add("; ");
        const size_t n = put_fields(needs, o.v[i].fields, is_ecmp);
        needs.add(" %s %s", n == 1 ? "needs" : "need", o.v[i].name);
    }
    put_packet(packet, p);
    fix.add("%s ", f.kind == form_kind::online ? "enable" : "add");
    put_openings(fix, o, is_ecmp, false);
    if (f.kind == form_kind::online) {
        fix.add(" on the switch");
    } else {
        fix.add(" to ");
        fix.path(fix_path(ctx, f));
    }
    SDK_WARN(LOG,
             "Hash fields of this packet are left out for want of a header enable: %s; the packet is %s; %s to "
             "hash them.\n",
             needs.c_str(), packet.c_str(), fix.c_str());
}

// Symmetric hashing orders each source with its destination; a field
// without its partner keeps the two directions of a flow apart.
void note_unpaired(const read_context &ctx, const config_form &f, int is_ecmp, const hash_config &cfg,
                   const hash_config &took, const packet_ref &p)
{
    hash_config unpaired{}, partners{};
    if (hash_calc_fields_unpaired(&cfg, &p.pkt, &p.meta, &p.extra, &unpaired, &partners) != 0) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        return;
    }
    // Without its list a form names no field.
    if (no_field(unpaired) || (f.kind == form_kind::per_port && !f.fields) || (f.kind == form_kind::global && !f.hash))
        return;
    words what, packet, fix;
    switch (f.kind) {
    case form_kind::per_port: {
        what.path(ctx.path_of(f.fields));
        what.add(" lists ");
        const size_t n = put_fields(what, unpaired, is_ecmp);
        what.add(n == 1 ? " without its partner " : " without their partners ");
        put_fields(what, partners, is_ecmp);
        fix.add("add ");
        put_fields(fix, partners, is_ecmp);
        fix.add(" to ");
        fix.path(ctx.path_of(f.fields));
        break;
    }
    case form_kind::global: {
        what.path(ctx.path_of(f.hash));
        what.add(" names ");
        const auto table =
            request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
        name_list names(what);
        for (const cJSON *e = f.hash->child; e; e = e->next) {
            const hash_enum_entry *entry = find_name(table, cJSON_GetStringValue(e));
            hash_config own{};
            const int32_t value = entry ? entry->value : 0;
            if (entry && global_hash_bits(is_ecmp, std::span<const int32_t>(&value, 1), &own) == ST_OK &&
                !no_field(both(own, unpaired))) {
                names.next(entry->name, true);
                names.next(nullptr, false); // given names are listed one by one
            }
        }
        const size_t n = names.done();
        hash_config wanted = partners;
        const openings o = global_names(is_ecmp, cfg, took, p, &wanted);
        what.add(n == 1 ? " without its partner " : " without their partners ");
        if (o.n == 0) {
            // No name of the form lets the partners in.
            put_fields(what, partners, is_ecmp);
            fix.add("no name of the global form takes ");
            put_fields(fix, partners, is_ecmp);
            break;
        }
        put_openings(what, o, is_ecmp, false);
        fix.add("add ");
        put_openings(fix, o, is_ecmp, false);
        fix.add(" to ");
        fix.path(ctx.path_of(f.hash));
        break;
    }
    case form_kind::online: {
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
                         const hash_config &took, const packet_ref &p)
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
    const hash_config no_tunnel = taken(cfg, {p.pkt, p.meta, other});
    const hash_config lost = minus(no_tunnel, took), gained = minus(took, no_tunnel);
    if (no_field(lost) && no_field(gained))
        return;
    const cJSON *info = cJSON_GetObjectItem(request, "packet_info");
    char dport[2 * sizeof(logged_text)], tunnel_port[2 * sizeof(logged_text)];
    member_value_text(ctx, info, {"outer", "tcp_udp", "dport"}, p.pkt.outer_dport, dport, sizeof dport);
    member_value_text(ctx, request, {"nve_udp_dport"}, p.extra.nve_udp_dport, tunnel_port, sizeof tunnel_port);
    words change, fix;
    change.add("as a tunnel, its hash");
    if (!no_field(lost)) {
        change.add(" leaves out ");
        put_fields(change, lost, is_ecmp);
    }
    if (!no_field(gained)) {
        change.add("%s", no_field(lost) ? " takes in " : " and takes in ");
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

void note_fields_not_hashed(const read_context &ctx, const cJSON *request, int is_ecmp, bool offline,
                            const hash_config *cfg, const packet_info *pkt, const packet_meta *meta,
                            const extra_info *extra)
{
    if (!cfg || !pkt || !meta || !extra || !sdk_log_enabled(&LOG, SDK_SEV_WARNING))
        return;
    // RANDOM takes no field; a type beyond the four fails the calculation.
    if (cfg->type != 0 && cfg->type != 1 && cfg->type != 3)
        return;
    const packet_ref p{*pkt, *meta, *extra};
    const hash_config took = taken(*cfg, p);
    const config_form f = form_of(ctx, request, is_ecmp, offline);
    // Online, the switch gives the tunnel port.
    if (offline)
        note_read_as_tunnel(ctx, request, is_ecmp, *cfg, took, p);
    note_unpaired(ctx, f, is_ecmp, *cfg, took, p);
    hash_config every_header = *cfg;
    for (const number_entry &e : hash_calc::header_enables)
        add_enable(every_header, e.number);
    const hash_config held = minus(taken(every_header, p), took);
    if (!no_field(took) && no_field(held))
        return;

    // The per-port form uses its lists only together: one without the other
    // has a line of its own, and without both it names no field.
    if (f.kind == form_kind::per_port && (f.enables == nullptr || f.fields == nullptr))
        return;
    // A configuration that names no field takes none by design; a list
    // written, if empty, is named (as if it meant every field).
    if (no_field(*cfg) && f.kind != form_kind::per_port && f.hash == nullptr)
        return;
    if (no_field(took)) {
        words port;
        put_port_held(port, ctx, request, is_ecmp, *cfg, took, p);
        note_nothing_taken(ctx, f, is_ecmp, *cfg, took, held, p, port);
    } else
        note_held_out(ctx, f, is_ecmp, *cfg, took, held, p);
}

} // namespace flowdigest
