// Show what differs on the Windows host: lines end in CR LF and nothing
// else changes, and the host's own splitting of a quoted argument reaches
// the tool as one argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/double/script.h"
#include "tests/support/double_run.h"
#include "tests/usage_text.h"

using ovwdouble::hex;
using testsupport::runWithDouble;

namespace {

// Puts a CR before each LF, so that expected text written with LF can be set against raw output:
// "a\n" becomes "a\r\n". A CR already in the text is copied as it is, so the text passed in must
// end its lines in LF alone.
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
    "fieldid " + hex("isNode") + " 11\nfieldid " + hex("IP Status") + " 22\n";

// One run of the tool and what it should print. The first field also names the test, through
// testName.
struct Printed {
    const char *what;
    std::vector<std::string> arguments;
    std::string script;
    std::string out; // with lines ending in LF
    std::string err;
};

class WindowsLineEnds : public ::testing::TestWithParam<Printed> {};

TEST_P(WindowsLineEnds, AreCrLfAndNothingElseChanges)
{
    // The raw strings are compared because the line ends are what is under test; the test further
    // down compares out, where the lines end in LF.
    auto result = runWithDouble(GetParam().arguments, GetParam().script);
    EXPECT_EQ(result.rawOut, crlf(GetParam().out));
    EXPECT_EQ(result.rawErr, crlf(GetParam().err));
}

// In the listing, object 5 has a status and a status name, while the script gives object 7 only a
// name, which is why its line shows "(null)" and 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsLineEnds,
    ::testing::Values(Printed{"usage", {}, "", testsupport::kUsage, ""},
                      Printed{"listing",
                              {"isNode", "status"},
                              kFields + "list 2 5 7\nname 5 " + hex("alpha") +
                                  "\nstatus 5 1\nstatusname 5 " + hex("Normal") + "\nname 7 " +
                                  hex("beta") + "\n",
                              "alpha  Normal  1 \nbeta  (null)  0 \n",
                              ""},
                      Printed{"open failure report",
                              {"isNode"},
                              "init -1\nerrormsg " + hex("down") + "\n",
                              "",
                              "nodeTrawl:  Program Aborting !!! \n\nnodeTrawl:  down\n"
                              "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n"},
                      Printed{"bad field report", {"isNode"}, "list -\n", "Bad_Field \n", ""}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(WindowsHost, QuotedArgumentsArriveWhole)
{
    // Object 7 is named "core-switch", which holds "core" but not "core switch". Its absence from
    // the listing shows that the space inside the third argument reached the tool.
    std::string script = "fieldid " + hex("is Node") + " 11\nfieldid " + hex("IP Status") +
                         " 22\nlist 2 5 7\nname 5 " + hex("core switch 1") +
                         "\nstatus 5 1\nstatusname 5 " + hex("Normal") + "\nname 7 " +
                         hex("core-switch") + "\nstatus 7 1\n";
    auto listed = runWithDouble({"is Node", "status", "core switch"}, script);
    EXPECT_EQ(listed.out, "core switch 1  Normal  1 \n");
    // The second recorded call must ask for the whole name "is Node". With fewer calls, at()
    // throws and the test fails instead of reading past the end.
    EXPECT_EQ(listed.calls.at(1), "OVwDbFieldNameToFieldId " + hex("is Node"));
}

} // namespace
