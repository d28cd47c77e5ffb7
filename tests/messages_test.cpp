// The stand-in library's and the loader's own lines, beside the system's
// fixed reports, which stay as they are: what the user named, where the
// database came from, and what to do next, with the names nearest to one
// that names nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "objectdb/nearest.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::defaultDatabaseOf;
using testsupport::makeDatabase;
using testsupport::openFailure;
using testsupport::readFile;
using testsupport::Result;
using testsupport::TempDir;
using testsupport::unknownField;
using testsupport::writeFile;

// One object with the boolean fields isNode and isIPRouter. The hint for the unknown "isRouter"
// hangs on the second: two inserted letters make it isIPRouter, and two is the most a name of
// eight letters may be off (8 / 3), while isNode is four edits away.
const char kInventory[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                          "core-rtr,Normal,true,true\n";

// Builds the system's report for a database that does not open; its blanks and empty lines are
// compared byte for byte. The cases put the library's own line in front, so the order on standard
// error is tested too.
std::string frame(const std::string &path)
{
    return "nodeTrawl:  Program Aborting !!! \n\n"
           "nodeTrawl:  cannot open object database " +
           path +
           ": file not found\n"
           "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n";
}

struct MessageCase {
    // Becomes the test's name as it stands, so it may hold only letters, digits and underscores;
    // the later tables pass theirs through testName first.
    std::string name;
    // Runs the tool in dir on a database made there; gives the result and
    // what standard error must hold.
    std::function<Result(const TempDir &, const std::string &, std::string &)> run;
    // What standard output must hold: "Bad_Field " with its trailing blank for an unknown field,
    // nothing when the database does not open.
    std::string out;
};

class LibraryMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LibraryMessages, SayWhatToDoBesideTheSystemsReport)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    std::string err;
    // The case fills err as well as running the tool, since the expected text holds paths known
    // only once the directory exists. Read err only after this call.
    Result result = GetParam().run(dir, database, err);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryMessages,
    ::testing::Values(
        MessageCase{"unknown_field",
                    [](const TempDir &, const std::string &database, std::string &err) {
                        err = unknownField("isRouter", database, "isIPRouter");
                        return testsupport::runTool({"isRouter"}, database);
                    },
                    "Bad_Field \n"},
        MessageCase{"an_option_is_a_field_name",
                    [](const TempDir &, const std::string &database, std::string &err) {
                        // No third argument, because no field lies near "--help" and so no hint is
                        // expected.
                        err = unknownField("--help", database);
                        return testsupport::runTool({"--help"}, database);
                    },
                    "Bad_Field \n"},
        MessageCase{"control_characters_as_escapes",
                    [](const TempDir &, const std::string &database, std::string &err) {
                        // The expected text spells each byte as an escape, while the tool is given
                        // the raw bytes. U+0085 is the two bytes c2 85 in UTF-8 and comes out as
                        // two escapes, not one.
                        err = unknownField("is\\x1b[31m\\x7f\\xc2\\x85", database);
                        return testsupport::runTool({"is\x1b[31m\x7f\xc2\x85"}, database);
                    },
                    "Bad_Field \n"},
        MessageCase{"missing_database_named_by_the_setting",
                    [](const TempDir &dir, const std::string &, std::string &err) {
                        // Nothing creates this file. The database the test body made goes unused
                        // here; the run is given the missing path instead.
                        std::string missing = dir.path("missing.db");
                        err = "nodeTrawl: " + missing +
                              " is the file OBJECTDB_PATH names; without OBJECTDB_PATH the "
                              "library opens " +
                              defaultDatabaseOf(NODETRAWL_EXE) + "\n" + frame(missing);
                        return testsupport::runTool({"isNode"}, missing);
                    },
                    ""},
        MessageCase{"missing_default_database",
                    [](const TempDir &dir, const std::string &, std::string &err) {
                        // A copy of the tool, whose default is not there.
                        std::filesystem::path tool = std::filesystem::u8path(NODETRAWL_EXE);
                        std::filesystem::create_directory(dir.path("bin"));
                        // u8string() gives a std::string up to C++17; from C++20 on it gives a
                        // std::u8string, which does not convert to one.
                        std::string copy =
                            (std::filesystem::u8path(dir.path("bin")) / tool.filename()).u8string();
                        std::filesystem::copy_file(tool, std::filesystem::u8path(copy));
                        // The default is worked out from the program's own path, so the copy looks
                        // in a place of its own, inside the temporary directory's reach, and not
                        // where the built tool looks.
                        std::string missing = defaultDatabaseOf(copy);
                        err = "nodeTrawl: OBJECTDB_PATH is not set, so the library looked for its "
                              "default, " +
                              missing +
                              "; set OBJECTDB_PATH to the path of an object database (trawldb "
                              "load makes one)\n" +
                              frame(missing);
                        testsupport::Run run;
                        run.program = copy;
                        run.arguments = {"isNode"};
                        // A value inherited from the caller's environment would take the place of
                        // the default, so it is removed. runTool takes a database to name, so this
                        // run is put together by hand.
                        run.unset = {"OBJECTDB_PATH"};
                        return testsupport::runProcess(run);
                    },
                    ""}),
    [](const auto &param) { return param.param.name; });

// A load without DATABASE into a database the user may not write, the
// installed package's default for one, says so and how to name another,
// and leaves the database and its directory as they were.
TEST(LoaderMessages, LoadIntoADatabaseTheUserMayNotWriteNamesTheWaysToAnother)
{
#ifdef _WIN32
    GTEST_SKIP() << "a directory's write permission for one user is POSIX's mode bits";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to run as another user";
    TempDir dir;
    // Others may enter the directory and read it, but only its owner may write there: the other
    // user has to reach the inventory for the refusal to be about writing the database.
    chmod(dir.path("").c_str(), 0755);
    std::string csv = dir.path("site.csv");
    writeFile(csv, kInventory);
    std::string named = makeDatabase(dir, kInventory, "named.db");
    std::string fallback = defaultDatabaseOf(TRAWLDB_EXE);
    struct Case {
        std::string setting; // empty: unset
        std::string database;
        std::string what;
    };
    // The two ways the loader comes to a database when the command line gives none. The refusal is
    // the same but for the words that tell where the path came from.
    for (const Case &c : {Case{"", fallback, "the default database"},
                          Case{named, named, "the database OBJECTDB_PATH names"}}) {
        std::string before = readFile(c.database);
        // Taken before the run, so that a file left beside named.db, a temporary one for instance,
        // shows as a difference afterwards.
        std::vector<std::string> entries = testsupport::entriesOf(dir.path(""));
        testsupport::Run run;
        run.program = TRAWLDB_EXE;
        run.arguments = {"load", "-q", csv};
        if (c.setting.empty())
            run.unset = {"OBJECTDB_PATH"};
        else
            run.environment["OBJECTDB_PATH"] = c.setting;
        // Root passes over permission bits, so the load must really run as another user for the
        // write to be refused.
        Result result = testsupport::runProcess(testsupport::asUser(testsupport::kOtherUser, run));
        EXPECT_EQ(result.err, "trawldb: you may not write " + c.database + ", " + c.what +
                                  ": name a DATABASE after the inventory, or set OBJECTDB_PATH "
                                  "to a database you may write\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(readFile(c.database), before);
        EXPECT_EQ(testsupport::entriesOf(dir.path("")), entries);
    }
#endif
}

struct Slip {
    const char *what;
    std::string wanted;
    std::vector<std::string> known;
    std::vector<std::string> nearest;
};

class NearestNames : public ::testing::TestWithParam<Slip> {};

// A hint names only what is a slip away, however far the rest are.
TEST_P(NearestNames, AreOnlyThoseASlipAway)
{
    EXPECT_EQ(objectdb::nearestNames(GetParam().wanted, GetParam().known), GetParam().nearest);
}

// The bound is a third of the letters asked for, rounded down, and at most three: sixteen letters
// would give five, yet four edits are refused. Two accented letters are four bytes but still two
// letters, so their bound is 0. Within the bound only the smallest distance counts: from "isNodx",
// isNode at one edit shuts out isNodes at two. A name differing in case alone is at distance 0 and
// still offered; an exact match gives no hint.
INSTANTIATE_TEST_SUITE_P(
    Table, NearestNames,
    ::testing::Values(
        Slip{"one letter changed", "IP-Status", {"Selection Name", "IP Status"}, {"IP Status"}},
        Slip{"two neighbours swapped",
             "Selection Nmae",
             {"IP Status", "Selection Name"},
             {"Selection Name"}},
        Slip{"another case", "isnode", {"isNodes", "isNode"}, {"isNode"}},
        Slip{"the nearest of two at once",
             "isNod",
             {"isNode", "isNods", "isNo"},
             {"isNode", "isNods", "isNo"}},
        Slip{"the nearest alone", "isNodx", {"isNodes", "isNode"}, {"isNode"}},
        // A third of six letters is two: three edits away is no slip,
        // whatever else is known.
        Slip{"one past the bound", "abcdef", {"xyzdef"}, {}},
        Slip{"past the bound beside one within",
             "abcdef",
             {"xyzdef", "abcxyz", "abcdxf"},
             {"abcdxf"}},
        Slip{"never more than three", "abcdefghijklmnop", {"abcdefghijklwxyz"}, {}},
        Slip{"three for a long name",
             "abcdefghijklmnop",
             {"abcdefghijklmxyz"},
             {"abcdefghijklmxyz"}},
        Slip{"a name known", "isNode", {"isNode", "isNodes"}, {}},
        Slip{"a name too short to slip", "ab", {"ac"}, {}},
        // A letter outside ASCII is one letter, however many bytes.
        Slip{"a letter of two bytes changed", "N\xc3\xa4me", {"Name"}, {"Name"}},
        Slip{"two letters of two bytes each are too short to slip",
             "\xc3\xa9\xc3\xa9",
             {"\xc3\xa9\xc3\xa9"
              "a"},
             {}},
        Slip{"bytes that are not UTF-8, one a letter",
             "Stra\xdf"
             "e",
             {"Strae", "Strasse"},
             {"Strae"}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(NearestNames, AreListedAsAHintListsThem)
{
    // The second argument asks for quotes around each name. Control bytes come out as escapes, and
    // the last name is joined by "or" with no comma before it.
    EXPECT_EQ(objectdb::listedAsAlternatives({"a"}, true), "\"a\"");
    EXPECT_EQ(objectdb::listedAsAlternatives({"a", "b\x1b"}, true), "\"a\" or \"b\\x1b\"");
    EXPECT_EQ(objectdb::listedAsAlternatives({"a", "b", "c"}, false), "a, b or c");
}

TEST(NearestNames, CountEditsInLettersWithoutCase)
{
    // Two neighbours swapped count as one edit, not two. "kitten" becomes "sitting" in three: k to
    // s, e to i, and a g added.
    EXPECT_EQ(objectdb::editDistance("", ""), 0u);
    EXPECT_EQ(objectdb::editDistance("abc", ""), 3u);
    EXPECT_EQ(objectdb::editDistance("IP STATUS", "ip status"), 0u);
    EXPECT_EQ(objectdb::editDistance("ab", "ba"), 1u);
    EXPECT_EQ(objectdb::editDistance("caf\xc3\xa9", "cafe"), 1u);
    // Letters outside ASCII keep their case: no locale decides what a name
    // means.
    EXPECT_EQ(objectdb::editDistance("\xc3\x89", "\xc3\xa9"), 1u);
    EXPECT_EQ(objectdb::editDistance("kitten", "sitting"), 3u);
}

} // namespace

namespace {

// What the library says when the listing cannot be written, beside the
// system's exit status, which stays that of the same run into a file.
struct UnwritableCase {
    const char *what;
    std::vector<std::string> arguments;
    testsupport::Output output;
    // Empty for the closed pipe: a reader that has left is no error worth a message.
    std::string said; // after what the run into a file said
};

class UnwritableListing : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableListing, IsToldOnceAndKeepsTheStatus)
{
    const UnwritableCase &c = GetParam();
    if (!testsupport::hostOffers(c.output))
        GTEST_SKIP() << "Windows has no full device";
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    // The same run into a file is the yardstick for standard error and the status, so the table
    // need not spell them out.
    Result intoFile = testsupport::runTool(c.arguments, database);
    // An empty listing would write nothing, and the failing output would go untried.
    ASSERT_FALSE(intoFile.out.empty());
    Result result = testsupport::runTool(c.arguments, database, c.output);
    // On POSIX, writing to a pipe without a reader raises SIGPIPE, which ends a process by
    // default. Signal 0 shows that the tool outlived it and exited by itself.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, intoFile.err + c.said);
    EXPECT_EQ(result.status, intoFile.status);
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableListing,
                         ::testing::Values(
                             UnwritableCase{
                                 "a listing into a full device",
                                 {"isNode", "status"},
                                 testsupport::Output::DevFull,
                                 "nodeTrawl: cannot write the output: No space left on device\n"},
                             UnwritableCase{"a listing into a pipe whose reader has gone",
                                            {"isNode", "status"},
                                            testsupport::Output::ClosedPipe,
                                            ""}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
