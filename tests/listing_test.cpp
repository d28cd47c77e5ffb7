// Show what a listing run asks of the client library, in which order, and
// what it prints, filters, releases and exits with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/double/script.h"
#include "tests/support/double_run.h"

using ovwdouble::hex;
using testsupport::runWithDouble;

namespace {

using Lines = std::vector<std::string>;

// The ids 11 and 22 come back in the expected calls: 11 as the field the query asks for, 22 in the
// two status calls made for each object.
const std::string kQueryField = "fieldid " + hex("isNode") + " 11\n";
const std::string kStatusField = "fieldid " + hex("IP Status") + " 22\n";
const std::string kFields = kQueryField + kStatusField;

// Builds the three script lines that describe one object: object(5, "alpha", 1, "Normal") answers
// for the name, the status number and the status name of id 5.
std::string object(unsigned id, const std::string &name, int status, const std::string &statusName)
{
    std::string n = std::to_string(id);
    return "name " + n + " " + hex(name) + "\n" + "status " + n + " " + std::to_string(status) +
           "\n" + "statusname " + n + " " + hex(statusName) + "\n";
}

// The calls expected for one id are the same whether or not the object is printed: the status
// number and its name are asked for even when the run lists names alone. Pass released as false
// for an id whose name the library does not give, since there is then nothing to free.
Lines objectCalls(unsigned id, bool released)
{
    std::string n = std::to_string(id);
    Lines calls{"OVwDbObjectIdToSelectionName " + n, "OVwDbGetFieldEnumByValue " + n + " 22",
                "OVwDbGetFieldEnumByName " + n + " 22"};
    if (released)
        calls.push_back("free name " + n);
    return calls;
}

// The joined list is compared whole with the recorded calls, so a call that is missing, surplus or
// out of place fails the test.
Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Other tests depend on positions in this list: QueriedField replaces entry 1, the lookup of the
// queried field, and the test of a full heap expects just the first four entries. A change in the
// order has to be carried over to both.
const Lines kOpening{"OVwDbInit", "OVwDbFieldNameToFieldId " + hex("isNode"),
                     "OVwDbFieldNameToFieldId " + hex("IP Status"), "malloc 16",
                     "OVwDbListObjectsByFieldValue field=11 word0=00000000 type=2 "
                     "value=00000001 word12=a5a5a5a5"};
// The id list is released before the connection is closed, and this is expected of runs whose list
// is empty as well.
const Lines kClosing{"OVwDbFreeObjectIdList handed", "OVwDone unreleased=0"};

TEST(Listing, CallsTheLibraryInOrderAndReleasesEachNameOnce)
{
    // The count 4 covers the ids 5, 0, 7 and 9. Id 0 causes no call, and "-beta" is missing from
    // the output because "-" is byte 45, below the 48 of "0", yet its name is still fetched and
    // freed.
    std::string script = kFields + "list 4 5 0 7 9\n" + object(5, "alpha", 1, "Normal") +
                         object(7, "-beta", 2, "Marginal") + object(9, "gamma", 3, "Critical");
    auto result = runWithDouble({"isNode", "status"}, script);
    EXPECT_EQ(result.out, "alpha  Normal  1 \ngamma  Critical  3 \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.calls, concat({kOpening, objectCalls(5, true), objectCalls(7, true),
                                    objectCalls(9, true), kClosing}));
}

struct FieldCase {
    const char *what;
    std::string argument;
    std::string queried; // what reaches the library
};

class QueriedField : public ::testing::TestWithParam<FieldCase> {};

// The field is looked up by the name the command line gave, and its id is
// what the query asks for.
TEST_P(QueriedField, IsLookedUpAndItsIdQueried)
{
    // The script writes an empty name as "-", while the expected call below takes it straight from
    // hex.
    std::string name = GetParam().queried.empty() ? "-" : hex(GetParam().queried);
    auto result = runWithDouble({GetParam().argument},
                                "fieldid " + name + " 11\n" + kStatusField + "list 0\n");
    Lines opening = kOpening;
    // Only the looked-up name differs from the usual opening. The query entry still says field=11,
    // because the script gives that id to whichever name the case queries.
    opening[1] = "OVwDbFieldNameToFieldId " + hex(GetParam().queried);
    EXPECT_EQ(result.calls, concat({opening, kClosing}));
    EXPECT_EQ(result.status, 0);
}

// Only the exact word "ALL" is translated. Lower case "all" goes through as a field name, and so
// do quotes, percent signs and a byte outside ASCII.
INSTANTIATE_TEST_SUITE_P(Table, QueriedField,
                         ::testing::Values(FieldCase{"ALL stands for isNode", "ALL", "isNode"},
                                           FieldCase{"all is a name", "all", "all"},
                                           FieldCase{"byte for byte", "is'Node\"; DROP %s%n\xff",
                                                     "is'Node\"; DROP %s%n\xff"},
                                           FieldCase{"empty", "", ""}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

struct WalkCase {
    const char *what;
    std::string list; // the script's list line
    std::vector<unsigned> handled;
};

class ListWalk : public ::testing::TestWithParam<WalkCase> {};

// The ids are taken in list order as far as the count reaches; an id of 0
// is passed over without a call.
TEST_P(ListWalk, TakesTheIdsTheCountCovers)
{
    // A close result of 4 makes the exit status show that the run got as far as the close, even
    // where no object is handled.
    std::string script = kFields + "list " + GetParam().list + "\ndone 4\n" +
                         object(5, "alpha", 1, "Up") + object(7, "beta", 1, "Up") +
                         object(9, "gamma", 1, "Up");
    const std::map<unsigned, std::string> names{{5, "alpha"}, {7, "beta"}, {9, "gamma"}};
    std::string out;
    Lines calls = kOpening;
    // With no second argument a line is the name and one blank. Output and calls are both built
    // from the handled ids, so an id given twice is expected twice in each.
    for (unsigned id : GetParam().handled) {
        out += names.at(id) + " \n";
        Lines one = objectCalls(id, true);
        calls.insert(calls.end(), one.begin(), one.end());
    }
    calls.insert(calls.end(), kClosing.begin(), kClosing.end());
    auto result = runWithDouble({"isNode"}, script);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.calls, calls);
}

// The count and the ids are set apart on purpose: "2 5 7 9" must leave 9 untouched, and "5 5 7"
// must cause no call beyond 5 and 7. Zero and negative counts handle nothing, but the list is
// still freed and the connection closed.
INSTANTIATE_TEST_SUITE_P(Table, ListWalk,
                         ::testing::Values(WalkCase{"in list order", "3 9 5 7", {9, 5, 7}},
                                           WalkCase{"zero ids passed over", "5 0 5 0 7 0", {5, 7}},
                                           WalkCase{"count below the ids given", "2 5 7 9", {5, 7}},
                                           WalkCase{"count above the ids given", "5 5 7", {5, 7}},
                                           WalkCase{"an id twice", "3 5 7 5", {5, 7, 5}},
                                           WalkCase{"count zero", "0 5 7", {}},
                                           WalkCase{"count minus one", "-1 5 7", {}},
                                           WalkCase{"most negative count", "-2147483648 5 7", {}}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(Listing, NameTheLibraryDoesNotGiveIsPassedOver)
{
    // Id 6 has a status but its name is absent, so it prints nothing and has no free call. Its
    // neighbours 5 and 7 show that the walk goes on after it.
    std::string script = kFields + "list 3 5 6 7\nname 6 -\nstatus 6 1\n" +
                         object(5, "alpha", 1, "Up") + object(7, "gamma", 1, "Up");
    auto result = runWithDouble({"isNode"}, script);
    EXPECT_EQ(result.out, "alpha \ngamma \n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.calls, concat({kOpening, objectCalls(5, true), objectCalls(6, false),
                                    objectCalls(7, true), kClosing}));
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
        // Ids start at 1 because an id of 0 would be passed over: byte 48, "0", belongs to id 49.
        unsigned id = byte + 1;
        // A C string cannot begin with byte 0, so that case is the empty name. The others are the
        // byte followed by "n".
        std::string name =
            byte == 0 ? std::string() : std::string(1, static_cast<char>(byte)) + "n";
        ids += " " + std::to_string(id);
        // "name N " with nothing after it is the empty name, not an absent one.
        script += "name " + std::to_string(id) + " " + hex(name) + "\n";
        // The test is a plain byte range with both ends included, so 75 of the 256 names are
        // expected, among them those that begin with punctuation lying between the digits and the
        // letters, such as ":" or "[".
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

// The arguments are, in order, the field, the status word, the node name and whatever follows it.
struct FilterCase {
    const char *what;
    std::vector<std::string> arguments;
    std::string expected;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

// The same six objects under each combination of status word and node name;
// the library gives no status name for the last.
TEST_P(Filters, SelectAndFormatTheLines)
{
    // Object 3 has status -1 and appears in none of the expected listings, while object 1 with
    // status 0 does. Object 6 has a status number but no statusname line, which the long form
    // prints as "(null)".
    std::string script = kFields + "list 6 1 2 3 4 5 6\n" + object(1, "CoreRouter", 0, "Normal") +
                         object(2, "core-switch", 5, "Critical") +
                         object(3, "down-core", -1, "Unknown") + object(4, "printer", 2, "Up") +
                         object(5, "8core", 2147483647, "Max") + "name 6 " + hex("hub") +
                         "\nstatus 6 1\n";
    auto result = runWithDouble(GetParam().arguments, script);
    EXPECT_EQ(result.out, GetParam().expected) << GetParam().what;
    EXPECT_EQ(result.status, 0);
}

// The long form is name, status name and number, with two blanks between them and one at the end.
const std::string kAllLong = "CoreRouter  Normal  0 \ncore-switch  Critical  5 \n"
                             "printer  Up  2 \n8core  Max  2147483647 \nhub  (null)  1 \n";
const std::string kAllShort = "CoreRouter \ncore-switch \nprinter \n8core \nhub \n";

// The short form is chosen by "nostatus" anywhere in the second argument, in that exact case, or
// by leaving the argument out; any other word, even an empty one, gives the long form. The node
// name is also a case-sensitive substring: "core" finds core-switch and 8core but not CoreRouter.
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

struct OpenCase {
    const char *what;
    std::string init;
    std::string error;
    std::string message; // the errormsg line's text, "-" for none
    std::string printed;
};

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

// Any negative result of the open: the error code goes to the library
// unchanged, its text into the report on standard error, and nothing else.
TEST_P(OpenFailure, ReportsTheErrorTextOnStandardErrorOnly)
{
    const OpenCase &c = GetParam();
    auto result = runWithDouble({"isNode", "status"}, "init " + c.init + "\nerror " + c.error +
                                                          "\nerrormsg " + c.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "nodeTrawl:  Program Aborting !!! \n\n"
                          "nodeTrawl:  " +
                              c.printed +
                              "\n"
                              "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n");
    EXPECT_EQ(result.status, 1);
    // After a failed open nothing is looked up and no close is made.
    EXPECT_EQ(result.calls, (Lines{"OVwDbInit", "OVwError", "OVwErrorMsg " + c.error}));
}

// An absent text is printed as "(null)", while an empty one leaves the line blank after the
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailure,
    ::testing::Values(OpenCase{"error text", "-1", "7", hex("database locked"), "database locked"},
                      OpenCase{"no error text", "-2147483648", "0", "-", "(null)"},
                      OpenCase{"empty error text", "-5", "-3", "", ""}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(Listing, QueryFailurePrintsBadFieldAndLeavesTheConnectionOpen)
{
    // A field the library does not know goes into the query with the id it
    // gave; the close would succeed, were it called.
    auto result = runWithDouble({"isNothing", "status"}, kStatusField + "list -\ndone 0\n");
    EXPECT_EQ(result.out, "Bad_Field \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    // The calls end with the query: neither the list release nor the close follows. The id
    // 4294967295 is -1 read as an unsigned 32-bit number.
    EXPECT_EQ(result.calls, (Lines{"OVwDbInit", "OVwDbFieldNameToFieldId " + hex("isNothing"),
                                   "OVwDbFieldNameToFieldId " + hex("IP Status"), "malloc 16",
                                   "OVwDbListObjectsByFieldValue field=4294967295 word0=00000000 "
                                   "type=2 value=00000001 word12=a5a5a5a5"}));
}

TEST(Listing, HeapWithoutRoomForTheQueryEndsBeforeIt)
{
    auto result = runWithDouble({"isNode"}, kFields + "heap fail\nlist 1 5\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "nodeTrawl:  out of memory\n");
    EXPECT_EQ(result.status, 1);
    // The failed allocation is still recorded as the fourth call, and nothing follows it. The
    // braces pick the vector's range constructor, because iterators do not convert to strings.
    EXPECT_EQ(result.calls, (Lines{kOpening.begin(), kOpening.begin() + 4}));
}

// The status is what a host that keeps 8 bits must show; on Windows the test compares with done
// itself.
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

// On a host that keeps 8 bits, -1 shows as 255 and 257 as 1 by themselves. The values 256, 512,
// -256 and the lowest int have a low byte of 0 and must be turned into 1.
INSTANTIATE_TEST_SUITE_P(Table, ExitStatus,
                         ::testing::Values(DoneCase{0, 0}, DoneCase{1, 1}, DoneCase{3, 3},
                                           DoneCase{255, 255}, DoneCase{257, 1}, DoneCase{256, 1},
                                           DoneCase{512, 1}, DoneCase{-256, 1}, DoneCase{-1, 255},
                                           DoneCase{-2147483647 - 1, 1}),
                         [](const auto &param) {
                             // Held as long long, so negating the lowest int does not overflow.
                             // The sign is spelled out because a test name cannot hold a minus.
                             long long done = param.param.done;
                             return std::string(done < 0 ? "close_minus_" : "close_") +
                                    std::to_string(done < 0 ? -done : done);
                         });

} // namespace
