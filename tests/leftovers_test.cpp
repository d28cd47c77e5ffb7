// Show that a load removes only what a stopped load of its own left
// behind: a private directory named by its token, holding its marker and
// nothing else a load does not make.  Anything else named .trawldb-*, a
// user's own folder or a leftover someone renamed or added to, stays, and
// the load says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifdef _WIN32
#include <process.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/database_run.h"
#include "trawldb/replace.h"

namespace {

using testsupport::entriesOf;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::TempDir;
using testsupport::writeFile;

// One object with one boolean field, isNode; IP Status is not counted as one. The check tests
// below expect the report "1 object and 1 boolean field", so a row or a true-or-false column added
// here changes the text they compare.
const char kInventory[] = "Selection Name,IP Status,isNode\nnode-1,Normal,true\n";

#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// The private directory a load killed at its rename leaves in dir.
[[maybe_unused]] std::string killedLoadIn(const TempDir &dir)
{
    writeFile(dir.path("killed.csv"), kInventory);
    testsupport::Run run;
    run.program = "/usr/bin/strace";
    // strace follows child processes (-f) and throws its own trace away, then delivers SIGKILL at
    // the first renameat or renameat2. SIGKILL cannot be caught, so the load gets no chance to
    // tidy up and the directory is a real leftover, not an imitation.
    run.arguments = {"-f",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=renameat,renameat2",
                     "-e",
                     "inject=renameat,renameat2:signal=SIGKILL",
                     TRAWLDB_EXE,
                     "load",
                     "-q",
                     "killed.csv",
                     "objects.db"};
    run.directory = dir.path("");
    // The result is dropped on purpose: a killed load has no success to check. Whether the kill
    // came at a useful moment shows in the search below, which fails the test when no private
    // directory is found.
    testsupport::runProcess(run);
    std::filesystem::remove(dir.path("killed.csv"));
    for (const std::string &name : entriesOf(dir.path("")))
        if (name.rfind(".trawldb-", 0) == 0)
            return name;
    // ADD_FAILURE records the failure but does not stop the caller. Where this function is a row's
    // own make, the empty name does that: LeftoverFound asserts that the name is not empty before
    // it goes on.
    ADD_FAILURE() << "the killed load left nothing";
    return std::string();
}

// A private directory as a load leaves it, .trawldb-TOKEN with its marker
// (named TOKEN, holding marker) and these other files, with this mode.
[[maybe_unused]] std::string
leftover(const TempDir &dir, const std::string &token, const std::string &marker,
         const std::vector<std::string> &files,
         std::filesystem::perms mode = std::filesystem::perms::owner_all)
{
    std::string name = ".trawldb-" + token;
    std::filesystem::create_directory(dir.path(name));
    // The marker's file name is the token, and so is the directory's suffix: with 0123456789abcdef
    // the path is .trawldb-0123456789abcdef/0123456789abcdef. Rows that need the two to differ
    // build their directory by hand.
    writeFile(dir.path(name + "/" + token), marker);
    for (const std::string &file : files)
        writeFile(dir.path(name + "/" + file), "");
    // Set last and outright, since the mode create_directory gives depends on the umask, and a
    // load keeps a directory whose mode is not 0700. Coming after the writes, a mode without owner
    // write could not stop them either.
    std::filesystem::permissions(dir.path(name), mode);
    return name;
}

const char kToken[] = "0123456789abcdef";

void giveToAnotherUser([[maybe_unused]] const std::string &path)
{
#ifndef _WIN32
    // Changing an owner takes root on the usual POSIX host, so rows that call this set asRoot and
    // are skipped where the tests cannot act as other users. Owner and group both change.
    EXPECT_EQ(chown(path.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0) << path;
#endif
}

// A FIFO, which would hold up a load that opened it to read.
[[maybe_unused]] std::string fifoNamedAsAPrivateDirectory([[maybe_unused]] const TempDir &dir)
{
    std::string name = std::string(".trawldb-") + kToken;
#ifndef _WIN32
    EXPECT_EQ(mkfifo(dir.path(name).c_str(), 0600), 0);
#endif
    return name;
}

// A row of the table: how to make one thing named .trawldb-*, and what a load must do on meeting
// it. Rows are filled in by position, and the members with defaults come last, so most rows stop
// at outcome. A row ending in KeptQuietly, false, true is thus not another user's but is held
// live.
struct Leftover {
    const char *what;
    bool posixOnly; // made with strace, or shown on POSIX hosts only
    // Makes it in dir; gives its name.
    std::function<std::string(const TempDir &dir)> make;
    // Removed wants the directory gone and nothing on stderr; KeptQuietly wants the same entries
    // and nothing on stderr; KeptWithWarning wants the same entries and exactly the one warning.
    // The load itself must succeed in all three.
    enum { Removed, KeptWithWarning, KeptQuietly } outcome;
    bool asRoot = false; // made as another user's
    bool live = false;   // held, as a live load holds its own, while the load runs
    // strace's fault for the load to meet (-e inject=...), none when empty.
    const char *inject = "";
};

class LeftoverFound : public ::testing::TestWithParam<Leftover> {};

// Makes the row's leftover, notes the names of its entries, runs a real load into the same
// directory and compares what is left with those names.
TEST_P(LeftoverFound, IsRemovedOnlyWhenALoadLeftIt)
{
    // Both skips come before make is called, as make may itself start strace or change owners, and
    // would record failures on a host that cannot.
    if (GetParam().posixOnly && !testsupport::kPosixHost)
        GTEST_SKIP()
            << "made or shown with what only POSIX hosts have here: strace, modes, owners, "
               "FIFOs, symbolic links";
    if (GetParam().asRoot && !testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root, to make files as another user";
    TempDir dir;
    std::string name = GetParam().make(dir);
    ASSERT_FALSE(name.empty());
    std::vector<std::string> inside = entriesOf(dir.path(name));
    std::string csv = dir.path("new.csv");
    writeFile(csv, kInventory);
#ifdef _WIN32
    // A live load holds its marker open; the load's look opens it with no
    // sharing.
    std::ifstream held;
    if (GetParam().live)
        held.open(dir.path(name + kSeparator + kToken));
#else
    // On POSIX the hold is an flock on the directory, not on the marker. An flock belongs to the
    // opened descriptor, so the load, a process of its own that opens the directory anew, meets it
    // as a stranger's. If open fails it gives -1, flock then fails too, and the assert below
    // catches both.
    int held = GetParam().live ? open(dir.path(name).c_str(), O_RDONLY | O_DIRECTORY) : -1;
    if (GetParam().live) {
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
#endif
    Result loaded;
    if (*GetParam().inject != '\0') {
        std::string inject = GetParam().inject;
        testsupport::Run run;
        run.program = "/usr/bin/strace";
        // Only the system call named before the first colon is traced: getdents64:error=EIO:when=3
        // gives trace=getdents64, while the inject option takes the whole text. when=3 counts
        // calls, so a change in how many directory reads the load makes before it reaches the
        // leftover moves the fault elsewhere.
        run.arguments = {"-f",
                         "-o",
                         "/dev/null",
                         "-e",
                         "trace=" + inject.substr(0, inject.find(':')),
                         "-e",
                         "inject=" + inject,
                         TRAWLDB_EXE,
                         "load",
                         "-q",
                         csv,
                         dir.path("objects.db")};
        run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
        loaded = testsupport::runProcess(run);
    } else {
        loaded = runLoader({"load", "-q", csv, dir.path("objects.db")});
    }
#ifndef _WIN32
    // Closing the descriptor drops the lock, so it must wait until the load has ended.
    if (held >= 0)
        close(held);
#endif
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    if (GetParam().outcome == Leftover::Removed) {
        EXPECT_EQ(loaded.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir.path(name)));
    } else if (GetParam().outcome == Leftover::KeptQuietly) {
        EXPECT_EQ(loaded.err, "");
        EXPECT_EQ(entriesOf(dir.path(name)), inside);
    } else {
        std::string target = dir.path("objects.db");
        // Cuts the file name off at the last separator of either kind: /t/x/objects.db gives /t/x,
        // and a folder named .trawldb-notes is then expected as /t/x/.trawldb-notes. The whole of
        // stderr is compared, so a second warning would fail the row too.
        std::string folder = target.substr(0, target.find_last_of("\\/"));
        EXPECT_EQ(loaded.err, "trawldb: warning: left " + folder + kSeparator + name +
                                  " alone: it is not what a stopped load leaves behind\n");
        EXPECT_EQ(entriesOf(dir.path(name)), inside);
    }
}

// Many rows differ from a genuine leftover in one point, so that this point alone decides the
// outcome; the rows with an empty marker, a journal or a write-ahead log show how far a genuine
// one may vary. When adding a row, keep the rest of the directory right, or it may be kept for
// another reason than the one it names.
INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverFound,
    ::testing::Values(
        Leftover{"a killed load's private directory", true, killedLoadIn, Leftover::Removed},
        Leftover{"an empty private directory, as a load killed while making it leaves it", false,
                 [](const TempDir &dir) {
                     std::filesystem::create_directory(dir.path(".trawldb-0123456789abcdef"));
                     // Mode 0700 is set on the handmade directories so that the mode is not what
                     // keeps them. An empty one is removed though it has no marker: its name
                     // carries a full token.
                     std::filesystem::permissions(dir.path(".trawldb-0123456789abcdef"),
                                                  std::filesystem::perms::owner_all);
                     return std::string(".trawldb-0123456789abcdef");
                 },
                 Leftover::Removed},
        Leftover{"a new file without the marker beside it", false,
                 [](const TempDir &dir) {
                     std::filesystem::create_directory(dir.path(".trawldb-0123456789abcdef"));
                     // One file more than the empty directory above turns the outcome round: with
                     // new.db in it, the directory needs its marker.
                     writeFile(dir.path(".trawldb-0123456789abcdef/new.db"), "");
                     std::filesystem::permissions(dir.path(".trawldb-0123456789abcdef"),
                                                  std::filesystem::perms::owner_all);
                     return std::string(".trawldb-0123456789abcdef");
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a folder of the user's own", false,
                 [](const TempDir &dir) {
                     std::filesystem::create_directory(dir.path(".trawldb-notes"));
                     writeFile(dir.path(".trawldb-notes/notes.txt"), "the user's notes\n");
                     std::filesystem::permissions(dir.path(".trawldb-notes"),
                                                  std::filesystem::perms::owner_all);
                     return std::string(".trawldb-notes");
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a killed load's directory under another name", true,
                 [](const TempDir &dir) {
                     std::string left = killedLoadIn(dir);
                     // The marker inside still has the old token as its name and content, which no
                     // longer agrees with the suffix x.
                     std::filesystem::rename(dir.path(left), dir.path(".trawldb-x"));
                     return std::string(".trawldb-x");
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a killed load's directory with a file added", true,
                 [](const TempDir &dir) {
                     std::string left = killedLoadIn(dir);
                     writeFile(dir.path(left + "/keep.txt"), "added\n");
                     return left;
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a folder whose marker holds another token", false,
                 [](const TempDir &dir) {
                     std::filesystem::create_directory(dir.path(".trawldb-0123456789abcdef"));
                     writeFile(dir.path(".trawldb-0123456789abcdef/0123456789abcdef"),
                               "fedcba9876543210");
                     writeFile(dir.path(".trawldb-0123456789abcdef/new.db"), "");
                     std::filesystem::permissions(dir.path(".trawldb-0123456789abcdef"),
                                                  std::filesystem::perms::owner_all);
                     return std::string(".trawldb-0123456789abcdef");
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a folder with a marker of a token not its name", false,
                 [](const TempDir &dir) {
                     std::filesystem::create_directory(dir.path(".trawldb-0123456789abcdef"));
                     // Here the marker's name and content agree with each other but not with the
                     // directory, so checking the marker against itself is not enough.
                     writeFile(dir.path(".trawldb-0123456789abcdef/fedcba9876543210"),
                               "fedcba9876543210");
                     writeFile(dir.path(".trawldb-0123456789abcdef/new.db"), "");
                     std::filesystem::permissions(dir.path(".trawldb-0123456789abcdef"),
                                                  std::filesystem::perms::owner_all);
                     return std::string(".trawldb-0123456789abcdef");
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a file named as a private directory", false,
                 [](const TempDir &dir) {
                     writeFile(dir.path(std::string(".trawldb-") + kToken), kToken);
                     return std::string(".trawldb-") + kToken;
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a FIFO named as a private directory", true, fifoNamedAsAPrivateDirectory,
                 Leftover::KeptWithWarning},
        Leftover{"a symbolic link to a killed load's private directory", true,
                 [](const TempDir &dir) {
                     std::string left = leftover(dir, kToken, kToken, {"new.db"});
                     std::filesystem::create_directory(dir.path("elsewhere"));
                     std::filesystem::rename(dir.path(left), dir.path("elsewhere/" + left));
                     // The link's target is relative and so is resolved from the folder the link
                     // lies in. Behind the link everything is as a load leaves it, so being a link
                     // is the one reason to keep it; the entries compared afterwards are read
                     // through the link and show that its target was not emptied.
                     std::filesystem::create_directory_symlink("elsewhere/" + left, dir.path(left));
                     return left;
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a live load's private directory", false,
                 [](const TempDir &dir) { return leftover(dir, kToken, kToken, {"new.db"}); },
                 Leftover::KeptQuietly, false, true},
        Leftover{"a leftover that cannot be listed to the end", true,
                 [](const TempDir &dir) { return leftover(dir, kToken, kToken, {"new.db"}); },
                 // The third listing: the target's directory is read in two.
                 Leftover::KeptWithWarning, false, false, "getdents64:error=EIO:when=3"},
        Leftover{"a leftover of a mode other than 0700", true,
                 [](const TempDir &dir) {
                     using std::filesystem::perms;
                     return leftover(dir, kToken, kToken, {"new.db"},
                                     perms::owner_all | perms::group_read | perms::group_exec);
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a leftover whose token is too short, its marker empty", false,
                 [](const TempDir &dir) { return leftover(dir, "0123", "", {"new.db"}); },
                 Leftover::KeptWithWarning},
        Leftover{"a leftover with an empty marker, as a load killed before writing it", false,
                 [](const TempDir &dir) { return leftover(dir, kToken, "", {"new.db"}); },
                 Leftover::Removed},
        Leftover{"a leftover with SQLite's temporary file", false,
                 [](const TempDir &dir) {
                     return leftover(dir, kToken, kToken, {"new.db", "etilqs_5f3e2a1b"});
                 },
                 Leftover::Removed},
        Leftover{"a leftover with the new file's journal", false,
                 [](const TempDir &dir) {
                     return leftover(dir, kToken, kToken, {"new.db", "new.db-journal"});
                 },
                 Leftover::Removed},
        Leftover{"a leftover with the new file's write-ahead log and its index", false,
                 [](const TempDir &dir) {
                     return leftover(dir, kToken, kToken, {"new.db", "new.db-wal", "new.db-shm"});
                 },
                 Leftover::Removed},
        Leftover{"a leftover whose marker holds its token and more", false,
                 [](const TempDir &dir) {
                     // Seventeen characters whose first sixteen are the token, so a comparison
                     // that stopped at the token's length would wrongly accept them.
                     return leftover(dir, kToken, std::string(kToken) + "0", {"new.db"});
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a leftover whose journal is a folder with a file in it", false,
                 [](const TempDir &dir) {
                     std::string name = leftover(dir, kToken, kToken, {"new.db"});
                     // new.db-journal is a name the load accepts in a leftover, as the journal row
                     // above shows, but here it is a folder with something in it. The kind of
                     // entry counts as well as its name.
                     std::filesystem::create_directory(dir.path(name + "/new.db-journal"));
                     writeFile(dir.path(name + "/new.db-journal/keep.txt"), "kept\n");
                     return name;
                 },
                 Leftover::KeptWithWarning},
        Leftover{"a leftover whose marker is another user's", true,
                 [](const TempDir &dir) {
                     std::string name = leftover(dir, kToken, kToken, {"new.db"});
                     // The directory stays the test's own and just the marker changes hands: that
                     // earns a warning, while the next row, where the directory, marker and new.db
                     // all belong to another user, is passed over in silence.
                     giveToAnotherUser(dir.path(name + "/" + kToken));
                     return name;
                 },
                 Leftover::KeptWithWarning, true},
        Leftover{"another user's leftover", true,
                 [](const TempDir &dir) {
                     std::string name = leftover(dir, kToken, kToken, {"new.db"});
                     for (const std::string &path : {dir.path(name), dir.path(name + "/" + kToken),
                                                     dir.path(name + "/new.db")})
                         giveToAnotherUser(path);
                     return name;
                 },
                 Leftover::KeptQuietly, true}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

#ifndef _WIN32
// A leftover that cannot be removed whole keeps its marker, so that it is
// still known for a load's, and the load says so.
TEST(Leftovers, OneNotRemovedWholeKeepsItsMarkerAndWarns)
{
    TempDir dir;
    std::string name = leftover(dir, kToken, kToken, {"new.db"});
    writeFile(dir.path("new.csv"), kInventory);
    // strace makes the first removal fail, that of the leftover's new.db.
    testsupport::Run run;
    run.program = "/usr/bin/strace";
    // when=1 lets EBUSY hit the first unlinkat and leaves later ones working. If the load went on
    // to remove the marker after that, it would succeed, and the directory would be left holding
    // new.db without a marker, which the table shows is no longer known for a load's.
    run.arguments = {"-f",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=unlinkat",
                     "-e",
                     "inject=unlinkat:error=EBUSY:when=1",
                     TRAWLDB_EXE,
                     "load",
                     "-q",
                     "new.csv",
                     "objects.db"};
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
    run.directory = dir.path("");
    Result loaded = testsupport::runProcess(run);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    std::string target = dir.path("objects.db");
    std::string folder = target.substr(0, target.find_last_of('/'));
    EXPECT_EQ(loaded.err, "trawldb: warning: cannot remove all of " + folder + "/" + name +
                              ", which a stopped load left behind: Device or resource busy\n");
    EXPECT_EQ(entriesOf(dir.path(name)), (std::vector<std::string>{kToken, "new.db"}));
    EXPECT_EQ(readFile(dir.path(name + "/" + kToken)), kToken);
}
#endif

// A load killed between making its marker and writing the token in it, on
// either host: nothing holds the marker any longer.
INSTANTIATE_TEST_SUITE_P(Unheld, LeftoverFound,
                         ::testing::Values(Leftover{
                             "a marker not yet written", false,
                             [](const TempDir &dir) {
                                 // The marker is empty but its name equals the directory's token,
                                 // and that is enough. The row with the token 0123 has an empty
                                 // marker too and is kept, so the name must also be of full
                                 // length.
                                 std::filesystem::create_directory(
                                     dir.path(".trawldb-0123456789abcdef"));
                                 writeFile(dir.path(".trawldb-0123456789abcdef/0123456789abcdef"),
                                           "");
                                 writeFile(dir.path(".trawldb-0123456789abcdef/new.db"), "");
                                 std::filesystem::permissions(dir.path(".trawldb-0123456789abcdef"),
                                                              std::filesystem::perms::owner_all);
                                 return std::string(".trawldb-0123456789abcdef");
                             },
                             Leftover::Removed}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// A journal where no database is yet is no load's to apply or remove: the
// first load there stops, and says why.
TEST(Leftovers, AJournalWithoutItsDatabaseStopsTheFirstLoad)
{
    TempDir dir;
    std::string target = dir.path("objects.db");
    writeFile(target + "-journal", std::string(4096, 'j'));
    std::string csv = dir.path("new.csv");
    writeFile(csv, kInventory);
    Result loaded = runLoader({"load", "-q", csv, target});
    // -q does not silence an error. The status must be 1 and no target may appear, not even an
    // empty one, since a database made here would make the journal look like its own.
    EXPECT_EQ(loaded.err, "trawldb: cannot write " + target + ": " + target +
                              " does not exist, but a journal lies beside it\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(readFile(target + "-journal"), std::string(4096, 'j'));
}

// trawldb check, which writes only into a private directory for temporary
// files, takes the same care where those go.
TEST(Leftovers, CheckLeavesAFolderOfTheUsersOwnInTheTemporaryDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path(".trawldb-notes"));
    writeFile(dir.path(".trawldb-notes/notes.txt"), "the user's notes\n");
    std::filesystem::permissions(dir.path(".trawldb-notes"), std::filesystem::perms::owner_all);
    std::string csv = dir.path("site.csv");
    writeFile(csv, kInventory);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"check", csv};
    // POSIX programs take the folder from TMPDIR, Windows from TMP and then TEMP; setting them on
    // the child alone leaves this process as it was.
    run.environment[testsupport::kPosixHost ? "TMPDIR" : "TMP"] = dir.path("");
    run.environment["TEMP"] = dir.path("");
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.err.find(".trawldb-notes alone"), std::string::npos) << checked.err;
    EXPECT_EQ(readFile(dir.path(".trawldb-notes/notes.txt")), "the user's notes\n");
}

// A live load's private directory, made by a load's own code in this
// process and holding the file it writes, is left as it is by a load
// beside it and by a check whose temporary files go there, without a word.
TEST(Leftovers, ALiveLoadsDirectoryIsLeftAloneWithoutAWord)
{
    TempDir dir;
    std::string target = dir.path("objects.db");
    objectdb::Problem problem;
    std::vector<std::string> warnings;
    // Must outlive both runs below, as it is what holds the private directory. Being declared
    // after dir, it is also destroyed before it, while the test's folder still exists.
    trawldb::Replacement live;
    ASSERT_TRUE(live.prepare(target, problem, warnings)) << problem.text;
    writeFile(live.newFile(), "the new database, being written");
    std::vector<std::string> inside = entriesOf(live.temporaryDirectory());
    std::string csv = dir.path("new.csv");
    writeFile(csv, kInventory);

    Result loaded = runLoader({"load", "-q", csv, target});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(entriesOf(live.temporaryDirectory()), inside);

    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"check", csv};
    run.environment[testsupport::kPosixHost ? "TMPDIR" : "TMP"] = dir.path("");
    run.environment["TEMP"] = dir.path("");
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "trawldb: " + csv + ": 1 object and 1 boolean field, no problems\n");
    EXPECT_EQ(entriesOf(live.temporaryDirectory()), inside);
    EXPECT_EQ(warnings, std::vector<std::string>());
}

// On Windows every program a test starts has the test's own folder for
// temporary files: a check finds there what the test put there, and no
// other test's.
TEST(Leftovers, EachTestsProgramsHaveATemporaryFolderOfTheTestsOwn)
{
    if (testsupport::kPosixHost)
        GTEST_SKIP() << "a POSIX load's private directory is held by its flock wherever it is, "
                        "and the tests' programs keep TMPDIR as it is";
    TempDir dir; // the test's folder for temporary files is made with the first
    std::string temporary = std::filesystem::temp_directory_path().string();
    while (!temporary.empty() && temporary.back() == '\\')
        temporary.pop_back();
    std::string own = "nodetrawl-" + std::to_string(getpid()) + "-";
    // Compares just the start of the folder's name: in a process 4321 it must begin
    // nodetrawl-4321-, and what follows is free.
    EXPECT_EQ(temporary.substr(temporary.find_last_of('\\') + 1, own.size()), own) << temporary;
    std::filesystem::create_directory(temporary + "\\.trawldb-notes");
    writeFile(temporary + "\\.trawldb-notes\\notes.txt", "the user's notes\n");
    std::string csv = dir.path("site.csv");
    writeFile(csv, kInventory);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"check", csv};
    // Nothing is set in run.environment, so a warning about .trawldb-notes proves that the child
    // looks in the same folder as this process. A leftover of another test there would add a line
    // and fail the exact comparison.
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "trawldb: warning: left " + temporary +
                               "\\.trawldb-notes alone: it is not what a stopped load leaves "
                               "behind\ntrawldb: " +
                               csv + ": 1 object and 1 boolean field, no problems\n");
}

} // namespace
