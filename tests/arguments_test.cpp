// Show how the command line fills the settings: the "ALL" keyword, the
// defaults, empty texts, ignored extra arguments and the 1023-byte cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/arguments.h"

namespace {

struct Expected {
    std::vector<std::string> arguments;
    std::string fieldName;
    std::string statusWord;
    bool nodeNameGiven;
    std::string nodeName;
};

ListSettings read(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "nodeTrawl");
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ListSettings settings;
    std::memset(&settings, 0x5A, sizeof settings);
    readArguments(static_cast<int>(arguments.size()), argv.data(), &settings);
    return settings;
}

class Arguments : public ::testing::TestWithParam<Expected> {};

TEST_P(Arguments, FillTheSettings)
{
    const Expected &expected = GetParam();
    ListSettings settings = read(expected.arguments);
    EXPECT_EQ(settings.fieldName, expected.fieldName);
    EXPECT_EQ(settings.statusWord, expected.statusWord);
    EXPECT_EQ(settings.nodeNameGiven, expected.nodeNameGiven);
    if (expected.nodeNameGiven) {
        EXPECT_EQ(settings.nodeName, expected.nodeName);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        Expected{{"isIPRouter"}, "isIPRouter", "nostatus", false, ""},
        Expected{{"ALL"}, "isNode", "nostatus", false, ""},
        Expected{{"all"}, "all", "nostatus", false, ""},
        Expected{{"All"}, "All", "nostatus", false, ""},
        Expected{{"ALL "}, "ALL ", "nostatus", false, ""},
        Expected{{"isNode", "ALL", "ALL"}, "isNode", "ALL", true, "ALL"},
        Expected{{"", ""}, "", "", false, ""},
        Expected{{"isNode", "status", ""}, "isNode", "status", true, ""},
        Expected{{"isNode", "verbose"}, "isNode", "verbose", false, ""},
        Expected{{"isNode", "status", "gw", "extra", "more"}, "isNode", "status", true, "gw"}));

TEST(Arguments, LongTextsKeepTheirFirst1023Bytes)
{
    std::string exact(1023, 'a');
    std::string over = std::string(1023, 'b') + "c";
    std::string far = std::string(1023, 'd') + std::string(5000, 'e');
    ListSettings settings = read({exact, over, far});
    EXPECT_EQ(settings.fieldName, exact);
    EXPECT_EQ(settings.statusWord, std::string(1023, 'b'));
    EXPECT_EQ(settings.nodeName, std::string(1023, 'd'));
}

TEST(Arguments, AllIsMatchedOnTheStoredCopy)
{
    // Cut to 1023 bytes, a longer argument can never become "ALL".
    ListSettings settings = read({"ALL" + std::string(2000, ' ')});
    EXPECT_EQ(settings.fieldName, "ALL" + std::string(1020, ' '));
}

} // namespace
