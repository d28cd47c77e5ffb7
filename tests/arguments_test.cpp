// Show how the command line fills the settings: the "ALL" keyword, the
// defaults, empty texts, ignored extra arguments and the 1023-byte cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "tests/support/process.h"

namespace {

struct Case {
    const char *what;
    std::vector<std::string> arguments;
    std::string fieldName;
    std::string statusWord;
    bool nodeNameGiven;
    std::string nodeName; // compared only when given
};

// Builds an argv like the one main receives. The program name goes in before any pointer is taken,
// because inserting later would move the strings the pointers refer to. The closing null is not
// part of the count.
ListSettings read(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "nodeTrawl");
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ListSettings settings;
    // Filled with a byte other than zero, so that a member readArguments leaves unset, or a text
    // it does not end, shows up instead of passing for empty.
    std::memset(&settings, 0x5A, sizeof settings);
    readArguments(static_cast<int>(arguments.size()), argv.data(), &settings);
    return settings;
}

class Arguments : public ::testing::TestWithParam<Case> {};

TEST_P(Arguments, FillTheSettings)
{
    const Case &expected = GetParam();
    ListSettings settings = read(expected.arguments);
    EXPECT_EQ(settings.fieldName, expected.fieldName);
    EXPECT_EQ(settings.statusWord, expected.statusWord);
    // This flag is what tells an empty node name from none at all: {"isNode", "status", ""} must
    // set it, and {"isNode", "status"} must not.
    EXPECT_EQ(settings.nodeNameGiven, expected.nodeNameGiven);
    if (expected.nodeNameGiven) {
        EXPECT_EQ(settings.nodeName, expected.nodeName);
    }
}

// 1023 bytes each, one letter for each member.
const std::string kField(1023, 'f');
// Different letters make a text that lands in the wrong member, or runs on into the next, fail the
// comparison.
const std::string kStatus(1023, 's');
const std::string kNode(1023, 'n');

// Only a first argument of exactly "ALL" becomes isNode; as the second or third it is ordinary
// text. A missing status word gives "nostatus", while an empty one stays empty. In the last case 3
// letters and 2000 blanks make 2003 bytes, cut to 1023, which leaves "ALL" and 1020 blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        Case{"field alone", {"isIPRouter"}, "isIPRouter", "nostatus", false, ""},
        Case{"ALL is isNode", {"ALL"}, "isNode", "nostatus", false, ""},
        Case{"all lower case", {"all"}, "all", "nostatus", false, ""},
        Case{"All capitalised", {"All"}, "All", "nostatus", false, ""},
        Case{"ALL and a blank", {"ALL "}, "ALL ", "nostatus", false, ""},
        Case{"ALL later", {"isNode", "ALL", "ALL"}, "isNode", "ALL", true, "ALL"},
        Case{"empty texts", {"", ""}, "", "", false, ""},
        Case{"empty node name", {"isNode", "status", ""}, "isNode", "status", true, ""},
        Case{"any status word", {"isNode", "verbose"}, "isNode", "verbose", false, ""},
        Case{"fourth and later ignored",
             {"isNode", "status", "gw", "extra", "more"},
             "isNode",
             "status",
             true,
             "gw"},
        Case{"1023 bytes kept whole", {kField, kStatus, kNode}, kField, kStatus, true, kNode},
        Case{"1024 bytes cut",
             {kField + "x", kStatus + "x", kNode + "x"},
             kField,
             kStatus,
             true,
             kNode},
        Case{"far longer cut", {kField + std::string(5000, 'x')}, kField, "nostatus", false, ""},
        // The cut copy of a longer argument is never "ALL".
        Case{"ALL and 2000 blanks cut",
             {"ALL" + std::string(2000, ' ')},
             "ALL" + std::string(1020, ' '),
             "nostatus",
             false,
             ""}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
