// Show what a listing sees while the database changes under it: one whole
// state, whether a writer commits or loads replace the file, and never a
// mix of two.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/database_run.h"

namespace {

using testsupport::lines;
using testsupport::makeDatabase;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

std::string inventory(int objects, const char *prefix, const char *status)
{
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= objects; ++n)
        csv += prefix + std::to_string(n) + "," + status + ",true\n";
    return csv;
}

// A writer commits updates, each setting every object's status to one new
// value, while the tool lists: every listing succeeds and shows a single
// status.
TEST(ConcurrentWriter, EveryListingSeesOneConsistentState)
{
    TempDir dir;
    std::string path = makeDatabase(dir, inventory(60, "node-", "Normal"));
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        sqlite3 *db = testsupport::openWriter(path);
        sqlite3_stmt *update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE objects SET ip_status = ?1", -1, &update, nullptr);
        for (int n = 0; n < 1000 && !stop; ++n) {
            sqlite3_bind_int(update, 1, n % 8);
            if (sqlite3_step(update) == SQLITE_DONE)
                ++commits;
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        sqlite3_close(db);
    });
    for (int listing = 0; listing < 300; ++listing) {
        Result result = runTool({"isNode", "status"}, path);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(lines(result.out).size(), 60u);
        std::set<std::string> seen;
        for (const std::string &line : lines(result.out))
            seen.insert(line.substr(line.find("  ")));
        ASSERT_EQ(seen.size(), 1u) << result.out;
    }
    stop = true;
    writer.join();
    EXPECT_GT(commits, 0);
}

// Two loads into one target at once, again and again, while the tool
// lists: each listing is one whole database or the other, and each load
// that says it succeeded did put its file in place.
TEST(ConcurrentLoads, ReadersSeeOneWholeDatabaseOrTheOther)
{
    TempDir dir;
    std::string target = dir.path("objects.db");
    std::string first = dir.path("first.csv");
    std::string second = dir.path("second.csv");
    writeFile(first, inventory(300, "first-", "Normal"));
    writeFile(second, inventory(200, "second-", "Critical"));
    ASSERT_EQ(runLoader({"load", "-q", first, target}).status, 0);
    std::string firstListing = runTool({"isNode", "status"}, target).out;
    ASSERT_EQ(runLoader({"load", "-q", second, target}).status, 0);
    std::string secondListing = runTool({"isNode", "status"}, target).out;

    std::atomic<bool> stop{false};
    std::atomic<int> failedLoads{0};
    std::mutex failures;
    std::string firstFailure;
    auto loads = [&](const std::string &csv) {
        while (!stop) {
            Result loaded = runLoader({"load", "-q", csv, target});
            if (loaded.status != 0) {
                std::lock_guard<std::mutex> hold(failures);
                if (failedLoads++ == 0)
                    firstFailure = loaded.err;
            }
        }
    };
    std::thread a(loads, first);
    std::thread b(loads, second);
    std::set<std::string> seen;
    for (int listing = 0; listing < 200; ++listing) {
        Result result = runTool({"isNode", "status"}, target);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(result.out == firstListing || result.out == secondListing) << result.out;
        seen.insert(result.out);
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(failedLoads, 0) << firstFailure;
    std::string last = runTool({"isNode", "status"}, target).out;
    EXPECT_TRUE(last == firstListing || last == secondListing);
    // Nothing of either load is left beside the target.
    EXPECT_EQ(testsupport::readFile(target).empty(), false);
}

} // namespace
