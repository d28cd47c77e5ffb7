/*
 * Starts the loader, the tool or a shell as child processes with a controlled OBJECTDB_PATH or
 * TRAWLDB, and builds the databases they work on. Other helpers open those databases directly
 * through SQLite's checksum VFS, to change them, to leave them half-written or to check the mark
 * on their copied names. That VFS has to be registered in the process before a connection names
 * it. Most failures are reported as test expectations, so a helper usually carries on and returns
 * after one.
 */
#include "tests/support/database_run.h"

#include "objectdb/schema.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

// Declared by hand because sqlite3.h does not declare it.
extern "C" int sqlite3_register_cksumvfs(const char *unused);

namespace testsupport {

Result runLoader(const std::vector<std::string> &arguments, const std::string &input)
{
    Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = arguments;
    run.utf8Arguments = true; // trawldb reads its arguments as UTF-8, on every host
    // Keeps a value inherited from the test's own environment from reaching the loader.
    run.unset = {"OBJECTDB_PATH"};
    run.input = input;
    return runProcess(run);
}

Result shell(const std::string &script, const std::string &directory)
{
    Run run;
    run.program = "/bin/bash";
    run.arguments = {"-c", script};
    run.environment["TRAWLDB"] = TRAWLDB_EXE;
    run.directory = directory;
    return runProcess(run);
}

Result runTool(const std::vector<std::string> &arguments, const std::string &databasePath,
               Output output)
{
    Run run;
    run.output = output;
    run.program = NODETRAWL_EXE;
    run.arguments = arguments;
    if (databasePath.empty())
        run.unset = {"OBJECTDB_PATH"};
    else
        run.environment["OBJECTDB_PATH"] = databasePath;
    return runProcess(run);
}

// The CSV is written beside the database, as objects.db.csv for objects.db. The path is returned
// even when the load failed, since a fatal assertion needs a function that returns void.
std::string makeDatabase(const TempDir &dir, const std::string &csv, const std::string &name)
{
    std::string csvPath = dir.path(name + ".csv");
    std::string databasePath = dir.path(name);
    writeFile(csvPath, csv);
    Result loaded = runLoader({"load", "-q", csvPath, databasePath});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    return databasePath;
}

std::string defaultDatabaseOf(const std::string &tool)
{
    std::filesystem::path program = std::filesystem::absolute(std::filesystem::u8path(tool));
    const char *beside = kPosixHost ? "../share/nodetrawl/objects.db" : "objects.db";
    // On a POSIX host /opt/bin/nodeTrawl gives /opt/bin/../share/nodetrawl/objects.db, which
    // normalizes to /opt/share/nodetrawl/objects.db.
    return (program.parent_path() / beside).lexically_normal().u8string();
}

// Compares the mark as SQL sees it with the counters read straight from the file's bytes. A file
// that cannot be opened or queried gives false.
bool copyMarkHolds(const std::string &path)
{
    static const bool registered = sqlite3_register_cksumvfs(nullptr) == SQLITE_OK;
    EXPECT_TRUE(registered);
    std::string header = readFile(path).substr(0, 100);
    // Header numbers are four bytes, most significant first, so 0 0 1 2 gives 258. A short file
    // ends the loop early instead of reading past the header.
    auto number = [&](size_t at) {
        int64_t value = 0;
        for (size_t each = at; each < at + 4 && each < header.size(); ++each)
            value = value << 8 | static_cast<unsigned char>(header[each]);
        return value;
    };
    sqlite3 *db = nullptr;
    bool holds = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, "cksmvfs") == SQLITE_OK) {
        sqlite3_stmt *mark = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*), max(change_counter), max(schema_cookie)"
                               " FROM listed_objects_current",
                               -1, &mark, nullptr) == SQLITE_OK &&
            sqlite3_step(mark) == SQLITE_ROW)
            holds = sqlite3_column_int64(mark, 0) == 1 &&
                    sqlite3_column_int64(mark, 1) == number(24) &&
                    sqlite3_column_int64(mark, 2) == number(40);
        sqlite3_finalize(mark);
    }
    sqlite3_close(db);
    EXPECT_EQ(readFile(path).substr(0, 100), header) << "the look changed the file";
    return holds;
}

std::string unknownField(const std::string &field, const std::string &path,
                         const std::string &nearest)
{
    return "nodeTrawl: object database " + path + " has no field \"" + field + "\"" +
           (nearest.empty() ? "" : " (did you mean " + nearest + "?)") +
           "; trawldb fields lists its fields, and nodeTrawl with no argument prints its usage\n";
}

std::string openFailure(const std::string &path, const std::string &reason)
{
    // The library says where the path came from first.
    std::string from = "nodeTrawl: " + path +
                       " is the file OBJECTDB_PATH names; without OBJECTDB_PATH the "
                       "library opens " +
                       defaultDatabaseOf(NODETRAWL_EXE) + "\n";
    return from +
           "nodeTrawl:  Program Aborting !!! \n\n"
           "nodeTrawl:  cannot open object database " +
           path + ": " + reason +
           "\n"
           "nodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n";
}

namespace {

// The local static makes the registration run on the first call only, however many databases a
// test opens.
void registerChecksums()
{
    static const bool registered = sqlite3_register_cksumvfs(nullptr) == SQLITE_OK;
    EXPECT_TRUE(registered);
}

} // namespace

sqlite3 *openWriter(const std::string &path)
{
    registerChecksums();
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "cksmvfs"), SQLITE_OK)
        << path;
    sqlite3_busy_timeout(db, 10000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    return db;
}

void makeFromScript(const std::string &path, const std::string &script)
{
    registerChecksums();
    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "cksmvfs"),
        SQLITE_OK);
    // The checksum lives in the last 8 bytes of each page, so the space must be reserved before
    // the script creates the first page.
    int reserved = 8;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    std::string sql = readFile(std::string(NODETRAWL_SOURCE_DIR) + "/tests/fixtures/" + script);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "") << " in " << script;
    sqlite3_free(message);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

void copyMidCommit(const std::string &path, const std::string &copy)
{
    sqlite3 *db = openWriter(path);
    // A one-page cache makes the change spill into the file before the
    // commit, with the old pages in the journal.
    sqlite3_exec(db,
                 "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN;"
                 " UPDATE objects SET selection_name = 'spilled-' || id, ip_status = 7;",
                 nullptr, nullptr, nullptr);
    // Both files are copied while the transaction is open, because the rollback restores the
    // database and removes its journal. SQLite looks for a journal under the database's name plus
    // -journal, so the copy keeps that pattern.
    writeFile(copy, readFile(path));
    writeFile(copy + "-journal", readFile(path + "-journal"));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(readFile(copy + "-journal").empty());
}

// The size must be a multiple of 8. For 4096 bytes the loop takes 511 steps and leaves out the
// last 8, where the result goes.
void giveChecksum(unsigned char *page, size_t size)
{
    uint32_t s1 = 0, s2 = 0;
    for (size_t at = 0; at + 8 < size; at += 8) {
        uint32_t a, b;
        std::memcpy(&a, page + at, 4);
        std::memcpy(&b, page + at + 4, 4);
        // s1 is updated first and s2 uses the new value: from zero, the words 1 and 2 give s1 = 1
        // and s2 = 3. Both sums wrap at 32 bits.
        s1 += a + s2;
        s2 += b + s1;
    }
    std::memcpy(page + size - 8, &s1, 4);
    std::memcpy(page + size - 4, &s2, 4);
}

// A commit normally moves the change counter on, so an earlier mark stops matching in
// copyMarkHolds until markCopyCurrent is run.
void changeDatabase(const std::string &path, const std::string &sql)
{
    sqlite3 *db = openWriter(path);
    char *message = nullptr;
    int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message != nullptr ? message : "") << "\n" << sql;
    sqlite3_free(message);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

void markCopyCurrent(const std::string &path, int marks)
{
    sqlite3 *db = openWriter(path);
    // As the loader does: in exclusive locking mode only the first
    // transaction moves the change counter on.
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA locking_mode = EXCLUSIVE; DELETE FROM listed_objects_current;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    objectdb::Problem problem;
    EXPECT_TRUE(objectdb::markListedObjectsCurrent(db, problem)) << problem.text;
    // With marks at 3 this runs twice. LIMIT 1 adds a single row each time, where a plain select
    // would double the table. More than one row makes copyMarkHolds false.
    for (int more = 1; more < marks; ++more)
        EXPECT_EQ(sqlite3_exec(db,
                               "INSERT INTO listed_objects_current"
                               " SELECT * FROM listed_objects_current LIMIT 1",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

void setEnvironment(const std::string &name, const std::string &value)
{
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnvironment(const std::string &name)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

std::vector<std::string> entriesOf(const std::string &directory)
{
    std::vector<std::string> names;
    std::error_code failed;
    // The error code form does not throw when the directory cannot be opened, so a missing one
    // gives an empty list. The iteration order is unspecified, hence the sort.
    for (const auto &entry : std::filesystem::directory_iterator(directory, failed))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Blank lines are kept and a final newline adds none, so "a\n\nb\n" gives a, an empty string and
// b.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

bool canActAsOtherUsers()
{
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

Run asUser(int user, Run run)
{
    // The original program becomes setpriv's argument, followed by its own arguments, so it must
    // be taken before run.program is replaced.
    std::vector<std::string> arguments{"--reuid=" + std::to_string(user),
                                       "--regid=" + std::to_string(user), "--clear-groups",
                                       run.program};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    run.program = "/usr/bin/setpriv";
    run.arguments = arguments;
    return run;
}

} // namespace testsupport
