// Show the shipped tool and loader working together on real database files:
// the demo listing, each kind of field, every way the database cannot be
// opened, and the loader refusing bad inventories without harm.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "tests/support/database_run.h"

namespace {

using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

const char kInventory[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                          "core-rtr,Normal,true,true\n"
                          "edge-sw,Critical,true,false\n"
                          "-retired,Normal,true,false\n"
                          "unmonitored,,true,true\n"
                          "10.0.0.0,Unknown,false,false\n";

std::string golden(const std::string &name)
{
    return readFile(std::string(NODETRAWL_SOURCE_DIR) + "/tests/golden/" + name);
}

std::string openFailure(const std::string &reason)
{
    return "nodeTrawl:  Program Aborting !!! \n\n"
           "nodeTrawl:  " +
           reason +
           "\n"
           "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n";
}

void sql(const std::string &path, const char *statements)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

struct DemoCase {
    std::vector<std::string> arguments;
    const char *golden;
};

class Demo : public ::testing::TestWithParam<DemoCase> {};

// No setting: the built tool finds the demo database beside it.
TEST_P(Demo, ListsTheDemoNetworkFromTheDefaultDatabase)
{
    auto result = runTool(GetParam().arguments, "");
    EXPECT_EQ(result.out, golden(GetParam().golden));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Golden, Demo,
                         ::testing::Values(DemoCase{{"isNode", "status"}, "demo-nodes-status.txt"},
                                           DemoCase{{"ALL"}, "demo-nodes.txt"},
                                           DemoCase{{"isIPRouter"}, "demo-routers.txt"},
                                           DemoCase{{"isNode", "status", "core"},
                                                    "demo-core-status.txt"}),
                         [](const auto &param) {
                             return std::string(param.param.golden).substr(5, 4) +
                                    std::to_string(param.index);
                         });

struct FieldCase {
    std::vector<std::string> arguments;
    std::string out;
    int status;
};

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, ListTrueObjectsOrReportABadField)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    std::string before = readFile(database);
    auto result = runTool(GetParam().arguments, database);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(readFile(database), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fields,
    ::testing::Values(
        FieldCase{{"isNode", "status"}, "core-rtr  Normal  1 \nedge-sw  Critical  3 \n", 0},
        FieldCase{{"isIPRouter", "status"}, "core-rtr  Normal  1 \n", 0},
        FieldCase{{"isIPRouter"}, "core-rtr \n", 0},
        FieldCase{{"isNode", "status", "sw"}, "edge-sw  Critical  3 \n", 0},
        FieldCase{{"IP Status"}, "Bad_Field \n", 1}, FieldCase{{"isnode"}, "Bad_Field \n", 1},
        FieldCase{{""}, "Bad_Field \n", 1}, FieldCase{{"isNode' OR '1'='1"}, "Bad_Field \n", 1},
        FieldCase{{"x'; DROP TABLE objects; --"}, "Bad_Field \n", 1},
        FieldCase{{"isNode", "status", "%s%n' OR 1=1 --"}, "", 0}));

TEST(OpenFailure, NamesTheFileAndTheReason)
{
    TempDir dir;
    std::string missing = dir.path("missing.db");
    std::string text = dir.path("notes.txt");
    writeFile(text, std::string(4096, 'x'));
    std::string foreign = dir.path("foreign.db");
    sql(foreign, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    std::string future = makeDatabase(dir, kInventory, "future.db");
    sql(future, "PRAGMA user_version = 9;");

    struct Case {
        std::string path;
        std::string reason;
    };
    for (const Case &failure :
         {Case{missing, "file not found"}, Case{text, "not a SQLite database"},
          Case{foreign, "not an object database"},
          Case{future, "schema version 9, this library reads version 1"},
          Case{dir.path(""), "is a directory"}}) {
        std::string before = readFile(failure.path);
        auto result = runTool({"isNode", "status"}, failure.path);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, openFailure("cannot open object database " + failure.path + ": " +
                                          failure.reason));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(readFile(failure.path), before);
    }
    EXPECT_FALSE(std::ifstream(missing).good());
}

struct BadInventory {
    std::string csv;
    std::string problem; // after "FILE:"
};

class LoaderRefuses : public ::testing::TestWithParam<BadInventory> {};

TEST_P(LoaderRefuses, ReportsTheLineAndLeavesTheOldDatabase)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    std::string before = readFile(database);
    std::string csv = dir.path("bad.csv");
    writeFile(csv, GetParam().csv);
    auto result = runLoader({"load", csv, database});
    EXPECT_EQ(result.err, csv + ":" + GetParam().problem + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(database), before);
    EXPECT_EQ(runTool({"isIPRouter"}, database).out, "core-rtr \n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderRefuses,
    ::testing::Values(
        BadInventory{"Selection Name,isNode\na,true\n\"b,true\n", "3: quoted field is not closed"},
        BadInventory{"Selection Name,isNode\na,true\nb\n", "3: 1 fields where the header has 2"},
        BadInventory{"Selection Name,isNode\na,yes\n",
                     "2: \"yes\" in column \"isNode\" is not true or false"},
        BadInventory{"Selection Name,IP Status\na,Fine\n",
                     "2: unknown IP Status \"Fine\" (one of Unknown, Normal, Marginal, Critical, "
                     "Unmanaged, Testing, Restricted, Disabled)"},
        BadInventory{"Selection Name,isNode\na,true\nb,true\na,false\n",
                     "4: selection name \"a\" already on line 2"},
        BadInventory{"Selection Name,isNode\n,true\n", "2: empty selection name"},
        BadInventory{"Selection Name,isNode\na,true\n\"two\nlines\",true\n",
                     "3: selection name holds a line end"},
        BadInventory{"Name,isNode\na,true\n", "1: no \"Selection Name\" column"},
        BadInventory{"Selection Name,isNode,isNode\n", "1: column \"isNode\" is named twice"},
        BadInventory{"Selection Name,,isNode\n", "1: column 2 has no name"},
        BadInventory{"", "1: no header row"}));

TEST(Loader, ReplacesTheDatabaseWholeAndDescribesIt)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    makeDatabase(dir, "Selection Name,isPrinter,IP Status\n\"lobby, printer\",TRUE,normal\n");
    EXPECT_EQ(runTool({"isIPRouter"}, database).out, "Bad_Field \n");
    EXPECT_EQ(runTool({"isPrinter", "status"}, database).out, "lobby, printer  Normal  1 \n");

    auto fields = runLoader({"fields", database});
    EXPECT_EQ(fields.out, "isPrinter\n");
    EXPECT_EQ(fields.status, 0);
    auto shown = runLoader({"show", database});
    EXPECT_NE(shown.out.find("1 objects"), std::string::npos);
    EXPECT_NE(shown.out.find("     1  Normal       1\n"), std::string::npos);
}

TEST(Loader, RefusesToDescribeWhatIsNotAnObjectDatabase)
{
    TempDir dir;
    auto result = runLoader({"fields", dir.path("none.db")});
    EXPECT_EQ(result.err,
              "trawldb: cannot open object database " + dir.path("none.db") + ": file not found\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(runLoader({}).status, 2);
    EXPECT_EQ(runLoader({"load"}).status, 2);
}

} // namespace
