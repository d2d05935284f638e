// What the hash takes from the packet: once a request is read (online, with
// the switch's configuration), a warning when the configuration lets no
// field of the packet into the hash, one when it holds fields that it
// names, of headers the packet has, out for want of a header enable, one
// when symmetric hashing takes a field without its partner, and one when
// the default tunnel port makes a UDP packet a tunnel and so changes what
// enters. The hash model says what enters; this unit only words it.
#ifndef FLOWDIGEST_HASH_TAKES_H
#define FLOWDIGEST_HASH_TAKES_H

#include <cstddef>
#include <cstdint>

#include "flowdigest_reader.h"
#include "hash_calc_fields.h"

namespace flowdigest {

// After a parse of the "ecmp_hash" or "lag_hash" object request into the
// records (online, after the register reads): the warnings above, naming
// the members of the request's configuration (offline) or the switch's
// configuration (online), as the form that the configuration reader
// recorded in ctx gives them, what the packet is, and what to add. Nothing
// for a hash type that takes no field (RANDOM), for a configuration without
// a list of fields (the global form without "hash", the per-port form
// without its lists, a switch that enables no field), nor where the
// per-port form's one list without the other has been named already; the
// tunnel port's line offline only, where the request leaves
// "nve_udp_dport" out. The global form's names expand as the reader expands
// them, into lists, and the symmetric swap's pairs need a key:
// std::bad_alloc may leave, as it may from every reader.
void note_fields_not_hashed(const read_context &ctx, const cJSON *request, int is_ecmp, const hash_config *cfg,
                            const packet_info *pkt, const packet_meta *meta, const extra_info *extra);

// For the files of the unit: flowdigest_hash_takes.cpp, the lines and when
// each is given; _model.cpp, what they ask the hash model; _words.cpp, the
// wording of their parts.
namespace hash_takes {

using hash_calc::number_entry;

// The packet, as the hash model reads it.
struct packet_ref {
    const packet_info &pkt;
    const packet_meta &meta;
    const extra_info &extra;
};

// --- What the hash model is asked (flowdigest_hash_takes_model.cpp).

// Sets of header enables and hash fields, held as the bits of a hash_config.
bool has_field(const hash_config &c, uint32_t number);
bool has_enable(const hash_config &c, uint32_t number);
void add_enable(hash_config &c, uint32_t number);
bool no_fields(const hash_config &c);
bool no_enables(const hash_config &c);
// The fields of a that b lacks; those that b has too. No enables.
hash_config fields_not_in(const hash_config &a, const hash_config &b);
hash_config common_fields(const hash_config &a, const hash_config &b);

// The enables that request names stand for; the header fields and the
// general fields that a request of the kind names.
bool own_enable(const number_entry &e);
bool named_field(const number_entry &e, int is_ecmp);
bool general_field(const number_entry &e, int is_ecmp);

// The fields of cfg that the hash model takes from the packet.
hash_config fields_taken(const hash_config &cfg, const packet_ref &p);

// One name that lets fields in: a header enable, or a name of the global
// form, with the fields it lets in.
struct enabler {
    const char *name;
    hash_config fields;
};

struct enabler_list {
    enabler v[24];
    size_t n = 0;
    void push(const char *name, const hash_config &fields)
    {
        if (n < sizeof v / sizeof v[0])
            v[n++] = {name, fields};
    }
};

// The global form's names, each with the fields of this packet that are its
// own and that it would let in beside those taken; with held_out, only
// those fields, each given to the first name that lets it in.
enabler_list global_names(int is_ecmp, const hash_config &cfg, const hash_config &taken, const packet_ref &p,
                          hash_config *held_out);
// The names of the form that let the held-out fields in.
enabler_list letting_in(const hash_config_form &form, int is_ecmp, const hash_config &cfg, const hash_config &taken,
                        const hash_config &held_out, const packet_ref &p);
// The header enables that take fields of this packet, each with the header
// fields it takes; and the fields it offers that need no enable.
enabler_list packet_header_enablers(int is_ecmp, const hash_config &cfg, const packet_ref &p,
                                    hash_config *no_enable_needed);
// The global form's names that would let a field of this packet in.
enabler_list names_for_packet(int is_ecmp, const hash_config &cfg, const hash_config &taken, const packet_ref &p);

// --- The wording (flowdigest_hash_takes_words.cpp).

// A part of a line, in fixed storage: logging must not allocate. A text
// that does not fit ends in "...".
class line_text {
public:
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...);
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
    explicit name_list(line_text &out, const char *conj = "and") : out_(out), conj_(conj) {}

    // The next name of the table, in the list or not.
    void next(const char *name, bool in);
    // A name listed by itself, never joined into a run with its neighbours:
    // names as the request gave them.
    void one(const char *name)
    {
        next(name, true);
        next(nullptr, false);
    }
    // Writes the list; the count of names in it.
    size_t done();

private:
    struct item {
        const char *first, *last;
    };
    line_text &out_;
    const char *conj_;
    item items_[160] = {};
    // A run this long is written as its first and last name.
    static constexpr size_t kRange = 4;
    size_t n_ = 0, run_ = 0, names_ = 0;
    const char *first_ = nullptr, *last_ = nullptr;
    const char *run_names_[kRange] = {};

    void push(const char *first, const char *last = nullptr);
    void flush();
};

// The header fields of set, by name, and with general its general fields
// too; the count of names.
size_t put_fields(line_text &out, const hash_config &set, int is_ecmp, bool general = false);
// The header enables of c, by name.
void put_enables(line_text &out, const hash_config &c);
// What the packet is, by the hash model's reading of it.
void put_packet(line_text &out, const packet_ref &p);
// What the configuration names, in the form its reader read.
void put_config(line_text &out, const read_context &ctx, const hash_config_form &form, int is_ecmp,
                const hash_config &cfg);
// "A (for F and G) and B (for H)", or the names alone.
void put_enablers(line_text &out, const enabler_list &list, int is_ecmp, bool with_fields, const char *conj = "and");

} // namespace hash_takes

} // namespace flowdigest

#endif
