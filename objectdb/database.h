// The owners of SQLite's handles, a connection and its statements, and the
// few calls every user of them makes.
#ifndef NODETRAWL_OBJECTDB_DATABASE_H
#define NODETRAWL_OBJECTDB_DATABASE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "objectdb/header.h"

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

// The stamp in the header of db's main file (header.h), as the file holds
// it now, read through SQLite's own handle on the file.  False when it
// cannot be read.
bool readFileStamp(sqlite3 *db, FileStamp &stamp);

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

} // namespace objectdb

#endif
