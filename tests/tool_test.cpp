// Show the shipped tool listing real database files that the loader made:
// the demo network from the default database, each kind of field, and
// arguments that are anything but what the usage offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/database_run.h"

namespace {

using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runProcess;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

const char kInventory[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                          "core-rtr,Normal,true,true\n"
                          "edge-sw,Critical,true,false\n"
                          "-retired,Normal,true,false\n"
                          "unmonitored,,true,true\n"
                          "10.0.0.0,Unknown,false,false\n";

std::string manyObjects(int objects)
{
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= objects; ++n)
        csv += "node-" + std::to_string(n) + ".example.net,Normal,true\n";
    return csv;
}

std::string golden(const std::string &name)
{
    return readFile(std::string(NODETRAWL_SOURCE_DIR) + "/tests/golden/" + name);
}

struct DemoCase {
    std::vector<std::string> arguments;
    const char *golden;
};

class Demo : public ::testing::TestWithParam<DemoCase> {};

// The built tool, copied into dir with a demo network of the test's own
// where the copy looks by default: a user's load into the build tree's
// default (trawldb load site.csv, without DATABASE) is never what a test
// lists.
std::string toolBesideItsOwnDemo(const TempDir &dir)
{
    std::filesystem::path tool = std::filesystem::u8path(NODETRAWL_EXE);
    std::filesystem::path bin = std::filesystem::u8path(dir.path("bin"));
    std::filesystem::create_directory(bin);
    std::string copy = (bin / tool.filename()).u8string();
    std::filesystem::copy_file(tool, std::filesystem::u8path(copy));
    std::string database = testsupport::defaultDatabaseOf(copy);
    std::filesystem::create_directories(std::filesystem::u8path(database).parent_path());
    Result loaded = testsupport::runLoader(
        {"load", "-q", std::string(NODETRAWL_SOURCE_DIR) + "/data/demo-network.csv", database});
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    return copy;
}

// No setting: the tool finds the demo database beside it.
TEST_P(Demo, ListsTheDemoNetworkFromTheDefaultDatabase)
{
    TempDir dir;
    std::string tool = toolBesideItsOwnDemo(dir);
    EXPECT_NE(testsupport::defaultDatabaseOf(tool), testsupport::defaultDatabaseOf(TRAWLDB_EXE));
    testsupport::Run run;
    run.program = tool;
    run.arguments = GetParam().arguments;
    run.unset = {"OBJECTDB_PATH"};
    Result result = runProcess(run);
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
                             std::string name = param.param.golden;
                             return testsupport::testName(name.substr(0, name.size() - 4));
                         });

struct FieldCase {
    std::vector<std::string> arguments;
    std::string out;
    int status;
    bool unknown = false;     // the library names the field it does not have
    std::string nearest = ""; // and the fields it has that the user may have meant
};

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, ListTrueObjectsOrReportABadField)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    std::string before = readFile(database);
    auto result = runTool(GetParam().arguments, database);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err,
              GetParam().unknown
                  ? testsupport::unknownField(GetParam().arguments[0], database, GetParam().nearest)
                  : "");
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
        FieldCase{{"IP Status"}, "Bad_Field \n", 1},
        FieldCase{{"isnode"}, "Bad_Field \n", 1, true, "isNode"},
        FieldCase{{"isRouter"}, "Bad_Field \n", 1, true, "isIPRouter"},
        FieldCase{{"isNoed"}, "Bad_Field \n", 1, true, "isNode"},
        FieldCase{{""}, "Bad_Field \n", 1, true},
        FieldCase{{"isNode' OR '1'='1"}, "Bad_Field \n", 1, true},
        FieldCase{{"x'; DROP TABLE objects; --"}, "Bad_Field \n", 1, true},
        FieldCase{{"isNode", "status", "%s%n' OR 1=1 --"}, "", 0}),
    [](const auto &param) {
        std::string name;
        for (const std::string &argument : param.param.arguments)
            name += (name.empty() ? "" : "_") + argument;
        return testsupport::testName(name) + "_" + std::to_string(param.index);
    });

// A database path as a user names it, with blanks and letters of any script,
// opens on either host; the loader writes there too.
TEST(DatabasePath, WithBlanksAndAnyLettersOpens)
{
    TempDir dir;
    std::filesystem::path folder = std::filesystem::u8path(
        dir.path("R\xC3\xA9seau d'\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"));
    std::filesystem::create_directory(folder);
    std::string database = (folder / std::filesystem::u8path("my objects.db")).u8string();
    std::string csv = dir.path("in.csv");
    writeFile(csv, kInventory);
    testsupport::Run load;
    load.program = TRAWLDB_EXE;
    load.arguments = {"load", "-q", csv, database};
    load.utf8Arguments = true;
    Result loaded = runProcess(load);
    EXPECT_EQ(loaded.err, "");
    ASSERT_EQ(loaded.status, 0);
    Result listed = runTool({"isIPRouter"}, database);
    EXPECT_EQ(listed.out, "core-rtr \n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);
}

class HostileArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

// Arguments reach the library as texts to look up and to search for,
// never as anything that could change a query or a format.
TEST_P(HostileArguments, GiveTheListingOrBadFieldAndChangeNothing)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    std::string before = readFile(database);
    auto result = runTool(GetParam(), database);
    EXPECT_EQ(result.signal, 0);
    // The library names the field it lacks, with no control character
    // of the argument's reaching the terminal.
    if (result.out == "Bad_Field \n") {
        std::string named = "nodeTrawl: object database " + database + " has no field \"";
        EXPECT_EQ(result.err.compare(0, named.size(), named), 0) << result.err;
        EXPECT_EQ(std::count_if(result.err.begin(), result.err.end(),
                                [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
                  1)
            << result.err;
    } else {
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE((result.out == "Bad_Field \n" && result.status == 1) ||
                (result.out == "" && result.status == 0))
        << result.out;
    EXPECT_EQ(readFile(database), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArguments,
    ::testing::Values(std::vector<std::string>{"isNode' OR 1=1 --", "status"},
                      std::vector<std::string>{"isNode\"; DELETE FROM objects; --", "status"},
                      std::vector<std::string>{"%s%s%s%n%n", "status"},
                      std::vector<std::string>{std::string(5000, 'i'), "status"},
                      std::vector<std::string>{"is\xff\xfeNode\xc3", "status"},
                      std::vector<std::string>{"is\x01\x1b[31mNode\x7f", "status"},
                      std::vector<std::string>{"isNode", "status", "%n%s' OR ''='"},
                      std::vector<std::string>{"isNode", "status", std::string(3000, '%')},
                      std::vector<std::string>{"isNode", "status", "\xff\x80\x01"},
                      std::vector<std::string>{"isNode", "%d%n%s", "node-1"}),
    [](const auto &param) { return "arguments" + std::to_string(param.index); });

// A reader that leaves a pipeline early, with SIGPIPE left at its default
// or ignored by the shell, ends the run promptly with its own exit status.
TEST(Pipelines, ReaderLeavingEarlyChangesNoExitStatus)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "shell pipelines and SIGPIPE are POSIX's; the scripted table shows a "
                        "reader gone on every host";
    TempDir dir;
    std::string path = makeDatabase(dir, manyObjects(12000)); // more than a pipe holds
    for (const char *pipeline : {"| head -n1 >/dev/null", "| :"}) {
        for (const char *parent : {"", "trap '' PIPE; "}) {
            testsupport::Run run;
            run.program = "/bin/bash";
            run.arguments = {"-c",
                             std::string(parent) + "\"$0\" isNode status " + pipeline +
                                 "; echo \"${PIPESTATUS[0]}\"",
                             NODETRAWL_EXE};
            run.environment["OBJECTDB_PATH"] = path;
            Result result = runProcess(run);
            EXPECT_EQ(result.out, "0\n") << parent << pipeline;
            EXPECT_EQ(result.err, "") << parent << pipeline;
        }
    }
}

// A reader gone before the first byte: every write fails.  Where the last
// failing write falls inside the run's own output, the flush at the end has
// nothing left to fail with, and only the pipe itself can say the reader has
// gone; which counts of lines end so depends on the C library's buffer, so a
// run of counts around one pipe page of 64-byte lines is listed.
TEST(Pipelines, ReaderGoneBeforeTheFirstByteIsNoNews)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "a FIFO without a reader is POSIX's; the scripted table shows a reader "
                        "gone on every host";
    for (int objects = 60; objects <= 70; ++objects) {
        TempDir dir;
        std::string csv = "Selection Name,IP Status,isNode\n";
        for (int n = 0; n < objects; ++n) {
            std::string name = "node-" + std::to_string(n) + ".";
            csv += name + std::string(62 - name.size(), 'x') + ",Normal,true\n";
        }
        std::string path = makeDatabase(dir, csv);
        testsupport::Run run;
        run.program = "/bin/bash";
        // Opened for reading and writing, then for writing alone, then the
        // first closed: a pipe that no one reads, made without a race.
        run.arguments = {"-c",
                         "mkfifo \"$1\" && exec 3<>\"$1\" 4>\"$1\" 3<&- && "
                         "\"$0\" isNode >&4; echo $?",
                         NODETRAWL_EXE, dir.path("unread")};
        run.environment["OBJECTDB_PATH"] = path;
        Result result = runProcess(run);
        EXPECT_EQ(result.out, "0\n") << objects << " objects";
        EXPECT_EQ(result.err, "") << objects << " objects";
    }
}

} // namespace
