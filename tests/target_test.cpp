// Show that a load replaces only what is its own to replace: a file it can
// read and recognise, never another user's plant, never with rights the
// old file did not give; and that the old database's journal is recovered
// into it, never removed, so that a load that fails at the rename leaves
// the old database whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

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

#ifndef _WIN32
// A file or directory as another user makes it.
void own(const std::string &path, int user, int group, mode_t mode)
{
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// What the loader finds at its target, in which directory, and as whom it
// runs; each is refused, and the file stays as it was.
struct Refused {
    const char *what;
    mode_t directoryMode;
    int directoryOwner;
    // Makes the target in the directory; the bytes it holds are checked after.
    std::function<void(const std::string &target)> make;
    int loader; // the user the loader runs as; 0 for root
    const char *reason;
};

class RefusedTarget : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTarget, IsKeptAsItWas)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as other users";
    const Refused &given = GetParam();
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    chmod(csv.c_str(), 0644);
    std::string folder = dir.path("team");
    mkdir(folder.c_str(), 0700);
    own(folder, given.directoryOwner, kVictimUser, given.directoryMode);
    std::string target = folder + "/objects.db";
    given.make(target);
    std::string before = readFile(target);
    std::vector<std::string> entries = testsupport::entriesOf(folder);
    struct stat was;
    ASSERT_EQ(lstat(target.c_str(), &was), 0);

    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    Result loaded = given.loader == 0 ? runProcess(run) : runProcess(asUser(given.loader, run));
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": " + target + given.reason + "\n");
    EXPECT_EQ(loaded.status, 1);
    struct stat now;
    ASSERT_EQ(lstat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(testsupport::entriesOf(folder), entries);
}

std::function<void(const std::string &)> fileOf(int user, mode_t mode, const char *bytes)
{
    return [=](const std::string &target) {
        writeFile(target, bytes);
        own(target, user, user, mode);
    };
}

const char kUnread[] = " cannot be read to tell that it is an object database: Permission denied";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTarget,
    ::testing::Values(
        Refused{"own file the loader may not read", 0755, kVictimUser,
                fileOf(kVictimUser, 0000, "important\n"), kVictimUser, kUnread},
        Refused{"teammate's 0600 file in a group-writable directory", 02770, kOtherUser,
                [](const std::string &target) {
                    writeFile(target, "the teammate's notes\n");
                    own(target, kOtherUser, kVictimUser, 0600);
                },
                kVictimUser, kUnread},
        Refused{"another user's empty 0666 file in a sticky directory, loaded by root", 01777, 0,
                fileOf(kOtherUser, 0666, ""), 0,
                " belongs to another user, and a load in a directory with the sticky bit "
                "replaces only its own user's files"},
        Refused{"another user's object database in a sticky directory, loaded by root", 01777, 0,
                [](const std::string &target) {
                    TempDir seed;
                    writeFile(target, readFile(makeDatabase(seed, kOld)));
                    own(target, kOtherUser, kOtherUser, 0644);
                },
                0,
                " belongs to another user, and a load in a directory with the sticky bit "
                "replaces only its own user's files"},
        Refused{"another user's empty file in a group-writable directory", 02770, kOtherUser,
                [](const std::string &target) {
                    writeFile(target, "");
                    own(target, kOtherUser, kVictimUser, 0660);
                },
                kVictimUser, " is another user's empty file, which a load does not replace"},
        Refused{"own empty file with a journal beside it", 0755, kVictimUser,
                [](const std::string &target) {
                    writeFile(target, "");
                    own(target, kVictimUser, kVictimUser, 0644);
                    writeFile(target + "-journal", std::string(4096, 'j'));
                    own(target + "-journal", kVictimUser, kVictimUser, 0644);
                },
                kVictimUser, " is empty, and a journal lies beside it"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// The old file's ACL is the new one's: the user it names keeps reading,
// and its mask does not become the group's bits.
TEST(ReplaceRights, AnAccessControlListIsKept)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as other users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::string target = makeDatabase(dir, kOld);
    chmod(target.c_str(), 0600);
    Result set = shell("setfacl -m u:" + std::to_string(kOtherUser) + ":r " + target);
    if (set.status != 0)
        GTEST_SKIP() << "this file system takes no ACLs: " << set.err;
    std::string acl = shell("getfacl -cn " + target).out;
    ASSERT_NE(acl.find("user:" + std::to_string(kOtherUser) + ":r--"), std::string::npos) << acl;

    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(shell("getfacl -cn " + target).out, acl);
    testsupport::Run run;
    run.program = NODETRAWL_EXE;
    run.arguments = {"isNode", "status"};
    run.environment["OBJECTDB_PATH"] = target;
    EXPECT_EQ(runProcess(asUser(kOtherUser, run)).out, "new-node-secret  Critical  3 \n");
    EXPECT_NE(runProcess(asUser(kVictimUser, run)).status, 0);
}

// A database its user may read but not write is replaced all the same, as
// the directory allows, and keeps its mode; so is another user's in a
// directory this user may write, with the warning that it is now theirs.
TEST(ReplaceRights, AFileTheLoaderMayNotWriteIsReplacedAsTheDirectoryAllows)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as other users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string folder = dir.path("open");
    mkdir(folder.c_str(), 0777);
    chmod(folder.c_str(), 0777);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    chmod(csv.c_str(), 0644);
    std::string mine = makeDatabase(dir, kOld, "open/own.db");
    own(mine, kVictimUser, kVictimUser, 0444);
    std::string roots = makeDatabase(dir, kOld, "open/roots.db");
    chmod(roots.c_str(), 06755);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, mine};
    Result ownLoaded = runProcess(asUser(kVictimUser, run));
    EXPECT_EQ(ownLoaded.err, "");
    EXPECT_EQ(ownLoaded.status, 0);
    struct stat status;
    ASSERT_EQ(stat(mine.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    run.arguments = {"load", "-q", csv, roots};
    Result rootsLoaded = runProcess(asUser(kVictimUser, run));
    EXPECT_EQ(rootsLoaded.err, "trawldb: warning: the new " + roots +
                                   " is yours, not its old owner's\n"
                                   "trawldb: warning: the new " +
                                   roots +
                                   " cannot keep its old group, and so it gives its group no "
                                   "access\n");
    EXPECT_EQ(rootsLoaded.status, 0);
    // No set-user or set-group bit for the wrong owner, as cp --preserve.
    ASSERT_EQ(stat(roots.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0705u);
    EXPECT_EQ(runTool({"isNode", "status"}, roots).out, "new-node-secret  Critical  3 \n");
}

// A directory's default ACL does not reach the replacement of a file
// without one: a user the old file kept out stays out.
TEST(ReplaceRights, ADefaultAclOfTheDirectoryGivesTheNewFileNothing)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as other users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string folder = dir.path("acl");
    mkdir(folder.c_str(), 0755);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::string target = makeDatabase(dir, kOld, "acl/objects.db");
    Result set = shell("setfacl -b " + target + " && chmod 0640 " + target +
                       " && setfacl -d -m u:" + std::to_string(kOtherUser) + ":rwx " + folder);
    if (set.status != 0)
        GTEST_SKIP() << "this file system takes no ACLs: " << set.err;
    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(shell("getfacl -cn " + target).out, "user::rw-\ngroup::r--\nother::---\n\n");
    testsupport::Run run;
    run.program = NODETRAWL_EXE;
    run.arguments = {"isNode"};
    run.environment["OBJECTDB_PATH"] = target;
    EXPECT_NE(runProcess(asUser(kOtherUser, run)).status, 0);
}

std::string bigEndian(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int at = 0; at < 4; ++at)
        bytes[at] = static_cast<char>(value >> (24 - 8 * at));
    return bytes;
}

const std::string kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// The record that ends a journal naming a super-journal: the page number
// SQLite marks it with, the name, its length, its checksum, the magic.
std::string superJournalRecord(const std::string &name)
{
    uint32_t sum = 0;
    for (char c : name)
        sum += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    return bigEndian(0x40000000 / 16384 + 1) + name +
           bigEndian(static_cast<uint32_t>(name.size())) + bigEndian(sum) + kJournalMagic;
}

// A journal that names a "super-journal" has SQLite remove that file once
// the journal is rolled back, after it has rolled the database back and
// removed the journal.  Such a journal is refused as it is first opened,
// by the loader and the reader alike: the file named, the database and the
// journal all stay as they were, byte for byte.
struct SuperJournal {
    const char *what;
    // Makes the database at target and its journal, which names victim.
    std::function<void(const TempDir &dir, const std::string &target, const std::string &victim)>
        make;
};

class JournalNamingASuperJournal : public ::testing::TestWithParam<SuperJournal> {};

TEST_P(JournalNamingASuperJournal, IsRefusedBeforeAnythingIsRolledBack)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "the watch on what SQLite opens is POSIX hosts'";
    TempDir dir;
    std::string target = dir.path("objects.db");
    std::string victim = dir.path("victim.txt");
    writeFile(victim, "precious\n");
    GetParam().make(dir, target, victim);
    std::string before = readFile(target);
    std::string journal = readFile(target + "-journal");
    std::string reason = target + "-journal names a super-journal, left by a change to several "
                                  "attached databases cut short: open the database once in the "
                                  "sqlite3 shell with the checksum extension, which rolls it back";

    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": cannot lock " + target +
                              " as a writer does: " + reason + "\n");
    EXPECT_EQ(loaded.status, 1);
    Result listed = runTool({"isNode"}, target);
    EXPECT_EQ(listed.err, testsupport::openFailure(target, reason));
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(readFile(target + "-journal"), journal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JournalNamingASuperJournal,
    ::testing::Values(
        SuperJournal{"a journal of no pages",
                     [](const TempDir &, const std::string &target, const std::string &victim) {
                         TempDir seed;
                         writeFile(target, readFile(makeDatabase(seed, kOld)));
                         // A header with no records and the database's own size.
                         std::string journal =
                             kJournalMagic + bigEndian(0) + bigEndian(1) +
                             bigEndian(static_cast<uint32_t>(readFile(target).size() / 16384)) +
                             bigEndian(512) + bigEndian(16384);
                         journal.resize(512, '\0');
                         writeFile(target + "-journal", journal + superJournalRecord(victim));
                     }},
        SuperJournal{"a hot journal of a write cut off mid-commit",
                     [](const TempDir &dir, const std::string &target, const std::string &victim) {
                         std::string inventory = "Selection Name,IP Status,isNode\n";
                         for (int n = 1; n <= 3000; ++n)
                             inventory += "node-" + std::to_string(n) + ",Normal,true\n";
                         std::string seed = makeDatabase(dir, inventory, "seed.db");
                         testsupport::copyMidCommit(seed, target);
                         writeFile(target + "-journal",
                                   readFile(target + "-journal") + superJournalRecord(victim));
                     }}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A load that fails at its very last step, the rename, leaves the old
// database as a reader must find it: its unfinished write rolled back by
// SQLite, not its journal removed with the torn pages left in place.
TEST(ReplaceJournal, ARenameThatFailsLeavesTheOldDatabaseWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "the rename is made to fail with strace";
#else
    TempDir dir;
    std::string inventory = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 3000; ++n)
        inventory += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string seed = makeDatabase(dir, inventory, "seed.db");
    std::string whole = runTool({"isNode", "status"}, seed).out;
    std::string target = dir.path("objects.db");
    testsupport::copyMidCommit(seed, target);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);

    // strace makes the rename fail as it fails over a busy file.
    testsupport::Run run;
    run.program = "/usr/bin/strace";
    run.arguments = {"-f",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=renameat,renameat2",
                     "-e",
                     "inject=renameat,renameat2:error=EBUSY",
                     TRAWLDB_EXE,
                     "load",
                     "-q",
                     csv,
                     target};
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
    Result loaded = runProcess(run);
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target +
                              ": cannot rename the new database into place: Device or resource "
                              "busy\n");
    EXPECT_EQ(loaded.status, 1);
    Result listed = runTool({"isNode", "status"}, target);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, whole);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")),
              (std::vector<std::string>{"new.csv", "objects.db", "seed.db", "seed.db.csv"}));
#endif
}

#ifndef _WIN32
// A target where something is mounted, another file bound over it
// included, is named so before anything is recovered or written: the hot
// journal beside its name is not the mounted file's, and the rename over
// it would fail.  Each runs in a mount namespace of its own, which goes
// with it.
struct Mounted {
    const char *what;
    std::string mount; // run in dir, the target objects.db
    bool kernelSilent; // statx says nothing of mount points: the device tells
    // Mounted while the load runs, just before it takes the old file as a
    // writer would (its second open of objects.db, after its look at it).
    bool during = false;
};

class MountedTarget : public ::testing::TestWithParam<Mounted> {};

TEST_P(MountedTarget, IsNamedBeforeAnythingIsRecovered)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to mount in a namespace of its own";
    if (shell("unshare -m true").status != 0)
        GTEST_SKIP() << "this machine makes no mount namespaces";
    TempDir dir;
    std::string inventory = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 3000; ++n)
        inventory += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string seed = makeDatabase(dir, inventory, "seed.db");
    std::string target = dir.path("objects.db");
    testsupport::copyMidCommit(seed, target);
    makeDatabase(dir, kOld, "other.db");
    std::filesystem::create_directory(dir.path("elsewhere")); // for another file system
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::vector<std::string> entries = testsupport::entriesOf(dir.path(""));
    std::vector<std::string> bytes;
    for (const std::string &name : entries)
        bytes.push_back(std::filesystem::is_regular_file(dir.path(name)) ? readFile(dir.path(name))
                                                                         : "");

    std::string load = "\"$TRAWLDB\" load -q new.csv objects.db";
    if (GetParam().kernelSilent)
        load = "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=statx"
               " -e inject=statx:error=ENOSYS " +
               load; // no leak check under a tracer
    if (GetParam().during)
        load = "BEFORE_CALL=open BEFORE_CALL_NAME=objects.db BEFORE_CALL_COUNT=2"
               " BEFORE_CALL_RUN=\"" +
               GetParam().mount +
               "\" LD_PRELOAD=" BEFORE_CALL_LIBRARY " ASAN_OPTIONS=verify_asan_link_order=0 " +
               load;
    else
        load = GetParam().mount + " && " + load;
    Result loaded = shell("unshare -m sh -c '" + load + "'", dir.path(""));
    if (GetParam().during)
        EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": cannot lock " + target +
                                  " as a writer does: " + target +
                                  " was changed by another program during the load\n");
    else
        EXPECT_EQ(loaded.err, "trawldb: cannot write objects.db: " + target +
                                  " is a mount point, which a load cannot replace\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), entries);
    for (size_t at = 0; at < entries.size(); ++at)
        if (std::filesystem::is_regular_file(dir.path(entries[at]))) {
            EXPECT_EQ(readFile(dir.path(entries[at])), bytes[at]) << entries[at];
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountedTarget,
    ::testing::Values(
        Mounted{"another file bound over the target", "mount --bind other.db objects.db", false},
        Mounted{"the target bound over itself", "mount --bind objects.db objects.db", false},
        Mounted{"a file of another file system bound over it, where the kernel does not say",
                "mount -t tmpfs none elsewhere && cp other.db elsewhere &&"
                " mount --bind elsewhere/other.db objects.db",
                true},
        // The journal beside the name is the old file's, never rolled into
        // the one mounted over it.
        Mounted{"another file bound over the target during the load",
                "mount --bind other.db objects.db", false, true}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A journal or log beside the database that is a symbolic link, to a file
// or to nothing, is no file of the database's: the loader names it, and
// nothing is recovered, removed or followed.
struct LinkedCompanion {
    const char *what;
    const char *suffix;
    bool toAFile;
};

class LinkBesideTheDatabase : public ::testing::TestWithParam<LinkedCompanion> {};

TEST_P(LinkBesideTheDatabase, IsNamedAndNothingIsRecovered)
{
    TempDir dir;
    std::string inventory = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 3000; ++n)
        inventory += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string seed = makeDatabase(dir, inventory, "seed.db");
    std::string target = dir.path("objects.db");
    testsupport::copyMidCommit(seed, target);
    std::string linked = dir.path("elsewhere");
    std::rename((target + "-journal").c_str(), linked.c_str());
    if (!GetParam().toAFile)
        std::filesystem::remove(linked);
    std::string link = target + GetParam().suffix;
    ASSERT_EQ(symlink(linked.c_str(), link.c_str()), 0);
    std::string before = readFile(target);
    std::string linkedBytes = GetParam().toAFile ? readFile(linked) : "";
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);

    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": cannot lock " + target +
                              " as a writer does: " + link + " is a symbolic link\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), linked);
    EXPECT_EQ(std::filesystem::exists(linked), GetParam().toAFile);
    if (GetParam().toAFile) {
        EXPECT_EQ(readFile(linked), linkedBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkBesideTheDatabase,
    ::testing::Values(LinkedCompanion{"a journal linked to a hot journal", "-journal", true},
                      LinkedCompanion{"a journal linked to nothing", "-journal", false},
                      LinkedCompanion{"a log linked to a file", "-wal", true},
                      LinkedCompanion{"a log linked to nothing", "-wal", false}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// More links in a row than the kernel follows are refused as the kernel
// refuses them, not followed to the end.
TEST(ReplaceTarget, MoreLinksThanTheKernelFollowsAreRefused)
{
    TempDir dir;
    std::string target = makeDatabase(dir, kOld);
    std::string before = readFile(target);
    // 41 links, each to the next, the last to the database.
    for (int n = 1; n <= 41; ++n)
        ASSERT_EQ(symlink(n == 41 ? "objects.db" : ("link" + std::to_string(n + 1)).c_str(),
                          dir.path("link" + std::to_string(n)).c_str()),
                  0);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    std::string first = dir.path("link1");
    Result loaded = runLoader({"load", "-q", csv, first});
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + first + ": " + first +
                              ": too many levels of symbolic links\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(target), before);
}

// What the load looks at in the target's place and what it then holds
// open are one file: another file swapped in between, here another user's
// in a directory with the sticky bit, is looked at afresh, and so is not
// replaced.
TEST(ReplaceTarget, AFileSwappedInAsTheOldOneIsOpenedIsNotReplaced)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to own files as other users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string shared = dir.path("shared");
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    std::string target = makeDatabase(dir, kOld, "shared/objects.db");
    std::string theirs = makeDatabase(dir, kOld, "theirs.db");
    own(theirs, kOtherUser, kOtherUser, 0644);
    std::string before = readFile(theirs);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    Result loaded = runProcess(
        testsupport::beforeCall(run, "open", "objects.db", 1, "mv " + theirs + " " + target));
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": " + target +
                              " belongs to another user, and a load in a directory with the "
                              "sticky bit replaces only its own user's files\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(target), before);
    struct stat now;
    ASSERT_EQ(lstat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, static_cast<uid_t>(kOtherUser));
}

// Another load of this user's that renames its file over the target just as
// this one opens the old file is no failure: the file then there is looked
// at afresh, and replaced.
TEST(ReplaceTarget, AnotherLoadsFileRenamedInAsTheOldOneIsOpenedIsReplaced)
{
    TempDir dir;
    std::string target = makeDatabase(dir, kOld);
    std::string other = makeDatabase(dir, kOld, "other.db");
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    Result loaded = runProcess(
        testsupport::beforeCall(run, "open", "objects.db", 1, "mv " + other + " " + target));
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(runTool({"isNode", "status"}, target).out, "new-node-secret  Critical  3 \n");
}

// The private directory, just made, is taken before the load holds it:
// emptied away by another load's clean-up, or, in a directory others may
// write, put back as another user's.  The load makes another, and nothing
// of it goes into one not its own.
struct Taken {
    const char *what;
    const char *call;
    const char *name;
    std::string (*command)(const std::string &folder);
    std::vector<std::string> left; // in the folder beside the target
};

class PrivateDirectoryTaken : public ::testing::TestWithParam<Taken> {};

TEST_P(PrivateDirectoryTaken, IsLeftForAnother)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as two users";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string team = dir.path("team");
    mkdir(team.c_str(), 0770);
    own(team, 0, kOtherUser, 0770);
    std::string target = makeDatabase(dir, kOld, "team/objects.db");
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    Result loaded = runProcess(testsupport::beforeCall(run, GetParam().call, GetParam().name, 1,
                                                       GetParam().command(team)));
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(runTool({"isNode", "status"}, target).out, "new-node-secret  Critical  3 \n");
    std::vector<std::string> left;
    for (const std::string &name : testsupport::entriesOf(team)) {
        left.push_back(name.rfind(".trawldb-", 0) == 0 ? ".trawldb-*" : name);
        if (name.rfind(".trawldb-", 0) == 0) {
            EXPECT_EQ(testsupport::entriesOf(team + "/" + name), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivateDirectoryTaken,
    ::testing::Values(
        Taken{"emptied away by another load before the lock",
              "flock",
              "",
              [](const std::string &team) { return "rmdir " + team + "/.trawldb-*"; },
              {"objects.db", "objects.db.csv"}},
        Taken{"put back as another user's before it is opened",
              "open",
              ".trawldb-*",
              [](const std::string &team) {
                  return "setpriv --reuid=" + std::to_string(kOtherUser) +
                         " --regid=" + std::to_string(kOtherUser) + " --clear-groups sh -c 'cd " +
                         team + " && d=$(ls -a | grep ^.trawldb-) && rmdir $d && mkdir -m 777 $d'";
              },
              {".trawldb-*", "objects.db", "objects.db.csv"}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });
#endif

// A writer of the old database that leaves its journal beside it while a
// load runs: the journal is the old file's, recovered into it before the
// rename, never carried over to the new one.
TEST(ReplaceJournal, AJournalLeftDuringTheLoadStaysWithTheOldDatabase)
{
    TempDir dir;
    std::string inventory = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 3000; ++n)
        inventory += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string seed = makeDatabase(dir, inventory, "seed.db");
    testsupport::copyMidCommit(seed, dir.path("mid.db"));
    std::string target = makeDatabase(dir, inventory, "objects.db");
    ASSERT_EQ(mkfifo(dir.path("slow.csv").c_str(), 0600), 0);
    // The inventory ends only once the load is under way, its private
    // directory made, and the journal lies beside the old file.
    Result loaded = shell("(printf 'Selection Name,IP Status,isNode\\n'; for n in $(seq 1 5000); do"
                          " echo \"new-$n,Critical,true\"; done; for n in $(seq 1 500); do"
                          " ls -a | grep -q '^.trawldb-' && break;"
                          " sleep 0.01; done; cp mid.db-journal objects.db-journal) > slow.csv &"
                          " \"$TRAWLDB\" load -q slow.csv objects.db; echo $?; wait",
                          dir.path(""));
    EXPECT_EQ(loaded.out, "0\n") << loaded.err;
    EXPECT_EQ(loaded.err, "");
    Result listed = runTool({"isNode", "status"}, target);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(testsupport::lines(listed.out).size(), 5000u);
    EXPECT_EQ(listed.out.substr(0, 18), "new-1  Critical  3");
    EXPECT_FALSE(std::filesystem::exists(target + "-journal"));
}

// A hot journal beside an old database that the loader may read but not
// write cannot be rolled back by it: the load stops, and leaves both as
// they were, rather than leave the journal for SQLite to apply to the new
// file.
TEST(ReplaceJournal, OneTheLoaderCannotRollBackStopsTheLoad)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to act as another user";
    TempDir dir;
    chmod(dir.path("").c_str(), 0755);
    std::string inventory = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 3000; ++n)
        inventory += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string seed = makeDatabase(dir, inventory, "seed.db");
    std::string folder = dir.path("team");
    mkdir(folder.c_str(), 0700);
    own(folder, kVictimUser, kVictimUser, 0755);
    std::string target = folder + "/objects.db";
    testsupport::copyMidCommit(seed, target);
    own(target, kVictimUser, kVictimUser, 0444);
    own(target + "-journal", kVictimUser, kVictimUser, 0644);
    std::string before = readFile(target);
    std::string journal = readFile(target + "-journal");
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    chmod(csv.c_str(), 0644);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"load", "-q", csv, target};
    Result loaded = runProcess(asUser(kVictimUser, run));
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": cannot lock " + target +
                              " as a writer does: attempt to write a readonly database\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(readFile(target + "-journal"), journal);
    EXPECT_EQ(testsupport::entriesOf(folder),
              (std::vector<std::string>{"objects.db", "objects.db-journal"}));
}

// A writer that holds the old database for a change of its own, not yet
// begun on disk, stops a load: the change it goes on to commit is the old
// file's, and would be lost with it.
TEST(ReplaceJournal, AWriterHoldingTheOldDatabaseStopsTheLoad)
{
    TempDir dir;
    std::string target = makeDatabase(dir, kOld);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    sqlite3 *db = testsupport::openWriter(target);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": cannot lock " + target +
                              " as a writer does: database is locked\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(
        sqlite3_exec(db, "UPDATE objects SET ip_status = 3; COMMIT", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(runTool({"isNode", "status"}, target).out, "old-node  Critical  3 \n");
}

// While a load puts its file in place, no writer of the old one can begin
// a change, whose journal would lie beside the new file once it is there.
TEST(ReplaceJournal, NoWriterBeginsWhileTheNewFileIsRenamedIntoPlace)
{
    TempDir dir;
    std::string target = makeDatabase(dir, kOld);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    // strace holds the load two seconds at its rename.
    std::thread load([&] {
        testsupport::Run run;
        run.program = "/usr/bin/strace";
        run.arguments = {
            "-f",        "-o",   "/dev/null", "-e", "inject=renameat:delay_enter=2000000",
            TRAWLDB_EXE, "load", "-q",        csv,  target};
        run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
        EXPECT_EQ(runProcess(run).status, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sqlite3 *db = testsupport::openWriter(target);
    sqlite3_busy_timeout(db, 0);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(db);
    load.join();
    EXPECT_EQ(runTool({"isNode", "status"}, target).out, "new-node-secret  Critical  3 \n");
}

// A load that the file-size limit stops removes what it wrote, as any
// signal that ends it does.
TEST(ReplaceSignals, TheFileSizeLimitLeavesNothing)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 5000; ++n)
        csv += "node-" + std::to_string(n) + ".example.net,Normal,true\n";
    writeFile(dir.path("big.csv"), csv);
    Result stopped = shell("prlimit --fsize=40000 \"$TRAWLDB\" load -q big.csv objects.db; echo $?",
                           dir.path(""));
    EXPECT_EQ(stopped.out, "153\n") << stopped.err;
    EXPECT_EQ(readFile(database), before);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")),
              (std::vector<std::string>{"big.csv", "objects.db", "objects.db.csv"}));
}

// Without /proc the private directory is reached only by its name: in a
// directory others may write the load does not go on.
TEST(ReplaceRights, WithoutProcNoLoadGoesIntoADirectoryOthersMayWrite)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to unmount /proc in a namespace of its own";
#ifdef NODETRAWL_SANITIZE
    GTEST_SKIP() << "the sanitizers' runtime needs /proc";
#endif
    TempDir dir;
    std::string team = dir.path("team");
    mkdir(team.c_str(), 0770);
    chmod(team.c_str(), 02770);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    Result loaded = shell("unshare -m sh -c 'umount -l /proc && \"$0\" load -q \"$1\" \"$2\"'"
                          " \"$TRAWLDB\" " +
                          csv + " " + team + "/objects.db");
    if (loaded.err.find("umount") != std::string::npos ||
        loaded.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "this machine cannot unmount /proc in a namespace: " << loaded.err;
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + team + "/objects.db: cannot make a file in " +
                              team +
                              " safely: others may write there, and /proc/self/fd, through which "
                              "the load reaches its own, is missing\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(testsupport::entriesOf(team), std::vector<std::string>{});
}

// Signals that come while the private directory is being made, at the
// very calls that make and hold it, leave nothing behind.
TEST(ReplaceSignals, ASignalWhileThePrivateDirectoryIsMadeLeavesNothing)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    std::string csv = dir.path("new.csv");
    writeFile(csv, kNew);
    for (const char *call : {"mkdirat", "flock"}) {
        // strace stops the loader with SIGTERM as it enters the call.
        Result stopped = shell(
            "strace -f -o /dev/null -e trace=" + std::string(call) + " -e inject=" + call +
            ":signal=SIGTERM:when=1 \"$TRAWLDB\" load -q " + csv + " " + database + "; echo $?");
        EXPECT_EQ(stopped.out, "143\n") << call << ": " << stopped.err;
        EXPECT_EQ(readFile(database), before) << call;
        EXPECT_EQ(testsupport::entriesOf(dir.path("")),
                  (std::vector<std::string>{"new.csv", "objects.db", "objects.db.csv"}))
            << call;
    }
}
#endif

} // namespace
