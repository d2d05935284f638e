// Runs a sequence of debug-dump printer calls read from the input through
// the pretty printer, registered twice: text, pretty JSON and a cheat sheet
// under one key, compressed JSON under the other; the text printer's own
// calls and the value helpers run on the side. Every JSON document must be
// one value that the strict reader takes, the same value in both forms; with
// UTF-8 texts in, the JSON documents, the text and the cheat sheet are UTF-8
// too. A row's width is the one its columns give.
//
// Input: a set-up byte, then calls until the input ends, each an operation
// byte (modulo the count of Run::Op, in its order) and its arguments, which
// Run::call reads; an argument cut short by the end reads as zeros or an
// empty text.
//   set-up   bit 0: the printers' verbosity 3 instead of 0; bit 1: texts as
//            they are (the JSON is then only checked for its structure)
//   text     the bytes up to the next zero byte, at most 4096; made UTF-8
//            unless bit 1 says otherwise
//   level    one byte: below 200 that level, else a large one from a table
//   value    a kind byte, then by kind: a text (5, 6), a byte count (two
//            bytes) and the bytes (16), 16 bytes (any other kind)
//   numbers  little-endian; a time stamp takes its time of day (8 bytes)
//
// Anonymous elements (table rows, anonymous objects, bare strings) are
// written only as the elements of an array opened just before, as callers
// write them; everything else may come in any order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "dbg_utils.h"
#include "dbg_utils_cheat_sheet.h"
#include "dbg_utils_pprinter.h"
#include "dbg_utils_txt_printer.h"
#include "kb_time.h"
#include "qz_log_capture.h"
#include "strict_json.h"

namespace {

constexpr size_t kMaxText = 4096;
constexpr uint32_t kMaxColumns = 64;   // more than a text row uses (54)
constexpr uint32_t kRowColumns = 54;   // columns a text row writes
constexpr uint32_t kRowMaxWidth = 149; // widths a text row caps to
constexpr uint32_t kMaxNodes = 200;
constexpr uint32_t kJsonMaxLevel = 140;
constexpr uint32_t kCheatSheetMax = 8171;

// The time of day that time stamps show: the input's, so that both forms
// show the same one.
time_t g_wall_time;

time_t wall_time()
{
    return g_wall_time;
}

const uint32_t kLargeLevels[] = {140, 141, 255, 256, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};

[[noreturn]] void fail(const char *what, const std::string &detail = "")
{
    std::fprintf(stderr, "fuzz_dump_printers: %s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

// Replaces every byte that does not start a well-formed UTF-8 character.
std::string to_utf8(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    const auto *u = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        const size_t len = testsupport::utf8_char_length(u + i, s.size() - i);
        if (len == 0) {
            out += '?';
            i++;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    bool done() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }
    void bytes(void *dst, size_t n)
    {
        if (n == 0)
            return;
        std::memset(dst, 0, n);
        size_t k = std::min(n, static_cast<size_t>(end_ - p_));
        std::memcpy(dst, p_, k);
        p_ += k;
    }
    std::string raw_text()
    {
        const uint8_t *start = p_;
        while (p_ < end_ && *p_ != 0 && static_cast<size_t>(p_ - start) < kMaxText)
            p_++;
        std::string s(reinterpret_cast<const char *>(start), static_cast<size_t>(p_ - start));
        if (p_ < end_ && *p_ == 0)
            p_++;
        return s;
    }
    uint32_t level()
    {
        const uint8_t b = byte();
        return b < 200 ? b : kLargeLevels[(b - 200) % std::size(kLargeLevels)];
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// One output gathered in memory.
struct MemOut {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = nullptr;

    MemOut()
    {
        fp = open_memstream(&buf, &len);
        if (!fp)
            std::abort();
    }
    ~MemOut()
    {
        if (fp)
            std::fclose(fp);
        std::free(buf);
    }
    MemOut(const MemOut &) = delete;
    MemOut &operator=(const MemOut &) = delete;

    std::string text()
    {
        std::fflush(fp);
        return std::string(buf, len);
    }
};

struct Value {
    uint32_t kind = 0;
    alignas(16) unsigned char scalar[16] = {};
    const std::string *text = nullptr;
    dbg_utils_buffer_t buffer{};

    const void *pointer() const
    {
        if (kind == PARAM_STRING_E || kind == PARAM_EXT_STRING_E)
            return text->c_str();
        if (kind == PARAM_BUFFER_E)
            return &buffer;
        return scalar;
    }
};

// printf formats with the conversions %s then %u, or fewer: a format and its
// arguments always agree. None cuts a text inside a character.
const char *const kFormats[] = {
    "%s", "%s %u", "port %s state %u", "%s of table %u", "100%% %s", "%-40s|%8u|", "%s\t%u\n", "entries",
};

class Run {
public:
    Run(Input &in, bool raw) : in_(in), raw_(raw) { open(); }
    ~Run() { close(); }

    void call(uint8_t op);

private:
    enum Op : uint8_t {
        kModule,
        kSubModule,
        kGeneral,
        kUserDefined,
        kSecondary,
        kPlainSecondary,
        kCountersGroup,
        kCountersSub,
        kField,
        kFieldWithLevel,
        kCounter,
        kCounterWithLevel,
        kTimeStamp,
        kSeparator,
        kDataUnavailable,
        kPrint,
        kTxtString,
        kJsonObject,
        kJsonTableName,
        kTable,
        kTree,
        kRestart,
        kTxtPrinter,
        kHelpers,
        kOpCount
    };

    Input &in_;
    bool raw_;
    std::deque<std::string> texts_; // what the calls point into, until the run ends
    std::deque<Value> values_;
    std::deque<std::vector<uint8_t>> blocks_;
    MemOut *txt_ = nullptr, *pretty_ = nullptr, *compressed_ = nullptr;
    dbg_utils_cheat_sheet_t *sheet_ = nullptr;
    static char key_a_, key_b_;

    const char *text()
    {
        std::string s = in_.raw_text();
        texts_.push_back(raw_ ? s : to_utf8(s));
        return texts_.back().c_str();
    }
    const char *format() { return kFormats[in_.byte() % std::size(kFormats)]; }
    const Value &value(uint32_t kind)
    {
        Value &v = values_.emplace_back();
        v.kind = kind;
        if (kind == PARAM_STRING_E || kind == PARAM_EXT_STRING_E) {
            text();
            v.text = &texts_.back();
        } else if (kind == PARAM_BUFFER_E) {
            std::vector<uint8_t> &b = blocks_.emplace_back(in_.u16() % 512);
            in_.bytes(b.data(), b.size());
            v.buffer = {static_cast<uint32_t>(b.size()), b.data()};
        } else {
            in_.bytes(v.scalar, sizeof v.scalar);
        }
        return v;
    }
    const Value &value() { return value(in_.byte()); }

    void open();
    void close();
    void table();
    void tree();
    void txt_printer();
    void helpers();

    template <class F>
    void both(F &&f)
    {
        f(static_cast<const void *>(&key_a_));
        f(static_cast<const void *>(&key_b_));
    }
};

char Run::key_a_;
char Run::key_b_;

void Run::open()
{
    txt_ = new MemOut;
    pretty_ = new MemOut;
    compressed_ = new MemOut;
    sheet_ = dbg_utils_cheat_sheet_create();
    const dbg_utils_pprinter_params_t a = {txt_->fp, pretty_->fp, 0, sheet_};
    const dbg_utils_pprinter_params_t b = {nullptr, compressed_->fp, 1, nullptr};
    if (!sheet_ || dbg_utils_pprinter_add(&key_a_, &a) != 0 || dbg_utils_pprinter_add(&key_b_, &b) != 0)
        std::abort();
    FILE *fp = nullptr;
    dbg_utils_pprinter_txt_fp_get(&key_a_, &fp);
    if (fp != txt_->fp || dbg_utils_pprinter_cheat_sheet_ptr_get(&key_a_) != sheet_ ||
        dbg_utils_pprinter_cheat_sheet_ptr_get(&key_b_) != nullptr)
        fail("the registrations are not what was registered");
}

// Completes both documents and checks them with the text and the sheet.
void Run::close()
{
    if (dbg_utils_pprinter_remove(&key_a_) != 0 || dbg_utils_pprinter_remove(&key_b_) != 0)
        fail("a registration went missing");
    const std::string pretty = pretty_->text(), compressed = compressed_->text(), txt = txt_->text();
    const char *sheet = nullptr;
    dbg_utils_cheat_sheet_print(sheet_, &sheet);
    const std::string sheet_text = sheet ? sheet : "";
    if (sheet_text.size() > kCheatSheetMax)
        fail("the cheat sheet is longer than it holds", sheet_text);

    testsupport::StrictJson p, c;
    if (raw_) {
        if (pretty.find('\0') != std::string::npos || compressed.find('\0') != std::string::npos)
            fail("a zero byte in a JSON document");
        p.reset(cJSON_ParseWithOpts(pretty.c_str(), nullptr, 1));
        c.reset(cJSON_ParseWithOpts(compressed.c_str(), nullptr, 1));
    } else {
        p = testsupport::parse_strict_json(pretty);
        c = testsupport::parse_strict_json(compressed);
        if (!testsupport::is_strict_utf8(txt))
            fail("the text is not UTF-8", txt);
        if (!testsupport::is_strict_utf8(sheet_text))
            fail("the cheat sheet is not UTF-8", sheet_text);
    }
    if (!p)
        fail("the pretty JSON does not parse", pretty);
    if (!c)
        fail("the compressed JSON does not parse", compressed);
    char *p_text = cJSON_PrintUnformatted(p.get());
    char *c_text = cJSON_PrintUnformatted(c.get());
    if (!p_text || !c_text)
        std::abort();
    if (std::strcmp(p_text, c_text) != 0)
        fail("the two forms hold different values", pretty + "\n----\n" + compressed);
    cJSON_free(p_text);
    cJSON_free(c_text);

    dbg_utils_cheat_sheet_destroy(sheet_);
    delete txt_;
    delete pretty_;
    delete compressed_;
    texts_.clear();
    values_.clear();
    blocks_.clear();
}

void Run::call(uint8_t op)
{
    switch (op % kOpCount) {
    case kModule: {
        const char *t = text();
        both([&](const void *k) { dbg_utils_pprinter_module_header_print(k, t); });
        break;
    }
    case kSubModule: {
        const char *t = text();
        both([&](const void *k) { dbg_utils_pprinter_sub_module_header_print(k, t); });
        break;
    }
    case kGeneral: {
        const char *t = text();
        both([&](const void *k) { dbg_utils_pprinter_general_header_print(k, t); });
        break;
    }
    case kUserDefined: {
        const uint32_t level = in_.level();
        const char *f = format(), *t = text();
        const uint32_t u = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_user_defined_header_print(k, level, f, t, u); });
        break;
    }
    case kSecondary: {
        const char *f = format(), *t = text();
        const uint32_t u = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_secondary_header_print(k, f, t, u); });
        break;
    }
    case kPlainSecondary: {
        const char *f = format(), *t = text();
        const uint32_t u = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_plain_text_secondary_header_print(k, f, t, u); });
        break;
    }
    case kCountersGroup: {
        const char *t = text();
        const uint32_t port = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_counters_group_header_print(k, t, port); });
        break;
    }
    case kCountersSub: {
        const char *f = format(), *t = text();
        const uint32_t u = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_counters_group_sub_header_print(k, f, t, u); });
        break;
    }
    case kField: {
        const char *name = text();
        const Value &v = value();
        both([&](const void *k) { dbg_utils_pprinter_field_print(k, name, v.pointer(), v.kind); });
        break;
    }
    case kFieldWithLevel: {
        const uint32_t level = in_.level();
        const char *name = text();
        const Value &v = value();
        both([&](const void *k) { dbg_utils_pprinter_field_with_level_print(k, name, v.pointer(), v.kind, level); });
        break;
    }
    case kCounter: {
        const char *name = text();
        const uint64_t n = in_.u64();
        both([&](const void *k) { dbg_utils_pprinter_counter_print(k, name, n); });
        break;
    }
    case kCounterWithLevel: {
        const uint32_t level = in_.level();
        const char *name = text();
        const uint64_t n = in_.u64();
        both([&](const void *k) { dbg_utils_pprinter_counter_with_level_print(k, name, n, level); });
        break;
    }
    case kTimeStamp: {
        const char *name = text();
        g_wall_time = static_cast<time_t>(in_.u64());
        both([&](const void *k) { dbg_utils_pprinter_time_stamp_print(k, name); });
        break;
    }
    case kSeparator: {
        const auto length = static_cast<int16_t>(in_.u16());
        const auto fill = static_cast<char>(raw_ ? in_.byte() : in_.byte() & 0x7F);
        both([&](const void *k) { dbg_utils_pprinter_separator_line_print(k, length, fill); });
        break;
    }
    case kDataUnavailable:
        both([&](const void *k) { dbg_utils_pprinter_data_unavailable_print(k); });
        break;
    case kPrint: {
        const char *f = format(), *t = text();
        const uint32_t u = in_.u32();
        both([&](const void *k) { dbg_utils_pprinter_print(k, f, t, u); });
        break;
    }
    case kTxtString: {
        const char *t = text();
        both([&](const void *k) { dbg_utils_pprinter_txt_string_print(k, t); });
        break;
    }
    case kJsonObject: {
        // A named object or array; an array left empty is closed by what
        // comes next.
        const uint32_t level = in_.level();
        const int32_t is_array = in_.byte() & 1;
        const char *name = text();
        both([&](const void *k) { dbg_utils_pprinter_json_header_object_create(k, level, name, is_array); });
        break;
    }
    case kJsonTableName: {
        const char *name = text();
        both([&](const void *k) { dbg_utils_pprinter_json_table_name_set(k, name); });
        break;
    }
    case kTable:
        table();
        break;
    case kTree:
        tree();
        break;
    case kRestart:
        close();
        open();
        break;
    case kTxtPrinter:
        txt_printer();
        break;
    case kHelpers:
        helpers();
        break;
    }
}

// An array (a table's headline, or a named array at a level of the input's
// choice) and its elements: rows, anonymous objects and bare strings one
// level deeper, and members inside the rows and objects.
void Run::table()
{
    const uint8_t how = in_.byte();
    if (how & 1) {
        const char *name = text();
        both([&](const void *k) { dbg_utils_pprinter_json_table_name_set(k, name); });
    }
    const bool headline = (how & 2) == 0;
    // Arrays above the deepest level are not opened: their elements would
    // stray. Rows are at level 10, so only arrays below it take them.
    const uint32_t level = headline ? 9 : 1 + in_.byte() % kJsonMaxLevel;
    const uint32_t element_level = level < 10 ? 10 : level + 1;
    const char *name = text();

    const uint32_t count = in_.byte() % (kMaxColumns + 1);
    std::vector<dbg_utils_table_column_t> cols(count + 1);
    std::vector<uint32_t> widths(count);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t w = in_.byte();
        widths[i] = w < 250 ? w : 150 + (w - 250) * 200u;
        cols[i] = {text(), widths[i], in_.byte(), nullptr};
    }
    cols[count] = {nullptr, 0, PARAM_LAST_E, nullptr};
    if (headline)
        both([&](const void *k) { dbg_utils_pprinter_table_headline_with_name_print(k, cols.data(), name); });
    else
        both([&](const void *k) { dbg_utils_pprinter_json_header_object_create(k, level, name, 1); });

    const uint32_t used = count < kRowColumns ? count : kRowColumns;
    uint32_t expected_width = used;
    for (uint32_t i = 0; i < used; i++)
        expected_width += widths[i] < kRowMaxWidth ? widths[i] : kRowMaxWidth;
    bool object_open = false; // a row or an anonymous object takes members
    for (uint32_t elements = in_.byte() % 32; elements > 0 && !in_.done(); elements--) {
        const uint8_t what = in_.byte() % 5;
        if (what <= 1 && element_level == 10) {
            for (uint32_t i = 0; i < count; i++)
                cols[i].data_p = value(cols[i].type).pointer();
            const uint32_t got = what == 0 ? dbg_utils_pprinter_table_data_line_nosep_print(&key_a_, cols.data())
                                           : dbg_utils_pprinter_table_data_line_print(&key_a_, cols.data());
            if (what == 0)
                dbg_utils_pprinter_table_data_line_nosep_print(&key_b_, cols.data());
            else
                dbg_utils_pprinter_table_data_line_print(&key_b_, cols.data());
            if (got != (count ? expected_width : 0))
                fail("a row's width is not its columns'",
                     std::to_string(got) + " for " + std::to_string(expected_width));
            object_open = true;
        } else if (what == 3) {
            const char *s = text();
            both([&](const void *k) { dbg_utils_pprinter_json_string_object_create(k, element_level, s); });
            object_open = false;
        } else if (what == 4 && object_open) {
            const char *member = text();
            const Value &v = value();
            both([&](const void *k) {
                dbg_utils_pprinter_field_with_level_print(k, member, v.pointer(), v.kind, element_level + 1);
            });
        } else {
            both([&](const void *k) { dbg_utils_pprinter_json_table_item_create(k, element_level); });
            object_open = true;
        }
    }
}

// An index tree as the input gives it: a root, up to 200 nodes and their
// children, which may point anywhere, back up the tree included.
void Run::tree()
{
    auto index = [this] {
        const uint8_t b = in_.byte();
        return b < 250 ? uint32_t{b} : 0xFFFFFFFFu - (b - 250u);
    };
    dbg_utils_tree_t t{};
    t.root = index();
    t.max_node = in_.byte() % kMaxNodes;
    std::vector<dbg_utils_tree_node_t> nodes(t.max_node + 1);
    for (dbg_utils_tree_node_t &n : nodes) {
        n.left = index();
        n.right = index();
    }
    t.nodes = nodes.data();
    both([&](const void *k) { dbg_utils_pprinter_binary_tree_draw(k, &t); });
}

// The text printer's calls that the pretty printer does not make.
void Run::txt_printer()
{
    MemOut out;
    dbg_utils_txt_printer_t *p = dbg_utils_txt_printer_create(out.fp);
    if (!p)
        std::abort();
    FILE *fp = nullptr;
    if (dbg_utils_txt_printer_fp_get(p, &fp) != out.fp || fp != out.fp)
        fail("the text printer's stream is not its own");
    switch (in_.byte() % 4) {
    case 0: {
        const char *name = text();
        const uint32_t kind = in_.byte();
        std::vector<uint8_t> &b = blocks_.emplace_back(in_.u16() % 512);
        in_.bytes(b.data(), b.size());
        dbg_utils_txt_printer_field_w_len_print(p, name, b.data(), kind, static_cast<uint32_t>(b.size()));
        break;
    }
    case 1: {
        // Every piece either takes a character or ends the string.
        const char *s = text();
        const auto width = static_cast<int16_t>(in_.u16() % 600 - 100);
        while (s && *s) {
            const char *rest = dbg_utils_txt_printer_extended_str_print(p, s, width);
            if (rest && rest <= s)
                fail("a wrapped piece takes nothing");
            s = rest;
        }
        break;
    }
    case 2:
        dbg_utils_txt_printer_empty_clmn_print(p, static_cast<int16_t>(in_.u16() % 600 - 100));
        break;
    case 3: {
        const char *name = text();
        const Value &v = value();
        dbg_utils_txt_printer_field_simple_print(p, name, v.pointer(), v.kind);
        break;
    }
    }
    dbg_utils_txt_printer_destroy(p);
    if (!raw_ && !testsupport::is_strict_utf8(out.text()))
        fail("the text printer's text is not UTF-8", out.text());
}

// The value texts and string helpers, each into a buffer of exactly the
// size it is given, and copies of the cheat sheet.
void Run::helpers()
{
    switch (in_.byte() % 5) {
    case 0: {
        const Value &v = value();
        const size_t size = in_.u16() % 1100;
        std::vector<char> buf(size, 'x');
        __field_to_buf_convert(buf.data(), size, v.pointer(), v.kind);
        // A refused kind writes nothing at all.
        if (v.kind == PARAM_BUFFER_E || v.kind > PARAM_UINT64_HEX_E || size == 0)
            break;
        if (std::memchr(buf.data(), '\0', size) == nullptr)
            fail("a value text is not terminated within its buffer");
        if (!raw_ && !testsupport::is_strict_utf8(buf.data()))
            fail("a value text is not UTF-8", buf.data());
        break;
    }
    case 1: {
        std::vector<uint8_t> &b = blocks_.emplace_back(in_.byte());
        in_.bytes(b.data(), b.size());
        const auto len = static_cast<int32_t>(in_.byte() % 200);
        std::vector<char> buf(static_cast<size_t>(len > 0 ? len : 1));
        dbg_utils_string_hex_get(buf.data(), len, b.data(), static_cast<int32_t>(b.size()));
        break;
    }
    case 2: {
        const std::string src = text();
        std::vector<char> dst(src.size() + 1);
        dbg_utils_string_capitalize(src.c_str(), dst.data());
        if (!raw_ && !testsupport::is_strict_utf8(dst.data()))
            fail("a capitalised text is not UTF-8", dst.data());
        break;
    }
    case 3: {
        std::string s = text();
        std::vector<char> a(s.begin(), s.end()), b(s.begin(), s.end());
        a.push_back('\0');
        b.push_back('\0');
        dbg_utils_string_return_remove(a.data());
        dbg_utils_string_leading_sp_remove(b.data());
        char letters[8];
        __type_to_str(in_.byte(), letters);
        break;
    }
    case 4: {
        // A clone holds the sheet so far; a clone of it with the first
        // appended holds it twice when both fit, else once.
        dbg_utils_cheat_sheet_t *once = dbg_utils_cheat_sheet_clone(sheet_);
        dbg_utils_cheat_sheet_t *twice = once ? dbg_utils_cheat_sheet_clone(once) : nullptr;
        if (!twice)
            std::abort();
        dbg_utils_cheat_sheet_append(twice, once);
        const char *a = nullptr, *b = nullptr;
        dbg_utils_cheat_sheet_print(once, &a);
        dbg_utils_cheat_sheet_print(twice, &b);
        const std::string text = a, doubled = b;
        dbg_utils_cheat_sheet_destroy(once);
        dbg_utils_cheat_sheet_destroy(twice);
        if (doubled != (2 * text.size() <= kCheatSheetMax ? text + text : text))
            fail("a cheat sheet's copy is not the sheet", text + "\n----\n" + doubled);
        if (!raw_ && !testsupport::is_strict_utf8(text))
            fail("the cheat sheet is not UTF-8", text);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qz_log_set_stderr(0);
    kb_time.wall_time = wall_time;
    if (dbg_utils_pprinter_init() != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint8_t setup = in.byte();
    dbg_utils_pprinter_log_verbosity_level_set(setup & 1 ? 3 : 0);
    {
        Run run(in, (setup & 2) != 0);
        while (!in.done())
            run.call(in.byte());
    }
    return 0;
}
