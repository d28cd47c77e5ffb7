// Show that with no argument the tool prints its usage, whole, and nothing
// else, under whatever name it was started.
#include <gtest/gtest.h>

#include "tests/support/double_run.h"
#include "tests/usage_text.h"

using testsupport::kUsage;
using testsupport::runWithDouble;

namespace {

struct StartedAs {
    const char *what;
    const char *argv0; // empty: the program's own path
};

class Usage : public ::testing::TestWithParam<StartedAs> {};

TEST_P(Usage, IsPrintedWholeWithoutTouchingTheDatabase)
{
    auto result = runWithDouble({}, "init -1\n", testsupport::Output::File, GetParam().argv0);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(StartedAs, Usage,
                         ::testing::Values(StartedAs{"own path", ""},
                                           StartedAs{"other name", "/usr/local/bin/otherName"},
                                           StartedAs{"bare exe name", "x.exe"}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
