/*
 * Opens a SQLite connection through the checksum VFS, settles the page layout and write settings,
 * then makes the tables. The reserved bytes and page size come before createSchema, because SQLite
 * fixes the layout once the first page is written. The caller's database is assigned only at the
 * end, so a failure leaves it as it was.
 */
#include "objectdb/create.h"

#include "objectdb/open.h"
#include "objectdb/schema.h"

namespace objectdb {

bool createDatabase(const std::string &path, Database &database, Problem &problem)
{
    const char *vfs = checksumVfs();
    if (vfs == nullptr) {
        problem = problemOf(Fault::CannotRead, "cannot register the page checksum shim");
        return false;
    }
    sqlite3 *opened = nullptr;
    int result = sqlite3_open_v2(literalPath(path).c_str(), &opened,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 vfs);
    // Owned before the result is checked, since SQLite may hand back a connection even from a
    // failed open, and that one must be closed too.
    Database db(opened);
    if (result != SQLITE_OK) {
        problem = sqliteProblem(opened, result);
        return false;
    }
    // Room at the end of every page for its checksum, set before the first
    // page is written.
    int reserved = kChecksumBytes;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    std::string settings = "PRAGMA page_size = " + std::to_string(kPageSize) +
                           "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                           " PRAGMA locking_mode = EXCLUSIVE;";
    result = sqlite3_exec(db.get(), settings.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        problem = sqliteProblem(db.get(), result);
        return false;
    }
    if (!createSchema(db.get(), problem))
        return false;
    database = std::move(db);
    return true;
}

} // namespace objectdb
