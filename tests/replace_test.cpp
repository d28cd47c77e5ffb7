// Show how a load replaces the old database: whole or not at all, with the
// old file's permissions and owner, through a symbolic link to the file it
// names but never through another user's, with nothing of the old file's
// journals applied to the new one, and with nothing left behind by a load
// that failed, was stopped by a signal or was killed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/database_run.h"
#include "tests/support/inventories.h"
#ifndef _WIN32
#include "tests/support/before_call.h"
#endif

namespace {

using testsupport::asUser;
using testsupport::entriesOf;
using testsupport::inventory;
using testsupport::kNew;
using testsupport::kOld;
using testsupport::kOtherUser;
using testsupport::kVictimUser;
using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;

using testsupport::runLoader;
using testsupport::runProcess;
using testsupport::runTool;
using testsupport::shell;
using testsupport::TempDir;
using testsupport::writeFile;

const char kNewListing[] = "new-node-secret  Critical  3 \n";

#ifndef _WIN32
mode_t modeOf(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct stat statusOf(const std::string &path)
{
    struct stat status {};
    lstat(path.c_str(), &status);
    return status;
}
#endif

// What a load finds at its target: an empty file or an object database
// (damaged or not) is replaced; anything else, such as the inventory itself
// given twice or another program's database, is refused and kept as it is.
struct FoundTarget {
    const char *what;
    std::string (*make)(const TempDir &dir, const std::string &csv);
    bool replaced;
};

class TargetFound : public ::testing::TestWithParam<FoundTarget> {};

TEST_P(TargetFound, IsReplacedOnlyWhenAnObjectDatabaseOrEmpty)
{
    TempDir dir;
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::string target = GetParam().make(dir, csv);
    std::string before = readFile(target);
    std::vector<std::string> entries = entriesOf(dir.path(""));
    Result loaded = runLoader({"load", "-q", csv, target});
    if (GetParam().replaced) {
        EXPECT_EQ(loaded.err, "");
        EXPECT_EQ(loaded.status, 0);
        EXPECT_EQ(runTool({"isNode", "status"}, target).out, kNewListing);
    } else {
        EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": " + target +
                                  " is not an object database, and a load replaces no other "
                                  "file\n");
        EXPECT_EQ(loaded.status, 1);
        EXPECT_EQ(readFile(target), before);
    }
    EXPECT_EQ(entriesOf(dir.path("")), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetFound,
    ::testing::Values(
        FoundTarget{"empty file",
                    [](const TempDir &dir, const std::string &) {
                        writeFile(dir.path("objects.db"), "");
                        return dir.path("objects.db");
                    },
                    true},
        FoundTarget{"object database",
                    [](const TempDir &dir, const std::string &) {
                        return makeDatabase(dir, kOld, "objects.db");
                    },
                    true},
        FoundTarget{"object database with a damaged page",
                    [](const TempDir &dir, const std::string &) {
                        std::string path = makeDatabase(dir, kOld, "objects.db");
                        std::string bytes = readFile(path);
                        bytes.replace(bytes.size() - 100, 10, std::string(10, 'x'));
                        writeFile(path, bytes);
                        return path;
                    },
                    true},
        FoundTarget{"the inventory itself",
                    [](const TempDir &, const std::string &csv) { return csv; }, false},
        FoundTarget{"a text file",
                    [](const TempDir &dir, const std::string &) {
                        writeFile(dir.path("notes.txt"), "what the station must never lose\n");
                        return dir.path("notes.txt");
                    },
                    false},
        FoundTarget{"a file shorter than a database header",
                    [](const TempDir &dir, const std::string &) {
                        writeFile(dir.path("objects.db"), "SQLite format 3");
                        return dir.path("objects.db");
                    },
                    false},
        FoundTarget{"another program's database",
                    [](const TempDir &dir, const std::string &) {
                        std::string path = dir.path("other.db");
                        sqlite3 *db = nullptr;
                        sqlite3_open_v2(path.c_str(), &db,
                                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                        testsupport::kPlainVfs);
                        sqlite3_exec(db, "CREATE TABLE mail(body); INSERT INTO mail VALUES (1);",
                                     nullptr, nullptr, nullptr);
                        sqlite3_close(db);
                        return path;
                    },
                    false}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(Replace, SymbolicLinkedTargetReplacesTheFileItNames)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are POSIX's; on Windows a target is the file it names";
#else
    TempDir dir;
    std::string real = makeDatabase(dir, kOld, "real.db");
    std::string link = dir.path("link.db");
    ASSERT_EQ(symlink("real.db", link.c_str()), 0);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    Result loaded = runLoader({"load", "-q", csv, link});
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_TRUE(S_ISLNK(statusOf(link).st_mode));
    EXPECT_EQ(runTool({"isNode", "status"}, real).out, kNewListing);
    EXPECT_EQ(entriesOf(dir.path("")),
              (std::vector<std::string>{"link.db", "new.csv", "real.db", "real.db.csv"}));
#endif
}

TEST(Replace, NewFileFollowsTheUmaskAndOldOnesKeepTheirMode)
{
#ifdef _WIN32
    GTEST_SKIP() << "permission bits and the umask are POSIX's; on Windows the new file takes the "
                    "folder's access rights";
#else
    TempDir dir;
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    Result fresh = shell("umask 027; \"$TRAWLDB\" load -q " + csv + " " + dir.path("fresh.db"));
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(modeOf(dir.path("fresh.db")), 0640u);
    for (mode_t mode : {0600, 0640, 0664, 0444}) {
        std::string database = makeDatabase(dir, kOld, "kept.db");
        chmod(database.c_str(), mode);
        Result loaded = runLoader({"load", "-q", csv, database});
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(modeOf(database), mode);
    }
#endif
}

TEST(Replace, OwnerAndGroupAreKeptWhereTheLoaderMaySetThem)
{
#ifdef _WIN32
    GTEST_SKIP() << "owners and groups are POSIX's; on Windows the new file takes the folder's "
                    "access rights";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to own files as other users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0777);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    chmod(csv.c_str(), 0644);

    // Root keeps another user's file theirs, with its mode.
    std::string theirs = makeDatabase(dir, kOld, "theirs.db");
    chown(theirs.c_str(), kVictimUser, kOtherUser);
    chmod(theirs.c_str(), 0640);
    Result loaded = runLoader({"load", "-q", csv, theirs});
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(statusOf(theirs).st_uid, static_cast<uid_t>(kVictimUser));
    EXPECT_EQ(statusOf(theirs).st_gid, static_cast<gid_t>(kOtherUser));
    EXPECT_EQ(modeOf(theirs), 0640u);

    // A user who may not give the file its old group says so, and gives the
    // new group nothing of the old group's rights.
    std::string grouped = makeDatabase(dir, kOld, "grouped.db");
    chown(grouped.c_str(), kVictimUser, kOtherUser);
    chmod(grouped.c_str(), 0660);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, grouped};
    Result asVictim = runProcess(asUser(kVictimUser, run));
    EXPECT_EQ(asVictim.err, "trawldb: warning: the new " + grouped +
                                " cannot keep its old group, and so it gives its group no "
                                "access\n");
    EXPECT_EQ(asVictim.status, 0);
    EXPECT_EQ(statusOf(grouped).st_uid, static_cast<uid_t>(kVictimUser));
    EXPECT_EQ(modeOf(grouped), 0600u);
#endif
}

// In a directory that every user may write, another user's plants take
// nothing from a load: not a link at the target's name or on its path,
// not a link put there while the load runs, not a file there or at a
// journal's name, not a private directory's name.  Each row names the
// defence it shows; every row checks that the victim's own file stays as
// it was and that nothing of the load is left where the other user could
// read it.
struct Plant {
    const char *what;
    std::string target;    // in the shared directory
    bool ownDatabaseFirst; // the victim loads the target once before the plant
    std::string plant;     // run as the other user in the shared directory
    bool duringTheLoad;    // planted as SQLite opens the new file
    std::string reason;    // after "trawldb: cannot write TARGET: ", SHARED for the directory;
                           // empty when the load goes on
    std::string kept;      // a file, SHARED for the directory, and the bytes it keeps
    std::string keptBytes;
};

class AnotherUsersPlant : public ::testing::TestWithParam<Plant> {};

TEST_P(AnotherUsersPlant, InASharedDirectoryTakesNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "shared sticky directories and acting as two users are POSIX's";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as two users";
    const Plant &given = GetParam();
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string shared = dir.path("shared");
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    chmod(csv.c_str(), 0644);
    std::string precious = dir.path("victims");
    mkdir(precious.c_str(), 0755);
    chown(precious.c_str(), kVictimUser, kVictimUser);
    std::string victimFile = precious + "/notes.txt";
    writeFile(victimFile, "the victim's notes\n");
    chown(victimFile.c_str(), kVictimUser, kVictimUser);
    auto named = [&](std::string text) {
        for (size_t at; (at = text.find("SHARED")) != std::string::npos;)
            text.replace(at, 6, shared);
        for (size_t at; (at = text.find("VICTIMS")) != std::string::npos;)
            text.replace(at, 7, precious);
        return text;
    };
    std::string target = shared + "/" + given.target;
    testsupport::Run load;
    load.program = TRAWLDB_EXE;
    load.arguments = {"load", "-q", csv, target};
    if (given.ownDatabaseFirst) {
        ASSERT_EQ(runProcess(asUser(kVictimUser, load)).status, 0);
    }
    std::string plant = "setpriv --reuid=" + std::to_string(kOtherUser) +
                        " --regid=" + std::to_string(kOtherUser) + " --clear-groups sh -c 'cd " +
                        shared + " && " + named(given.plant) + "'";
    std::vector<std::string> before;
    if (!given.duringTheLoad) {
        ASSERT_EQ(shell(plant).status, 0) << plant;
        before = entriesOf(shared);
    }
    // The first open of new.db makes it; the second is SQLite's.  A load
    // by root, which may act as the other user at that moment, and which
    // may write anything.
    Result loaded =
        runProcess(given.duringTheLoad ? testsupport::beforeCall(load, "open", "new.db", 2, plant)
                                       : asUser(kVictimUser, load));
    if (given.duringTheLoad)
        before = {given.target}; // the link, and nothing of the load
    if (given.reason.empty()) {
        EXPECT_EQ(loaded.err, "");
        EXPECT_EQ(loaded.status, 0);
        EXPECT_EQ(runTool({"isNode", "status"}, target).out, kNewListing);
    } else {
        EXPECT_EQ(loaded.err,
                  "trawldb: cannot write " + target + ": " + named(given.reason) + "\n");
        EXPECT_EQ(loaded.status, 1);
    }
    EXPECT_EQ(readFile(victimFile), "the victim's notes\n");
    if (!given.kept.empty()) {
        EXPECT_EQ(readFile(named(given.kept)), given.keptBytes);
    }
    std::vector<std::string> after = entriesOf(shared);
    if (given.reason.empty() && !given.ownDatabaseFirst && !given.duringTheLoad) {
        before.push_back(given.target);
        std::sort(before.begin(), before.end());
    }
    EXPECT_EQ(after, before);
    // What the other user may read holds nothing of the new database.
    for (const std::string &name : after) {
        if (name == given.target && (given.reason.empty() || given.ownDatabaseFirst))
            continue; // the victim's own
        std::string path = shared + "/" + name;
        std::vector<std::string> files{path};
        if (std::filesystem::is_directory(path)) {
            files.clear();
            for (const std::string &inside : entriesOf(path))
                files.push_back(path + "/" + inside);
        }
        for (const std::string &file : files) {
            EXPECT_EQ(readFile(file).find("new-node-secret"), std::string::npos) << file;
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnotherUsersPlant,
    ::testing::Values(
        Plant{"a link at the target's name is not followed", "linked.db", false,
              "ln -s VICTIMS/notes.txt linked.db", false,
              "SHARED/linked.db is another user's symbolic link in a shared directory", "", ""},
        Plant{"a link on the target's path is not followed", "folder/notes.txt", false,
              "ln -s VICTIMS folder", false,
              "SHARED/folder is another user's symbolic link in a shared directory", "", ""},
        Plant{"a link at the target's name during the load is found at the rename", "raced.db",
              false, "ln -s /nonexistent raced.db", true,
              "SHARED/raced.db was changed by another program during the load", "", ""},
        Plant{"a file at the target's name is not the victim's to replace", "planted.db", false,
              "echo planted > planted.db && chmod 666 planted.db", false,
              "SHARED/planted.db belongs to another user, and a load in a directory with the "
              "sticky bit replaces only its own user's files",
              "SHARED/planted.db", "planted\n"},
        Plant{
            "a journal beside the victim's database is neither applied nor removed", "own.db", true,
            "head -c 4096 /dev/zero | tr \"\\\\0\" x > own.db-journal && chmod 666 own.db-journal",
            false,
            "cannot lock SHARED/own.db as a writer does: SHARED/own.db-journal belongs to another "
            "user",
            "SHARED/own.db-journal", std::string(4096, 'x')},
        Plant{"a private directory's name is another user's own", "own.db", false,
              "mkdir -m 777 .trawldb-planted && echo mine > .trawldb-planted/new.db", false, "",
              "SHARED/.trawldb-planted/new.db", "mine\n"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A target path is taken as the kernel takes it: a file cannot stand for
// a directory on the way, and a name ending in a slash is a directory's.
TEST(Replace, TargetPathIsTakenAsTheKernelTakesIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "the path rules shown are POSIX's";
#else
    TempDir dir;
    std::string file = makeDatabase(dir, kOld, "file.db");
    std::string before = readFile(file);
    mkdir(dir.path("folder").c_str(), 0755);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    struct Case {
        std::string target;
        std::string reason;
    };
    for (const Case &each : {Case{file + "/../other.db", file + ": Not a directory"},
                             Case{file + "/", file + "/: Not a directory"},
                             Case{dir.path("none.db/"), dir.path("none.db/") + ": Is a directory"},
                             Case{dir.path("folder/"), dir.path("folder/") + ": Is a directory"}}) {
        Result result = runLoader({"load", "-q", csv, each.target});
        EXPECT_EQ(result.err, "trawldb: cannot write " + each.target + ": " + each.reason + "\n");
        EXPECT_EQ(result.status, 1) << each.target;
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(entriesOf(dir.path("")),
              (std::vector<std::string>{"file.db", "file.db.csv", "folder", "new.csv"}));
#endif
}

// Someone who may write the target's directory (not a sticky one) may
// move and replace the load's private directory while it runs, with a
// link where the new file was: the load goes on in its own directory
// wherever that has gone, and neither writes, nor gives its owner or
// mode to, the file the link names.
TEST(Replace, APrivateDirectoryMovedDuringTheLoadRedirectsNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "acting as two users is POSIX's";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as two users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string open = dir.path("open");
    mkdir(open.c_str(), 0777);
    chmod(open.c_str(), 0777);
    chown(open.c_str(), kVictimUser, kVictimUser);
    std::string target = makeDatabase(dir, kOld, "open/objects.db");
    chown(target.c_str(), kVictimUser, kVictimUser);
    chmod(target.c_str(), 0640);
    std::string secret = dir.path("secret");
    writeFile(secret, "root's secret\n");
    chmod(secret.c_str(), 0600);

    std::string slow = dir.path("slow.csv");
    mkfifo(slow.c_str(), 0644);
    Result raced =
        shell("(printf 'Selection Name,IP Status,isNode\\nnew-node-secret,Critical,true\\n';"
              " for n in $(seq 1 5000); do echo \"node-$n,Normal,true\"; done; sleep 1) > " +
              slow + " & \"$TRAWLDB\" load -q " + slow + " " + target +
              " & loader=$!; sleep 0.4; setpriv --reuid=" + std::to_string(kOtherUser) +
              " --regid=" + std::to_string(kOtherUser) + " --clear-groups bash -c 'cd " + open +
              " && d=$(ls -a | grep ^.trawldb-) && mv $d moved && mkdir -m 777 $d && ln -s " +
              secret + " $d/new.db'; wait $loader; echo $?");
    EXPECT_EQ(raced.out, "0\n") << raced.err;
    EXPECT_EQ(readFile(secret), "root's secret\n");
    struct stat secretStatus = statusOf(secret);
    EXPECT_EQ(secretStatus.st_uid, 0u);
    EXPECT_EQ(secretStatus.st_mode & 07777, 0600u);
    struct stat placed;
    ASSERT_EQ(lstat(target.c_str(), &placed), 0);
    EXPECT_TRUE(S_ISREG(placed.st_mode));
    EXPECT_EQ(placed.st_uid, static_cast<uid_t>(kVictimUser));
    EXPECT_EQ(placed.st_mode & 07777, 0640u);
    EXPECT_EQ(testsupport::lines(runTool({"isNode"}, target).out).size(), 5001u);
    // What the mover took is the emptied private directory, and nothing of
    // the new database is left anywhere else.
    EXPECT_EQ(entriesOf(open + "/moved"), std::vector<std::string>{});
#endif
}

// Someone who may write the target's directory (group-writable here)
// moves the private directory at the very moment SQLite opens the new
// file in it, and leaves a link to a directory of their own in its place:
// SQLite opens the load's own file all the same, through the directory
// the load holds, and nothing of the load reaches the other directory.
TEST(Replace, APrivateDirectoryMovedAsSQLiteOpensTheNewFileRedirectsNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "acting as two users is POSIX's";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as two users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string team = dir.path("team");
    mkdir(team.c_str(), 0770);
    chown(team.c_str(), 0, kOtherUser);
    chmod(team.c_str(), 0770);
    std::string theirs = dir.path("theirs");
    mkdir(theirs.c_str(), 0777);
    chown(theirs.c_str(), kOtherUser, kOtherUser);
    chmod(theirs.c_str(), 0777);
    std::string target = makeDatabase(dir, kOld, "team/objects.db");
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);

    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    // The first open of new.db makes it; the second is SQLite's.
    Result loaded = runProcess(testsupport::beforeCall(
        run, "open", "new.db", 2,
        "setpriv --reuid=" + std::to_string(kOtherUser) + " --regid=" + std::to_string(kOtherUser) +
            " --clear-groups sh -c 'cd " + team +
            " && d=$(ls -a | grep ^.trawldb-) && mv $d moved && ln -s " + theirs + " $d'"));
    ASSERT_TRUE(std::filesystem::exists(team + "/moved")) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(entriesOf(theirs), std::vector<std::string>{});
    EXPECT_TRUE(S_ISREG(statusOf(target).st_mode));
    EXPECT_EQ(runTool({"isNode", "status"}, target).out, kNewListing);
    EXPECT_EQ(entriesOf(team + "/moved"), std::vector<std::string>{});
#endif
}

// What SQLite opens, checks or removes in the private directory, the new
// file, its journal and its temporary files, it reaches through the
// directory held, never by a path: no name of the private directory's
// appears in a system call but relative to a descriptor.
TEST(Replace, SQLiteReachesThePrivateDirectoryOnlyThroughItsDescriptor)
{
#ifdef _WIN32
    GTEST_SKIP() << "the private directory is held open on POSIX hosts";
#else
    TempDir dir;
    // Enough objects that sorting them for the name index spills into
    // temporary files.
    writeFile(dir.path("big.csv"), inventory(500000));
    testsupport::Run run;
    run.program = "/usr/bin/strace";
    run.arguments = {
        "-f", "-o",      dir.path("calls.txt"), "-e", "trace=%file,unlinkat", TRAWLDB_EXE, "load",
        "-q", "big.csv", "objects.db"};
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
    run.directory = dir.path("");
    Result loaded = runProcess(run);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    int named = 0, temporary = 0;
    for (const std::string &call : testsupport::lines(readFile(dir.path("calls.txt")))) {
        bool isTemporary = call.find("etilqs_") != std::string::npos;
        if (!isTemporary && call.find("new.db") == std::string::npos)
            continue;
        ++named;
        temporary += isTemporary;
        EXPECT_EQ(call.find("AT_FDCWD"), std::string::npos) << call;
        EXPECT_EQ(call.find("(\"/"), std::string::npos) << call;
    }
    EXPECT_GT(named, 0);
    EXPECT_GT(temporary, 0);
#endif
}

// What the old database's journals say never reaches the new one.
TEST(Replace, OldJournalsNeverApplyToTheNewDatabase)
{
    TempDir dir;
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::string fresh = dir.path("fresh.db");
    ASSERT_EQ(runLoader({"load", "-q", csv, fresh}).status, 0);
    std::string freshListing = runTool({"isNode", "status"}, fresh).out;
    ASSERT_EQ(freshListing, kNewListing);

    std::string seed = makeDatabase(dir, inventory(3000), "seed.db");
    // A hot journal beside the old file.
    std::string hot = dir.path("hot.db");
    testsupport::copyMidCommit(seed, hot);
    // A write-ahead log beside it that was never checkpointed.
    std::string logged = dir.path("logged.db");
    writeFile(logged, readFile(seed));
    sqlite3 *db = testsupport::openWriter(logged);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                           " UPDATE objects SET selection_name = 'from-the-log-' || id;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string copy = dir.path("walled.db");
    writeFile(copy, readFile(logged));
    writeFile(copy + "-wal", readFile(logged + "-wal"));
    sqlite3_close(db);
    ASSERT_FALSE(readFile(copy + "-wal").empty());

    for (const std::string &target : {hot, copy}) {
        Result loaded = runLoader({"load", "-q", csv, target});
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        Result listed = runTool({"isNode", "status"}, target);
        EXPECT_EQ(listed.out, freshListing) << target;
        EXPECT_EQ(listed.err, "") << target;
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            EXPECT_FALSE(std::filesystem::exists(target + suffix)) << target << suffix;
    }
}

// A load stopped by a signal removes what it wrote, and the old database
// stays.
TEST(Replace, SignalsRemoveWhatTheLoadWrote)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGINT, SIGTERM and SIGHUP are POSIX's; on Windows what a stopped load wrote "
                    "goes at the next load";
#else
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    std::string fifo = dir.path("slow.csv");
    for (const char *signal : {"INT", "TERM", "HUP"}) {
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The inventory comes slowly: the load is under way when the signal
        // comes.
        // Job control, so that the load in the background takes SIGINT.
        Result result = shell("set -m; (printf 'Selection Name,IP Status,isNode\\n'; "
                              "for n in $(seq 1 2000); do echo \"n$n,Normal,true\"; done; "
                              "sleep 5) > " +
                              fifo +
                              " &"
                              " \"$TRAWLDB\" load " +
                              fifo + " " + database + " & loader=$!; sleep 0.5; kill -" + signal +
                              " $loader; wait $loader; echo $?; kill %1 2>/dev/null; wait");
        EXPECT_EQ(result.out, std::to_string(128 + (std::string(signal) == "INT"    ? 2
                                                    : std::string(signal) == "TERM" ? 15
                                                                                    : 1)) +
                                  "\n")
            << signal << result.err;
        EXPECT_EQ(readFile(database), before) << signal;
        EXPECT_EQ(entriesOf(dir.path("")),
                  (std::vector<std::string>{"objects.db", "objects.db.csv", "slow.csv"}))
            << signal;
    }
#endif
}

// Loads killed at random moments leave their private directory; the next
// load into the same directory removes it, and the old database is whole
// throughout.
TEST(Replace, WhatKilledLoadsLeftIsRemovedByTheNext)
{
#ifdef _WIN32
    GTEST_SKIP() << "the kills come from a POSIX shell";
#else
    TempDir dir;
    std::string csv = dir.path("big.csv");
    writeFile(csv, inventory(20000));
    std::string small = dir.path("small.csv");
    writeFile(small, kOld);
    std::string database = dir.path("objects.db");
    ASSERT_EQ(runLoader({"load", "-q", small, database}).status, 0);
    std::string oldListing = runTool({"isNode", "status"}, database).out;
    std::mt19937 random(90);
    int leftBehind = 0;
    for (int trial = 0; trial < 30; ++trial) {
        int micros = static_cast<int>(random() % 150000);
        Result killed = shell("\"$TRAWLDB\" load -q " + csv + " " + database +
                              " & loader=$!; usleep=$(printf '0.%06d' " + std::to_string(micros) +
                              "); sleep $usleep; kill -KILL $loader; wait $loader; true");
        ASSERT_EQ(killed.status, 0);
        std::string listing = runTool({"isNode", "status"}, database).out;
        ASSERT_TRUE(listing == oldListing || testsupport::lines(listing).size() == 20000)
            << "trial " << trial;
        leftBehind += entriesOf(dir.path("")).size() > 3;
        // The next load puts its own database in place and leaves nothing.
        ASSERT_EQ(runLoader({"load", "-q", small, database}).status, 0);
        ASSERT_EQ(entriesOf(dir.path("")),
                  (std::vector<std::string>{"big.csv", "objects.db", "small.csv"}))
            << "trial " << trial;
    }
    // Some kills must have come while a load was writing.
    EXPECT_GT(leftBehind, 0);
#endif
}

// A power loss just after a load, on a file system that delays what it
// writes: the database there is whole, the new one.
TEST(Replace, PowerLossJustAfterALoadKeepsTheNewDatabase)
{
#ifdef _WIN32
    GTEST_SKIP() << "a loop-mounted file system is Linux's";
#else
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to mount a file system of its own";
    TempDir dir;
    std::string csv = dir.path("big.csv");
    writeFile(csv, inventory(20000));
    struct Unmount {
        std::string where;
        ~Unmount()
        {
            shell("umount -l after 2>/dev/null; umount -l mnt 2>/dev/null; true", where);
        }
    } unmount{dir.path("")};
    Result made = shell("truncate -s 96M disk && mkfs.ext4 -q -F disk && mkdir mnt after &&"
                        " mount -o loop,noauto_da_alloc disk mnt",
                        dir.path(""));
    if (made.status != 0)
        GTEST_SKIP() << "this machine cannot mount a loop device: " << made.err;
    std::string reference = makeDatabase(dir, inventory(20000), "reference.db");
    std::string expected = runTool({"isNode"}, reference).out;
    for (int trial = 0; trial < 3; ++trial) {
        // The copy of the device right after the load is what a power loss
        // at that moment leaves.
        Result loaded = shell("\"$TRAWLDB\" load -q " + csv +
                                  " mnt/objects.db && cp --sparse=always disk snapshot",
                              dir.path(""));
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        Result mounted = shell("mount -o loop snapshot after", dir.path(""));
        ASSERT_EQ(mounted.status, 0) << mounted.err;
        Result listed = runTool({"isNode"}, dir.path("after/objects.db"));
        EXPECT_EQ(listed.status, 0) << "trial " << trial << ": " << listed.err;
        EXPECT_TRUE(listed.out == expected)
            << "trial " << trial << ": " << testsupport::lines(listed.out).size() << " lines";
        shell("umount after && rm -f snapshot", dir.path(""));
    }
#endif
}

} // namespace

namespace {

// What a load puts in place is what the library reads back, whatever
// another program of the user's did to the new file after SQLite wrote it.
TEST(Replace, ANewFileThatDoesNotReadBackIsNotPutInPlace)
{
#ifdef _WIN32
    GTEST_SKIP() << "a preloaded library runs the other program at the very moment on POSIX hosts";
#else
    TempDir dir;
    std::string target = makeDatabase(dir, kOld);
    std::string before = readFile(target);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::vector<std::string> entries = entriesOf(dir.path(""));
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    // The first open of new.db makes it, the second is SQLite's, the third
    // the read-back's.
    Result loaded = runProcess(testsupport::beforeCall(
        run, "open", "new.db", 3, "truncate -s 0 " + dir.path(".trawldb-*/new.db")));
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target +
                              ": the new database does not read back as an object database: not "
                              "an object database\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(entriesOf(dir.path("")), entries);
#endif
}

} // namespace
