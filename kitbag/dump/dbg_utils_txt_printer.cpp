// Text printer: the human-readable dump. The engine below writes every text
// form; the printer front end binds it to one stream.
#include "dbg_utils_txt_printer.h"

#include "dbg_utils_engines.h"
#include "qz_comp.h"

namespace {
// Verbosity of the text printer's own log, set by dbg_utils_txt_printer_log_verbosity_level_set.
uint32_t g_dbg_utils_txt_printer_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"DBG_UTILS_TXT_PRINTER", &g_dbg_utils_txt_printer_verbosity_level, 0};
} // namespace

namespace dbgdump {

namespace {

// txt_row reads at most this many columns; any beyond are neither printed nor counted in the
// width.
constexpr int32_t kTxtMaxColumns = 54;
// txt_row lowers a wider column to this value in the caller's own array, and the change stays
// after the call.
constexpr uint32_t kTxtMaxColumnWidth = 149;
// Above this total, a headline prints nothing and a row falls back to one field line per column.
constexpr uint32_t kTxtMaxTableWidth = 200;
constexpr int32_t kTxtMaxSeparator = 200;
constexpr int32_t kTxtLongStringWidth = 128;
// Names are cut by utf8_cut to at most kNameMax bytes and laid out in a column of kNameWidth.
constexpr int32_t kNameWidth = 40;
constexpr int32_t kNameMax = 65;
constexpr size_t kTitleMax = 48;
// Right-branch depths tracked for tree guide bars; deeper levels draw no bar.
constexpr uint32_t kGuides = 129;

void name_column(out &o, const char *name)
{
    o.left(name, utf8_cut(name, kNameMax), kNameWidth);
}

void frame_line(out &o, char c, size_t n)
{
    o.fill(c, n);
    o.put('\n');
}

// Writes name with the first letter of every blank-separated word in upper
// case; returns its length.
size_t put_capitalised(out &o, const char *name)
{
    // prev starts as a blank so the first letter is capitalised, e.g. "rx packets" becomes "Rx
    // Packets". Only a-z after a blank change. The returned length equals the input's byte length
    // and is used for padding.
    size_t i = 0;
    for (char prev = ' '; name[i]; prev = name[i], i++) {
        char c = name[i];
        o.put((prev == ' ' && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return i;
}

bool printable(unsigned char c)
{
    // Visible ASCII only. Blanks, control bytes and UTF-8 bytes neither count toward a word's
    // width nor get written by txt_piece.
    return c >= 33 && c <= 126;
}

template <class T>
T load(const void *p)
{
    // Copies through memcpy, so data_p need not be aligned for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes the words of str that fit in width, the padding and the bar; returns
// the rest, or null (after an error text) when a word does not fit at all.
const char *txt_piece(out &o, const char *str, int32_t width)
{
    const auto *s = reinterpret_cast<const unsigned char *>(str);
    const unsigned char *p = s;
    const unsigned char *rest = s;
    int64_t len = 0;
    bool closing_blank = false; // the last word ended the string
    while (*p) {
        const unsigned char *word = p;
        int64_t wlen = 0;
        for (; *p && *p != ' '; p++)
            wlen += printable(*p);
        // A word as wide as the column or wider, or a width of zero or less, aborts the cell. Only
        // the error text is written, with no bar.
        if (width <= 0 || wlen >= width) {
            o.puts("/nERROR - the column's width is not enough/n/n");
            return nullptr;
        }
        // A word that would reach the width moves whole to the next piece.
        if (len + wlen >= width) {
            rest = word;
            break;
        }
        // The +1 counts the blank after the word.
        len += wlen + 1;
        // That blank lies inside the copied range for an inner word. The word that ends the string
        // has none, so one is written at 549 to keep the padding in step. For example, width 10
        // and "ab cd efgh" write "ab cd " with 4 blanks and return "efgh". The next piece writes
        // "efgh " with 5 blanks.
        closing_blank = *p == '\0';
        if (*p == ' ')
            p++;
        rest = p;
        if (len >= width)
            break;
    }
    for (const unsigned char *q = s; q < rest; q++)
        if (*q == ' ' || printable(*q))
            o.put(static_cast<char>(*q));
    if (closing_blank)
        o.put(' ');
    if (width > len)
        o.fill(' ', static_cast<size_t>(width - len));
    o.put('|');
    return reinterpret_cast<const char *>(rest);
}

// A cell of blanks.
void txt_empty_cell(out &o, int32_t width)
{
    if (width > 0)
        o.fill(' ', static_cast<size_t>(width));
    o.put('|');
}

// The first piece follows the name column directly. Later pieces are indented by kNameWidth
// blanks, and the loop stops at the end of the string or at a word too wide.
void long_string_field(out &o, const char *name, const char *str)
{
    name_column(o, name);
    const char *rest = txt_piece(o, str, kTxtLongStringWidth);
    o.put('\n');
    while (rest && *rest) {
        o.fill(' ', kNameWidth);
        rest = txt_piece(o, rest, kTxtLongStringWidth);
        o.put('\n');
    }
}

// Room a cell may take besides its width: the longest value text, "0x",
// the two blanks of a value wider than its column, the bar, and the slack
// of the run fills. Cells are written straight into this room.
constexpr size_t kCellRoom = kScalarText + 8 + kRunSlack;
// The row caps each width at kTxtMaxColumnWidth, so reserve(width + kCellRoom) in cell always fits
// the buffer.
static_assert(kTxtMaxColumnWidth + kCellRoom <= out::capacity);

char *blanks_to(char *p, size_t n, int64_t width)
{
    // Pads only when the width exceeds n; a negative width pads nothing.
    return width > static_cast<int64_t>(n) ? put_run<' '>(p, static_cast<size_t>(width - static_cast<int64_t>(n))) : p;
}

// "0x" and the value zero-filled to width - 2 digits.
char *zero_filled_hex(char *p, uint64_t v, bool upper, int64_t width)
{
    // For example, width 10 and v 0x1F give prec 8, then six zeros, "0x0000001F".
    int64_t prec = width - 2;
    if (prec < 0)
        prec = 1; // narrower than its "0x": one digit at least
    *p++ = '0';
    *p++ = 'x';
    // With width 2 and v 0, only "0x" is written, matching printf's "%.0x".
    if (prec > 0 || v != 0) {
        size_t n = hex_len(v);
        if (prec > static_cast<int64_t>(n))
            p = put_run<'0'>(p, static_cast<size_t>(prec - static_cast<int64_t>(n)));
        p += hex_chars(p, v, upper);
    }
    return p;
}

// A decimal number right-justified in the width.
char *right_number(char *p, uint64_t magnitude, bool negative, int64_t width)
{
    size_t digits = u64_len(magnitude);
    p = blanks_to(p, digits + negative, width);
    if (negative)
        *p++ = '-';
    // The digits are written so that they end at p + digits. For example, 42 at width 6 gives "
    // 42", and -5 at width 3 gives " -5".
    u64_digits(p + digits, magnitude);
    return p + digits;
}

// Text of a fixed-width value behind blanks that right-align it in the width
// (two blanks when it does not fit).
char *aligned(char *p, const char *t, size_t n, int64_t width)
{
    int64_t pad = width - static_cast<int64_t>(n);
    // A pad of zero adds nothing; only an overflowing value gets the two blanks.
    p = put_run<' '>(p, pad < 0 ? 2 : static_cast<size_t>(pad));
    std::memcpy(p, t, n);
    return p + n;
}

// The cells of a fixed-width kind, written into room of kCellRoom bytes
// beyond the width; returns the end of the cell.
char *fixed_cell(char *p, const dbg_utils_table_column_t &col)
{
    const int64_t w = col.width;
    const void *v = col.data_p;
    char t[kScalarText];
    switch (col.type) {
    case PARAM_HEX_E:
        return zero_filled_hex(p, load<uint32_t>(v), true, w);
    case PARAM_HEX16_E:
        return zero_filled_hex(p, load<uint16_t>(v), true, w);
    case PARAM_UINT64_HEX_E:
        return zero_filled_hex(p, load<uint64_t>(v), false, w);
    // Not zero-filled: "0x" and the digits are left-aligned, then padded to the full width. For
    // example, 0xab at width 10 gives "0xab" and six blanks.
    case PARAM_HEX_LOWER_E: {
        *p++ = '0';
        *p++ = 'x';
        size_t n = hex_chars(p, load<uint32_t>(v), false);
        return blanks_to(p + n, n, w - 2);
    }
    case PARAM_STRING_E: {
        // The width stays in bytes: a character cut off leaves blanks.
        const char *s = static_cast<const char *>(v);
        size_t n = utf8_cut(s, w > 0 ? static_cast<size_t>(w) : 0);
        std::memcpy(p, s, n);
        return blanks_to(p + n, n, w);
    }
    // Left-aligned, like strings.
    case PARAM_BOOL_E: {
        size_t n = scalar_text(p, v, col.type);
        return blanks_to(p + n, n, w);
    }
    case PARAM_MAC_ADDR_E:
    case PARAM_3BYTES_E:
    case PARAM_IPV4_E:
    case PARAM_IPV4_2_E:
    case PARAM_IPV6_E:
        return aligned(p, t, scalar_text(t, v, col.type), w);
    case PARAM_UINT8_E:
        return right_number(p, load<uint8_t>(v), false, w);
    case PARAM_UINT16_E:
        return right_number(p, load<uint16_t>(v), false, w);
    case PARAM_UINT64_E:
        return right_number(p, load<uint64_t>(v), false, w);
    case PARAM_INT_E: {
        // The magnitude is taken through int64 so INT32_MIN gives 2147483648 without overflow.
        int32_t i = load<int32_t>(v);
        return right_number(p, i < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(i)) : static_cast<uint64_t>(i),
                            i < 0, w);
    }
    case PARAM_DOUBLE_E: {
        size_t n = scalar_text(t, v, col.type);
        // Right-aligned, but with no two-blank fallback when too wide.
        p = blanks_to(p, n, w);
        std::memcpy(p, t, n);
        return p + n;
    }
    default:
        // Kind 2, and unknown kinds, which show their 32-bit value.
        return right_number(p, load<uint32_t>(v), false, w);
    }
}

// One cell of a row line; returns true when a long string has more to show.
bool cell(out &o, const txt_flavour &fl, dbg_utils_table_column_t &col, int32_t index, bool &pending)
{
    switch (col.type) {
    // Each call writes one piece and stores the rest in the caller's data_p; txt_row restores it
    // afterwards. pending stays true while text remains.
    case PARAM_EXT_STRING_E: {
        const char *rest = txt_piece(o, static_cast<const char *>(col.data_p), static_cast<int32_t>(col.width));
        if (rest && *rest) {
            col.data_p = rest;
            return true;
        }
        break;
    }
    case PARAM_BUFFER_E: {
        const auto *b = static_cast<const dbg_utils_buffer_t *>(col.data_p);
        // On a bad length, the error is logged and the cell writes nothing.
        if (b->len > DBG_UTILS_BUFFER_MAX_LEN) {
            SDK_ERR_AS(*fl.log, fl.row_fn, "Internal error: bad length of field:%d type:%u\n", index, col.type);
        } else {
            char hex[kTxtMaxColumnWidth + 1];
            hex[0] = '\0';
            // The hex text is bounded by the capped column width, so hex always has room.
            dbg_utils_string_hex_get(hex, static_cast<int32_t>(col.width), b->data_p, static_cast<int32_t>(b->len));
            o.right(hex, std::strlen(hex), col.width);
            o.put('|');
        }
        return false; // written again on every line of the row
    }
    default: {
        // The row has capped the width, so the room always fits the buffer.
        char *p = fixed_cell(o.reserve(col.width + kCellRoom), col);
        *p++ = '|';
        o.advance(p);
        break;
    }
    }
    pending = false;
    return false;
}

// Each depth level is 6 characters wide. A node number takes 3 (" 5 ", "42 ", "123") and "---"
// leads to a right child, so children line up one level right.
struct txt_tree_visitor {
    out &o;
    const txt_flavour &fl;
    uint32_t max_node;
    uint32_t depth = 0;
    bool line_ended = false;
    bool guide[kGuides] = {};

    bool guide_at(uint32_t d) const { return d < kGuides && guide[d]; }
    void set_guide(bool on)
    {
        if (depth < kGuides)
            guide[depth] = on;
    }
    void guides()
    {
        for (uint32_t d = 0; d < depth; d++)
            o.put(guide_at(d) ? " |    " : "      ", 6);
    }
    void enter(tree_frame &f, const dbg_utils_tree_node_t &nd)
    {
        // The previous node ended its line, so a connector line " |" is drawn under the parent's
        // column before this node is indented.
        if (line_ended) {
            guides();
            o.put(" |\n", 3);
            guides();
            line_ended = false;
        }
        if (f.node <= 9)
            o.put(' ');
        char d[10];
        o.put(d, u64_chars(d, f.node));
        if (f.node <= 99)
            o.put(' ');
        if (nd.right)
            o.put("---", 3);
        // While a node's left child is still to come, a bar is kept in its column on the lines
        // between; leave clears it.
        set_guide(nd.left != 0);
    }
    void before_right(tree_frame &) { depth++; }
    void after_right(tree_frame &) { depth--; }
    void no_right(tree_frame &)
    {
        // A node without a right child ends the line, and the next node starts with guides.
        o.put('\n');
        line_ended = true;
    }
    void before_left(tree_frame &) {}
    void leave(tree_frame &) { set_guide(false); }
    void out_of_bound(uint32_t i)
    {
        SDK_ERR_AS(*fl.log, fl.tree_node_fn, "Cannot dump tree node %u which is out of bound %u\n", i, max_node);
    }
    void reached_twice(uint32_t i)
    {
        SDK_ERR_AS(*fl.log, fl.tree_node_fn, "Cannot dump tree node %u which is reached twice\n", i);
    }
    void too_deep(uint32_t i)
    {
        SDK_ERR_AS(*fl.log, fl.tree_node_fn, "Cannot dump tree node %u which is nested deeper than %u\n", i,
                   kTreeMaxPath);
    }
};

} // namespace

// Secondary, plain, user-defined and counters sub-headers all share the secondary layout: the text
// and a line of 30 dots.
void txt_header(out &o, txt_header_kind kind, const char *text)
{
    if (kind == txt_header_kind::secondary) {
        o.put('\n');
        o.puts(text);
        o.put('\n');
        frame_line(o, '.', 30);
        return;
    }
    // A module header gets '*' lines of 47 and a sub-module header '-' lines of 50. Any other
    // non-secondary kind gets '.' lines of 50.
    char c = kind == txt_header_kind::module ? '*' : kind == txt_header_kind::sub_module ? '-' : '.';
    size_t n = kind == txt_header_kind::module ? 47 : 50;
    o.put('\n');
    frame_line(o, c, n);
    o.put(' ');
    o.put(text, utf8_cut(text, kTitleMax));
    o.put(" \n", 2);
    frame_line(o, c, n);
}

void txt_counters_group_header(out &o, const char *group_name, uint32_t port)
{
    // The port is printed in hex, e.g. 3 as "Port 0x3", and the group name is cut by utf8_cut to
    // kGroupNameMax bytes.
    o.printf("\n Port 0x%x - %.*s Counters Group \n", port, static_cast<int>(utf8_cut(group_name, kGroupNameMax)),
             group_name);
    frame_line(o, '=', 50);
}

void txt_time_stamp(out &o, const char *name, const char *time_text)
{
    o.put('\n');
    o.puts(name);
    o.put(": ", 2);
    o.puts(time_text);
    o.put('\n');
}

void txt_data_unavailable(out &o)
{
    o.puts("\nData is currently unavailable\n");
}

void txt_separator(out &o, int32_t length, char fill)
{
    // A negative length draws an empty line, as 0 does.
    frame_line(o, fill, length <= 0 ? 0 : static_cast<size_t>(length < kTxtMaxSeparator ? length : kTxtMaxSeparator));
}

void txt_field(out &o, const txt_flavour &fl, const char *name, const void *value_p, uint32_t type)
{
    if (type == PARAM_EXT_STRING_E) {
        long_string_field(o, name, static_cast<const char *>(value_p));
        return;
    }
    // Kinds for which kind_has_text is false are logged and print nothing.
    if (!kind_has_text(type)) {
        SDK_ERR_AS(*fl.log, fl.field_fn, "Internal error: wrong use of dbg_utils_param_type %u\n", type);
        return;
    }
    name_column(o, name);
    o.put(' ');
    if (type == PARAM_STRING_E) {
        const char *s = static_cast<const char *>(value_p);
        // Strings are cut by utf8_cut to at most 128 bytes.
        o.put(s, utf8_cut(s, 128));
    } else {
        char t[kScalarText];
        o.put(t, scalar_text(t, value_p, type));
    }
    o.put('\n');
}

void txt_field_w_len(out &o, const txt_flavour &fl, const char *name, const uint8_t *data, uint32_t type,
                     uint32_t count)
{
    if (type != PARAM_BUFFER_E) {
        SDK_ERR_AS(*fl.log, fl.w_len_fn, "Internal error: wrong use of dbg_utils_param_type %u\n", type);
        return;
    }
    char hex[65];
    // The count is clamped to fit an int32. Only the first 40 characters of the hex text are
    // shown.
    dbg_utils_string_hex_get(hex, sizeof hex, data, static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count));
    name_column(o, name);
    o.put(' ');
    o.put(hex, strnlen(hex, 40));
    o.put('\n');
}

void txt_headline(out &o, const dbg_utils_table_column_t *columns)
{
    // Summed in 64 bits so many wide columns cannot wrap the total. The widths are used as given,
    // with no cap.
    uint64_t width = 0;
    for (const dbg_utils_table_column_t *c = columns; c->name; c++)
        width += c->width + 1ull;
    if (width > kTxtMaxTableWidth)
        return;
    o.put('\n');
    frame_line(o, '-', width);
    for (const dbg_utils_table_column_t *c = columns; c->name; c++) {
        size_t n = put_capitalised(o, c->name);
        // A name longer than its column is written whole, without padding.
        if (c->width > n)
            o.fill(' ', c->width - n);
        o.put('|');
    }
    o.put('\n');
    frame_line(o, '-', width);
}

uint32_t txt_row(out &o, const txt_flavour &fl, dbg_utils_table_column_t *columns)
{
    // An empty column list yields only a newline and width 0.
    if (!columns[0].name) {
        o.put('\n');
        return 0;
    }
    // The caller's pointers are kept here, not in an allocation, so that a
    // row can always put back what wrapping moved.
    const void *saved[kTxtMaxColumns];
    bool pending[kTxtMaxColumns];
    int32_t n = 0;
    uint32_t width = 0;
    for (; n < kTxtMaxColumns && columns[n].name; n++) {
        if (columns[n].width > kTxtMaxColumnWidth)
            columns[n].width = kTxtMaxColumnWidth;
        width += columns[n].width + 1;
        saved[n] = columns[n].data_p;
        pending[n] = true;
    }

    // Too wide for one line: each column becomes its own field line, and the width is still
    // returned. Columns already capped keep the cap.
    if (width > kTxtMaxTableWidth) {
        for (int32_t i = 0; i < n; i++) {
            const dbg_utils_table_column_t &c = columns[i];
            if (c.type != PARAM_BUFFER_E) {
                txt_field(o, fl, c.name, c.data_p, c.type);
                continue;
            }
            const auto *b = static_cast<const dbg_utils_buffer_t *>(c.data_p);
            if (b->len > DBG_UTILS_BUFFER_MAX_LEN)
                SDK_ERR_AS(*fl.log, fl.row_fn, "Internal error: bad length of field:%d type:%u\n", i, c.type);
            else
                txt_field_w_len(o, fl, c.name, b->data_p, c.type, b->len);
        }
        return width;
    }

    bool more;
    // Each pass writes one line. Wrapped strings continue on later lines, finished columns show
    // blanks and buffer cells repeat, until no string has text left.
    do {
        more = false;
        for (int32_t i = 0; i < n; i++) {
            if (pending[i])
                more |= cell(o, fl, columns[i], i, pending[i]);
            else
                txt_empty_cell(o, static_cast<int32_t>(columns[i].width));
        }
        o.put('\n');
    } while (more);

    // Restores the pointers that wrapping advanced, so the caller can reuse the columns.
    for (int32_t i = 0; i < n; i++)
        columns[i].data_p = saved[i];
    return width;
}

void txt_tree(out &o, const txt_flavour &fl, const dbg_utils_tree_t &tree)
{
    txt_tree_visitor v{o, fl, tree.max_node};
    tree_walk(tree, v);
}

} // namespace dbgdump

namespace {

// Function names reported in this printer's error logs.
const dbgdump::txt_flavour kFlavour = {
    &LOG,
    "dbg_utils_txt_printer_field_simple_print",
    "dbg_utils_txt_printer_field_w_len_print",
    "dbg_utils_txt_printer_table_data_line_nosep_print",
    "__dbg_utils_txt_printer_binary_tree_node_draw",
};

void header(dbg_utils_txt_printer_t *printer, dbgdump::txt_header_kind kind, const char *text)
{
    // A fresh out is bound to the printer's stream on every call.
    dbgdump::out o(printer->fp);
    dbgdump::txt_header(o, kind, text);
}

} // namespace

extern "C" {

dbg_utils_txt_printer_t *dbg_utils_txt_printer_create(FILE *fp)
{
    // Returns null when allocation fails; dbg_utils_pprinter_add reports that and leaves the text
    // output out.
    auto *printer = static_cast<dbg_utils_txt_printer_t *>(cl_malloc(sizeof(dbg_utils_txt_printer_t)));
    if (printer)
        printer->fp = fp;
    return printer;
}

void dbg_utils_txt_printer_destroy(dbg_utils_txt_printer_t *printer)
{
    cl_free(printer);
}

FILE *dbg_utils_txt_printer_fp_get(dbg_utils_txt_printer_t *printer, FILE **fp_p)
{
    *fp_p = printer->fp;
    return printer->fp;
}

utils_status_t dbg_utils_txt_printer_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_dbg_utils_txt_printer_verbosity_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

void dbg_utils_txt_printer_print(dbg_utils_txt_printer_t *printer, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Written straight to the stream, with no length cut and no out buffer.
    vfprintf(printer->fp, fmt, ap);
    va_end(ap);
}

void dbg_utils_txt_printer_string_print(dbg_utils_txt_printer_t *printer, const char *str)
{
    fputs(str, printer->fp);
}

void dbg_utils_txt_printer_module_header_print(dbg_utils_txt_printer_t *printer, const char *title)
{
    header(printer, dbgdump::txt_header_kind::module, title);
}

void dbg_utils_txt_printer_sub_module_header_print(dbg_utils_txt_printer_t *printer, const char *title)
{
    header(printer, dbgdump::txt_header_kind::sub_module, title);
}

void dbg_utils_txt_printer_general_header_print(dbg_utils_txt_printer_t *printer, const char *title)
{
    header(printer, dbgdump::txt_header_kind::general, title);
}

void dbg_utils_txt_printer_plain_text_secondary_header_print(dbg_utils_txt_printer_t *printer, const char *text)
{
    header(printer, dbgdump::txt_header_kind::secondary, text);
}

void dbg_utils_txt_printer_secondary_header_print(dbg_utils_txt_printer_t *printer, const char *text)
{
    // Same layout as the plain secondary header.
    header(printer, dbgdump::txt_header_kind::secondary, text);
}

void dbg_utils_txt_printer_user_defined_header_print(dbg_utils_txt_printer_t *printer, const char *text)
{
    header(printer, dbgdump::txt_header_kind::secondary, text);
}

void dbg_utils_txt_printer_counters_group_sub_header_print(dbg_utils_txt_printer_t *printer, const char *text)
{
    header(printer, dbgdump::txt_header_kind::secondary, text);
}

void dbg_utils_txt_printer_counters_group_header_print(dbg_utils_txt_printer_t *printer, const char *group_name,
                                                       uint32_t port)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_counters_group_header(o, group_name, port);
}

void dbg_utils_txt_printer_field_simple_print(dbg_utils_txt_printer_t *printer, const char *name, const void *value_p,
                                              dbg_utils_param_type type)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_field(o, kFlavour, name, value_p, type);
}

void dbg_utils_txt_printer_field_w_len_print(dbg_utils_txt_printer_t *printer, const char *name, const uint8_t *data,
                                             dbg_utils_param_type type, uint32_t count)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_field_w_len(o, kFlavour, name, data, type, count);
}

void dbg_utils_txt_printer_counter_print(dbg_utils_txt_printer_t *printer, const char *name, uint64_t value)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_field(o, kFlavour, name, &value, PARAM_UINT64_E);
}

void dbg_utils_txt_printer_time_stamp_print(dbg_utils_txt_printer_t *printer, const char *name, const char *time_text)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_time_stamp(o, name, time_text);
}

void dbg_utils_txt_printer_data_unavailable_print(dbg_utils_txt_printer_t *printer)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_data_unavailable(o);
}

void dbg_utils_txt_printer_separator_line_print(dbg_utils_txt_printer_t *printer, int32_t length, char fill)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_separator(o, length, fill);
}

void dbg_utils_txt_printer_table_headline_with_name_print(dbg_utils_txt_printer_t *printer,
                                                          const dbg_utils_table_column_t *columns, const char *)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_headline(o, columns);
}

uint32_t dbg_utils_txt_printer_table_data_line_nosep_print(dbg_utils_txt_printer_t *printer,
                                                           dbg_utils_table_column_t *columns)
{
    dbgdump::out o(printer->fp);
    return dbgdump::txt_row(o, kFlavour, columns);
}

// Exposes txt_piece: returns the unwritten rest, or null when a word does not fit.
const char *dbg_utils_txt_printer_extended_str_print(dbg_utils_txt_printer_t *printer, const char *str, int32_t width)
{
    dbgdump::out o(printer->fp);
    return dbgdump::txt_piece(o, str, width);
}

void dbg_utils_txt_printer_empty_clmn_print(dbg_utils_txt_printer_t *printer, int32_t width)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_empty_cell(o, width);
}

void dbg_utils_txt_printer_binary_tree_draw(dbg_utils_txt_printer_t *printer, const dbg_utils_tree_t *tree)
{
    dbgdump::out o(printer->fp);
    dbgdump::txt_tree(o, kFlavour, *tree);
}

} // extern "C"
