// Show what the tool and the loader do when memory runs short, over a range
// of address-space limits: the whole job with exit 0, or "out of memory" on
// standard error with exit 1 (and, for a load, the old database as it was
// and nothing left beside it), never an abort.  Below the lowest limits the
// system's loader cannot even map the program, or dies before main: that is
// not the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "objectdb/schema.h"
#include "tests/support/database_run.h"
#include "tests/support/inventories.h"

namespace {

using testsupport::entriesOf;
using testsupport::inventory;
using testsupport::lines;
using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::TempDir;
using testsupport::writeFile;

// Objects whose names come near the longest a name may be, so that a listing
// reads many pages for few objects.
std::string longNames(int objects)
{
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= objects; ++n)
        csv += "node-" + std::to_string(n) + "-" + std::string(990, 'x') + ",Normal,true\n";
    return csv;
}

Result limitedTo(long bytes, const std::string &program, std::vector<std::string> arguments,
                 const std::string &database)
{
    testsupport::Run run;
    run.program = "/usr/bin/prlimit";
    run.arguments = {"--as=" + std::to_string(bytes), program};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    if (!database.empty())
        run.environment["OBJECTDB_PATH"] = database;
    return testsupport::runProcess(run);
}

Result limited(int mebibytes, const std::string &program, std::vector<std::string> arguments,
               const std::string &database)
{
    return limitedTo(long{mebibytes} << 20, program, std::move(arguments), database);
}

#ifdef PEAK_MEMORY_EXE
// The tool on the database, and the most memory it held at once, in KiB.
Result measured(const std::vector<std::string> &arguments, const std::string &database,
                const TempDir &dir, long &peak)
{
    testsupport::Run run;
    run.program = PEAK_MEMORY_EXE;
    run.arguments = {dir.path("peak"), NODETRAWL_EXE};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.environment["OBJECTDB_PATH"] = database;
    Result result = testsupport::runProcess(run);
    peak = std::atol(readFile(dir.path("peak")).c_str());
    return result;
}
#endif

// The form of the program that does no work and takes nothing but what
// starting takes: the tool's usage, the loader's version.
std::vector<std::string> noWork(const std::string &program)
{
    if (program == TRAWLDB_EXE)
        return {"--version"};
    return {};
}

// Whether the program can start at all at this limit.  How the system's
// loader fails below it is the system's: an exit 127 with its own words, or
// a crash before main, which differ from one system to the next.  What
// tells is the program's no-work form under the same limit and setting,
// which either does all it does, as it does without a limit, or cannot
// start.
bool canStart(long bytes, const std::string &program, const std::string &database)
{
    static std::map<std::string, Result> unlimited;
    static std::map<std::tuple<std::string, long, std::string>, bool> known;
    auto key = std::make_tuple(program, bytes, database);
    auto found = known.find(key);
    if (found != known.end())
        return found->second;
    if (unlimited.count(program) == 0) {
        testsupport::Run run;
        run.program = program;
        run.arguments = noWork(program);
        if (!database.empty())
            run.environment["OBJECTDB_PATH"] = database;
        Result result = testsupport::runProcess(run);
        EXPECT_EQ(result.status, 0) << program << ": " << result.err;
        EXPECT_FALSE(result.out.empty()) << program;
        unlimited[program] = result;
    }
    const Result &whole = unlimited[program];
    Result result = limitedTo(bytes, program, noWork(program), database);
    bool starts = result.signal == 0 && result.status == 0 && result.out == whole.out &&
                  result.err == whole.err;
    known[key] = starts;
    return starts;
}

class MemoryLimits : public ::testing::Test {
  protected:
    void SetUp() override
    {
#ifdef NODETRAWL_SANITIZE
        GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit";
#endif
        if (!testsupport::kPosixHost)
            GTEST_SKIP() << "an address-space limit for one process is prlimit's, a POSIX tool";
    }
};

TEST_F(MemoryLimits, ListingIsWholeOrSaysOutOfMemory)
{
    TempDir dir;
    std::string database = makeDatabase(dir, inventory(200000));
    Result whole = testsupport::runTool({"isNode", "status"}, database);
    ASSERT_EQ(whole.status, 0);
    int outOfMemory = 0;
    int succeeded = 0;
    for (int mebibytes = 4; mebibytes <= 32; mebibytes += 2) {
        std::string at = std::to_string(mebibytes) + " MiB: ";
        if (!canStart(long{mebibytes} << 20, NODETRAWL_EXE, database)) {
            ASSERT_EQ(outOfMemory + succeeded, 0) << at << "cannot start above where it could";
            continue;
        }
        Result result = limited(mebibytes, NODETRAWL_EXE, {"isNode", "status"}, database);
        ASSERT_EQ(result.signal, 0) << at << result.err;
        if (result.status == 0) {
            ASSERT_TRUE(result.out == whole.out && result.err.empty()) << at << result.err;
            ++succeeded;
            continue;
        }
        ASSERT_EQ(result.status, 1) << at << result.err;
        ASSERT_NE(result.err.find("out of memory"), std::string::npos) << at << result.err;
        ASSERT_EQ(result.out.find("Bad_Field"), std::string::npos) << at;
        ++outOfMemory;
    }
    EXPECT_GT(outOfMemory, 0);
    EXPECT_GT(succeeded, 0);
}

TEST_F(MemoryLimits, LoadIsWholeOrSaysOutOfMemoryAndKeepsTheOldDatabase)
{
    TempDir dir;
    std::string database = makeDatabase(dir, "Selection Name,IP Status,isNode\nold,Normal,true\n");
    std::string before = readFile(database);
    std::string csv = dir.path("big.csv");
    writeFile(csv, inventory(100000));
    std::vector<std::string> entries = entriesOf(dir.path(""));
    int outOfMemory = 0;
    int succeeded = 0;
    for (int mebibytes = 4; mebibytes <= 64; mebibytes += 4) {
        std::string at = std::to_string(mebibytes) + " MiB: ";
        if (!canStart(long{mebibytes} << 20, TRAWLDB_EXE, "")) {
            ASSERT_EQ(outOfMemory, 0) << at << "cannot start above where it could";
            continue;
        }
        Result result = limited(mebibytes, TRAWLDB_EXE, {"load", "-q", csv, database}, "");
        ASSERT_EQ(result.signal, 0) << at << result.err;
        ASSERT_EQ(entriesOf(dir.path("")), entries) << at;
        if (result.status == 0) {
            ++succeeded;
            ASSERT_EQ(lines(testsupport::runTool({"isNode"}, database).out).size(), 100000u);
            break;
        }
        ASSERT_EQ(result.status, 1) << at << result.err;
        ASSERT_NE(result.err.find("out of memory"), std::string::npos) << at << result.err;
        ASSERT_EQ(readFile(database), before) << at;
        ++outOfMemory;
    }
    EXPECT_GT(outOfMemory, 0);
    EXPECT_EQ(succeeded, 1);
}

// A file's header may suggest a page cache of any size, which SQLite takes
// up: the reader keeps it within its own bound, giving pages back as it reads
// on, and lists the file in what any other takes, and that bound.
TEST_F(MemoryLimits, ACacheTheFileAsksForStaysWithinTheReadersBound)
{
    constexpr int kBoundMebibytes = 24; // the library's
    TempDir dir;
    // Some 40 MiB of names, all read by a search that finds none of them.
    std::string plain = makeDatabase(dir, longNames(40000));
    std::vector<std::string> search{"isNode", "status", "none.example.net"};
    std::string bytes = readFile(plain);
    ASSERT_GT(bytes.size(), size_t{100} << 20);
    const unsigned char pages[] = {0x7f, 0xff, 0xff, 0xff}; // at offset 48, big-endian
    std::memcpy(&bytes[48], pages, sizeof pages);
    testsupport::giveChecksum(reinterpret_cast<unsigned char *>(&bytes[0]), objectdb::kPageSize);
    std::string asking = dir.path("asking.db");
    writeFile(asking, bytes);
    bytes.clear();

    Result whole = testsupport::runTool(search, plain);
    ASSERT_EQ(whole.status, 0) << whole.err;
    Result unlimited = testsupport::runTool(search, asking);
    EXPECT_EQ(unlimited.err, whole.err);
    EXPECT_EQ(unlimited.status, whole.status);
    int least = 0;
    for (int mebibytes = 6; mebibytes <= 256 && least == 0; mebibytes += 2) {
        if (!canStart(long{mebibytes} << 20, NODETRAWL_EXE, plain))
            continue;
        Result result = limited(mebibytes, NODETRAWL_EXE, search, plain);
        if (result.status == whole.status && result.out == whole.out && result.err == whole.err)
            least = mebibytes;
    }
    ASSERT_GT(least, 0);
    Result result = limited(least + kBoundMebibytes, NODETRAWL_EXE, search, asking);
    std::string at = std::to_string(least + kBoundMebibytes) + " MiB: ";
    EXPECT_EQ(result.signal, 0) << at;
    EXPECT_EQ(result.err, whole.err) << at;
    EXPECT_EQ(result.out, whole.out) << at;
    EXPECT_EQ(result.status, whole.status) << at;
}

// A row of a list's ids as long as the file lets it be, made by another
// program: SQLite would take the whole of it to find the row, which the
// reader's bound does not let it, and the run ends before that.
TEST_F(MemoryLimits, AListRowLongerThanTheBoundIsNeverTakenWhole)
{
#ifdef PEAK_MEMORY_EXE
    constexpr long kBoundKibibytes = 24 << 10; // the library's
    TempDir dir;
    std::string path = makeDatabase(dir, "Selection Name,IP Status,isNode\n"
                                         "core-rtr,Normal,true\n"
                                         "edge-sw,Critical,true\n");
    long plainPeak = 0;
    ASSERT_EQ(measured({"isNode", "status"}, path, dir, plainPeak).status, 0);
    // 64 MiB of digits.
    testsupport::changeDatabase(path, "PRAGMA ignore_check_constraints = ON;"
                                      "UPDATE boolean_lists SET ids = replace(hex(zeroblob("
                                      "33554432)), '0', '0') WHERE field_id = 2 AND part = 0;");
    long peak = 0;
    Result result = measured({"isNode", "status"}, path, dir, peak);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "nodeTrawl: out of memory reading object database " + path + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_GT(plainPeak, 0);
    EXPECT_LT(peak, plainPeak + kBoundKibibytes) << "KiB, against " << plainPeak << " KiB";
#endif
}

// A value longer than any the loader writes, and longer than the reader's
// heap bound, in a file made by another program: the reader refuses it as
// too long, as it reads it, and never takes it for a shortage of memory.
struct LongValue {
    const char *what;
    std::string sql;
    bool copyCurrent; // the names are read with the list
    std::string out;
    bool atOpen; // read as the database is opened
};

class LongerThanTheBound : public ::testing::TestWithParam<LongValue> {};

// 32 MiB of text.
const char kLong[] = "replace(hex(zeroblob(16777216)), '0', 'n')";

TEST_P(LongerThanTheBound, IsRefusedAsTooLongNeverAsOutOfMemory)
{
    TempDir dir;
    std::string path = makeDatabase(dir, "Selection Name,IP Status,isNode\n"
                                         "core-rtr,Normal,true\n"
                                         "edge-sw,Critical,true\n"
                                         "dist-sw,Marginal,true\n");
    testsupport::changeDatabase(path, "PRAGMA ignore_check_constraints = ON;" + GetParam().sql);
    if (GetParam().copyCurrent)
        testsupport::markCopyCurrent(path);
    Result result = testsupport::runTool({"isNode", "status"}, path);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, GetParam().out);
    if (GetParam().atOpen)
        EXPECT_EQ(result.err, testsupport::openFailure(path, "string or blob too big"));
    else
        EXPECT_EQ(result.err, "nodeTrawl: cannot read object database " + path +
                                  ": string or blob too big; the listing is incomplete\n");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongerThanTheBound,
    ::testing::Values(
        LongValue{"an object's name in its row",
                  std::string("UPDATE objects SET selection_name = ") + kLong + " WHERE id = 1;",
                  false, "edge-sw  Critical  3 \ndist-sw  Marginal  2 \n", false},
        LongValue{"the names listed with a field",
                  std::string("UPDATE listed_objects SET names = ") + kLong +
                      " || names WHERE field_id = 2;",
                  true, "edge-sw  Critical  3 \ndist-sw  Marginal  2 \n", false},
        LongValue{"a status name",
                  std::string("UPDATE enum_names SET name = ") + kLong + " WHERE number = 2;",
                  false, "", true},
        LongValue{"a field name",
                  std::string("UPDATE fields SET name = ") + kLong + " WHERE id = 2;", false, "",
                  true}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// Just above the limit at which a program can start, the heap runs out
// before anything else is ready, even the room for an exception: in fine
// steps there, every command still ends with its word and exit 1.
TEST_F(MemoryLimits, EachCommandSaysOutOfMemoryJustAboveWhereItCanStart)
{
    TempDir dir;
    std::string database = makeDatabase(dir, inventory(2000));
    std::string csv = dir.path("inventory.csv");
    writeFile(csv, inventory(2000));
    std::string target = dir.path("target.db");
    std::vector<std::string> entries = entriesOf(dir.path(""));
    std::vector<std::vector<std::string>> commands{
        {TRAWLDB_EXE, "load", "-q", csv, target}, {TRAWLDB_EXE, "check", csv},
        {TRAWLDB_EXE, "show", database},          {TRAWLDB_EXE, "export", database},
        {NODETRAWL_EXE, "isNode", "status"},
    };
    for (const auto &command : commands) {
        int started = 0;
        for (long kibibytes = 4096; kibibytes <= 16384 && started < 64; kibibytes += 16) {
            std::string at =
                command[0] + " " + command[1] + " at " + std::to_string(kibibytes) + " KiB: ";
            if (!canStart(kibibytes << 10, command[0], database)) {
                ASSERT_EQ(started, 0) << at << "cannot start above where it could";
                continue;
            }
            ++started;
            Result result =
                limitedTo(kibibytes << 10, command[0],
                          std::vector<std::string>(command.begin() + 1, command.end()), database);
            ASSERT_EQ(result.signal, 0) << at << result.err;
            ASSERT_TRUE(result.status == 0 || result.status == 1) << at << result.err;
            if (result.status == 1) {
                ASSERT_NE(result.err.find("out of memory"), std::string::npos) << at << result.err;
            }
            std::vector<std::string> now = entriesOf(dir.path(""));
            now.erase(std::remove(now.begin(), now.end(), "target.db"), now.end());
            ASSERT_EQ(now, entries) << at; // nothing left of a load but its target
        }
        EXPECT_GT(started, 0) << command[0] << " " << command[1];
    }
}

} // namespace
