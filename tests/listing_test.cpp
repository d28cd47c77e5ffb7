// Show what a listing run asks of the client library, in which order, and
// what it prints, filters, releases and exits with.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/double/script.h"
#include "tests/support/double_run.h"

using ovwdouble::hex;
using testsupport::DoubleResult;
using testsupport::Output;
using testsupport::runWithDouble;

namespace {

using Lines = std::vector<std::string>;

const std::string kQueryField = "fieldid " + hex("isNode") + " 11\n";
const std::string kStatusField = "fieldid " + hex("IP Status") + " 22\n";
const std::string kFields = kQueryField + kStatusField;

std::string object(unsigned id, const std::string &name, int status, const std::string &statusName)
{
    std::string n = std::to_string(id);
    return "name " + n + " " + hex(name) + "\n" + "status " + n + " " + std::to_string(status) +
           "\n" + "statusname " + n + " " + hex(statusName) + "\n";
}

Lines objectCalls(unsigned id, bool released)
{
    std::string n = std::to_string(id);
    Lines calls{"OVwDbObjectIdToSelectionName " + n, "OVwDbGetFieldEnumByValue " + n + " 22",
                "OVwDbGetFieldEnumByName " + n + " 22"};
    if (released)
        calls.push_back("free name " + n);
    return calls;
}

Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Lines kOpening{"OVwDbInit", "OVwDbFieldNameToFieldId " + hex("isNode"),
                     "OVwDbFieldNameToFieldId " + hex("IP Status"), "malloc 16",
                     "OVwDbListObjectsByFieldValue field=11 word0=00000000 type=2 "
                     "value=00000001 word12=a5a5a5a5"};
const Lines kClosing{"OVwDbFreeObjectIdList handed", "OVwDone unreleased=0"};

TEST(Listing, CallsTheLibraryInOrderAndReleasesEachNameOnce)
{
    std::string script = kFields + "list 4 5 0 7 9\n" + object(5, "alpha", 1, "Normal") +
                         object(7, "-beta", 2, "Marginal") + object(9, "gamma", 3, "Critical");
    auto result = runWithDouble({"isNode", "status"}, script);
    EXPECT_EQ(result.out, "alpha  Normal  1 \ngamma  Critical  3 \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.calls, concat({kOpening, objectCalls(5, true), objectCalls(7, true),
                                    objectCalls(9, true), kClosing}));
}

TEST(Listing, AllStandsForIsNode)
{
    auto result = runWithDouble({"ALL"}, kFields + "list 1 5\n" + object(5, "alpha", 0, "Up"));
    EXPECT_EQ(result.out, "alpha \n");
    EXPECT_EQ(result.calls[1], "OVwDbFieldNameToFieldId " + hex("isNode"));
}

TEST(Listing, FieldNameReachesTheLibraryByteForByte)
{
    std::string field = "is'Node\"; DROP %s%n\xff";
    auto result = runWithDouble({field}, "list -\n");
    ASSERT_GE(result.calls.size(), 2u);
    EXPECT_EQ(result.calls[1], "OVwDbFieldNameToFieldId " + hex(field));
}

TEST(Listing, EmptyOrNegativeCountListsNothingAndStillCloses)
{
    for (const char *count : {"0", "-1", "-2147483648"}) {
        auto result =
            runWithDouble({"isNode", "status"}, kFields + "list " + count + " 5 7\ndone 4\n" +
                                                    object(5, "alpha", 1, "Up"));
        EXPECT_EQ(result.out, "") << count;
        EXPECT_EQ(result.status, 4) << count;
        EXPECT_EQ(result.calls, concat({kOpening, kClosing})) << count;
    }
}

TEST(Listing, NameTheLibraryDoesNotGiveIsPassedOver)
{
    std::string script = kFields + "list 3 5 6 7\nname 6 -\nstatus 6 1\n" +
                         object(5, "alpha", 1, "Up") + object(7, "gamma", 1, "Up");
    auto result = runWithDouble({"isNode"}, script);
    EXPECT_EQ(result.out, "alpha \ngamma \n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.calls, concat({kOpening, objectCalls(5, true), objectCalls(6, false),
                                    objectCalls(7, true), kClosing}));
}

TEST(Listing, AbsentStatusNamePrintsAsNull)
{
    auto result = runWithDouble({"isNode", "status"},
                                kFields + "list 1 5\nname 5 " + hex("alpha") + "\nstatus 5 2\n");
    EXPECT_EQ(result.out, "alpha  (null)  2 \n");
}

// Every possible first byte, in one run: only "0" to "z" pass, and every
// name is released whether it was listed or not.
TEST(Listing, FirstByteMustLieFromDigitZeroToSmallZ)
{
    std::string script = kFields;
    std::string ids;
    std::string expected;
    Lines calls = kOpening;
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned id = byte + 1;
        std::string name =
            byte == 0 ? std::string() : std::string(1, static_cast<char>(byte)) + "n";
        ids += " " + std::to_string(id);
        // "name N " with nothing after it is the empty name, not an absent one.
        script += "name " + std::to_string(id) + " " + hex(name) + "\n";
        if (byte >= 48 && byte <= 122)
            expected += name + " \n";
        Lines one = objectCalls(id, true);
        calls.insert(calls.end(), one.begin(), one.end());
    }
    script += "list 256" + ids + "\n";
    calls.insert(calls.end(), kClosing.begin(), kClosing.end());
    auto result = runWithDouble({"isNode"}, script);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.calls, calls);
}

struct FilterCase {
    const char *what;
    std::vector<std::string> arguments;
    std::string expected;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

// The same five objects under each combination of status word and node name.
TEST_P(Filters, SelectAndFormatTheLines)
{
    std::string script = kFields + "list 5 1 2 3 4 5\n" + object(1, "CoreRouter", 0, "Normal") +
                         object(2, "core-switch", 5, "Critical") +
                         object(3, "down-core", -1, "Unknown") + object(4, "printer", 2, "Up") +
                         object(5, "8core", 2147483647, "Max");
    auto result = runWithDouble(GetParam().arguments, script);
    EXPECT_EQ(result.out, GetParam().expected) << GetParam().what;
    EXPECT_EQ(result.status, 0);
}

const std::string kAllLong = "CoreRouter  Normal  0 \ncore-switch  Critical  5 \n"
                             "printer  Up  2 \n8core  Max  2147483647 \n";
const std::string kAllShort = "CoreRouter \ncore-switch \nprinter \n8core \n";

INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(
        FilterCase{"default is short", {"isNode"}, kAllShort},
        FilterCase{"nostatus", {"isNode", "nostatus"}, kAllShort},
        FilterCase{"nostatus inside", {"isNode", "xxnostatusyy"}, kAllShort},
        FilterCase{"status", {"isNode", "status"}, kAllLong},
        FilterCase{"empty word", {"isNode", ""}, kAllLong},
        FilterCase{"capitals", {"isNode", "NOSTATUS"}, kAllLong},
        FilterCase{"split word", {"isNode", "no status"}, kAllLong},
        FilterCase{"node name anywhere",
                   {"isNode", "status", "core"},
                   "core-switch  Critical  5 \n8core  Max  2147483647 \n"},
        FilterCase{"node name case", {"isNode", "nostatus", "Core"}, "CoreRouter \n"},
        FilterCase{"empty node name", {"isNode", "nostatus", ""}, kAllShort},
        FilterCase{"no match", {"isNode", "status", "zzz"}, ""},
        FilterCase{"extra ignored", {"isNode", "nostatus", "print", "CoreRouter"}, "printer \n"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(Listing, OpenFailureReportsOnStandardErrorOnly)
{
    auto result = runWithDouble({"isNode", "status"},
                                "init -1\nerror 7\nerrormsg " + hex("database locked") + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "nodeTrawl:  Program Aborting !!! \n\n"
                          "nodeTrawl:  database locked\n"
                          "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.calls, (Lines{"OVwDbInit", "OVwError", "OVwErrorMsg 7"}));
}

TEST(Listing, OpenFailureWithoutErrorTextPrintsNull)
{
    auto result = runWithDouble({"isNode"}, "init -2147483648\nerrormsg -\n");
    EXPECT_EQ(result.err, "nodeTrawl:  Program Aborting !!! \n\n"
                          "nodeTrawl:  (null)\n"
                          "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n");
    EXPECT_EQ(result.status, 1);
}

TEST(Listing, QueryFailurePrintsBadFieldAndLeavesTheConnectionOpen)
{
    auto result = runWithDouble({"isNothing", "status"}, kStatusField + "list -\ndone 0\n");
    EXPECT_EQ(result.out, "Bad_Field \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.calls.size(), 5u);
    EXPECT_EQ(result.calls.back().rfind("OVwDbListObjectsByFieldValue field=4294967295 ", 0), 0u);
}

TEST(Listing, HeapWithoutRoomForTheQueryEndsBeforeIt)
{
    auto result = runWithDouble({"isNode"}, kFields + "heap fail\nlist 1 5\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "nodeTrawl:  out of memory\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.calls, (Lines{kOpening.begin(), kOpening.begin() + 4}));
}

struct DoneCase {
    long long done;
    int status;
};

class ExitStatus : public ::testing::TestWithParam<DoneCase> {};

// A Windows host keeps all 32 bits of the close result.  Where only the low
// 8 bits are kept, 256 or -256 would read as success: those exit with 1.
TEST_P(ExitStatus, IsTheCloseResultAndNeverAFalseSuccess)
{
    auto result = runWithDouble({"isNode"},
                                kFields + "list 0\ndone " + std::to_string(GetParam().done) + "\n");
#ifdef _WIN32
    EXPECT_EQ(result.status, static_cast<int>(GetParam().done));
#else
    EXPECT_EQ(result.status, GetParam().status);
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatus,
                         ::testing::Values(DoneCase{0, 0}, DoneCase{1, 1}, DoneCase{3, 3},
                                           DoneCase{255, 255}, DoneCase{257, 1}, DoneCase{256, 1},
                                           DoneCase{512, 1}, DoneCase{-256, 1}, DoneCase{-1, 255},
                                           DoneCase{-2147483647 - 1, 1}),
                         [](const auto &param) {
                             long long done = param.param.done;
                             return (done < 0 ? "minus" : "") +
                                    std::to_string(done < 0 ? -done : done);
                         });

// Output that cannot be written changes nothing: the run still releases
// everything, closes, and exits with the close result.
TEST(Listing, UnwritableOutputChangesNoExitStatus)
{
    std::string script = kFields + "list 2 5 7\ndone 3\n" + object(5, "alpha", 1, "Up") +
                         object(7, "gamma", 1, "Up");
    Lines calls = concat({kOpening, objectCalls(5, true), objectCalls(7, true), kClosing});
    for (Output output : {Output::DevFull, Output::ClosedPipe}) {
        if (output == Output::DevFull && !testsupport::kHasFullDevice)
            continue;
        auto result = runWithDouble({"isNode", "status"}, script, output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.calls, calls);
    }
    auto badField = runWithDouble({"isNode"}, kFields + "list -\n", Output::ClosedPipe);
    EXPECT_EQ(badField.signal, 0);
    EXPECT_EQ(badField.status, 1);
}

} // namespace
