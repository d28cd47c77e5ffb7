// Show what differs on the Windows host: lines end in CR LF and nothing
// else changes, and the host's own splitting of a quoted argument reaches
// the tool as one argument.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/double/script.h"
#include "tests/support/double_run.h"

using ovwdouble::hex;
using testsupport::runWithDouble;

namespace {

std::string crlf(const std::string &text)
{
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
}

const std::string kFields =
    "fieldid " + hex("is Node") + " 11\nfieldid " + hex("IP Status") + " 22\n";

TEST(WindowsHost, UsageLinesEndInCrLf)
{
    auto result = runWithDouble({}, "");
    const std::string opening = "\r\nnodeTrawl  V1.0-16 \r\n\r\n";
    EXPECT_EQ(result.rawOut.substr(0, opening.size()), opening);
    EXPECT_EQ(result.rawOut, crlf(result.out));
    EXPECT_EQ(std::count(result.rawOut.begin(), result.rawOut.end(), '\n'), 17);
}

TEST(WindowsHost, ListingAndReportsEndInCrLf)
{
    std::string script = kFields + "list 2 5 7\nname 5 " + hex("core switch 1") +
                         "\nstatus 5 1\nstatusname 5 " + hex("Normal") + "\nname 7 " +
                         hex("core-switch") + "\nstatus 7 1\n";
    auto listed = runWithDouble({"is Node", "status", "core switch"}, script);
    EXPECT_EQ(listed.rawOut, "core switch 1  Normal  1 \r\n");
    EXPECT_EQ(listed.calls.at(1), "OVwDbFieldNameToFieldId " + hex("is Node"));

    auto failed = runWithDouble({"isNode"}, "init -1\nerrormsg " + hex("down") + "\n");
    EXPECT_EQ(failed.rawErr, "nodeTrawl:  Program Aborting !!! \r\n\r\n"
                             "nodeTrawl:  down\r\n"
                             "nodeTrawl:  Ensure NetView/Openview Daemons are running!\r\n\r\n");
    auto bad = runWithDouble({"isNode"}, "list -\n");
    EXPECT_EQ(bad.rawOut, "Bad_Field \r\n");
}

} // namespace
