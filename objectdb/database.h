// One object database file and its statements, as the client library and
// the loader use them: the owners of SQLite's handles, the one checked way
// to open a file for reading, and the one way to make a new one.
#ifndef NODETRAWL_OBJECTDB_DATABASE_H
#define NODETRAWL_OBJECTDB_DATABASE_H

#include <sqlite3.h>

#include <memory>
#include <string>

namespace objectdb {

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const
    {
        sqlite3_finalize(statement);
    }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Null when the text does not compile; errorText then says why.
Statement prepare(sqlite3 *db, const char *sql);

std::string columnText(sqlite3_stmt *statement, int column);

// Why a call failed, in SQLite's words: the connection's message, or the
// result code's own where the connection holds none.
std::string errorText(sqlite3 *db, int result);

// Runs a statement that gives no row, and readies it for its next run;
// false when it fails.
bool runOnce(sqlite3_stmt *statement);

// Owns a connection.  Statements must be finalized before close(); a
// connection that goes with statements still open is closed once they are.
class Database {
  public:
    Database() = default;
    explicit Database(sqlite3 *db) : db_(db) {}
    ~Database()
    {
        sqlite3_close_v2(db_);
    }
    Database(Database &&other) noexcept : db_(other.db_)
    {
        other.db_ = nullptr;
    }
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    sqlite3 *get() const
    {
        return db_;
    }
    explicit operator bool() const
    {
        return db_ != nullptr;
    }
    // SQLITE_OK, or why the close failed.
    int close();

  private:
    sqlite3 *db_ = nullptr;
};

// Why a database cannot be read, by kind.
enum class OpenFault {
    None,
    NotFound,
    CannotRead, // a directory, not a regular file, permission denied, locked
    NotOurs,    // not SQLite, not ours, or not whole
    OtherVersion,
    Damaged,
    OutOfMemory,
};

struct OpenFailure {
    OpenFault fault = OpenFault::None;
    std::string reason;
};

// Opens a database for reading as a file that anyone may have made: only a
// regular file, by its literal path, read-only, defensively, with SQLite's
// limits and heap bound low and no temporary files, every page checked
// against its checksum; and only an object database of this schema version
// with exactly its tables.  On success the connection holds one read
// transaction, so that everything read comes from one state of the file.
bool openForReading(const std::string &path, Database &database, OpenFailure &failure);

// "cannot open object database PATH: REASON"
std::string openFailureText(const std::string &path, const OpenFailure &failure);

// The empty file a writer made for a new database, as it found it: SQLite
// must open that very file, not whatever its path names by then.  Not
// known where the host gives no way to tell (Windows).
struct MadeFile {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// Creates a new object database in the empty file at path, made, for one
// writer that renames it into place only once it is complete: no journal,
// no syncing until the writer syncs it, checksums on every page, and the
// tables made.
bool createDatabase(const std::string &path, const MadeFile &made, Database &database,
                    std::string &problem);

} // namespace objectdb

#endif
