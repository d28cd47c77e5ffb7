// Show that the library opens nothing but an object database it can read
// whole: for every other file, whatever made it, nodeTrawl gives the open
// failure with the exact reason, at once, and the file stays as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "objectdb/open.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::changeDatabase;
using testsupport::makeDatabase;
using testsupport::openFailure;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// The two rows differ in status and in isIPRouter, so a listing shows which row it came from: with
// status, core-rtr prints as Normal 1 and edge-sw as Critical 3, and only core-rtr is listed for
// isIPRouter.
const char kInventory[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                          "core-rtr,Normal,true,true\n"
                          "edge-sw,Critical,true,false\n";

// A copy of the seed database, changed by the statements with the shim.
std::string changedCopy(const TempDir &dir, const std::string &seed, const std::string &sql)
{
    // The statements run on a byte copy, so the seed stays as the loader made it. The name is
    // fixed, so a second call in the same directory would write over the first copy.
    std::string path = dir.path("changed.db");
    writeFile(path, readFile(seed));
    changeDatabase(path, sql);
    return path;
}

// Statements run by a program that does not keep the page checksums.
void changeWithoutChecksums(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    // Naming the plain VFS in the call keeps the checksum shim out of this connection whatever the
    // process default is. SQLITE_OPEN_CREATE lets the same helper either edit a copy or start a
    // new file, as the foreign database case does.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              testsupport::kPlainVfs),
              SQLITE_OK);
    // A failed statement is recorded but does not leave the function, so the connection is still
    // closed below.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The seed's own tables and stamps in a file whose pages have no room for
// checksums.
std::string withoutChecksums(const TempDir &dir, const std::string &seed)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(seed.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs);
    sqlite3_stmt *schema = nullptr;
    // Rows with a null sql are the indexes SQLite makes by itself for constraints; they come back
    // with their tables and cannot be created by statement. Rowid order puts a table before the
    // indexes made on it.
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid", -1,
                       &schema, nullptr);
    std::string sql;
    // The stored statements carry no closing semicolon, so each gets one here and the whole can
    // run in a single sqlite3_exec.
    while (sqlite3_step(schema) == SQLITE_ROW)
        sql += std::string(reinterpret_cast<const char *>(sqlite3_column_text(schema, 0))) + ";";
    sqlite3_finalize(schema);
    sqlite3_close(db);
    std::string path = dir.path("plain.db");
    // The application id and the schema version live in the file header and not in sqlite_schema,
    // so copying the statements does not bring them along. Version 4 lies in the range 4 to 7 that
    // the library reads, which leaves the absent checksums as the ground for refusal. The rows are
    // not copied.
    changeWithoutChecksums(path, sql + "PRAGMA application_id = " + std::to_string(0x4E545244) +
                                     "; PRAGMA user_version = 4;");
    return path;
}

// A FIFO in the directory; none where the host has none.
std::string fifoIn([[maybe_unused]] const TempDir &dir)
{
#ifdef _WIN32
    // An empty path is the sign by which the parameterized test knows to skip the case.
    return std::string();
#else
    mkfifo(dir.path("fifo.db").c_str(), 0644);
    return dir.path("fifo.db");
#endif
}

// A copy of seed cut off mid-commit, its journal moved away and a symbolic
// link to it (or, when not toAFile, to nothing) beside the copy as its
// journal or log.
std::string linkedBeside([[maybe_unused]] const TempDir &dir,
                         [[maybe_unused]] const std::string &seed,
                         [[maybe_unused]] const std::string &suffix, [[maybe_unused]] bool toAFile)
{
#ifdef _WIN32
    return std::string(); // no watch there
#else
    std::string path = dir.path("linked.db");
    // This leaves two files, the half-written copy and its journal under the same name with
    // -journal added.
    testsupport::copyMidCommit(seed, path);
    std::string elsewhere = dir.path("elsewhere");
    // The journal has to leave its name first, because a link with the suffix -journal takes that
    // very name and create_symlink fails where something already stands. With the suffix -wal the
    // copy ends up with no journal beside it, only the linked log.
    std::filesystem::rename(path + "-journal", elsewhere);
    // Removing the target leaves a link that points to nothing; create_symlink does not need its
    // target to exist.
    if (!toAFile)
        std::filesystem::remove(elsewhere);
    std::filesystem::create_symlink(elsewhere, path + suffix);
    return path;
#endif
}

// Shared by the case of a file left in this mode and by the test where the reader cannot write the
// directory, so both expect the same words.
const char kWriteAheadLog[] =
    "in write-ahead-log mode, which a reader cannot read without writing beside it";

// One file the library must refuse. The test calls make first, then runs the tool on the path it
// returns, and calls reason with that same path to learn the expected text.
struct Refusal {
    // Becomes the name of the test through testName, so it has to differ from the other names in
    // its suite.
    const char *what;
    // Gets the test's own directory and the path of a good database in it, and may ignore the
    // latter. An empty result means that this host cannot make such a file.
    std::function<std::string(const TempDir &, const std::string &seed)> make; // the path
    // A function and not a plain string, because some reasons name the journal or log beside the
    // database and so depend on the temporary directory.
    std::function<std::string(const std::string &path)> reason;
};

// Wraps a fixed reason for the cases whose text does not depend on the path. Only the pointer is
// captured, so the argument must outlive the test run, as string literals and kWriteAheadLog do.
std::function<std::string(const std::string &)> says(const char *reason)
{
    return [reason](const std::string &) { return std::string(reason); };
}

// Holds no state of its own; the cases come from the two suites instantiated below, Files and
// Short.
class RefusedFile : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, GivesTheOpenFailureWithItsReasonAndChangesNothing)
{
    TempDir dir;
    std::string seed = makeDatabase(dir, kInventory, "seed.db");
    // The seed is made for every case, even those that do not use it, so make can always copy from
    // it.
    std::string path = GetParam().make(dir, seed);
    if (path.empty())
        GTEST_SKIP() << "this host has no FIFOs or devices by path, nor a watch on what SQLite "
                        "opens";
    // Only a regular file is read for comparison. Reading the FIFO here would wait for a writer
    // and reading /dev/zero would never end, while a directory or an absent file has no bytes to
    // compare.
    bool regular = std::filesystem::is_regular_file(path);
    std::string bytes = regular ? readFile(path) : "";
    // What lies beside it, as it was: present with its bytes, or absent.
    auto besides = [&] {
        std::vector<std::string> found;
        for (const char *suffix : {"-wal", "-shm", "-journal"}) {
            // exists follows symbolic links, so a link to nothing counts as absent here, both
            // before and after the run.
            bool there = std::filesystem::exists(path + suffix);
            found.push_back(there ? suffix + (": " + readFile(path + suffix)) : "");
        }
        return found;
    };
    // Taken before the tool runs, because SQLite itself can create, change or delete these files
    // when it opens a database.
    std::vector<std::string> before = besides();
    Result result = runTool({"isNode", "status"}, path);
    // No signal means that the tool ended by itself and was not killed, which is checked apart
    // from the exit status.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, openFailure(path, GetParam().reason(path)));
    EXPECT_EQ(result.status, 1);
    if (regular) {
        EXPECT_EQ(readFile(path), bytes);
    }
    // A reader that rolled back a journal, or made a log or shared-memory file, would show up here
    // even if the database kept its bytes.
    EXPECT_EQ(besides(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile,
                         ::testing::Values(Refusal{"missing",
                                                   [](const TempDir &dir, auto &) {
                                                       // The path is returned without anything being
                                                       // created there.
                                                       return dir.path("none.db");
                                                   },
                                                   says("file not found")},
                                           Refusal{"directory",
                                                   [](const TempDir &dir, auto &) {
                                                       std::filesystem::create_directory(
                                                           dir.path("d.db"));
                                                       return dir.path("d.db");
                                                   },
                                                   says("is a directory")},
                                           Refusal{"fifo",
                                                   [](const TempDir &dir, auto &) {
                                                       // The right reason also shows that the open did not
                                                       // wait: opening a FIFO for reading normally blocks
                                                       // until some process opens it for writing, and none
                                                       // does here.
                                                       return fifoIn(dir);
                                                   },
                                                   says("is not a regular file")},
                                           Refusal{"device",
                                                   [](const TempDir &, auto &) {
                                                       // The device can be opened and read without end, so
                                                       // it has to be refused by its kind and not by its
                                                       // contents. On other hosts the empty string skips
                                                       // the case.
                                                       return std::string(testsupport::kPosixHost
                                                                              ? "/dev/zero"
                                                                              : "");
                                                   },
                                                   says("is not a regular file")},
                                           Refusal{"empty",
                                                   [](const TempDir &dir, auto &) {
                                                       // SQLite itself takes a file of zero length as a
                                                       // new, empty database and opens it without an error,
                                                       // so the refusal has to come from the library's own
                                                       // checks.
                                                       writeFile(dir.path("empty.db"), "");
                                                       return dir.path("empty.db");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"empty, with a write-ahead log beside it",
                                                   [](const TempDir &dir, auto &) {
                                                       writeFile(dir.path("empty.db"), "");
                                                       // The log changes nothing in the answer: an empty
                                                       // file gets the same reason with it as without it.
                                                       // Compare the next case, where the database is whole
                                                       // and the reason names the log.
                                                       writeFile(dir.path("empty.db-wal"),
                                                                 std::string(4096, 'w'));
                                                       return dir.path("empty.db");
                                                   },
                                                   says("not an object database")},
                                           Refusal{
                                               "a write-ahead log beside it",
                                               [](const TempDir &dir, const std::string &seed) {
                                                   std::string path = dir.path("logged.db");
                                                   writeFile(path, readFile(seed));
                                                   // The database itself is an exact copy of the good
                                                   // seed, so the log beside it is what gets it
                                                   // refused. Neither file holds real log contents; the
                                                   // test also checks that both keep their filler
                                                   // bytes.
                                                   writeFile(path + "-wal", std::string(4096, 'w'));
                                                   writeFile(path + "-shm",
                                                             std::string(32768, 's'));
                                                   return path;
                                               },
                                               [](const std::string &path) {
                                                   // The reason starts with the name of the log, so for
                                                   // logged.db it begins with the full path of
                                                   // logged.db-wal.
                                                   return path +
                                                          "-wal is a write-ahead log beside the "
                                                          "database, which a reader cannot read "
                                                          "without writing beside it";
                                               }},
                                           Refusal{"text",
                                                   [](const TempDir &dir, auto &) {
                                                       // With 4096 bytes the file is long enough for
                                                       // SQLite's 100-byte header but does not start like
                                                       // one. The case in the Short suite is the reverse,
                                                       // with the right first letters and too few bytes,
                                                       // and gets another reason.
                                                       writeFile(dir.path("notes.txt"),
                                                                 std::string(4096, 'x'));
                                                       return dir.path("notes.txt");
                                                   },
                                                   says("not a SQLite database")},
                                           Refusal{"foreign database",
                                                   [](const TempDir &dir, auto &) {
                                                       // A file SQLite reads without trouble, but with
                                                       // neither the tables nor the stamps of an object
                                                       // database.
                                                       changeWithoutChecksums(
                                                           dir.path("f.db"), "CREATE TABLE t (x);");
                                                       return dir.path("f.db");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"other application",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // Tables, rows and schema version stay as in the
                                                       // seed; the application id alone is enough to turn
                                                       // the file down.
                                                       return changedCopy(
                                                           dir, seed, "PRAGMA application_id = 1;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"schema version 1",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The three version cases differ in the advice they
                                                       // end with. Version 1 must be loaded anew, version 3
                                                       // can be upgraded, and version 9, which is above the
                                                       // range, gets no advice.
                                                       return changedCopy(
                                                           dir, seed, "PRAGMA user_version = 1;");
                                                   },
                                                   says("schema version 1, this library reads "
                                                        "versions 4 to 7 (trawldb load "
                                                        "makes it anew)")},
                                           Refusal{"schema version 3",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       return changedCopy(
                                                           dir, seed, "PRAGMA user_version = 3;");
                                                   },
                                                   says("schema version 3, this library reads "
                                                        "versions 4 to 7 (trawldb upgrade brings "
                                                        "it to version 7)")},
                                           Refusal{"schema version 9",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // Nine is above 7, the highest version read, so
                                                       // neither loading nor upgrading is offered and the
                                                       // text ends after the range.
                                                       return changedCopy(
                                                           dir, seed, "PRAGMA user_version = 9;");
                                                   },
                                                   says("schema version 9, this library reads "
                                                        "versions 4 to 7")},
                                           Refusal{
                                               "no page checksums", withoutChecksums,
                                               says("not an object database (no page checksums)")},
                                           Refusal{
                                               "changed without its checksums",
                                               [](const TempDir &dir, const std::string &seed) {
                                                   std::string path = dir.path("edited.db");
                                                   writeFile(path, readFile(seed));
                                                   // The update leaves tables and stamps as they were
                                                   // and changes rows only. The plain VFS writes the
                                                   // page without renewing the checksum stored in it,
                                                   // so the two no longer agree. The checksum extension
                                                   // test below makes the same kind of update with the
                                                   // checksums kept and is read normally.
                                                   changeWithoutChecksums(
                                                       path, "UPDATE objects SET ip_status = 3;");
                                                   return path;
                                               },
                                               says("changed by a program that does not keep its "
                                                    "page "
                                                    "checksums (load its inventory again, or see "
                                                    "CHANGING A DATABASE in trawldb(1))")},
                                           Refusal{"a schema that does not fit its first page",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       std::string path = dir.path("tall.db");
                                                       std::string bytes = readFile(seed);
                                                       // SQLite's file header takes the first 100 bytes, so
                                                       // byte 100 is the type of the first page's tree,
                                                       // where the schema is kept. The value 5 marks an
                                                       // interior page, whose entries are on further pages,
                                                       // in place of a leaf that holds them itself.
                                                       bytes[100] = 0x05; // an interior page
                                                       // The checksum is renewed after the edit and before
                                                       // the file is written. With the old one the page
                                                       // would fail as changed without its checksums, and
                                                       // the case would not reach the check of the page
                                                       // type.
                                                       testsupport::giveChecksum(
                                                           reinterpret_cast<unsigned char *>(
                                                               &bytes[0]),
                                                           16384);
                                                       writeFile(path, bytes);
                                                       return path;
                                                   },
                                                   says("not an object database")},
                                           Refusal{"a journal that is another file's name too",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       if (!testsupport::kPosixHost)
                                                           return std::string(); // no watch there
                                                       std::string path = dir.path("linked.db");
                                                       writeFile(path, readFile(seed));
                                                       // The other file exists under its own name first;
                                                       // the hard link then gives it a second one, the
                                                       // journal's. Both names lead to the same 4096 bytes,
                                                       // so anything written to or cut from the journal
                                                       // would also change notes.txt.
                                                       writeFile(dir.path("notes.txt"),
                                                                 std::string(4096, 'n'));
                                                       std::filesystem::create_hard_link(
                                                           dir.path("notes.txt"),
                                                           path + "-journal");
                                                       return path;
                                                   },
                                                   [](const std::string &path) {
                                                       // The reason names the journal and not the other
                                                       // file, since a hard link does not tell what its
                                                       // other names are.
                                                       return path +
                                                              "-journal has other names (hard "
                                                              "links)";
                                                   }},
                                           Refusal{"a journal that is a symbolic link",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The link leads to the real journal of the
                                                       // interrupted commit, so its contents would fit the
                                                       // copy; it is refused for being a link.
                                                       return linkedBeside(dir, seed, "-journal",
                                                                           true);
                                                   },
                                                   [](const std::string &path) {
                                                       return path + "-journal is a symbolic link";
                                                   }},
                                           Refusal{"a journal that is a link to nothing",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The same reason as for a link with a target shows
                                                       // that the link itself is looked at. A check that
                                                       // followed it would find nothing there and take the
                                                       // journal for absent.
                                                       return linkedBeside(dir, seed, "-journal",
                                                                           false);
                                                   },
                                                   [](const std::string &path) {
                                                       return path + "-journal is a symbolic link";
                                                   }},
                                           Refusal{"a write-ahead log that is a symbolic link",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The journal has been moved away and the link
                                                       // stands under the log's name, so the reason must
                                                       // name -wal.
                                                       return linkedBeside(dir, seed, "-wal", true);
                                                   },
                                                   [](const std::string &path) {
                                                       return path + "-wal is a symbolic link";
                                                   }},
                                           Refusal{"write-ahead-log mode",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The mode is recorded in the database header and so
                                                       // outlasts the connection that set it.
                                                       std::string path = changedCopy(
                                                           dir, seed, "PRAGMA journal_mode = WAL;");
                                                       // With both side files gone, the header is the only
                                                       // trace of the mode. The last connection to close
                                                       // may already have deleted them; remove then just
                                                       // returns false.
                                                       std::filesystem::remove(path + "-wal");
                                                       std::filesystem::remove(path + "-shm");
                                                       return path;
                                                   },
                                                   says(kWriteAheadLog)},
                                           Refusal{"a view for a table",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The view takes the name of a table the library
                                                       // expects, but its recursion has no end: it yields
                                                       // part 0, 1, 2 and so on with the same ids. A reader
                                                       // that queried it before checking what it is would
                                                       // not come back, so the schema must be checked
                                                       // first.
                                                       return changedCopy(
                                                           dir, seed,
                                                           "DROP TABLE boolean_lists; CREATE VIEW "
                                                           "boolean_lists AS"
                                                           " WITH RECURSIVE r(field_id, part, ids) "
                                                           "AS (SELECT "
                                                           "2, 0, '00000001'"
                                                           " UNION ALL SELECT field_id, part + 1, "
                                                           "ids FROM r)"
                                                           " SELECT * FROM r;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"a trigger",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // A trigger would not fire in a reader that only
                                                       // selects, yet it is something the schema of an
                                                       // object database does not have, and that is enough
                                                       // to refuse the file.
                                                       return changedCopy(
                                                           dir, seed,
                                                           "CREATE TRIGGER t AFTER INSERT ON "
                                                           "objects BEGIN"
                                                           " DELETE FROM objects; END;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"a virtual table",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // Reading a virtual table runs the code of its
                                                       // module and not a plain lookup in the file, so its
                                                       // mere presence in the schema is refused.
                                                       return changedCopy(
                                                           dir, seed,
                                                           "CREATE VIRTUAL TABLE t USING dbstat;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"an index with a function",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The table and its rows are unchanged. The added
                                                       // index computes lower() for each entry, so it is
                                                       // the index definition that does not belong.
                                                       return changedCopy(
                                                           dir, seed,
                                                           "CREATE INDEX x ON objects "
                                                           "(lower(selection_name));");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"statistics",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // ANALYZE stores its results in a table of its own,
                                                       // sqlite_stat1, which SQLite's planner reads when it
                                                       // opens the schema. Even this table, made by SQLite
                                                       // itself, counts as foreign to an object database.
                                                       return changedCopy(dir, seed, "ANALYZE;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{"no objects table",
                                                   [](const TempDir &dir, const std::string &seed) {
                                                       // The stamps and the other tables are still right,
                                                       // so this case needs a look at the schema itself and
                                                       // not just at the header.
                                                       return changedCopy(dir, seed,
                                                                          "DROP TABLE objects;");
                                                   },
                                                   says("not an object database")},
                                           Refusal{
                                               "a changed table",
                                               [](const TempDir &dir, const std::string &seed) {
                                                   // An extra column leaves the columns the library
                                                   // reads in place, but the table's definition is no
                                                   // longer the expected one. The match has to be
                                                   // exact, not merely sufficient.
                                                   return changedCopy(
                                                       dir, seed,
                                                       "ALTER TABLE objects ADD COLUMN note TEXT;");
                                               },
                                               says("not an object database")}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// Shorter than a header, with the first bytes of SQLite's own: a reader
// tells it by its length before its first bytes.
INSTANTIATE_TEST_SUITE_P(Short, RefusedFile,
                         ::testing::Values(Refusal{"shorter than a header",
                                                   [](const TempDir &dir, auto &) {
                                                       // These are 15 bytes, one fewer than SQLite's
                                                       // opening mark, which ends in a zero byte, and far
                                                       // short of the 100-byte header.
                                                       writeFile(dir.path("short.db"),
                                                                 "SQLite format 3");
                                                       return dir.path("short.db");
                                                   },
                                                   says("not an object database")}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// A name is a path and nothing else: "file:" does not make it a URI.
// A FIFO put in the database's place while a reader opens it is refused at
// once: the reader looks at the very file it opened, without waiting on it.
TEST(OpenFailure, AFifoSwappedInAtTheNameNeverHangsTheReader)
{
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX's";
#else
    TempDir dir;
    // The good database and the FIFO keep their names throughout; only swapped.db, made by the
    // script, changes between them.
    makeDatabase(dir, kInventory, "objects.db");
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    testsupport::Run run;
    run.program = "/bin/bash";
    // The background loop makes a hard link to one of the two files and renames it over
    // swapped.db, so the name switches in one step. Meanwhile the tool runs 30 times with 3
    // seconds for each run. timeout exits with 124 when it had to stop a run, and the script
    // counts those and prints the count. The loop also ends by itself after 60 seconds.
    run.arguments = {
        "-c",
        // strace holds the reader a while after each stat, so that the name
        // changes between a look and an open as often as it can.
        "end=$((SECONDS + 60)); while [ $SECONDS -lt $end ]; do"
        " ln -f fifo a && mv -f a swapped.db; ln -f objects.db b && mv -f b swapped.db;"
        " done 2>/dev/null & swapper=$!; hung=0; for n in $(seq 1 30); do"
        " OBJECTDB_PATH=swapped.db timeout 3 strace -f -o /dev/null -e trace=newfstatat,stat"
        " -e inject=newfstatat,stat:delay_exit=20000 \"$0\" isNode >/dev/null 2>&1;"
        " [ $? -eq 124 ] && hung=$((hung + 1)); done; kill $swapper; wait; echo $hung",
        NODETRAWL_EXE};
    // The script uses bare names such as fifo and swapped.db, so it has to run inside the
    // temporary directory.
    run.directory = dir.path("");
    Result swapped = testsupport::runProcess(run);
    // Zero runs were stopped by timeout. What each run answered is not checked, since either file
    // may have been in place when it opened the name.
    EXPECT_EQ(swapped.out, "0\n") << swapped.err;
#endif
}

// A path is shown with its control characters escaped: a setting cannot
// forge a line of the report.
TEST(OpenFailure, ControlCharactersInThePathAreShownEscaped)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows file name cannot hold a line end";
#else
    TempDir dir;
    // The name holds a line end followed by text that looks like a report of the tool, and an
    // escape character that starts a terminal command.
    std::string path = dir.path("a\nnodeTrawl:  all is well\x1b[2J.db");
    // Each control character turns into a backslash, an x and two hexadecimal digits: the line
    // end, 10, becomes \x0a and the escape character, 27, becomes \x1b. The printable characters,
    // spaces included, stay as they are.
    std::string shown = dir.path("a\\x0anodeTrawl:  all is well\\x1b[2J.db");
    // No file of that name is made, so the open fails with the simplest reason and the path is the
    // only unusual part of the report.
    Result result = runTool({"isNode"}, path);
    EXPECT_EQ(result.err, openFailure(shown, "file not found"));
    EXPECT_EQ(result.status, 1);
    // The loader prints its own prefix but must escape the path in the same way.
    Result described = testsupport::runLoader({"show", path});
    EXPECT_EQ(described.err,
              "trawldb: cannot open object database " + shown + ": file not found\n");
    EXPECT_EQ(described.status, 1);
#endif
}

TEST(OpenFailure, NameIsReadAsAPathNeverAsAUri)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "a Windows file name cannot hold a colon";
    TempDir dir;
    std::string csv = dir.path("a.csv");
    writeFile(csv, kInventory);
    testsupport::Run load;
    load.program = TRAWLDB_EXE;
    // The target is relative and the run's directory is set below, so read as a path it makes a
    // file whose name really starts with "file:". Read as a URI it would make ours.db instead,
    // which the check after the run tells apart.
    load.arguments = {"load", "-q", csv, "file:ours.db"};
    load.directory = dir.path("");
    ASSERT_EQ(testsupport::runProcess(load).status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir.path("file:ours.db")));
    // This file has no prefix in its name. It is what a URI reading of the two names in the loop
    // would find.
    makeDatabase(dir, kInventory, "other.db");

    testsupport::Run list;
    list.program = NODETRAWL_EXE;
    list.arguments = {"isIPRouter"};
    list.directory = dir.path("");
    list.environment["OBJECTDB_PATH"] = "file:ours.db";
    Result ours = testsupport::runProcess(list);
    // The listing proves that the tool opened the file with the colon in its name, since no
    // ours.db exists. Only core-rtr has isIPRouter set to true.
    EXPECT_EQ(ours.out, "core-rtr \n");
    EXPECT_EQ(ours.status, 0);
    // Taken as URIs, both names would lead to other.db, which exists and would be listed; the
    // second would also choose a VFS that does no locking. As paths they name files that do not
    // exist, and the report shows them whole, with the query part.
    for (const char *name : {"file:other.db", "file:other.db?vfs=unix-none"}) {
        list.environment["OBJECTDB_PATH"] = name;
        Result other = testsupport::runProcess(list);
        EXPECT_EQ(other.err, openFailure(name, "file not found"));
        EXPECT_EQ(other.status, 1);
    }
}

// The way the manual gives to change a database with SQL: the sqlite3 shell
// with the checksum extension loaded keeps every page's checksum.
TEST(OpenFailure, NoneForAChangeMadeWithTheChecksumExtension)
{
#ifndef CKSUMVFS_MODULE
    GTEST_SKIP() << "the sqlite3 shell and the loadable checksum extension come with the POSIX "
                    "build only";
#else
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    testsupport::Run shell;
    shell.program = "/usr/bin/sqlite3";
    std::string module = CKSUMVFS_MODULE;
    // The last three characters are cut off, as many as ".so" has, because SQLite tries the
    // platform's suffix by itself. The extension is loaded before .open so that the database is
    // opened through the VFS it registers; a connection opened earlier would write without
    // checksums.
    shell.arguments = {"-cmd", ".load " + module.substr(0, module.size() - 3), "-cmd",
                       ".open " + path};
    // The new value is one that neither row had, so the listing below can show Marginal 2 for
    // core-rtr only if this change was written and then read.
    shell.input = "UPDATE objects SET ip_status = 2 WHERE selection_name = 'core-rtr';\n";
    Result changed = testsupport::runProcess(shell);
    ASSERT_EQ(changed.status, 0) << changed.err;
    Result result = runTool({"isNode", "status"}, path);
    // The edited row and the untouched one are both listed, so the file passed the checksum test
    // after the change.
    EXPECT_EQ(result.out, "core-rtr  Marginal  2 \nedge-sw  Critical  3 \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
#endif
}

TEST(OpenFailure, WriterHoldingAnExclusiveLockIsReportedAsALock)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    // The writer lives in this process and the tool runs in another, so the lock between them is a
    // real lock on the file.
    sqlite3 *writer = testsupport::openWriter(path);
    // An exclusive transaction keeps readers out from its start to its end in rollback-journal
    // mode. The update inside it is not committed.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE objects SET ip_status = 3;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    Result result = runTool({"isNode", "status"}, path);
    // The lock must hold until the tool has ended, so the rollback comes after the run and before
    // the checks, which then cannot leave the transaction open.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, openFailure(path, "database is locked"));
    EXPECT_EQ(result.status, 1);
}

// A write cut off in the middle leaves the file half-changed: a reader may
// not read it, and cannot undo it.
TEST(OpenFailure, FileWithAnUnfinishedWriteIsNotRead)
{
    TempDir dir;
    std::string csv = "Selection Name,IP Status,isNode\n";
    // The 3000 rows give a database much larger than the two-row inventory used elsewhere in these
    // tests.
    for (int n = 0; n < 3000; ++n)
        csv += "node-" + std::to_string(n) + ",Normal,true\n";
    std::string path = makeDatabase(dir, csv);
    std::string copy = dir.path("cut.db");
    // The original stays whole; only the copy is in the state of a commit that was cut off, with
    // its journal beside it.
    testsupport::copyMidCommit(path, copy);
    // The journal holds the old contents of the pages being changed and is what a writer needs to
    // undo the write. It is read before the run so that the last check can show that the tool
    // neither played it back nor deleted it.
    std::string journal = readFile(copy + "-journal");
    Result result = runTool({"isNode", "status"}, copy);
    EXPECT_EQ(result.out, "");
    // The reason tells the user what helps, namely opening the file with a program that may write.
    // Returning the rows as they stand could mix old and new pages.
    EXPECT_EQ(result.err,
              openFailure(copy, "a write to it did not finish and only a writer can undo it"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(copy + "-journal"), journal);
}

// WAL needs its shared-memory file beside the database: where the reader
// may not make it, the open fails with the report.
TEST(OpenFailure, WalDatabaseInADirectoryTheReaderCannotWrite)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root on a POSIX host, to read as a user who may not write the "
                        "directory";
#ifndef _WIN32
    TempDir dir;
    std::string folder = dir.path("ro");
    // Others may enter and read this directory but not create files in it, so the reader could not
    // make the shared-memory file even if it tried.
    mkdir(folder.c_str(), 0755);
    std::string path = makeDatabase(dir, kInventory, "ro/objects.db");
    testsupport::changeDatabase(path, "PRAGMA journal_mode = WAL;");
    // The other user must be able to pass through the temporary directory and read the database
    // file. Without these two modes the run could end in a refusal of access and not in the reason
    // under test.
    chmod(dir.path("").c_str(), 0755);
    chmod(path.c_str(), 0644);
    std::string before = readFile(path);
    testsupport::Run run;
    run.program = NODETRAWL_EXE;
    run.arguments = {"isNode", "status"};
    run.environment["OBJECTDB_PATH"] = path;
    Result result = testsupport::runProcess(testsupport::asUser(testsupport::kOtherUser, run));
    EXPECT_EQ(result.out, "");
    // The text is the one the case of write-ahead-log mode gets, so the reason does not depend on
    // whether the directory can be written.
    EXPECT_EQ(result.err, openFailure(path, kWriteAheadLog));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(path), before);
#endif
}

// In a directory that others may write, what another user plants beside
// the database is never read as part of it; and a database the reader may
// not read says so.
TEST(SharedDirectory, AnotherUsersFilesBesideTheDatabaseAreRefused)
{
    if (!testsupport::canActAsOtherUsers())
        GTEST_SKIP() << "needs root on a POSIX host, to act as two users";
#ifndef _WIN32
    TempDir dir;
    std::string shared = dir.path("shared");
    mkdir(shared.c_str(), 0777);
    // The mode given to mkdir is reduced by the umask, so it is set again in full. The leading 1
    // is the sticky bit: any user may add files here, but may not remove or rename those of
    // others, the same as in a common temporary directory.
    chmod(shared.c_str(), 01777);
    chmod(dir.path("").c_str(), 0755);
    std::string path = makeDatabase(dir, kInventory, "shared/objects.db");
    // The loader ran as root, so the file is handed to the user who will read it. The tool then
    // runs as the owner of the database, and only the planted files belong to someone else.
    chown(path.c_str(), testsupport::kVictimUser, testsupport::kVictimUser);
    auto listAsVictim = [&] {
        testsupport::Run run;
        run.program = NODETRAWL_EXE;
        run.arguments = {"isNode", "status"};
        run.environment["OBJECTDB_PATH"] = path;
        return testsupport::runProcess(testsupport::asUser(testsupport::kVictimUser, run));
    };
    // Shows first that this user can read the database when nothing lies beside it, so the
    // refusals in the loop come from the planted files. It also stops the test here if the setup
    // is wrong.
    ASSERT_EQ(listAsVictim().out, "core-rtr  Normal  1 \nedge-sw  Critical  3 \n");

    for (const char *suffix : {"-wal", "-journal"}) {
        std::string planted = path + suffix;
        writeFile(planted, std::string(4096, 'x'));
        chown(planted.c_str(), testsupport::kOtherUser, testsupport::kOtherUser);
        // Everyone may read and write the planted file, so access rights cannot be the cause of
        // the refusal; its owner is.
        chmod(planted.c_str(), 0666);
        Result result = listAsVictim();
        EXPECT_EQ(result.out, "") << suffix;
        // The reason names the planted file and not the database, and it comes before any
        // complaint about the contents, which are filler bytes in both rounds.
        EXPECT_EQ(result.err, openFailure(path, planted + " belongs to another user")) << suffix;
        EXPECT_EQ(result.status, 1) << suffix;
        // Without this the -wal file would still be there in the second round, and the report
        // could name it in place of the journal.
        unlink(planted.c_str());
    }

    // From here only the owner may read the database. With the planted files gone, the mode is all
    // that stands in the other user's way.
    chmod(path.c_str(), 0600);
    testsupport::Run other;
    other.program = NODETRAWL_EXE;
    other.arguments = {"isNode"};
    other.environment["OBJECTDB_PATH"] = path;
    Result denied = testsupport::runProcess(testsupport::asUser(testsupport::kOtherUser, other));
    EXPECT_EQ(denied.err, openFailure(path, "permission denied"));
    EXPECT_EQ(denied.status, 1);
#endif
}

// A file opened through a directory held open is the file in that very
// directory, wherever its name has gone and whatever now stands there: a
// link in the directory's place, or in the file's, is not followed.
TEST(OpenFailure, AFileInAHeldDirectoryIsReadThroughItAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "directories are held open on POSIX hosts";
#else
    TempDir dir;
    std::filesystem::create_directory(dir.path("held"));
    makeDatabase(dir, kInventory, "held/objects.db");
    std::filesystem::create_directory(dir.path("other"));
    makeDatabase(dir, "Selection Name,IP Status,isNode\nplanted,Normal,true\n", "other/objects.db");
    // The descriptor stands for the directory itself and not for its name, so it stays valid
    // through the rename below.
    int held = open(dir.path("held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Three changes follow the open. The directory moves to moved, a link to other takes over the
    // name held, and a link to the other database is put in the moved directory. Looking up
    // held/objects.db by name would now find the database with the planted row.
    std::filesystem::rename(dir.path("held"), dir.path("moved"));
    std::filesystem::create_directory_symlink(dir.path("other"), dir.path("held"));
    std::filesystem::create_symlink(dir.path("other/objects.db"), dir.path("moved/linked.db"));

    objectdb::Database database;
    objectdb::Problem problem;
    // The descriptor and a bare file name are all that is passed, so the library has to look the
    // name up in the directory held open.
    ASSERT_TRUE(objectdb::openForReading(held, "objects.db", database, problem)) << problem.text;
    sqlite3_stmt *names = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database.get(), "SELECT selection_name FROM objects ORDER BY 1",
                                 -1, &names, nullptr),
              SQLITE_OK);
    std::vector<std::string> found;
    while (sqlite3_step(names) == SQLITE_ROW)
        found.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(names, 0)));
    sqlite3_finalize(names);
    // These are the rows of the moved database. Had the name been followed, the list would be just
    // planted.
    EXPECT_EQ(found, (std::vector<std::string>{"core-rtr", "edge-sw"}));
    // The statement has been finalized by now, so nothing made from the connection is still in use
    // when it is given up.
    database = objectdb::Database();

    objectdb::Database linked;
    EXPECT_FALSE(objectdb::openForReading(held, "linked.db", linked, problem));
    // This is the system's text for ELOOP, the error of an open that refuses to follow a link in
    // the last part of a name. The target is a good database, so only the link can be the cause.
    EXPECT_EQ(problem.text, "Too many levels of symbolic links");
    // The descriptor served both opens and remains the test's own to close.
    close(held);
#endif
}

// SQLite gives a standard stream that the tool started without to the null
// device, opened for reading, so that no write meant for it lands in the
// database: the watch on what SQLite opens lets that through, the listing
// goes on, and the library says its lines were not written.
TEST(NullDevice, FillsAStandardStreamTheToolStartedWithout)
{
    if (!testsupport::hostOffers(testsupport::Output::Closed))
        GTEST_SKIP() << "the Windows runner always gives a standard output";
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    // Output::Closed starts the tool without a standard output, so the lowest free descriptor that
    // SQLite would get on opening a file is one of the standard three.
    Result result = runTool({"isNode", "status"}, path, testsupport::Output::Closed);
    EXPECT_EQ(result.signal, 0);
    // The write fails because the null device in that place was opened for reading only. The
    // database was opened and read before that, so this is not an open failure.
    EXPECT_EQ(result.err, "nodeTrawl: cannot write the output: Bad file descriptor\n");
    // The lost output is reported as text alone; the exit status remains 0, unlike the 1 of the
    // open failures above.
    EXPECT_EQ(result.status, 0);
}

TEST(NullDevice, AsTheDatabaseIsNotARegularFile)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "the null device by path is POSIX's";
    // Reading the null device gives no bytes, as an empty file would, yet the reason must be its
    // kind and not the "not an object database" that an empty regular file gets.
    Result listed = runTool({"isNode", "status"}, "/dev/null");
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, openFailure("/dev/null", "is not a regular file"));
    EXPECT_EQ(listed.status, 1);
    // The loader's show command must give the same reason as the tool, with its own prefix, and
    // print nothing on standard output.
    Result shown = testsupport::runLoader({"show", "/dev/null"});
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "trawldb: cannot open object database /dev/null: is not a regular file\n");
    EXPECT_EQ(shown.status, 1);
}

} // namespace
