// Runs the shipped tool and loader on small databases made for a test, and
// changes such databases the way a program with its own connection does.
#ifndef NODETRAWL_TESTS_SUPPORT_DATABASE_RUN_H
#define NODETRAWL_TESTS_SUPPORT_DATABASE_RUN_H

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// trawldb with these arguments.
Result runLoader(const std::vector<std::string> &arguments, const std::string &input = "");

// bash running script in directory (empty: here), with the loader as
// $TRAWLDB.
Result shell(const std::string &script, const std::string &directory = "");

// nodeTrawl on the database at databasePath; an empty path leaves the
// library to find its default database.
Result runTool(const std::vector<std::string> &arguments, const std::string &databasePath,
               Output output = Output::File);

// Loads csv into a database in dir; fails the test when the loader does.
std::string makeDatabase(const TempDir &dir, const std::string &csv,
                         const std::string &name = "objects.db");

// What nodeTrawl writes on standard error when the database cannot be
// opened for this reason, named by OBJECTDB_PATH.
std::string openFailure(const std::string &path, const std::string &reason);

// Where the tool at this path looks without OBJECTDB_PATH, as it names it.
std::string defaultDatabaseOf(const std::string &tool);

// Whether the copy's one mark is the file's change counter and schema
// cookie, as a load leaves it, so that a listing reads the copy; the look
// changes nothing in the file.
bool copyMarkHolds(const std::string &path);

// The library's line when the database at path has no such field.
std::string unknownField(const std::string &field, const std::string &path,
                         const std::string &nearest = "");

// Runs SQL on the database through SQLite with the page checksum shim, as a
// program that changes a database safely does; the statements may switch
// off what stands in their way (check constraints, the schema's guard).
void changeDatabase(const std::string &path, const std::string &sql);
// Marks the copy of the names beside the lists current again, as a load
// leaves it, whatever was changed; marks is how many mark rows it gets.
void markCopyCurrent(const std::string &path, int marks = 1);

// Makes a database at path, with page checksums, by an SQL script from
// tests/fixtures (a file of an earlier schema, say).
void makeFromScript(const std::string &path, const std::string &script);

// A connection of such a program, for a test that holds it open; close it
// with sqlite3_close.
sqlite3 *openWriter(const std::string &path);

// A copy of the database as a writer killed in the middle of a commit
// leaves it: the file half-changed and its hot journal beside it.
void copyMidCommit(const std::string &path, const std::string &copy);

// Writes the checksum SQLite's checksum VFS keeps in the last 8 bytes of a
// page, as a crafted file carries it.
void giveChecksum(unsigned char *page, size_t size);

// The VFS of the host's own SQLite, which keeps no page checksums.
#ifdef _WIN32
constexpr char kPlainVfs[] = "win32";
#else
constexpr char kPlainVfs[] = "unix";
#endif

// For tests that run the client library in their own process.
void setEnvironment(const std::string &name, const std::string &value);
void unsetEnvironment(const std::string &name);

// The names in a directory, sorted.
std::vector<std::string> entriesOf(const std::string &directory);

// The listing lines of a run, one an entry.
std::vector<std::string> lines(const std::string &text);

// The user ids a test acts as when it must be two users at once.
constexpr int kVictimUser = 23456;
constexpr int kOtherUser = 23457;
bool canActAsOtherUsers(); // only root can

// The program run as that user, with no groups.
Run asUser(int user, Run run);

} // namespace testsupport

#endif
