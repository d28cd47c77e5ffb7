// Show that output which cannot be written changes nothing else: the usage,
// a listing and the "Bad_Field " report, written to a full device, to a
// closed standard output or to a pipe whose reader has gone, end with the
// status of the same run into a file, without a signal, with the same calls
// to the client library and so with every selection name released.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/double/script.h"
#include "tests/support/double_run.h"

using ovwdouble::hex;
using testsupport::Output;
using testsupport::runWithDouble;

namespace {

struct Command {
    const char *what;
    std::vector<std::string> arguments;
    std::string script;
    int status;
    std::string lastCall; // empty: no call at all
};

// Enough lines that the listing writes while it still holds names, not
// only when the process ends.
std::string manyObjects(unsigned count)
{
    std::string script = "fieldid " + hex("isNode") + " 11\nfieldid " + hex("IP Status") +
                         " 22\ndone 3\nlist " + std::to_string(count);
    for (unsigned id = 1; id <= count; ++id)
        script += " " + std::to_string(id);
    script += "\n";
    for (unsigned id = 1; id <= count; ++id)
        script += "name " + std::to_string(id) + " " + hex("node-" + std::to_string(id)) +
                  "\nstatusname " + std::to_string(id) + " " + hex("Normal") + "\n";
    return script;
}

const Command kUsage{"usage", {}, "", 0, ""};
const Command kListing{
    "listing", {"isNode", "status"}, manyObjects(2000), 3, "OVwDone unreleased=0"};
const Command kBadField{
    "bad field",
    {"isNode"},
    "list -\n",
    1,
    "OVwDbListObjectsByFieldValue field=4294967295 word0=00000000 type=2 value=00000001 "
    "word12=a5a5a5a5"};

const char *outputName(Output output)
{
    switch (output) {
    case Output::File:
        return "file";
    case Output::DevFull:
        return "full device";
    case Output::ClosedPipe:
        return "pipe without reader";
    case Output::Closed:
        return "closed";
    }
    return "unknown";
}

class UnwritableOutput : public ::testing::TestWithParam<std::tuple<Command, Output>> {};

TEST_P(UnwritableOutput, ChangesNothingElse)
{
    const auto &[command, output] = GetParam();
    if (!testsupport::hostOffers(output))
        GTEST_SKIP() << "no \"" << outputName(output)
                     << "\" standard output on this host: Windows has no full device, and its "
                        "runner always gives a standard output; the pipe case runs";
    auto intoFile = runWithDouble(command.arguments, command.script);
    ASSERT_EQ(intoFile.status, command.status);
    ASSERT_FALSE(intoFile.out.empty()) << "nothing that could fail to be written";
    ASSERT_EQ(intoFile.calls.empty() ? "" : intoFile.calls.back(), command.lastCall);

    auto result = runWithDouble(command.arguments, command.script, output);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, command.status);
    EXPECT_EQ(result.err, intoFile.err);
    EXPECT_EQ(result.calls, intoFile.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableOutput,
    ::testing::Combine(::testing::Values(kUsage, kListing, kBadField),
                       ::testing::Values(Output::DevFull, Output::Closed, Output::ClosedPipe)),
    [](const auto &param) {
        return testsupport::testName(std::string(std::get<0>(param.param).what) + " into " +
                                     outputName(std::get<1>(param.param)));
    });

} // namespace
