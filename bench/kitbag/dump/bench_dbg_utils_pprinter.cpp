// A 100,000-row table dumped through the pretty printer to text, JSON (pretty
// or compressed) and a cheat sheet, in bytes of output per second, next to
// writing the same bytes with fwrite: in one call per line of output (the
// least a line-oriented writer does) and in 64 KiB blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbg_utils_pprinter.h"

namespace {

constexpr uint32_t kRows = 100000;

struct Row {
    uint32_t id;
    int32_t prio;
    uint32_t offset;
    const char *owner;
    uint8_t mac[6];
    uint64_t hits;
    int32_t valid;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> table = [] {
        static const char *const owners[] = {"acl ingress", "route lookup", "tunnel decap", "mirror"};
        std::vector<Row> t(kRows);
        for (uint32_t i = 0; i < kRows; i++) {
            // For example, row 5 has prio 5%17-8 = -3, offset 320, owner "route lookup", MAC
            // 00:02:c9:00:00:05, hits 5000015 and valid 1.
            t[i] = {i,
                    static_cast<int32_t>(i % 17) - 8,
                    i * 64,
                    owners[i % 4],
                    {0x00, 0x02, 0xc9, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)},
                    static_cast<uint64_t>(i) * 1000003u,
                    static_cast<int32_t>(i & 1)};
        }
        return t;
    }();
    return table;
}

void dump_table(const void *key)
{
    // The {nullptr, 0, PARAM_LAST_E} entry ends the list. Each data_p is set per row in the loop
    // below.
    dbg_utils_table_column_t cols[] = {{"id", 8, PARAM_UINT32_E, nullptr},     {"prio", 6, PARAM_INT_E, nullptr},
                                       {"offset", 10, PARAM_HEX_E, nullptr},   {"owner", 16, PARAM_STRING_E, nullptr},
                                       {"mac", 17, PARAM_MAC_ADDR_E, nullptr}, {"hits", 12, PARAM_UINT64_E, nullptr},
                                       {"valid", 5, PARAM_BOOL_E, nullptr},    {nullptr, 0, PARAM_LAST_E, nullptr}};
    dbg_utils_pprinter_module_header_print(key, "Bench Module");
    dbg_utils_pprinter_general_header_print(key, "Entries");
    dbg_utils_pprinter_table_headline_with_name_print(key, cols, "entries");
    // The same column array is re-pointed at each row before it is printed. The pointers refer
    // into the static table, so they stay valid.
    for (const Row &r : rows()) {
        cols[0].data_p = &r.id;
        cols[1].data_p = &r.prio;
        cols[2].data_p = &r.offset;
        cols[3].data_p = r.owner;
        cols[4].data_p = r.mac;
        cols[5].data_p = &r.hits;
        cols[6].data_p = &r.valid;
        dbg_utils_pprinter_table_data_line_nosep_print(key, cols);
    }
}

// One complete dump into txt and json; returns the bytes written.
uint64_t run_dump(FILE *txt, FILE *json, bool compressed)
{
    // The address of this static is the key that ties add, the prints and remove to one
    // registration.
    static int key;
    dbg_utils_cheat_sheet_t *sheet = dbg_utils_cheat_sheet_create();
    dbg_utils_pprinter_params_t params = {txt, json, compressed ? 1 : 0, sheet};
    dbg_utils_pprinter_add(&key, &params);
    dump_table(&key);
    // The printer is removed before the cheat sheet its params refer to is destroyed.
    dbg_utils_pprinter_remove(&key);
    dbg_utils_cheat_sheet_destroy(sheet);
    // Flushed so that ftell counts everything. The callers start both streams at position 0, so
    // the sum is this dump's size.
    fflush(txt);
    fflush(json);
    return static_cast<uint64_t>(ftell(txt) + ftell(json));
}

// Two temporary files reused by every iteration. Rewinding makes each dump overwrite the last one
// from the start.
struct Streams {
    FILE *txt = tmpfile();
    FILE *json = tmpfile();
    ~Streams()
    {
        fclose(txt);
        fclose(json);
    }
    void rewind_both()
    {
        rewind(txt);
        rewind(json);
    }
};

void BM_PPrinterTable(benchmark::State &state)
{
    const bool compressed = state.range(0) != 0;
    dbg_utils_pprinter_init();
    Streams s;
    uint64_t bytes = 0;
    for (auto _ : state) {
        s.rewind_both();
        bytes += run_dump(s.txt, s.json, compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["bytes_per_dump"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    dbg_utils_pprinter_deinit();
}

// The bytes one dump writes, captured once.
std::string captured(bool compressed, bool json)
{
    // Brackets its own dump with init and deinit, because it runs outside BM_PPrinterTable.
    dbg_utils_pprinter_init();
    char *tb = nullptr, *jb = nullptr;
    size_t tl = 0, jl = 0;
    FILE *t = open_memstream(&tb, &tl);
    FILE *j = open_memstream(&jb, &jl);
    run_dump(t, j, compressed);
    fclose(t);
    fclose(j);
    dbg_utils_pprinter_deinit();
    // The open_memstream buffers stay valid after fclose, so they are copied and then freed.
    std::string out = json ? std::string(jb, jl) : std::string(tb, tl);
    free(tb);
    free(jb);
    return out;
}

// Pieces keep their '\n', and a last piece without one is kept too; for example, "a\nbc" gives
// "a\n" and "bc". The views point into s, so s must outlive them.
std::vector<std::string_view> lines_of(const std::string &s)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        end = end == std::string::npos ? s.size() : end + 1;
        out.emplace_back(s.data() + start, end - start);
        start = end;
    }
    return out;
}

void BM_FwriteSameBytes(benchmark::State &state)
{
    const bool compressed = state.range(0) != 0;
    const bool per_line = state.range(1) != 0;
    const std::string text = captured(compressed, false);
    const std::string json = captured(compressed, true);
    std::vector<std::string_view> text_pieces, json_pieces;
    if (per_line) {
        text_pieces = lines_of(text);
        json_pieces = lines_of(json);
        // The compressed document is one line: write it one row object at a time.
        if (compressed) {
            json_pieces.clear();
            for (size_t start = 0; start < json.size();) {
                // Each cut falls after the "}," of "},{". For example, "[{a},{b}]" gives "[{a},"
                // and "{b}]".
                size_t end = json.find("},{", start);
                end = end == std::string::npos ? json.size() : end + 2;
                json_pieces.emplace_back(json.data() + start, end - start);
                start = end;
            }
        }
    } else {
        for (const auto *s : {&text, &json}) {
            auto &pieces = s == &text ? text_pieces : json_pieces;
            // 64 KiB blocks with a shorter last one; for example, 150,000 bytes give 65536, 65536
            // and 18928.
            for (size_t start = 0; start < s->size(); start += 65536)
                pieces.emplace_back(s->data() + start, std::min<size_t>(65536, s->size() - start));
        }
    }
    Streams s;
    uint64_t bytes = 0;
    for (auto _ : state) {
        s.rewind_both();
        for (auto p : text_pieces)
            fwrite(p.data(), 1, p.size(), s.txt);
        for (auto p : json_pieces)
            fwrite(p.data(), 1, p.size(), s.json);
        fflush(s.txt);
        fflush(s.json);
        // Counted from the captured sizes, so the rates compare directly with BM_PPrinterTable.
        bytes += text.size() + json.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["bytes_per_dump"] = static_cast<double>(text.size() + json.size());
}

} // namespace

BENCHMARK(BM_PPrinterTable)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteSameBytes)
    ->ArgNames({"compressed", "per_line"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
