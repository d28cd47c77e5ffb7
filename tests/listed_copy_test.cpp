// Show that the copy of the names and statuses kept beside each list is
// listed only while the file is as its load left it: after a copy of the
// file made any way SQLite makes one, and any number of one-object edits
// in any journal or locking mode, every listing shows every edit.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "tests/support/database_run.h"

namespace {

using testsupport::openWriter;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

const char kInventory[] = "Selection Name,IP Status,isNode\n"
                          "core-rtr,Normal,true\n"
                          "edge-sw,Critical,true\n";

// How the file listed came to be: the loaded file, or a copy of it.
struct Route {
    const char *what;
    void (*make)(const std::string &loaded, const std::string &listed);
};

void backUp(const std::string &from, const std::string &to)
{
    sqlite3 *source = openWriter(from);
    sqlite3 *destination = nullptr;
    ASSERT_EQ(sqlite3_open_v2(to.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              "cksmvfs"),
              SQLITE_OK);
    sqlite3_backup *backup = sqlite3_backup_init(destination, "main", source, "main");
    ASSERT_NE(backup, nullptr) << sqlite3_errmsg(destination);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(destination), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(source), SQLITE_OK);
}

const Route kRoutes[] = {
    {"the loaded file, copied byte for byte",
     [](const std::string &loaded, const std::string &listed) {
         writeFile(listed, readFile(loaded));
     }},
    {"a backup", backUp},
    {"VACUUM INTO",
     [](const std::string &loaded, const std::string &listed) {
         testsupport::changeDatabase(loaded, "VACUUM INTO '" + listed + "';");
     }},
    // A backup made every night onto the same file: each moves that file's
    // schema cookie on by one, up to the night it would be the load's, if
    // that comes within a month.
    {"nightly backups onto one file",
     [](const std::string &loaded, const std::string &listed) {
         std::string header = readFile(loaded).substr(40, 4);
         uint32_t cookie = 0;
         for (unsigned char byte : header)
             cookie = cookie << 8 | byte;
         for (uint32_t night = 1; night <= std::min<uint32_t>(cookie, 31); ++night)
             backUp(loaded, listed);
     }},
    // A backup restored over a file that has been edited since.
    {"a restore",
     [](const std::string &loaded, const std::string &listed) {
         std::string saved = loaded + ".saved";
         backUp(loaded, saved);
         writeFile(listed, readFile(loaded));
         testsupport::changeDatabase(listed, "UPDATE objects SET ip_status = 6 WHERE id = 2;");
         backUp(saved, listed);
     }},
};

// How each edit is written.
struct Mode {
    const char *what;
    const char *settings;   // run before the edit, on the edit's connection
    bool oneConnection;     // every edit on one connection, closed before the listing
    const char *after = ""; // run after the edit, on its connection
};

const Mode kModes[] = {
    {"rollback journal", "PRAGMA journal_mode = DELETE;", false},
    {"truncated journal", "PRAGMA journal_mode = TRUNCATE;", false},
    {"persistent journal", "PRAGMA journal_mode = PERSIST;", false},
    {"journal in memory", "PRAGMA journal_mode = MEMORY;", false},
    {"no journal", "PRAGMA journal_mode = OFF;", false},
    {"exclusive locking", "PRAGMA locking_mode = EXCLUSIVE;", false},
    {"exclusive locking on one connection", "PRAGMA locking_mode = EXCLUSIVE;", true},
    {"one connection", "", true},
    // The library reads no write-ahead log: the file is made whole again.
    {"write-ahead log", "PRAGMA journal_mode = WAL;", false, "PRAGMA journal_mode = DELETE;"},
};

class ListedCopyAfter : public ::testing::TestWithParam<std::tuple<Route, Mode>> {};

std::string listing(int status)
{
    static const char *const kNames[] = {"Unknown",   "Normal",  "Marginal",   "Critical",
                                         "Unmanaged", "Testing", "Restricted", "Disabled"};
    return std::string("core-rtr  ") + kNames[status] + "  " + std::to_string(status) +
           " \nedge-sw  Critical  3 \n";
}

TEST_P(ListedCopyAfter, AnyNumberOfEditsShowsEveryEdit)
{
    const auto &[route, mode] = GetParam();
    TempDir dir;
    std::string loaded = testsupport::makeDatabase(dir, kInventory);
    std::string listed = dir.path("listed.db");
    route.make(loaded, listed);
    Result before = runTool({"isNode", "status"}, listed);
    EXPECT_EQ(before.out, listing(1));
    EXPECT_EQ(before.status, 0) << before.err;

    const int kEdits = 20;
    sqlite3 *held = mode.oneConnection ? openWriter(listed) : nullptr;
    if (held != nullptr) {
        ASSERT_EQ(sqlite3_exec(held, mode.settings, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (int edit = 1; edit <= kEdits; ++edit) {
        // Statuses 2 to 7 in turn: every edit changes the row.
        int status = 2 + edit % 6;
        std::string sql =
            "UPDATE objects SET ip_status = " + std::to_string(status) + " WHERE id = 1;";
        if (held != nullptr) {
            ASSERT_EQ(sqlite3_exec(held, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            continue;
        }
        testsupport::changeDatabase(listed, mode.settings + sql + mode.after);
        Result result = runTool({"isNode", "status"}, listed);
        ASSERT_EQ(result.out, listing(status)) << "after edit " << edit;
        ASSERT_EQ(result.status, 0) << result.err;
    }
    if (held != nullptr) {
        ASSERT_EQ(sqlite3_close(held), SQLITE_OK);
        Result result = runTool({"isNode", "status"}, listed);
        EXPECT_EQ(result.out, listing(2 + kEdits % 6));
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListedCopyAfter,
                         ::testing::Combine(::testing::ValuesIn(kRoutes),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto &param) {
                             return testsupport::testName(
                                 std::string(std::get<0>(param.param).what) + " then " +
                                 std::get<1>(param.param).what);
                         });

} // namespace

// A file of schema 4 carries a copy whose mark (the change counter alone) a
// copy of the file meets again: it is listed from its objects, never from
// its copy, even with the copy forged and the mark matching the file.
TEST(ListedCopy, OfSchema4IsNeverListed)
{
    TempDir dir;
    std::string path = dir.path("schema4.db");
    testsupport::makeFromScript(path, "network-schema4.sql");
    Result asMade = runTool({"isNode", "status"}, path);
    EXPECT_EQ(asMade.out, "core-rtr  Normal  1 \nedge-sw  Critical  3 \n");
    EXPECT_EQ(asMade.status, 0) << asMade.err;
    // The mark as schema 4 wrote it, in the transaction after the one that
    // moved the counter on.
    sqlite3 *db = openWriter(path);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "PRAGMA locking_mode = EXCLUSIVE;"
                     "UPDATE listed_objects SET names = replace(names, 'core-rtr', 'forged');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string header = readFile(path).substr(24, 4);
    int64_t counter = 0;
    for (unsigned char byte : header)
        counter = counter << 8 | byte;
    ASSERT_EQ(sqlite3_exec(
                  db,
                  ("INSERT INTO listed_objects_current VALUES (" + std::to_string(counter) + ");")
                      .c_str(),
                  nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    ASSERT_EQ(readFile(path).substr(24, 4), header);
    Result result = runTool({"isNode", "status"}, path);
    EXPECT_EQ(result.out, "core-rtr  Normal  1 \nedge-sw  Critical  3 \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The copy is current only with exactly one mark that matches the file: a
// second mark row, as no load writes, leaves it out, forged or not.
TEST(ListedCopy, MarkedTwiceIsNotCurrent)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kInventory);
    testsupport::changeDatabase(path,
                                "UPDATE listed_objects SET names = replace(names, 'core-rtr', "
                                "'forged!!');");
    testsupport::markCopyCurrent(path);
    EXPECT_EQ(runTool({"isNode"}, path).out, "forged!! \nedge-sw \n");
    testsupport::markCopyCurrent(path, 2);
    Result result = runTool({"isNode"}, path);
    EXPECT_EQ(result.out, "core-rtr \nedge-sw \n");
    EXPECT_EQ(result.status, 0) << result.err;
}
