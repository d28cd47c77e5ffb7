// Show what a listing sees while the database changes under it: one whole
// state, whether a writer commits or loads replace the file, and never a
// mix of two.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;
#endif

#include "objectdb/header.h"
#include "objectdb/schema.h"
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

// What stands at a path: the file there and when it was written; a
// missing file has none.
struct FileStamp {
    std::filesystem::file_time_type written{};
    std::uintmax_t size = 0;
    bool operator!=(const FileStamp &other) const
    {
        return written != other.written || size != other.size;
    }
};

FileStamp stampOf(const std::string &path)
{
    std::error_code error;
    FileStamp stamp;
    stamp.written = std::filesystem::last_write_time(path, error);
    stamp.size = std::filesystem::file_size(path, error);
    return error ? FileStamp() : stamp;
}

#ifndef _WIN32
// What is wrong with the file at the path, as a reader opening it now would
// find it: missing, or not a whole database as SQLite left it.  Empty when
// it is one.
std::string notWholeAt(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    unsigned char start[objectdb::kLookedAt] = {};
    ssize_t got = pread(fd, start, sizeof start, 0);
    struct stat status {};
    bool sized = fstat(fd, &status) == 0;
    close(fd);
    objectdb::FileHeader header = objectdb::headerOf(start, got > 0 ? static_cast<size_t>(got) : 0);
    if (!header.whole || header.applicationId != static_cast<uint32_t>(objectdb::kApplicationId) ||
        header.changeCounter != header.versionValidFor || !sized ||
        uintmax_t{header.pageCount} * objectdb::kPageSize != static_cast<uintmax_t>(status.st_size))
        return "a file of " + std::to_string(status.st_size) + " bytes, " + std::to_string(got) +
               " of them read, that is not a whole database";
    return std::string();
}
#endif

// Two loads into one target at once, again and again, while the tool
// lists: each listing is one whole database or the other, and each load
// that says it succeeded did put its file in place.  The listings go on
// until enough of them have each seen the file at the name replaced while
// they ran, however seldom the loads come round on a busy machine.
TEST(ConcurrentLoads, ReadersSeeOneWholeDatabaseOrTheOther)
{
    constexpr int kOverlapping = 100;
    constexpr int kMostListings = 10000;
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
    // Between the listings, the name is looked at as often as can be: it
    // names one whole file at every moment, never none and never a part.
    std::string notWhole;
    std::atomic<bool> seenNotWhole{false};
    long looks = 0;
    auto look = [&] {
#ifndef _WIN32
        for (; !stop && !seenNotWhole; ++looks) {
            std::string found = notWholeAt(target);
            if (!found.empty()) {
                notWhole = found;
                seenNotWhole = true;
            }
            std::this_thread::yield();
        }
#endif
    };
    std::thread a(loads, first);
    std::thread b(loads, second);
    std::thread c(look);
    struct Join {
        std::atomic<bool> &stop;
        std::thread &a, &b, &c;
        ~Join()
        {
            stop = true;
            a.join();
            b.join();
            c.join();
        }
    };
    int overlapping = 0;
    int listings = 0;
    {
        Join join{stop, a, b, c};
        while (!seenNotWhole && overlapping < kOverlapping && listings < kMostListings) {
            FileStamp before = stampOf(target);
            Result result = runTool({"isNode", "status"}, target);
            if (stampOf(target) != before)
                ++overlapping;
            ++listings;
            ASSERT_EQ(result.status, 0) << result.err;
            ASSERT_TRUE(result.out == firstListing || result.out == secondListing) << result.out;
        }
    }
    EXPECT_EQ(notWhole, "") << "after " << looks << " looks";
    EXPECT_EQ(overlapping, kOverlapping) << "in " << listings << " listings";
    EXPECT_EQ(failedLoads, 0) << firstFailure;
    std::string last = runTool({"isNode", "status"}, target).out;
    EXPECT_TRUE(last == firstListing || last == secondListing);
    // Nothing of either load is left beside the target.
    EXPECT_EQ(testsupport::readFile(target).empty(), false);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")),
              (std::vector<std::string>{"first.csv", "objects.db", "second.csv"}));
}

#ifndef _WIN32
// The tool listing the database into a pipe that the test reads when it
// will: until then the listing waits, part-way through, holding what it
// opened.
class HeldListing {
  public:
    HeldListing(const std::vector<std::string> &arguments, const std::string &database,
                const std::string &errors)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
#ifdef F_SETPIPE_SZ
        fcntl(ends[1], F_SETPIPE_SZ, 4096); // the least the system gives
#endif
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> text{NODETRAWL_EXE};
        text.insert(text.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &argument : text)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> settings{"OBJECTDB_PATH=" + database};
        for (char **entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("OBJECTDB_PATH=", 0) != 0)
                settings.emplace_back(*entry);
        std::vector<char *> envp;
        for (std::string &setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        if (posix_spawn(&child_, NODETRAWL_EXE, &actions, nullptr, argv.data(), envp.data()) != 0)
            child_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        out_ = ends[0];
    }
    ~HeldListing()
    {
        if (out_ >= 0)
            close(out_);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    HeldListing(const HeldListing &) = delete;
    HeldListing &operator=(const HeldListing &) = delete;

    bool started() const
    {
        return child_ > 0 && out_ >= 0;
    }
    // What the listing has written so far, once it has written anything.
    std::string firstPart()
    {
        char buffer[4096];
        ssize_t got = read(out_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    // Whether the listing is still waiting for the test to read on.
    bool running()
    {
        return waitpid(child_, &waitStatus_, WNOHANG) == 0;
    }
    // The rest of the listing, and its exit status.
    int finish(std::string &rest)
    {
        char buffer[65536];
        ssize_t got;
        while ((got = read(out_, buffer, sizeof buffer)) > 0)
            rest.append(buffer, static_cast<size_t>(got));
        if (waitpid(child_, &waitStatus_, 0) != child_)
            return -1;
        child_ = -1;
        return WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : -1;
    }

  private:
    pid_t child_ = -1;
    int out_ = -1;
    int waitStatus_ = 0;
};
#endif

// A listing under way when loads replace the database goes on reading the
// file it opened, whole, to its end; the next listing reads the new one.
TEST(ConcurrentLoads, AListingUnderWayReadsTheDatabaseItOpened)
{
#ifdef _WIN32
    GTEST_SKIP() << "a listing held part-way through by its pipe is the POSIX runner's";
#else
    TempDir dir;
    std::string target = dir.path("objects.db");
    std::vector<std::string> inventories;
    for (const char *status : {"Normal", "Critical", "Marginal"}) {
        inventories.push_back(dir.path(std::string(status) + ".csv"));
        // Far more listing than a pipe holds.
        writeFile(inventories.back(), inventory(20000, status, status));
    }
    ASSERT_EQ(runLoader({"load", "-q", inventories[0], target}).status, 0);
    Result whole = runTool({"isNode", "status"}, target);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_GT(whole.out.size(), size_t{256} << 10);

    std::string errors = dir.path("errors");
    HeldListing held({"isNode", "status"}, target, errors);
    ASSERT_TRUE(held.started());
    std::string listed = held.firstPart();
    ASSERT_FALSE(listed.empty());
    for (size_t next = 1; next < inventories.size(); ++next) {
        Result loaded = runLoader({"load", "-q", inventories[next], target});
        ASSERT_EQ(loaded.status, 0) << loaded.err;
    }
    ASSERT_TRUE(held.running()) << "the listing ended before the loads: the pipe held it all";
    std::string rest;
    int status = held.finish(rest);
    listed += rest;
    size_t differ =
        std::mismatch(listed.begin(), listed.end(), whole.out.begin(), whole.out.end()).first -
        listed.begin();
    EXPECT_TRUE(listed == whole.out) << "from byte " << differ << " of " << whole.out.size() << ": "
                                     << listed.substr(differ, 80);
    EXPECT_EQ(testsupport::readFile(errors), "");
    EXPECT_EQ(status, 0);

    Result after = runTool({"isNode", "status"}, target);
    EXPECT_EQ(after.out.substr(0, 10), "Marginal1 ");
    EXPECT_EQ(after.status, 0);
#endif
}

} // namespace
