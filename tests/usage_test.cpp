// Show that with no argument the tool prints its usage, whole, and nothing
// else, under whatever name it was started.
#include <gtest/gtest.h>

#include "tests/support/double_run.h"

using testsupport::runWithDouble;

namespace {

const char kUsage[] = "\n"
                      "nodeTrawl  V1.0-16 \n"
                      "\n"
                      "nodeTrawl   Field-Name  [status/nostatus] [NodeName] \n"
                      "\n"
                      "List all nodes that contain the particular 'is' field. \n"
                      "Valid ovw field names that apply to nodes will work. \n"
                      "An optional node-name to search for... can be supplied. \n"
                      "\n"
                      "e.g. \n"
                      "nodeTrawl   isNode     \n"
                      "nodeTrawl   isNode     status\n"
                      "nodeTrawl   isNode      core \n"
                      "nodeTrawl   isIPRouter \n"
                      "\n"
                      "ALL = a Field-Name keyword to list all nodes \n"
                      "\n";

class Usage : public ::testing::TestWithParam<const char *> {};

TEST_P(Usage, IsPrintedWholeWithoutTouchingTheDatabase)
{
    auto result = runWithDouble({}, "init -1\n", testsupport::Output::File, GetParam());
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(StartedAs, Usage,
                         ::testing::Values("", "/usr/local/bin/otherName", "x.exe"),
                         [](const auto &param) { return "argv0_" + std::to_string(param.index); });

TEST(Usage, HasSeventeenLinesSixOfThemEmpty)
{
    std::string usage = kUsage;
    int lines = 0;
    int empty = 0;
    for (size_t at = 0, end; (end = usage.find('\n', at)) != std::string::npos; at = end + 1) {
        ++lines;
        empty += end == at;
    }
    EXPECT_EQ(lines, 17);
    EXPECT_EQ(empty, 6);
}

TEST(Usage, ExitStatusIsZeroWhenOutputCannotBeWritten)
{
    if (testsupport::kHasFullDevice) {
        auto full = runWithDouble({}, "", testsupport::Output::DevFull);
        EXPECT_EQ(full.status, 0);
    }
    auto closed = runWithDouble({}, "", testsupport::Output::ClosedPipe);
    EXPECT_EQ(closed.signal, 0);
    EXPECT_EQ(closed.status, 0);
}

} // namespace
