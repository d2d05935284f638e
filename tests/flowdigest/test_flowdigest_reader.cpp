// What the reader's units share: request text as log lines show it,
// escaped so that it can neither forge a line nor reach a terminal, and cut
// at 256 bytes, in the lines of every reader and in their trace copies.
#include <gtest/gtest.h>

#include <string>

#include "flowdigest_request.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::ST_INVALID;
using flowdigest::ST_REFUSED;
using flowdigest_test::pkt_req;
using flowdigest_test::Request;
using testsupport::fd_status;

TEST_F(Request, RequestTextIsLoggedEscapedAndCut)
{
    const std::string a256(256, 'A');
    struct Case {
        const char *name;
        std::string chip; // JSON text of "asic_type"
        std::string shown;
    };
    const Case cases[] = {
        {"printable", R"(TRV-9 %s \\ 'q' ~)", R"(TRV-9 %s \ 'q' ~)"},
        {"forged line", R"(x\nFLOWDIGEST: ERROR: forged)", R"(x\x0aFLOWDIGEST: ERROR: forged)"},
        {"terminal escape", R"(\u001b[31mred\u001b[0m)", R"(\x1b[31mred\x1b[0m)"},
        {"bytes above 0x7E", "caf\xc3\xa9\x7f", R"(caf\xc3\xa9\x7f)"},
        {"256 bytes", a256, a256},
        {"257 bytes", a256 + "B", a256 + "..."},
        {"a megabyte", std::string(1048000, 'C'), std::string(256, 'C') + "..."},
        {"escapes at the cut", std::string(255, 'D') + "\\t\\t", std::string(255, 'D') + "\\x09..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":1,"asic_type":")" + c.chip + "\"}}")),
                  fd_status(ST_REFUSED));
        // The line that names the member shows the text the same way.
        EXPECT_EQ(cap.logs().at(0).find("Member 'ecmp_rehash.asic_type' holds \"" + c.shown + "\", "), 0u)
            << cap.logs().at(0);
        EXPECT_EQ(cap.logs().at(1), "Fails to parse 'asic_type': unknown " + c.shown + " \n");
    }

    // Member names too.
    const std::string forged = R"(a\nFLOWDIGEST: ERROR: forged)";
    EXPECT_EQ(fd_status(parse(R"({")" + forged + R"(":1,")" + forged + R"(":2})")), fd_status(ST_INVALID));
    EXPECT_EQ(cap.logs().at(0), "Invalid json element: duplicated items ('a\\x0aFLOWDIGEST: ERROR: forged').\n");
    EXPECT_EQ(fd_status(parse(pkt_req(R"("outer":{"ipv4":{"sip":"1.2.3.4\r\u001b[2KFLOWDIGEST: forged"}})"))),
              fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs().at(0).find("Member 'ecmp_hash.packet_info.outer.ipv4.sip' holds "
                                    "\"1.2.3.4\\x0d\\x1b[2KFLOWDIGEST: forged\", "),
              0u);
    EXPECT_EQ(cap.logs().at(1), "Fails to parse 'outer': 'ipv4' sip address 1.2.3.4\\x0d\\x1b[2KFLOWDIGEST: forged.\n");
    // The trace copy of each line is escaped the same way.
    for (const std::string &t : cap.traces())
        EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
}

} // namespace
