// Feeds arbitrary bytes to the debug-command channel as one received command
// line against a fixed tree: the splitter, the tree walk, dispatch and the
// help listing, with the reply written into memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include "qz_log_capture.h"
#include "qz_utils_debug_cmd.h"
#include "qz_utils_debug_cmd_internal.h"

namespace {

const char *const kPaths[] = {
    "gc flush <all|kvd>",
    "gc count get <all|kvd>",
    "gc count set <type> <value>",
    "gc dump",
    "sync fence send <slow|fast>",
    "show",
    "show all",
    "show one <n>",
    "p <x>",
    "p b",
    "p <x> c",
    "tab\tword",
    "a b c d e f g h",
};

// Every line a help listing may write: the last words of a registered path.
std::set<std::string> g_help_lines;
char g_dir[] = "/tmp/fuzz-dbgcmd-XXXXXX";
std::string g_socket;

// The words a handler receives are whole words: no blank, not empty.
void check_words(FILE *stream, int argc, char *argv[], void *)
{
    if (argc < 0 || argc > 256)
        __builtin_trap();
    for (int i = 0; i < argc; i++) {
        if (!argv[i] || argv[i][0] == '\0' || std::strchr(argv[i], ' ') || std::strlen(argv[i]) > 1024)
            __builtin_trap();
        fprintf(stream, "%s\n", argv[i]);
    }
}

void cleanup()
{
    qz_utils_debug_cmd_deinit();
    rmdir(g_dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qz_log_set_stderr(0);
    if (!mkdtemp(g_dir))
        std::abort();
    g_socket = std::string(g_dir) + "/dbg_cmd.sock";
    if (!qz_utils_debug_cmd_socket_path_set(g_socket.c_str()) || qz_utils_debug_cmd_init() != 0)
        std::abort();
    std::atexit(cleanup);
    for (const char *path : kPaths) {
        if (qz_utils_debug_cmd_register_path(path, check_words, nullptr) != 0)
            std::abort();
        for (const char *p = path; p; p = std::strchr(p + 1, ' '))
            g_help_lines.insert(std::string(*p == ' ' ? p + 1 : p));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *reply = nullptr;
    size_t reply_len = 0;
    FILE *out = open_memstream(&reply, &reply_len);
    if (!out)
        return 0;
    const utils_status_t rc = qz_utils_debug_cmd_line_run(reinterpret_cast<const char *>(data), size, out);
    fclose(out);
    if (rc != 0)
        __builtin_trap();

    // A help request (the line up to its first NUL ends in '?' and blanks)
    // lists only registered paths' tails, one per line.
    const size_t len = strnlen(reinterpret_cast<const char *>(data), size < 1024 ? size : 1024);
    size_t end = len;
    while (end > 0 && data[end - 1] == ' ')
        end--;
    if (end > 0 && data[end - 1] == '?') {
        const std::string text(reply, reply_len);
        if (!text.empty() && text.back() != '\n')
            __builtin_trap();
        for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            if (!g_help_lines.count(text.substr(pos, nl - pos)))
                __builtin_trap();
    }
    free(reply);
    return 0;
}
