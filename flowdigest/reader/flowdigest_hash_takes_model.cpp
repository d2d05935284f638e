// What the hash-takes lines ask the hash model: the fields of a
// configuration that it takes from a packet, and which header enables or
// names of the global form would let more of them in. Sets of header
// enables and hash fields are held as the bits of a hash_config, numbered
// by the model's one table (hash_calc_fields.h).
#include <iterator>
#include <span>

#include "flowdigest_hash_config.h"
#include "flowdigest_hash_takes.h"
#include "flowdigest_names.h"

namespace flowdigest::hash_takes {

using hash_calc::config_bit;
using hash_calc::config_member;

namespace {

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

// The fields of a that b lacks (absent_from_b) or has too; no enables.
hash_config field_subset(const hash_config &a, const hash_config &b, bool absent_from_b)
{
    hash_config r{};
    for (size_t i = 0; i < std::size(r.outer_header_field_enables); i++)
        r.outer_header_field_enables[i] =
            a.outer_header_field_enables[i] &
            (absent_from_b ? ~b.outer_header_field_enables[i] : b.outer_header_field_enables[i]);
    r.inner_header_fields_enable =
        a.inner_header_fields_enable & (absent_from_b ? ~b.inner_header_fields_enable : b.inner_header_fields_enable);
    r.general_fields = a.general_fields & (absent_from_b ? ~b.general_fields : b.general_fields);
    return r;
}

// a with every enable and field of b as well.
hash_config with_all_of(const hash_config &a, const hash_config &b)
{
    hash_config r = a;
    r.outer_header_enables = static_cast<uint16_t>(r.outer_header_enables | b.outer_header_enables);
    r.inner_header_enables = static_cast<uint16_t>(r.inner_header_enables | b.inner_header_enables);
    for (size_t i = 0; i < std::size(r.outer_header_field_enables); i++)
        r.outer_header_field_enables[i] |= b.outer_header_field_enables[i];
    r.inner_header_fields_enable |= b.inner_header_fields_enable;
    r.general_fields |= b.general_fields;
    return r;
}

} // namespace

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

bool no_fields(const hash_config &c)
{
    uint32_t any = c.general_fields | static_cast<uint32_t>(c.inner_header_fields_enable) |
                   static_cast<uint32_t>(c.inner_header_fields_enable >> 32);
    for (uint32_t w : c.outer_header_field_enables)
        any |= w;
    return any == 0;
}

bool no_enables(const hash_config &c)
{
    return c.outer_header_enables == 0 && c.inner_header_enables == 0;
}

hash_config fields_not_in(const hash_config &a, const hash_config &b)
{
    return field_subset(a, b, true);
}

hash_config common_fields(const hash_config &a, const hash_config &b)
{
    return field_subset(a, b, false);
}

// Those of both request kinds (LAG's OUTER_FIRST and OUTER_LAST are other
// names of two of them).
bool own_enable(const number_entry &e)
{
    return e.kinds == HASH_CALC_KINDS_ECMP_LAG;
}

// The general fields need no header and are never held out.
bool named_field(const number_entry &e, int is_ecmp)
{
    return (!is_ecmp || e.kinds == HASH_CALC_KINDS_ECMP_LAG) && hash_calc::header_field(e.number);
}

// The register bytes share the custom bytes' bits, and go by those names.
bool general_field(const number_entry &e, int is_ecmp)
{
    return (!is_ecmp || e.kinds == HASH_CALC_KINDS_ECMP_LAG) && !hash_calc::header_field(e.number) &&
           e.number < hash_calc::first_register_byte;
}

hash_config fields_taken(const hash_config &cfg, const packet_ref &p)
{
    hash_config taken{};
    hash_calc_fields_taken(&cfg, &p.pkt, &p.meta, &p.extra, &taken);
    return taken;
}

enabler_list global_names(int is_ecmp, const hash_config &cfg, const hash_config &taken, const packet_ref &p,
                          hash_config *held_out)
{
    enabler_list enablers;
    const auto table =
        request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
    for (const hash_enum_entry &name : table) {
        hash_config expansion{};
        const int32_t value = name.value;
        if (global_hash_bits(is_ecmp, std::span<const int32_t>(&value, 1), &expansion) != ST_OK)
            continue;
        hash_config let_in =
            common_fields(fields_not_in(fields_taken(with_all_of(cfg, expansion), p), taken), expansion);
        if (held_out)
            let_in = common_fields(let_in, *held_out);
        if (no_fields(let_in))
            continue;
        enablers.push(name.name, let_in);
        if (held_out)
            *held_out = fields_not_in(*held_out, let_in);
    }
    return enablers;
}

// The header enables, or the global form's names whose own fields they are
// (another name may add the same enable, but is no name for these fields).
enabler_list letting_in(const hash_config_form &form, int is_ecmp, const hash_config &cfg, const hash_config &taken,
                        const hash_config &held_out, const packet_ref &p)
{
    enabler_list enablers;
    hash_config left = held_out;
    if (form.kind != hash_config_form_kind::global) {
        for (const number_entry &e : hash_calc::header_enables) {
            if (!own_enable(e) || has_enable(cfg, e.number))
                continue;
            hash_config with_enable = cfg;
            add_enable(with_enable, e.number);
            const hash_config let_in = common_fields(fields_not_in(fields_taken(with_enable, p), taken), left);
            if (!no_fields(let_in)) {
                enablers.push(e.name, let_in);
                left = fields_not_in(left, let_in);
            }
        }
        return enablers;
    }
    return global_names(is_ecmp, cfg, taken, p, &left);
}

enabler_list packet_header_enablers(int is_ecmp, const hash_config &cfg, const packet_ref &p,
                                    hash_config *no_enable_needed)
{
    hash_config every_field{};
    every_field.type = cfg.type;
    for (const number_entry &e : hash_calc::fields)
        if (named_field(e, is_ecmp))
            set_bit_of(every_field, hash_calc::field_bit(e.number));
    const hash_config taken_without_enable = fields_taken(every_field, p);
    *no_enable_needed = taken_without_enable;
    enabler_list enablers;
    for (const number_entry &e : hash_calc::header_enables) {
        if (!own_enable(e))
            continue;
        hash_config with_enable = every_field;
        add_enable(with_enable, e.number);
        const hash_config let_in = fields_not_in(fields_taken(with_enable, p), taken_without_enable);
        if (!no_fields(let_in))
            enablers.push(e.name, let_in);
    }
    return enablers;
}

enabler_list names_for_packet(int is_ecmp, const hash_config &cfg, const hash_config &taken, const packet_ref &p)
{
    return global_names(is_ecmp, cfg, taken, p, nullptr);
}

} // namespace flowdigest::hash_takes
