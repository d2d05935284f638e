// The collector's commands, typed by a client on the debug-command socket
// and served as the SDK process serves them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "qz_utils_debug_cmd.h"
#include "qz_utils_debug_cmd_internal.h"
#include "status_print.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

// Valid-values text for the commands that take an object type, exactly as the help listing and
// every invalid-argument reply print it.
const std::string kTypes =
    "<all|kvd|pgt|counters|rif|vrid|global_policer|host_ifc_policer|storm_ctrl_policer|mpe|shspm|fid|port|span|erp|"
    "hw_region|span_policer|accuflow_counters|uengine_utcam|uengine_utcam_range_start|uengine_utcam_range_end>";
// The same for post_q cleanup's subtype argument.
const std::string kSubtypes =
    "<all|ratr_rtdp|mpls_nhlfe|acl_action_set|ppbd_hmcb|mpls_ilm|rigr_v2|rpf_group|ipv6|tnumt>";

// Each test gets its own socket in a fresh temporary directory. The path is set before
// GcTest::SetUp because the channel comes up inside it.
class GcCommands : public GcTest {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so tmpl then names the created directory.
        char tmpl[] = "/tmp/gccmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/dbg_cmd.sock";
        ASSERT_TRUE(qz_utils_debug_cmd_socket_path_set(path_.c_str()));
        // The process brings the channel up with the rest, before the collector.
        steps.debug_channel = true;
        GcTest::SetUp();
    }

    void TearDown() override
    {
        GcTest::TearDown(); // the channel goes down with the process
        qz_utils_debug_cmd_socket_path_set(nullptr);
        // Removes the directory together with the socket file the channel left in it; a non-zero
        // exit fails the test.
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Default ops plus the fake's post-queue handler and cleanup, which flush all and post_q
    // cleanup need to reach.
    void bring_up_with_post_queue()
    {
        gc_ops_t ops = default_ops();
        ops.gc_handle_post_queue_pfn = handle_post_queue;
        ops.gc_post_queue_cleanup_pfn = post_queue_cleanup;
        bring_up(default_params(), ops);
    }

    // Sends one command line as a client; the connection, or -1.
    int send_line(const char *line)
    {
        // The channel serves nothing until qz_utils_debug_cmd_handle_command runs, so this only
        // connects and writes; -1 means nothing is listening on the path. The zeroed addr keeps
        // sun_path terminated when strncpy truncates, and MSG_NOSIGNAL turns a closed peer into a
        // send error instead of SIGPIPE.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        const ssize_t len = static_cast<ssize_t>(std::strlen(line));
        EXPECT_EQ(send(fd, line, static_cast<size_t>(len), MSG_NOSIGNAL), len);
        return fd;
    }

    // The reply on a connection once the channel has closed it.
    static std::string reply(int fd)
    {
        // Reads to end of file, which arrives when the channel closes the connection after
        // answering, so it blocks unless the command was already handled.
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fd);
        return out;
    }

    // Sends one command line as a client, serves it, returns the reply.
    std::string run(const std::string &line, kb_status rc = UTILS_STATUS_SUCCESS)
    {
        // One connection per command. The line is sent, one pending request is served and its
        // status checked against rc, then the reply is read once the channel has closed the
        // connection.
        const int fd = send_line(line.c_str());
        if (fd < 0) {
            ADD_FAILURE() << "no connection";
            return "";
        }
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), rc) << line;
        return reply(fd);
    }

    std::string dir_;
    std::string path_;
};

// The help line "?" lists the five lines gc_init registers, with their valid values. After
// take_down the same lines still connect, since the channel belongs to the process, but get an
// empty reply.
TEST_F(GcCommands, InitRegistersTheFiveCommandsAndDeinitRemovesThem)
{
    bring_up();
    // clang-format off
    EXPECT_EQ(run("?"), "sync fence send <slow|fast>\n"
                        "gc flush " + kTypes + "\n"
                        "gc post_q cleanup " + kSubtypes + "\n"
                        "gc count get " + kTypes + "\n"
                        "gc queue dump " + kTypes + "\n");
    // clang-format on
    take_down();
    EXPECT_EQ(run("gc count get all"), "") << "no handler any more";
    EXPECT_EQ(run("sync fence send slow"), "");
}

// gc_init fails when the injected thread-init fault hits its post-queue set-up. The commands stay
// reachable and reply with a failure naming the utils error, and sync fence reports failure too.
// The inner capture only keeps the init failure's logs out of the output.
TEST_F(GcCommands, FailedPostQueueSetUpLeavesTheCommandsToReportIt)
{
    gc_ops_t ops = default_ops();
    ops.gc_handle_post_queue_pfn = handle_post_queue;
    gc_init_params_t p = default_params();
    qz_comp_fault_inject(QZ_COMP_FAULT_THREAD_INIT, 0, 1);
    {
        LogCapture quiet;
        ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_ERROR);
    }
    qz_comp_fault_clear();
    LogCapture quiet;
    EXPECT_EQ(run("gc count get rif"),
              "Failed to get GC count for resource, err = [Vantrel Utils wasn't Initialized]\nGC print failed \n");
    EXPECT_EQ(run("sync fence send fast"), "Failed to do sync fence\n");
}

// The fake records each fence start, one per accepted word, in order. An unknown word is echoed
// back with the valid values, and two words are refused as a whole. With start_rc set to 1 the
// fake fails the start and the command reports failure.
TEST_F(GcCommands, SyncFence)
{
    bring_up();
    EXPECT_EQ(run("sync fence send slow"), "Done sync fence successfully\n");
    EXPECT_EQ(run("sync fence send fast"), "Done sync fence successfully\n");
    EXPECT_EQ(sdk.fence.starts, (std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E, GC_FENCE_TYPE_FAST_E}));
    EXPECT_EQ(run("sync fence send medium"), "Invalid param medium. valid values: <slow|fast>\n");
    EXPECT_EQ(run("sync fence send slow fast"), "Invalid params. valid values: <slow|fast>\n");
    sdk.fence.start_rc = 1;
    LogCapture quiet;
    EXPECT_EQ(run("sync fence send slow"), "Failed to do sync fence\n");
}

// Type 3 is what rif names here, as its two objects completing in push order show. An unknown word
// and an extra word get the valid-values reply. uengine_utcam_range_end reaches a type that was
// never registered, and the failure line names it UENGINE_UTCAM.
TEST_F(GcCommands, FlushOneType)
{
    bring_up();
    add_type(3, attrs(GC_FENCE_TYPE_SLOW_E));
    push(3, 1);
    push(3, 2);
    EXPECT_EQ(run("gc flush rif"), "GC flush successfully\n");
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(run("gc flush trap_group"), "Invalid param trap_group. valid values: " + kTypes + "\n");
    EXPECT_EQ(run("gc flush rif kvd"), "Invalid params. valid values: " + kTypes + "\n");
    LogCapture quiet;
    EXPECT_EQ(run("gc flush uengine_utcam_range_end"),
              "Failed to process GC queue for object type UENGINE_UTCAM err = [Vantrel Utils wasn't Initialized]\n"
              "Failed to do gc flush\n");
}

// Type 5 is cleaned through a fence and type 0 is a post-queue type for the fake, so flush all
// completes 1 first and then 2, and only 2 goes through post-completion ('p'). A failing fence
// start is reported but flush still succeeds, since the post-queue cleanup that follows works; a
// failing cleanup fails the whole flush.
TEST_F(GcCommands, FlushAllReportsThePostQueueLast)
{
    bring_up_with_post_queue();
    add_type(5, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E));
    sdk.post_queue_types = {0};
    push(5, 1);
    push(0, 2);
    EXPECT_EQ(run("gc flush all"), "GC flush successfully\n");
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 2})) << "type 5 by the clean, then the post queue entry";
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{2});

    push(5, 3);
    sdk.fence.start_rc = 1;
    LogCapture quiet;
    EXPECT_EQ(run("gc flush all"), "Failed to gc_clean queue, err = [Internal Error]\nGC flush successfully\n");
    sdk.fence.start_rc = 0;
    sdk.cleanup_rc = 2;
    EXPECT_EQ(run("gc flush all"), "Failed to cleanup GC post queue, err = [SDK Error]\nFailed to do gc flush\n");
    sdk.post_queue_types.clear();
}

// The fake records each cleanup call as three values, and tnumt and all give different triples. A
// missing argument gets an empty reply rather than the valid-values line. With cleanup_rc set to
// 1, both a single subtype and all fail, each with its own first line naming what failed.
TEST_F(GcCommands, PostQueueCleanup)
{
    bring_up_with_post_queue();
    EXPECT_EQ(run("gc post_q cleanup tnumt"), "GC post queue cleanup successfully\n");
    EXPECT_EQ(run("gc post_q cleanup all"), "GC post queue cleanup successfully\n");
    ASSERT_EQ(sdk.cleanups.size(), 2u);
    EXPECT_EQ(sdk.cleanups[0], (std::array<uint32_t, 3>{1, 9, UINT32_MAX}));
    EXPECT_EQ(sdk.cleanups[1], (std::array<uint32_t, 3>{0, 0, UINT32_MAX}));
    EXPECT_EQ(run("gc post_q cleanup none"), "Invalid param none. valid values: " + kSubtypes + "\n");
    EXPECT_EQ(run("gc post_q cleanup"), "");
    EXPECT_EQ(run("gc post_q cleanup ipv6 all"), "Invalid params. valid values: " + kSubtypes + "\n");
    sdk.cleanup_rc = 1;
    LogCapture quiet;
    EXPECT_EQ(run("gc post_q cleanup acl_action_set"),
              "Failed to cleanup post queue for object type ACL ACTION SET err = [Internal Error]\n"
              "Failed to do GC post queue cleanup\n");
    EXPECT_EQ(run("gc post_q cleanup all"),
              "Failed to cleanup GC post queue, err = [Internal Error]\nFailed to do GC post queue cleanup\n");
}

// Count get reports count and size per type: two pushes of sizes 4 and 5 to type 147 give Count 2
// Size 9, and all prints a global header with the total count. vrid names a type not registered
// here, so it fails with the utils error and "GC print failed".
TEST_F(GcCommands, CountGet)
{
    bring_up();
    add_type(3, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(147, attrs(GC_FENCE_TYPE_SLOW_E));
    const std::string rif = run("gc count get rif");
    EXPECT_NE(rif.find("GC Resource Count"), std::string::npos) << rif;
    EXPECT_TRUE(rif.ends_with("Resource [RIF] Count 0 Size 0\nGC print successful\n")) << rif;

    push(147, 1, 4);
    push(147, 2, 5);
    EXPECT_TRUE(run("gc count get uengine_utcam_range_end")
                    .ends_with("Resource [UENGINE_UTCAM] Count 2 Size 9\nGC print successful\n"));
    const std::string all = run("gc count get all");
    EXPECT_NE(all.find("Global GC Resource Count"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("Resource count 2\nGC print successful\n")) << all;

    LogCapture quiet;
    EXPECT_EQ(run("gc count get vrid"),
              "Failed to get GC count for resource, err = [Vantrel Utils wasn't Initialized]\nGC print failed \n");
    EXPECT_EQ(run("gc count get trap_group"), "Invalid param trap_group. valid values: " + kTypes + "\n");
}

// With nothing queued, dump all gives the global table's headline but no type section, while a
// single type asked for gets its section even when empty. After type 11 gets an object of size 7,
// dump all shows its row (seq 0, alt seq 0, PENDING FENCE, size 7) and its section, but still none
// for the empty type 10.
TEST_F(GcCommands, QueueDump)
{
    bring_up();
    add_type(10, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(11, attrs(GC_FENCE_TYPE_SLOW_E));
    const std::string empty_all = run("gc queue dump all");
    EXPECT_NE(empty_all.find("|Seq Num   |"), std::string::npos) << "the global table's headline";
    EXPECT_EQ(empty_all.find("Queue\n"), std::string::npos) << "no type section: " << empty_all;

    const std::string fid = run("gc queue dump fid");
    EXPECT_EQ(fid.find("\nObject Type FID Queue\n"), 0u) << "shown although empty: " << fid;

    push(11, 1, 7);
    const std::string all = run("gc queue dump all");
    EXPECT_NE(all.find("PORT           |         0|         0|PENDING FENCE  |         7|"), std::string::npos) << all;
    EXPECT_NE(all.find("Object Type PORT Queue\n"), std::string::npos);
    EXPECT_EQ(all.find("Object Type FID Queue\n"), std::string::npos);
}

TEST_F(GcCommands, QueueDumpReleasesWhatItTakesOnEveryPath)
{
    bring_up();
    // More than the pretty printer's registrations and whatever a leak of
    // streams would show: each command gives both back.
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(run("gc queue dump trap_group"), "Invalid param trap_group. valid values: " + kTypes + "\n");
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(run("gc queue dump fid kvd"), "Invalid params. valid values: " + kTypes + "\n");
    // This only works if the forty refused commands gave back every printer registration and
    // stream they took.
    EXPECT_NE(run("gc queue dump all").find("|Seq Num   |"), std::string::npos);
}

// A queue dump that cannot be built would read as an empty queue: the
// client gets the reason, the command fails, and the log says why whatever
// the level.
TEST_F(GcCommands, QueueDumpWithoutAStreamOrPrinterRepliesTheReason)
{
    // Each case breaks one resource and runs both dump forms, expecting status ERROR and the
    // case's reply. It then mends the resource and compares the logs. Verbosity 0 and 3 must log
    // the same lines, and after mending a rif dump works again.
    bring_up();
    add_type(3, attrs(GC_FENCE_TYPE_SLOW_E));
    push(3, 1);
    struct Case {
        const char *what;
        std::function<void()> break_it, mend_it;
        std::string reply;
        std::vector<std::string> logged;
    };
    // One key per printer registration slot, so break_it can take them all and mend_it can give
    // each back.
    std::vector<int> keys(DBG_UTILS_PPRINTER_MAX_REGISTRATIONS);
    const Case cases[] = {
        {"no stream",
         [] { qz_comp_fault_inject(QZ_COMP_FAULT_FOPEN, 0, 2); },
         [] { qz_comp_fault_clear(); },
         "Failed to open a stream for the GC queue dump (Too many open files)\n",
         {"__gc_resource_queue_dump_cb failed (Too many open files) - failed to open file /dev/null.\n",
          "debug cmd handle request - failed to build the reply\n"}},
        {"every printer registration taken",
         [&] {
             dbg_utils_pprinter_params_t p = {stdout, nullptr, 0, nullptr};
             for (int &k : keys)
                 ASSERT_EQ(kb_status(dbg_utils_pprinter_add(&k, &p)), UTILS_STATUS_SUCCESS);
         },
         [&] {
             for (int &k : keys)
                 EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&k)), UTILS_STATUS_SUCCESS);
         },
         "Failed to create a printer for the GC queue dump, err = [No resource]\n",
         {"__gc_resource_queue_dump_cb failed to create a printer.\n",
          "debug cmd handle request - failed to build the reply\n"}},
    };
    for (const Case &c : cases) {
        for (uint32_t level : {0u, 3u}) {
            gc_log_verbosity_level_set(level);
            dbg_utils_pprinter_log_verbosity_level_set(level);
            c.break_it();
            LogCapture cap;
            EXPECT_EQ(run("gc queue dump all", UTILS_STATUS_ERROR), c.reply) << c.what;
            EXPECT_EQ(run("gc queue dump rif", UTILS_STATUS_ERROR), c.reply) << c.what;
            c.mend_it();
            // The two commands at each level each log the case's pair, hence the doubled list.
            std::vector<std::string> twice = c.logged;
            twice.insert(twice.end(), c.logged.begin(), c.logged.end());
            EXPECT_EQ(cap.logs(), twice) << c.what << " at level " << level;
        }
        EXPECT_NE(run("gc queue dump rif").find("Object Type RIF Queue\n"), std::string::npos) << c.what;
    }
    dbg_utils_pprinter_log_verbosity_level_set(3);
}

// Each line of `part` is a line of `whole`, in the same order: an answer that
// lost lines for want of memory, but holds nothing else.
bool lines_within(const std::string &part, const std::string &whole)
{
    // Each line of part, with its newline, is searched for in whole starting after the previous
    // match, and is accepted only where a line starts (offset 0 or after '\n'). For part "b\n" and
    // whole "ab\nb\n", "b\n" is first found at 1 after 'a' and rejected, then at 3 after '\n' and
    // accepted. An empty part is within anything, and a last line without a newline may match the
    // start of a longer line.
    size_t at = 0;
    size_t from = 0;
    while (from < part.size()) {
        size_t end = part.find('\n', from);
        end = end == std::string::npos ? part.size() : end + 1;
        const std::string line = part.substr(from, end - from);
        size_t found = whole.find(line, at);
        while (found != std::string::npos && found != 0 && whole[found - 1] != '\n')
            found = whole.find(line, found + 1);
        if (found == std::string::npos)
            return false;
        at = found + line.size();
        from = end;
    }
    return true;
}

// What a client gets instead of a reply that cannot be built for lack of
// memory: the channel's line, or the queue dump's own.
const std::vector<std::string> kNoMemoryReplies = {
    "Failed to build the reply, err = [No More Memory]\n",
    "Failed to open a stream for the GC queue dump (Cannot allocate memory)\n",
    "Failed to create a printer for the GC queue dump, err = [No More Memory]\n",
};

// Exact match against one of the three known replies.
bool no_memory_reply(const std::string &reply)
{
    return std::find(kNoMemoryReplies.begin(), kNoMemoryReplies.end(), reply) != kNoMemoryReplies.end();
}

// The five commands served while allocations fail: each handler answers
// what it would on a healthy heap or less of it, or says that its reply
// could not be built, never something else, and gives back its printer and
// stream (more runs than the pretty printer has registrations).
TEST_F(GcCommands, CommandsWithFailingAllocations)
{
    gc_ops_t ops = default_ops();
    ops.gc_handle_post_queue_pfn = handle_post_queue;
    ops.gc_post_queue_cleanup_pfn = post_queue_cleanup;
    {
        // handler_drains is changed under the fake's mutex, which guards the fake's shared state.
        std::lock_guard<std::mutex> g(sdk.mu);
        sdk.handler_drains = false;
    }
    // One line per command form, with dump and flush in both their all and single-type forms. fds
    // holds one connection per line, -1 when none is open.
    static constexpr const char *kLines[] = {"sync fence send slow", "gc count get rif", "gc queue dump all",
                                             "gc queue dump rif",    "gc flush rif",     "gc post_q cleanup tnumt",
                                             "gc flush all"};
    constexpr size_t kN = sizeof kLines / sizeof kLines[0];
    std::array<int, kN> fds{};
    fds.fill(-1);
    std::array<std::string, kN> reference;
    bool have_reference = false;
    const gc_init_params_t p = default_params();
    // Reads every open connection's reply and marks its slot empty, so a pass never reads another
    // pass's replies.
    auto collect = [&] {
        std::array<std::string, kN> out;
        for (size_t i = 0; i < kN; i++) {
            if (fds[i] >= 0)
                out[i] = reply(fds[i]);
            fds[i] = -1;
        }
        return out;
    };
    oom_sweep(
        ops,
        [&] {
            // Replies an earlier pass left unread are read first so those connections are closed.
            // The collector is then brought up with one rif object, giving the dumps a row to
            // print.
            collect(); // what a warm-up left unread
            ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS);
            const gc_object_attributes_t a = attrs(GC_FENCE_TYPE_SLOW_E);
            ASSERT_EQ(kb_status(gc_object_init(GC_OBJECT_TYPE_RIF_E, &a, completion_cb, post_completion_cb)),
                      UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_push(GC_OBJECT_TYPE_RIF_E, 5, GC_STATE_PENDING_FENCE_E, 3, 0, 0, nullptr)),
                      UTILS_STATUS_SUCCESS);
        },
        [&](OomCalls &) {
            // Serves each command right after sending it. The replies are read only in the check,
            // because the channel closes each connection once it has answered.
            for (size_t i = 0; i < kN; i++) {
                fds[i] = send_line(kLines[i]);
                qz_utils_debug_cmd_handle_command();
            }
        },
        [&](const OomCalls &) {
            // The first pass checked is kept as the reference, with a spot check that it is the
            // healthy answer. Every later reply must be a line-wise part of the reference or one
            // of the no-memory replies.
            const std::array<std::string, kN> got = collect();
            if (!have_reference) {
                reference = got;
                have_reference = true;
                EXPECT_EQ(got[0], "Done sync fence successfully\n");
                EXPECT_NE(got[2].find("RIF            |"), std::string::npos) << got[2];
                EXPECT_TRUE(got[6].ends_with("GC flush successfully\n")) << got[6];
                return;
            }
            for (size_t i = 0; i < kN; i++) {
                EXPECT_TRUE(lines_within(got[i], reference[i]) || no_memory_reply(got[i])) << kLines[i] << ":\n"
                                                                                           << got[i];
            }
        });
    // After the sweep the collector comes up normally and a dump still works, so no printer or
    // stream was lost over the many runs.
    bring_up();
    EXPECT_NE(run("gc queue dump all").find("|Seq Num   |"), std::string::npos);
}

// The queue dump under the allocation sweep: a command that answers 0 sent
// the whole dump; one whose dump could not be built answers 1 and sends a
// line saying so, and the failure is logged as an error at every level.
TEST_F(GcCommands, QueueDumpUnderFailingAllocationsIsWholeOrAFailure)
{
    // Only the two queue dump forms, checked strictly: a command returning success must have sent
    // exactly the reference reply.
    static constexpr const char *kLines[] = {"gc queue dump all", "gc queue dump rif"};
    constexpr size_t kN = sizeof kLines / sizeof kLines[0];
    std::array<int, kN> fds{};
    fds.fill(-1);
    std::array<std::string, kN> reference;
    bool have_reference = false;
    std::set<std::string> failure_replies;
    const gc_init_params_t p = default_params();
    const gc_ops_t ops = default_ops();
    auto collect = [&] {
        std::array<std::string, kN> out;
        for (size_t i = 0; i < kN; i++) {
            if (fds[i] >= 0)
                out[i] = reply(fds[i]);
            fds[i] = -1;
        }
        return out;
    };
    LogCapture cap;
    // Room for what a run logs, made before the injector is armed.
    for (int i = 0; i < 256; i++)
        qz_log(1, "TEST", "room\n");
    cap.clear();
    oom_sweep(
        ops,
        [&] {
            collect();
            ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS);
            const gc_object_attributes_t a = attrs(GC_FENCE_TYPE_SLOW_E);
            ASSERT_EQ(kb_status(gc_object_init(GC_OBJECT_TYPE_RIF_E, &a, completion_cb, post_completion_cb)),
                      UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_push(GC_OBJECT_TYPE_RIF_E, 5, GC_STATE_PENDING_FENCE_E, 3, 0, 0, nullptr)),
                      UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_push(GC_OBJECT_TYPE_RIF_E, 6, GC_STATE_PENDING_FENCE_E, 4, 0, 0, nullptr)),
                      UTILS_STATUS_SUCCESS);
            // Cleared after set-up so the check counts only the logs the commands made.
            cap.clear();
        },
        [&](OomCalls &calls) {
            for (size_t i = 0; i < kN; i++) {
                fds[i] = send_line(kLines[i]);
                // calls records each line's handler status so the check can tell a full answer
                // from a failed one.
                calls.add(kLines[i], qz_utils_debug_cmd_handle_command());
            }
        },
        [&](const OomCalls &calls) {
            const std::array<std::string, kN> got = collect();
            if (!have_reference) {
                reference = got;
                have_reference = true;
                EXPECT_NE(got[0].find("RIF            |"), std::string::npos) << got[0];
                EXPECT_NE(got[1].find("Object Type RIF Queue\n"), std::string::npos) << got[1];
                return;
            }
            // A failed command must return ERROR and a no-memory reply. For the stream and printer
            // failures, the matching log lines must be there too.
            size_t failed = 0;
            for (size_t i = 0; i < kN; i++) {
                const utils_status_t rc = calls.rc_of(kLines[i]);
                if (rc == UTILS_STATUS_SUCCESS) {
                    EXPECT_EQ(got[i], reference[i]) << kLines[i];
                    continue;
                }
                failed++;
                EXPECT_EQ(kb_status(rc), UTILS_STATUS_ERROR) << kLines[i];
                EXPECT_TRUE(no_memory_reply(got[i])) << kLines[i] << ":\n" << got[i];
                failure_replies.insert(got[i]);
                if (got[i] == kNoMemoryReplies[1]) {
                    EXPECT_TRUE(cap.logged("__gc_resource_queue_dump_cb failed (Cannot allocate memory) - failed to "
                                           "open file /dev/null.\n"));
                } else if (got[i] == kNoMemoryReplies[2]) {
                    EXPECT_TRUE(cap.logged("Failed to allocate the text printer; the text output is left out\n"));
                    EXPECT_TRUE(cap.logged("__gc_resource_queue_dump_cb failed to create a printer.\n"));
                }
            }
            // Counts the capture's lines from GEN_UTILS_DEBUG_CMD on the log channel at severity 1
            // over the whole pass; the count must equal the number of failed commands.
            size_t channel_errors = 0;
            for (const auto &l : cap.lines())
                if (l.channel == QZ_LOG_CHANNEL_LOG && l.severity == 1 && l.module == "GEN_UTILS_DEBUG_CMD")
                    channel_errors++;
            EXPECT_EQ(channel_errors, failed) << "every failed command is logged as an error";
        });
    // Each of the three no-memory replies must have turned up somewhere in the sweep.
    EXPECT_EQ(failure_replies.size(), kNoMemoryReplies.size()) << "each way of failing was met";
}

} // namespace
