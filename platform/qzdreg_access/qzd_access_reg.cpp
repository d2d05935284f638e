// Register access stand-in: the calls answer from a simulated switch whose
// registers are payload images kept per (register, instance), so that further
// registers only need a descriptor and an entry point.
#include "qzd_access_reg.h"
#include "qzd_access_reg_sim.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Instance key of a register that exists once per device; it lies far above the local ports
// 0..1023, so it can never collide with a port's key.
constexpr uint32_t kGlobalInstance = 0xffffffffu;
// A state file longer than this (1 MiB) is refused before it is parsed.
constexpr size_t kMaxStateFile = 1u << 20;
// A double holds every integer up to 2^53 exactly; beyond that a JSON number may already have been
// rounded, so larger values must come as strings.
constexpr uint64_t kMaxExactJsonInt = 1ull << 53;

// How read_one turns a caller's payload into the instance key of the image to answer from.
enum class addressing_kind {
    kGlobal,       // one instance per device
    kPort,         // local port in bytes 1 and 2
    kPortOrGlobal, // byte 0 selects: 1 the port of bytes 1 and 2, 0 global
};

// Shape of one register: its payload size, how many leading bytes are the caller's address, and
// how that address is read.
struct reg_desc {
    size_t size;
    size_t in_bytes; // leading bytes the caller fills; the rest is read back
    addressing_kind addressing;
};

// Indexed by operation; init and deinit reach no register.
constexpr reg_desc kRegs[QZD_SIM_OP_COUNT] = {
    {0, 0, addressing_kind::kGlobal},
    {0, 0, addressing_kind::kGlobal},
    {sizeof(qzd_reg_mgir_t), 0, addressing_kind::kGlobal},
    {sizeof(qzd_reg_spvid_t), 3, addressing_kind::kPort},
    {sizeof(qzd_reg_hash_cfg_t), 3, addressing_kind::kPortOrGlobal},
    {sizeof(qzd_reg_hash_cfg_t), 3, addressing_kind::kPortOrGlobal},
};

using reg_image = std::vector<uint8_t>;

// The simulated switch: one byte image per (register, instance) and one injected status per
// operation, where SUCCESS means no failure.
struct sim_switch {
    uint8_t dev_id = 1;
    std::map<std::pair<qzd_sim_op_t, uint32_t>, reg_image> regs;
    std::array<qzd_access_reg_status_t, QZD_SIM_OP_COUNT> fail{};

    // Puts an MGIR image in place from the start, so a fresh or reset switch answers MGIR with
    // chip device identifier 0 instead of FW_ERROR.
    sim_switch() { set_chip_device_id(0); }

    // Stores payload's raw bytes as the image of (op, instance), replacing any earlier one; the
    // leading in bytes are zeroed, so whatever address a hook or file passed in never ends up in a
    // stored image.
    template <class T>
    void put(qzd_sim_op_t op, uint32_t instance, const T &payload)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(&payload);
        reg_image img(p, p + sizeof(T));
        std::fill_n(img.begin(), kRegs[op].in_bytes, 0);
        regs[{op, instance}] = std::move(img);
    }

    void set_chip_device_id(uint16_t id)
    {
        qzd_reg_mgir_t r{};
        r.device_id = id;
        put(QZD_SIM_OP_MGIR, kGlobalInstance, r);
    }

    void set_pvid(uint32_t port, uint16_t pvid)
    {
        qzd_reg_spvid_t r{};
        r.pvid = pvid;
        put(QZD_SIM_OP_SPVID, port, r);
    }

    // A null cfg removes the image, after which reads of that configuration fail with FW_ERROR.
    void set_hash(qzd_sim_op_t op, uint32_t instance, const qzd_reg_hash_cfg_t *cfg)
    {
        if (cfg)
            put(op, instance, *cfg);
        else
            regs.erase({op, instance});
    }
};

struct sim_state {
    // Guards every other member; each entry point and hook holds it for its whole run.
    std::mutex mu;
    sim_switch sw;
    bool initialized = false;
    std::vector<qzd_sim_call_t> calls;
    bool has_state = false;     // loaded from a file or set through the hooks since the last reset
    bool told_no_state = false; // once per process, resets included
};

// The first call allocates; if that new throws, the local static stays uninitialised and the next
// call tries again.
sim_state &state()
{
    static sim_state *s = new sim_state; // never destroyed: a program may deinit at exit
    return *s;
}

// For the register entry points, which answer out of memory with a status.
sim_state *state_or_null()
{
    // Turns the out-of-memory of that first allocation into a null return, which callers answer
    // with NO_MEMORY.
    try {
        return &state();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const char *const kOpNames[QZD_SIM_OP_COUNT] = {"init", "deinit", "mgir", "spvid", "recr_v2", "slcr_v2"};

bool valid_hash_reg(qzd_sim_op_t op)
{
    return op == QZD_SIM_OP_RECR_V2 || op == QZD_SIM_OP_SLCR_V2;
}

// Unset and empty both come back as null, so callers treat an empty variable as absent.
const char *env(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A path as a line shows it: control bytes and bytes above 0x7E as \xNN,
// so that it can neither start a line of its own nor reach a terminal as an
// escape sequence. Fixed storage: the lines that name a path may tell that
// memory ran out.
struct shown_path {
    explicit shown_path(const char *path)
    {
        size_t at = 0;
        // An escape takes four bytes, so at + 5 leaves room for one more escape and the closing
        // NUL; a longer path is cut short. Example: byte 0x1b is written as the four characters
        // \x1b.
        for (const char *p = path ? path : ""; *p && at + 5 < sizeof text; p++) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c > 0x7e)
                at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "\\x%02x", c));
            else
                text[at++] = static_cast<char>(c);
        }
        text[at] = '\0';
    }
    // Room for a path of PATH_MAX bytes in which every byte is escaped, plus the NUL.
    char text[PATH_MAX * 4 + 1];
};

// ---- state file ----

struct bad_state : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts a JSON number or a digits-only string and range-checks it against max. Examples: "0x1F"
// gives 31; 5.5, -1, "+5", " 5" and "0x0x1" are refused; 2^53 + 2 is refused as a number but
// accepted as a string.
uint64_t as_uint(const cJSON *item, uint64_t max, const std::string &where)
{
    const std::string want = where + ": expected an integer from 0 to " + std::to_string(max);
    uint64_t v = 0;
    if (cJSON_IsNumber(item)) {
        double d = item->valuedouble;
        // The negated comparison also refuses NaN, for which every comparison is false.
        if (!(d >= 0) || d != std::floor(d) || d > static_cast<double>(kMaxExactJsonInt))
            throw bad_state(want + " (write larger values as strings)");
        v = static_cast<uint64_t>(d);
    } else if (cJSON_IsString(item)) {
        const char *s = item->valuestring;
        bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *digits = hex ? s + 2 : s;
        // Only digits: strtoull alone would take signs, blanks and a second 0x.
        bool ok = *digits != '\0';
        for (const char *d = digits; *d && ok; d++)
            ok = hex ? std::isxdigit(static_cast<unsigned char>(*d)) : std::isdigit(static_cast<unsigned char>(*d));
        // Reset first so that ERANGE can only come from this strtoull, e.g. for
        // "99999999999999999999".
        errno = 0;
        unsigned long long parsed = ok ? std::strtoull(digits, nullptr, hex ? 16 : 10) : 0;
        if (!ok || errno == ERANGE)
            throw bad_state(want);
        v = parsed;
    } else {
        throw bad_state(want);
    }
    // The type check passed, now the field's own width: "0x100" for an 8-bit field fails here.
    if (v > max)
        throw bad_state(want);
    return v;
}

// Refuses unknown and repeated keys: a typo must not silently leave a field 0.
void check_keys(const cJSON *obj, std::initializer_list<const char *> allowed, const std::string &where)
{
    if (!cJSON_IsObject(obj))
        throw bad_state(where + ": expected an object");
    std::vector<std::string> seen;
    // Walks the members in file order, so the first unknown or repeated key is the one reported; a
    // member without a name is checked as the empty key.
    for (const cJSON *c = obj->child; c; c = c->next) {
        std::string key = c->string ? c->string : "";
        bool known = false;
        for (const char *a : allowed)
            known = known || key == a;
        if (!known)
            throw bad_state(where + ": unknown key \"" + key + "\"");
        for (const auto &k : seen)
            if (k == key)
                throw bad_state(where + ": key \"" + key + "\" given twice");
        seen.push_back(key);
    }
}

// Builds the dotted name used in messages; at the top level where is empty, so the global ECMP
// seed reads "ecmp.seed".
std::string at(const std::string &where, const char *key)
{
    return where.empty() ? std::string(key) : where + "." + key;
}

qzd_reg_hash_cfg_t parse_hash_cfg(const cJSON *obj, const std::string &where)
{
    check_keys(obj,
               {"sh", "type", "seed", "general_fields", "outer_header_enables", "outer_header_field_enables",
                "inner_header_enables", "inner_header_fields_enable"},
               where);
    qzd_reg_hash_cfg_t c{};
    // Absent keys yield 0; each max matches the width of the field the value is cast to, so the
    // casts below never cut bits.
    auto field = [&](const char *key, uint64_t max) -> uint64_t {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
        return v ? as_uint(v, max, at(where, key)) : 0;
    };
    c.sh = static_cast<uint8_t>(field("sh", UINT8_MAX));
    c.type = static_cast<uint32_t>(field("type", UINT32_MAX));
    c.seed = static_cast<uint32_t>(field("seed", UINT32_MAX));
    c.general_fields = static_cast<uint32_t>(field("general_fields", UINT32_MAX));
    c.outer_header_enables = static_cast<uint16_t>(field("outer_header_enables", UINT16_MAX));
    c.inner_header_enables = static_cast<uint16_t>(field("inner_header_enables", UINT16_MAX));
    c.inner_header_fields_enable = field("inner_header_fields_enable", UINT64_MAX);
    if (const cJSON *arr = cJSON_GetObjectItemCaseSensitive(obj, "outer_header_field_enables")) {
        const std::string w = at(where, "outer_header_field_enables");
        // Exactly five elements are required, so the loop's index stays within
        // outer_header_field_enables[0..4].
        if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != 5)
            throw bad_state(w + ": expected an array of 5 integers");
        int i = 0;
        for (const cJSON *e = arr->child; e; e = e->next, i++)
            c.outer_header_field_enables[i] =
                static_cast<uint32_t>(as_uint(e, UINT32_MAX, w + "[" + std::to_string(i) + "]"));
    }
    return c;
}

// The "ecmp" and "lag" members of obj, for one port or the global instance.
void parse_hash_cfgs(const cJSON *obj, sim_switch &sw, uint32_t instance, const std::string &where)
{
    // Ties the JSON key to the register it fills: "ecmp" to RECR_v2 and "lag" to SLCR_v2.
    static const std::pair<const char *, qzd_sim_op_t> kinds[] = {{"ecmp", QZD_SIM_OP_RECR_V2},
                                                                  {"lag", QZD_SIM_OP_SLCR_V2}};
    for (const auto &[key, op] : kinds) {
        if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key)) {
            qzd_reg_hash_cfg_t c = parse_hash_cfg(v, at(where, key));
            sw.set_hash(op, instance, &c);
        }
    }
}

// Builds a switch from the defaults rather than from the current one, so any key missing from the
// file reverts to its default (device 1, chip identifier 0, no configuration, no failure) instead
// of keeping an earlier value.
sim_switch parse_state(const cJSON *root)
{
    check_keys(root, {"dev_id", "chip_device_id", "ecmp", "lag", "ports", "failures"}, "top level");
    sim_switch sw;
    if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, "dev_id"))
        sw.dev_id = static_cast<uint8_t>(as_uint(v, UINT8_MAX, "dev_id"));
    if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, "chip_device_id"))
        sw.set_chip_device_id(static_cast<uint16_t>(as_uint(v, UINT16_MAX, "chip_device_id")));
    parse_hash_cfgs(root, sw, kGlobalInstance, "");

    if (const cJSON *ports = cJSON_GetObjectItemCaseSensitive(root, "ports")) {
        if (!cJSON_IsArray(ports))
            throw bad_state("ports: expected an array");
        std::vector<uint32_t> seen;
        int i = 0;
        for (const cJSON *p = ports->child; p; p = p->next, i++) {
            const std::string w = "ports[" + std::to_string(i) + "]";
            check_keys(p, {"local_port", "pvid", "ecmp", "lag"}, w);
            const cJSON *lp = cJSON_GetObjectItemCaseSensitive(p, "local_port");
            if (!lp)
                throw bad_state(w + ": \"local_port\" is missing");
            // The bound is QZD_REG_LOCAL_PORT_MAX, the same limit the port hooks check.
            auto port = static_cast<uint32_t>(as_uint(lp, QZD_REG_LOCAL_PORT_MAX, w + ".local_port"));
            // The linear search is enough for at most 1024 distinct ports; a port listed twice is
            // refused and not merged.
            for (uint32_t s : seen)
                if (s == port)
                    throw bad_state(w + ": local port " + std::to_string(port) + " listed twice");
            seen.push_back(port);
            if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(p, "pvid"))
                sw.set_pvid(port, static_cast<uint16_t>(as_uint(v, UINT16_MAX, w + ".pvid")));
            parse_hash_cfgs(p, sw, port, w);
        }
    }

    if (const cJSON *f = cJSON_GetObjectItemCaseSensitive(root, "failures")) {
        // The failure keys are exactly the operation names, in the order of qzd_sim_op_t.
        check_keys(f, {kOpNames[0], kOpNames[1], kOpNames[2], kOpNames[3], kOpNames[4], kOpNames[5]}, "failures");
        for (int op = 0; op < QZD_SIM_OP_COUNT; op++)
            if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(f, kOpNames[op]))
                sw.fail[op] = static_cast<qzd_access_reg_status_t>(
                    as_uint(v, UINT32_MAX, std::string("failures.") + kOpNames[op]));
    }
    return sw;
}

size_t line_of(const std::string &text, size_t offset)
{
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++)
        line += text[i] == '\n';
    return line;
}

std::string read_state_text(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    // A failed open from lack of memory becomes NO_MEMORY for the caller rather than a bad-file
    // error.
    if (!f && errno == ENOMEM)
        throw std::bad_alloc();
    if (!f)
        throw bad_state(std::string("cannot open: ") + std::strerror(errno));
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        // Checked after each chunk, so reading stops as soon as the text grows past the limit; a
        // file of exactly kMaxStateFile bytes still passes.
        if (text.size() > kMaxStateFile) {
            std::fclose(f);
            throw bad_state("larger than " + std::to_string(kMaxStateFile) + " bytes");
        }
    }
    // errno is taken before fclose, which may overwrite it.
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err == ENOMEM)
        throw std::bad_alloc();
    if (err)
        throw bad_state(std::string("cannot read: ") + std::strerror(err));
    return text;
}

sim_switch parse_state_text(const std::string &text)
{
    const char *end = nullptr;
    // Cleared so that an ENOMEM seen afterwards can only stem from this parse.
    errno = 0;
    cJSON *root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
    // cJSON tells no cause; a failed allocation leaves ENOMEM.
    if (!root && errno == ENOMEM)
        throw std::bad_alloc();
    if (!root) {
        size_t off = end ? static_cast<size_t>(end - text.data()) : 0;
        throw bad_state("not valid JSON (line " + std::to_string(line_of(text, off)) + ")");
    }
    // Frees the tree on every exit, including the exceptions parse_state throws.
    struct json_guard {
        cJSON *p;
        ~json_guard() { cJSON_Delete(p); }
    } guard{root};
    size_t off = static_cast<size_t>(end - text.data());
    // The parser does not insist on the end of the text, so anything after the value is checked
    // here; only blanks and line breaks may follow. Example: "{}\n" loads, "{} x" fails.
    while (off < text.size() && (text[off] == ' ' || text[off] == '\t' || text[off] == '\r' || text[off] == '\n'))
        off++;
    if (off != text.size())
        throw bad_state("unexpected text after the JSON value (line " + std::to_string(line_of(text, off)) + ")");
    return parse_state(root);
}

enum class load_result { kLoaded, kBad, kNoMemory };

// Loads into sw only when the whole file is good.
load_result load_state(const char *path, sim_switch &sw)
{
    try {
        // A null path goes through the same report as a bad file; shown_path prints it as an empty
        // string.
        if (!path)
            throw bad_state("no path");
        // sw is assigned only after the whole file has been read and parsed, so any failure leaves
        // the switch as it was.
        sw = parse_state_text(read_state_text(path));
        return load_result::kLoaded;
    } catch (const bad_state &e) {
        std::fprintf(stderr, "qzdreg_access: state file \"%s\": %s\n", shown_path(path).text, e.what());
        return load_result::kBad;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "qzdreg_access: state file \"%s\": out of memory\n", shown_path(path).text);
        return load_result::kNoMemory;
    }
}

// ---- call log ----

void log_to_file(const qzd_sim_call_t &c)
{
    // The variable is read on every call, so setting or clearing it takes effect from the next
    // call on.
    const char *path = env("QZDREG_SIM_LOG");
    if (!path)
        return;
    // Opened and closed per line, so each line is on disk before the call returns; a log that
    // cannot be opened only costs a message, never the call's status.
    FILE *f = std::fopen(path, "a");
    if (!f) {
        const int e = errno;
        std::fprintf(stderr, "qzdreg_access: call log \"%s\": %s\n", shown_path(path).text, std::strerror(e));
        return;
    }
    const char *name = qzd_sim_op_name(c.op);
    if (c.op == QZD_SIM_OP_INIT) {
        std::fprintf(f, "%s status=%u app_id=%u verbosity=%u\n", name, c.status, c.app_id, c.verbosity);
    } else if (c.op == QZD_SIM_OP_DEINIT) {
        std::fprintf(f, "%s status=%u\n", name, c.status);
    } else {
        std::fprintf(f, "%s status=%u", name, c.status);
        if (c.meta_null)
            std::fprintf(f, " cmd=- dev=-");
        else
            std::fprintf(f, " cmd=%u dev=%u", c.meta.access_cmd, c.meta.dev_id);
        // in= shows the caller's first three payload bytes, which hold the address; with a null
        // payload pointer the zeroed buffer prints 000000.
        std::fprintf(f, " count=%u in=%02x%02x%02x\n", c.reg_count, c.payload[0], c.payload[1], c.payload[2]);
    }
    std::fclose(f);
}

// Every exit of an entry point goes through here: it stores the status, logs the call in memory
// and to the log file, and hands the status back for the caller to return.
qzd_access_reg_status_t record(sim_state &s, qzd_sim_call_t &c, qzd_access_reg_status_t status)
{
    c.status = status;
    try {
        s.calls.push_back(c);
    } catch (const std::bad_alloc &) {
        // The in-memory call list is bookkeeping: the call itself stands.
    }
    log_to_file(c);
    return status;
}

// ---- reads ----

qzd_access_reg_status_t read_one(const sim_switch &sw, qzd_sim_op_t op, uint8_t *payload,
                                 const qzd_access_reg_meta_t &meta)
{
    // The device is checked before the address, so a wrong device reports NO_PATH_TO_DEVICE even
    // when the address is malformed.
    if (meta.dev_id != sw.dev_id)
        return QZD_ACCESS_REG_STATUS_NO_PATH_TO_DEVICE;
    const reg_desc &d = kRegs[op];
    uint32_t instance = kGlobalInstance;
    bool by_port = d.addressing == addressing_kind::kPort;
    if (d.addressing == addressing_kind::kPortOrGlobal) {
        if (payload[0] > 1)
            return QZD_ACCESS_REG_STATUS_PARAM_ERROR;
        by_port = payload[0] == 1;
    }
    if (by_port) {
        // Bits above 9 of the local port would exceed 1023. Example: bytes 01 a5 02 of RECR_v2
        // select port 0xa5 | 0x02 << 8 = 677, while a third byte of 04 is refused.
        if (payload[2] > 0x3)
            return QZD_ACCESS_REG_STATUS_PARAM_ERROR;
        instance = payload[1] | static_cast<uint32_t>(payload[2]) << 8;
    }
    auto it = sw.regs.find({op, instance});
    if (it == sw.regs.end())
        return QZD_ACCESS_REG_STATUS_FW_ERROR;
    // Only the bytes after the address are filled in, so the caller's address stays in the
    // payload; MGIR, with no address, gets the whole image.
    std::memcpy(payload + d.in_bytes, it->second.data() + d.in_bytes, d.size - d.in_bytes);
    return QZD_ACCESS_REG_STATUS_SUCCESS;
}

template <class T>
qzd_access_reg_status_t read_regs(qzd_sim_op_t op, T *reg, qzd_access_reg_meta_t *meta, uint32_t count, void *cb,
                                  void *cb_context)
{
    // The call log keeps a copy of the first payload, so that buffer must hold any register read
    // here.
    static_assert(sizeof(T) <= sizeof(qzd_sim_call_t::payload));
    sim_state *sp = state_or_null();
    if (!sp)
        return QZD_ACCESS_REG_STATUS_NO_MEMORY;
    sim_state &s = *sp;
    std::lock_guard<std::mutex> lock(s.mu);
    // Value-initialised, so a null meta or payload leaves the logged fields zero.
    qzd_sim_call_t c{};
    c.op = op;
    c.reg_count = count;
    c.cb_null = !cb && !cb_context;
    c.meta_null = !meta;
    if (meta)
        c.meta = meta[0];
    // The payload is copied before any read fills it, so the log shows what the caller passed.
    if (reg) {
        c.payload_size = sizeof(T);
        std::memcpy(c.payload, reg, sizeof(T));
    }
    // Order of checks: not initialised, then bad arguments, then a callback, then an injected
    // failure; only after all of them is any record read.
    if (!s.initialized)
        return record(s, c, QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    if (!reg || !meta || count == 0)
        return record(s, c, QZD_ACCESS_REG_STATUS_PARAM_ERROR);
    // Either a callback or a context counts as asking for asynchronous completion, which is not
    // simulated.
    if (!c.cb_null)
        return record(s, c, QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED);
    if (s.sw.fail[op] != QZD_ACCESS_REG_STATUS_SUCCESS)
        return record(s, c, s.sw.fail[op]);
    // Records are read in order and the first failure ends the call; records before it stay
    // filled, later ones untouched. Each record carries its own meta, so one call may name several
    // ports.
    for (uint32_t i = 0; i < count; i++) {
        qzd_access_reg_status_t st = read_one(s.sw, op, reinterpret_cast<uint8_t *>(&reg[i]), meta[i]);
        if (st != QZD_ACCESS_REG_STATUS_SUCCESS)
            return record(s, c, st);
    }
    return record(s, c, QZD_ACCESS_REG_STATUS_SUCCESS);
}

} // namespace

extern "C" {

qzd_access_reg_status_t qzd_access_reg_init(uint32_t app_id, void *app_context, uint32_t verbosity)
{
    sim_state *sp = state_or_null();
    if (!sp)
        return QZD_ACCESS_REG_STATUS_NO_MEMORY;
    sim_state &s = *sp;
    std::lock_guard<std::mutex> lock(s.mu);
    qzd_sim_call_t c{};
    c.op = QZD_SIM_OP_INIT;
    c.app_id = app_id;
    c.app_context_null = app_context == nullptr;
    c.verbosity = verbosity;
    // The state file is not reloaded while access is open.
    if (s.initialized)
        return record(s, c, QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED);
    if (const char *path = env("QZDREG_SIM_STATE")) {
        // A good file replaces the switch, its failures included, and undoes everything the hooks
        // set before.
        switch (load_state(path, s.sw)) {
        case load_result::kLoaded:
            break;
        case load_result::kBad:
            return record(s, c, QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR);
        case load_result::kNoMemory:
            return record(s, c, QZD_ACCESS_REG_STATUS_NO_MEMORY);
        }
        s.has_state = true;
    } else if (!s.has_state && !s.told_no_state) {
        // An empty switch answers every read, with nothing a caller expects:
        // say so before the caller's own failures do.
        s.told_no_state = true;
        // getenv, unlike env(), still tells an empty variable from a missing one.
        std::fprintf(stderr, "qzdreg_access: no simulated switch state: QZDREG_SIM_STATE is %s\n",
                     std::getenv("QZDREG_SIM_STATE") ? "empty" : "not set");
    }
    // Checked after loading, so a file's failures.init applies to this same init: with "init": 6,
    // init returns 6 and access stays closed.
    if (s.sw.fail[QZD_SIM_OP_INIT] != QZD_ACCESS_REG_STATUS_SUCCESS)
        return record(s, c, s.sw.fail[QZD_SIM_OP_INIT]);
    s.initialized = true;
    return record(s, c, QZD_ACCESS_REG_STATUS_SUCCESS);
}

qzd_access_reg_status_t qzd_access_reg_deinit(void)
{
    sim_state *sp = state_or_null();
    if (!sp)
        return QZD_ACCESS_REG_STATUS_NO_MEMORY;
    sim_state &s = *sp;
    std::lock_guard<std::mutex> lock(s.mu);
    qzd_sim_call_t c{};
    c.op = QZD_SIM_OP_DEINIT;
    // Deinit only closes access; the switch's contents and failures stay for the next init.
    if (!s.initialized)
        return record(s, c, QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    if (s.sw.fail[QZD_SIM_OP_DEINIT] != QZD_ACCESS_REG_STATUS_SUCCESS)
        return record(s, c, s.sw.fail[QZD_SIM_OP_DEINIT]);
    s.initialized = false;
    return record(s, c, QZD_ACCESS_REG_STATUS_SUCCESS);
}

// Each register entry point hands its operation and typed payload to read_regs, which carries out
// the whole call.
qzd_access_reg_status_t qzd_access_reg_mgir(qzd_reg_mgir_t *reg, qzd_access_reg_meta_t *meta, uint32_t reg_count,
                                            void *cb, void *cb_context)
{
    return read_regs(QZD_SIM_OP_MGIR, reg, meta, reg_count, cb, cb_context);
}

qzd_access_reg_status_t qzd_access_reg_spvid(qzd_reg_spvid_t *reg, qzd_access_reg_meta_t *meta, uint32_t reg_count,
                                             void *cb, void *cb_context)
{
    return read_regs(QZD_SIM_OP_SPVID, reg, meta, reg_count, cb, cb_context);
}

qzd_access_reg_status_t qzd_access_reg_recr_v2(qzd_reg_recr_v2_t *reg, qzd_access_reg_meta_t *meta, uint32_t reg_count,
                                               void *cb, void *cb_context)
{
    return read_regs(QZD_SIM_OP_RECR_V2, reg, meta, reg_count, cb, cb_context);
}

qzd_access_reg_status_t qzd_access_reg_slcr_v2(qzd_reg_slcr_v2_t *reg, qzd_access_reg_meta_t *meta, uint32_t reg_count,
                                               void *cb, void *cb_context)
{
    return read_regs(QZD_SIM_OP_SLCR_V2, reg, meta, reg_count, cb, cb_context);
}

void qzd_sim_reset(void)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The constructor allocates the MGIR image; if that fails, the switch is emptied by hand, and
    // MGIR reads then fail with FW_ERROR.
    try {
        s.sw = sim_switch();
    } catch (const std::bad_alloc &) {
        s.sw.regs.clear(); // an empty switch rather than an exception through C
        s.sw.dev_id = 1;
        s.sw.fail = {};
    }
    // told_no_state is left set, so the missing-state message still comes only once per process.
    s.initialized = false;
    s.calls.clear();
    s.has_state = false;
}

void qzd_sim_set_dev_id(uint8_t dev_id)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Reads naming any other device then fail with NO_PATH_TO_DEVICE.
    s.sw.dev_id = dev_id;
    s.has_state = true;
}

void qzd_sim_set_chip_device_id(uint16_t device_id)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    try {
        s.sw.set_chip_device_id(device_id);
        s.has_state = true;
    } catch (const std::bad_alloc &) {
        // the switch keeps its former identity; its next read tells
    }
}

int qzd_sim_set_pvid(int32_t local_port, uint16_t pvid)
{
    // Checked before taking the lock; a negative port is refused here.
    if (local_port < 0 || static_cast<uint32_t>(local_port) > QZD_REG_LOCAL_PORT_MAX)
        return -1;
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    try {
        s.sw.set_pvid(static_cast<uint32_t>(local_port), pvid);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    s.has_state = true;
    return 0;
}

int qzd_sim_set_hash_config(qzd_sim_op_t reg, int32_t local_port, const qzd_reg_hash_cfg_t *cfg)
{
    if (!valid_hash_reg(reg))
        return -1;
    uint32_t instance = kGlobalInstance;
    // QZD_SIM_GLOBAL selects the global instance; any other negative value is refused.
    if (local_port != QZD_SIM_GLOBAL) {
        if (local_port < 0 || static_cast<uint32_t>(local_port) > QZD_REG_LOCAL_PORT_MAX)
            return -1;
        instance = static_cast<uint32_t>(local_port);
    }
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    try {
        s.sw.set_hash(reg, instance, cfg);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    s.has_state = true;
    return 0;
}

void qzd_sim_fail(qzd_sim_op_t op, qzd_access_reg_status_t status)
{
    // The cast to unsigned turns negative values into large ones, so they are ignored together
    // with those past the last operation.
    if (static_cast<unsigned>(op) >= QZD_SIM_OP_COUNT)
        return;
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.sw.fail[op] = status;
    // An injected failure counts as state, so init no longer warns that the switch is empty; a
    // later state file or reset replaces it.
    s.has_state = true;
}

int qzd_sim_load_state_file(const char *path)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Loads even while access is open, and is not entered in the call log.
    if (load_state(path, s.sw) != load_result::kLoaded)
        return -1;
    s.has_state = true;
    return 0;
}

int qzd_sim_is_initialized(void)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.initialized ? 1 : 0;
}

size_t qzd_sim_call_count(void)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.calls.size();
}

int qzd_sim_call_get(size_t i, qzd_sim_call_t *call)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // A null destination fails like an out-of-range index.
    if (!call || i >= s.calls.size())
        return -1;
    *call = s.calls[i];
    return 0;
}

size_t qzd_sim_calls_of(qzd_sim_op_t op)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    size_t n = 0;
    for (const auto &c : s.calls)
        n += c.op == op;
    return n;
}

void qzd_sim_clear_calls(void)
{
    sim_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Only the in-memory list is cleared; lines already in the log file stay.
    s.calls.clear();
}

const char *qzd_sim_op_name(qzd_sim_op_t op)
{
    // The cast to unsigned maps negative values to "?" as well.
    return static_cast<unsigned>(op) < QZD_SIM_OP_COUNT ? kOpNames[op] : "?";
}

} // extern "C"
