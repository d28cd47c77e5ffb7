// Show that the tool and its library survive damaged and locked databases,
// failing SQLite calls, a writer committing while it lists, hostile
// arguments and output that cannot be written: each run ends as it must,
// never crashes, never prints a malformed line and never changes the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/database_run.h"

namespace {

using testsupport::makeDatabase;
using testsupport::Output;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runProcess;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// Builds databases with inventory and makeDatabase, harms or locks them or disturbs the run, and
// then judges the tool by its signal, exit status and two output streams. A run may end in the
// open failure on the error output, in the single line "Bad_Field ", or in a listing, and
// isOpenFailure and isWellFormedLongLine tell these apart. Most tests also compare the file's
// bytes before and after. The fault test runs a separate build of the tool, steered through
// environment variables.
const char kReportStart[] = "nodeTrawl:  Program Aborting !!! \n\nnodeTrawl:  ";
const char kReportEnd[] = "\nnodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n";

// The row number decides every value, so the data is the same on each call: row 1 is
// node-1.example.net, Marginal, true, false. Every 11th name starts with "-", which sorts below
// "0" and so must not appear in a listing; every 5th row has isNode false, every 3rd isIPRouter
// true, and every 4th from row 3 on an empty status.
std::string inventory(int objects)
{
    std::string csv = "Selection Name,IP Status,isNode,isIPRouter\n";
    const char *statuses[] = {"Normal", "Marginal", "Critical", ""};
    for (int n = 1; n <= objects; ++n)
        csv += (n % 11 == 0 ? "-gone-" : "node-") + std::to_string(n) + ".example.net," +
               statuses[n % 4] + "," + (n % 5 == 0 ? "false" : "true") + "," +
               (n % 3 == 0 ? "true" : "false") + "\n";
    return csv;
}

// A closing newline adds no empty line, and empty text gives an empty vector, so a loop over the
// lines of an empty output checks nothing.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// Checks the fixed start and end of the report and leaves the reason between them open, since that
// differs with the fault.
bool isOpenFailure(const Result &result)
{
    const std::string &err = result.err;
    // rfind with position 0 is a test for a prefix. The size check must come before the compare:
    // on a shorter text the subtraction would wrap and compare would throw. sizeof counts the
    // closing zero of the constant, hence the - 1.
    return err.rfind(kReportStart, 0) == 0 && err.size() > sizeof kReportEnd &&
           err.compare(err.size() - (sizeof kReportEnd - 1), std::string::npos, kReportEnd) == 0;
}

// One listing line in the long form, as the filters allow it:
// NAME "  " STATUS-NAME "  " DIGITS " ", the name beginning with "0" to "z".
bool isWellFormedLongLine(const std::string &line)
{
    if (line.size() < 6 || line.back() != ' ')
        return false;
    // The range is one of byte values: besides digits and letters it takes in characters such as
    // ":" and "_", while "-" and bytes from 0x80 up fall outside.
    auto first = static_cast<unsigned char>(line[0]);
    if (first < '0' || first > 'z')
        return false;
    // Works from the right, so a name may hold blanks of its own. In "a  Normal  1 " numberEnd is
    // 12, the blank at the end; the pair of blanks before the number is found at 9, the digits are
    // at 11, and the search from 8 finds the pair after the name at 1.
    size_t numberEnd = line.size() - 1;
    size_t blanks = line.rfind("  ", numberEnd - 1);
    // The second condition refuses a line with nothing between the two blanks and the last one.
    if (blanks == std::string::npos || blanks + 2 >= numberEnd)
        return false;
    for (size_t at = blanks + 2; at < numberEnd; ++at)
        if (!std::isdigit(static_cast<unsigned char>(line[at])))
            return false;
    // blanks > 0 keeps blanks - 1 from wrapping round to a search of the whole line.
    return blanks > 0 && line.rfind("  ", blanks - 1) != std::string::npos;
}

// ASSERT_EQ returns from the function it stands in, which therefore has to be void. It leaves this
// helper alone: the calling test goes on, though it is marked as failed.
void sql(sqlite3 *db, const char *statements)
{
    char *message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
}

// Uses EXPECT_EQ because ASSERT_EQ cannot stand in a function that returns a value. The caller
// owns the handle and closes it. The timeout of 10 seconds lets a writer wait for a reader's lock
// instead of failing at once with SQLITE_BUSY.
sqlite3 *openWriter(const std::string &path)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    return db;
}

// A copy of the seed database, changed by the statements.
std::string copyWith(const TempDir &dir, const std::string &seed, const char *statements)
{
    // The name is fixed, so a second copy in the same directory would replace the first. The
    // handle is closed before the path is returned, so the tool finds the change in the file and
    // no lock on it.
    std::string path = dir.path("changed.db");
    writeFile(path, readFile(seed));
    sqlite3 *db = openWriter(path);
    sql(db, statements);
    sqlite3_close(db);
    return path;
}

struct Damage {
    const char *what;
    // The path returned need not exist; the test looks for itself before the run.
    std::function<std::string(const TempDir &, const std::string &seed)> make; // gives the path
};

class DamagedDatabase : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDatabase, GivesTheOpenFailureAndStaysAsItWas)
{
    TempDir dir;
    std::string seed = makeDatabase(dir, inventory(30), "seed.db");
    std::string path = GetParam().make(dir, seed);
    // Remembered so that the test can also show that the tool does not create a missing database,
    // as SQLite does when it is opened with its create flag.
    bool existed = access(path.c_str(), F_OK) == 0;
    std::string before = existed ? readFile(path) : "";
    // A steady clock, so a change of the system's time cannot upset the limit.
    auto started = std::chrono::steady_clock::now();
    Result result = runTool({"isNode", "status"}, path);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isOpenFailure(result)) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, existed);
    if (existed) {
        EXPECT_EQ(readFile(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedDatabase,
    ::testing::Values(Damage{"missing", [](const TempDir &dir,
                                           const std::string &) { return dir.path("none.db"); }},
                      Damage{"empty",
                             [](const TempDir &dir, const std::string &) {
                                 // SQLite itself accepts a file of no bytes as an empty database,
                                 // so the refusal has to come from what the tool expects to find
                                 // inside.
                                 writeFile(dir.path("empty.db"), "");
                                 return dir.path("empty.db");
                             }},
                      Damage{"random",
                             [](const TempDir &dir, const std::string &) {
                                 // A fixed seed, and mt19937 gives the same sequence everywhere,
                                 // so a failure can be repeated.
                                 std::mt19937 random(7);
                                 std::string bytes;
                                 for (int n = 0; n < 20000; ++n)
                                     bytes.push_back(static_cast<char>(random()));
                                 writeFile(dir.path("random.db"), bytes);
                                 return dir.path("random.db");
                             }},
                      Damage{"header only",
                             [](const TempDir &dir, const std::string &seed) {
                                 // 100 bytes is the length of SQLite's file header: the header is
                                 // whole, but the rest of the first page is gone.
                                 writeFile(dir.path("cut.db"), readFile(seed).substr(0, 100));
                                 return dir.path("cut.db");
                             }},
                      Damage{"directory",
                             [](const TempDir &dir, const std::string &) {
                                 mkdir(dir.path("d.db").c_str(), 0755);
                                 return dir.path("d.db");
                             }},
                      Damage{"other schema",
                             [](const TempDir &dir, const std::string &seed) {
                                 // Still a sound SQLite database with all its tables. Just this
                                 // number in the header differs, so the open has to compare it;
                                 // the next case does the same for user_version.
                                 return copyWith(dir, seed, "PRAGMA application_id = 1;");
                             }},
                      Damage{"other version",
                             [](const TempDir &dir, const std::string &seed) {
                                 return copyWith(dir, seed, "PRAGMA user_version = 2;");
                             }}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(LockedDatabase, WriterHoldingAnExclusiveLockGivesTheOpenFailure)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(30));
    sqlite3 *writer = openWriter(path);
    // BEGIN EXCLUSIVE takes the lock at once and, with a rollback journal, keeps readers out as
    // well. It is held until the ROLLBACK below, so the tool cannot get in by waiting.
    sql(writer, "BEGIN EXCLUSIVE; UPDATE enum_values SET number = 3;");
    auto started = std::chrono::steady_clock::now();
    Result result = runTool({"isNode", "status"}, path);
    auto took = std::chrono::steady_clock::now() - started;
    sql(writer, "ROLLBACK;");
    sqlite3_close(writer);
    EXPECT_EQ(result.out, "");
    // The brackets make the inner text a std::string first; two character arrays cannot be joined
    // with +.
    EXPECT_EQ(result.err, kReportStart +
                              ("cannot open object database " + path + ": database is locked") +
                              kReportEnd);
    EXPECT_EQ(result.status, 1);
    // The tool may wait for the lock a while, but has to give up in the end.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// WAL needs its shared-memory file beside the database: where the reader
// may not create it, the open fails with the report.
TEST(LockedDatabase, WalDatabaseInADirectoryTheReaderCannotWrite)
{
    TempDir dir;
    std::string folder = dir.path("ro");
    mkdir(folder.c_str(), 0755);
    std::string path = makeDatabase(dir, inventory(30), "ro/objects.db");
    sqlite3 *db = openWriter(path);
    // The journal mode is stored in the file and outlasts this connection. Closing the last
    // connection removes the -wal and -shm files, so the reader would have to create them anew.
    sql(db, "PRAGMA journal_mode = WAL;");
    sqlite3_close(db);
    // The run below may be under another user, who must be able to pass through this directory and
    // read the database.
    chmod(dir.path("").c_str(), 0755);
    chmod(path.c_str(), 0644);
    chmod(folder.c_str(), 0555);
    std::string before = readFile(path);

    testsupport::Run run;
    run.program = NODETRAWL_EXE;
    run.arguments = {"isNode", "status"};
    // Permission bits do not hold root back, so as root the run would succeed and the test would
    // show nothing. setpriv drops user, group and extra groups before it starts the tool.
    if (geteuid() == 0) { // root may write anywhere: run as nobody
        run.program = "/usr/bin/setpriv";
        run.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                         NODETRAWL_EXE,   "isNode",        "status"};
    }
    run.environment["OBJECTDB_PATH"] = path;
    Result result = runProcess(run);
    // Write permission is needed again to delete the files in the folder. It is given back before
    // the checks, so it does not depend on their outcome.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isOpenFailure(result)) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(path), before);
}

// Every variant of a database with one byte changed: never a crash, exit
// 0 or 1, and only well-formed lines, the Bad_Field report or the open
// failure.
TEST(DamagedDatabase, OneByteFlippedAThousandTimes)
{
    TempDir dir;
    std::string seed = readFile(makeDatabase(dir, inventory(40), "seed.db"));
    std::string path = dir.path("flipped.db");
    // The fixed seed gives the same run of positions and bits each time, as long as the seed
    // database has the same bytes.
    std::mt19937 random(2026);
    std::map<int, int> statuses;
    for (int variant = 0; variant < 1000; ++variant) {
        std::string bytes = seed;
        size_t at = random() % bytes.size();
        // Flips a single bit: the shift gives one of the values 1 to 128, so the byte differs from
        // the original in every variant.
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        writeFile(path, bytes);
        Result result = runTool({"isNode", "status"}, path);
        ++statuses[result.status];
        // ASSERT stops at the first bad variant, and the offset in its message tells which byte to
        // look at.
        ASSERT_EQ(result.signal, 0) << "byte " << at;
        ASSERT_TRUE(result.status == 0 || result.status == 1)
            << "byte " << at << " exit " << result.status << ": " << result.out << result.err;
        if (!result.err.empty()) {
            ASSERT_TRUE(isOpenFailure(result)) << result.err;
            ASSERT_EQ(result.out, "");
        } else if (result.out != "Bad_Field \n") {
            for (const std::string &line : lines(result.out))
                ASSERT_TRUE(isWellFormedLongLine(line)) << "byte " << at << ": " << line;
        }
        ASSERT_EQ(readFile(path), bytes);
    }
    // Some variants must still list. Without this the test would also pass if the tool refused
    // every file.
    EXPECT_GT(statuses[0], 0);
}

// A database cut short at any length: the open failure, or what SQLite can
// still read in well-formed lines with exit 1, or, where the pages cut off
// were not needed, the whole listing with exit 0.
TEST(DamagedDatabase, CutShortAtAnyLength)
{
    TempDir dir;
    std::string seedPath = makeDatabase(dir, inventory(400), "seed.db");
    // The listing of the undamaged file, against which a run with exit status 0 is measured.
    std::string whole = runTool({"isNode", "status"}, seedPath).out;
    std::string seed = readFile(seedPath);
    std::string path = dir.path("cut.db");
    // 4096 is SQLite's default page size: the lengths cover a bare header, part of a page, a whole
    // page, one byte into the next, half the file, a file short by 4096 bytes and one short by a
    // single byte. The 400 objects make the file large enough for these cuts to differ.
    for (size_t length : {size_t{100}, size_t{512}, size_t{4096}, size_t{4097}, seed.size() / 2,
                          seed.size() - 4096, seed.size() - 1}) {
        writeFile(path, seed.substr(0, length));
        Result result = runTool({"isNode", "status"}, path);
        EXPECT_EQ(result.signal, 0) << length;
        // A listing that lacks objects must not pass for a success: status 0 is accepted with the
        // full text alone.
        EXPECT_TRUE(result.status == 1 || (result.status == 0 && result.out == whole)) << length;
        if (!result.err.empty()) {
            EXPECT_TRUE(isOpenFailure(result)) << length << ": " << result.err;
            EXPECT_EQ(result.out, "") << length;
        } else if (result.out != "Bad_Field \n") {
            for (const std::string &line : lines(result.out))
                EXPECT_TRUE(isWellFormedLongLine(line)) << length << ": " << line;
        }
        EXPECT_EQ(readFile(path), seed.substr(0, length));
    }
}

// The k-th call into SQLite fails, for every k until a run makes fewer
// calls: the run ends with the open failure, "Bad_Field ", objects left
// out (or a status name it could not read) and a failing close, or a
// failing close alone; never with a line that is not the clean run's.
TEST(InjectedFaults, EachFailingSqliteCallEndsTheRunAsItMust)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(12));
    std::vector<std::string> clean = lines(runTool({"isNode", "status"}, path).out);
    ASSERT_FALSE(clean.empty());
    std::string before = readFile(path);
    int tried = 0;
    // The upper bound just keeps the loop finite; it is meant to end at the break below.
    for (long at = 1; at < 1000; ++at) {
        testsupport::Run run;
        run.program = NODETRAWL_FAULTS_EXE;
        run.arguments = {"isNode", "status"};
        run.environment = {{"OBJECTDB_PATH", path},
                           {"OBJECTDB_FAULT_AT", std::to_string(at)},
                           {"OBJECTDB_FAULT_COUNT_FILE", dir.path("count")}};
        Result result = runProcess(run);
        // Written by the tool's process as it ends, and replaced on each run. The count includes
        // the failed call, so it reaches at exactly when the fault was struck: if a clean run
        // makes 40 calls, at = 41 is the first for which calls < at.
        long calls = std::atol(readFile(dir.path("count")).c_str());
        ASSERT_EQ(result.signal, 0) << at;
        if (calls < at) { // no call failed: the clean run
            EXPECT_EQ(lines(result.out), clean);
            EXPECT_EQ(result.status, 0);
            break;
        }
        ++tried;
        if (!result.err.empty()) {
            EXPECT_TRUE(isOpenFailure(result)) << at << ": " << result.err;
            EXPECT_EQ(result.out, "") << at;
            EXPECT_EQ(result.status, 1) << at;
            continue;
        }
        if (result.out == "Bad_Field \n") {
            EXPECT_EQ(result.status, 1) << at;
            continue;
        }
        // What is listed is the clean listing, less some objects, in order;
        // an object whose status name could not be read shows "(null)".
        size_t next = 0;
        for (const std::string &line : lines(result.out)) {
            // With the two blanks, a name that is the beginning of a longer one does not match it.
            std::string name = line.substr(0, line.find("  ") + 2); // with its two blanks
            // Walks the clean listing forward and never back, so the lines must be a part of it in
            // the same order. With clean lines A, B, C the output A, C passes; C, A fails, because
            // next has reached the end when A is looked for. The step after each match also
            // refuses a line given twice.
            while (next < clean.size() && clean[next].rfind(name, 0) != 0)
                ++next;
            ASSERT_LT(next, clean.size()) << at << ": " << line;
            EXPECT_TRUE(line == clean[next] || line.rfind(name + "(null)  ", 0) == 0)
                << at << ": " << line;
            ++next;
        }
        EXPECT_NE(result.status, 0) << at; // every failing call is reported somehow
    }
    // If the wrapped calls were not linked in, the first run would count none and end the loop as
    // a clean one; this makes that a failure.
    EXPECT_GT(tried, 20);
    EXPECT_EQ(readFile(path), before);
    std::cout << "[ faults ] " << tried << " failing SQLite calls tried\n";
}

// A writer commits a thousand updates, each setting every object's status
// to one new value, while the tool lists a thousand times: every listing
// succeeds and shows a single status, and no run waits long on the writer.
TEST(ConcurrentWriter, EveryListingSeesOneConsistentState)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(60));
    // Shared between the two threads, as is commits, so both are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        sqlite3 *db = openWriter(path);
        sqlite3_stmt *update = nullptr;
        // With no BEGIN, each step is a transaction of its own that changes all rows, so any
        // committed state holds one single number.
        sqlite3_prepare_v2(db, "UPDATE enum_values SET number = ?1", -1, &update, nullptr);
        for (int n = 0; n < 1000 && !stop; ++n) {
            sqlite3_bind_int(update, 1, n % 8);
            // Counts an update just when it finished; one that gave up on a lock is left out of
            // the figure printed at the end.
            if (sqlite3_step(update) == SQLITE_DONE)
                ++commits;
            // A statement must be reset before the next value can be bound to it.
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        sqlite3_close(db);
    });
    std::vector<std::chrono::steady_clock::duration> took;
    int listings = 0;
    for (; listings < 1000; ++listings) {
        auto started = std::chrono::steady_clock::now();
        Result result = runTool({"isNode", "status"}, path);
        took.push_back(std::chrono::steady_clock::now() - started);
        ASSERT_EQ(result.status, 0) << result.err;
        std::set<std::string> seen;
        // Cuts the name off at its two blanks and keeps status name and number. A listing that
        // mixed two commits would leave two entries in the set.
        for (const std::string &line : lines(result.out))
            seen.insert(line.substr(line.find("  ")));
        // Exactly one, so an empty listing fails as well.
        ASSERT_EQ(seen.size(), 1u) << result.out;
    }
    // Ends the writer early if it still has updates to go. The join must come before commits is
    // read and before the variables it refers to are gone.
    stop = true;
    writer.join();
    // Sorting turns positions into ranks: of 1000 times, 500 is the median, 990 the 99th
    // percentile and the last the longest.
    std::sort(took.begin(), took.end());
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(took.back(), std::chrono::seconds(1));
    std::cout << "[ writer ] " << listings << " listings beside " << commits
              << " commits; run time median " << ms(took[took.size() / 2]) << " ms, 99th "
              << ms(took[took.size() * 99 / 100]) << " ms, longest " << ms(took.back()) << " ms\n";
}

class HostileArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HostileArguments, GiveTheListingOrBadFieldAndChangeNothing)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(20));
    std::string before = readFile(path);
    // Both endings are allowed, since some rows spoil the field names and others just the argument
    // after two good ones. In neither may anything reach the error output.
    Result result = runTool(GetParam(), path);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "");
    if (result.out == "Bad_Field \n") {
        EXPECT_EQ(result.status, 1);
    } else {
        EXPECT_EQ(result.status, 0);
        for (const std::string &line : lines(result.out))
            EXPECT_TRUE(isWellFormedLongLine(line)) << line;
    }
    EXPECT_EQ(readFile(path), before);
}

// The rows mix SQL fragments, printf directives, very long arguments, bytes that are not UTF-8 and
// control characters, placed in the first, second or third argument. An argument pasted into SQL
// or used as a format string would show as a changed file, a crash or a malformed line.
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
                      std::vector<std::string>{"isNode", "%d%n%s", "node-1"}));

// The tool's own exit status whatever becomes of its output, and a prompt
// end: SIGPIPE left at its default or ignored by the parent.
TEST(OutputFaults, ExitStatusIsThatOfTheRunIntoAFile)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(12000)); // more than a pipe holds
    Result intoFile = runTool({"isNode", "status"}, path);
    ASSERT_EQ(intoFile.status, 0);
    // Well above the 64 KiB that a Linux pipe holds by default, so the tool is still writing when
    // the other end goes away.
    ASSERT_GT(intoFile.out.size(), 200000u);
    for (Output output : {Output::DevFull, Output::Closed, Output::ClosedPipe}) {
        Result result = runTool({"isNode", "status"}, path, output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, intoFile.status);
        EXPECT_EQ(result.err, "");
    }
    // head leaves after one line, while ":" ends without reading at all.
    for (const char *pipeline : {"| head -n1 >/dev/null", "| :"}) {
        // A signal ignored by the shell stays ignored in the programs it starts. With the empty
        // prefix, SIGPIPE keeps the setting the shell was given.
        for (const char *parent : {"", "trap '' PIPE; "}) {
            testsupport::Run run;
            run.program = "/bin/bash";
            // The argument after the script becomes $0, so the tool's path needs no quoting inside
            // the script. PIPESTATUS, which bash provides, gives the status of the tool and not
            // that of the last command; a tool ended by SIGPIPE would show 141 there.
            run.arguments = {"-c",
                             std::string(parent) + "\"$0\" isNode status " + pipeline +
                                 "; echo \"${PIPESTATUS[0]}\"",
                             NODETRAWL_EXE};
            run.environment["OBJECTDB_PATH"] = path;
            auto started = std::chrono::steady_clock::now();
            Result result = runProcess(run);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            EXPECT_EQ(result.out, "0\n") << parent << pipeline;
        }
    }
}

} // namespace
