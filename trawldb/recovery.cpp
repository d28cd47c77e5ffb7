/*
 * Opens the old database for writing, lets SQLite recover it, and hands the caller the connection
 * with its write transaction still open; closing that connection gives up the lock. On POSIX hosts
 * the watch on opens starts before SQLite touches the path. A failure then either stops the
 * replace or lets it go on with nothing held.
 */
#include "trawldb/recovery.h"

#include "objectdb/open.h"

#ifndef _WIN32
#include "objectdb/guard.h"
#endif

namespace trawldb {

using objectdb::Fault;
using objectdb::problemOf;

bool recoverAndHold(const std::string &path, const FileIdentity *lookedAt, bool besideIt,
                    objectdb::Database &held, objectdb::Problem &problem)
{
    const char *vfs = objectdb::checksumVfs();
    if (vfs == nullptr) {
        problem = problemOf(Fault::CannotRead, "cannot register the page checksum shim");
        return false;
    }
#ifndef _WIN32
    namespace guard = objectdb::guard;
    if (!guard::watchOpens(guard::Mode::Recovery)) {
        problem = problemOf(Fault::CannotRead, "cannot watch what SQLite opens");
        return false;
    }
    guard::OpensWatched watched;
    if (lookedAt != nullptr)
        guard::expectDatabase(lookedAt->device, lookedAt->inode);
#else
    (void)lookedAt;
#endif
    sqlite3 *opened = nullptr;
    int result =
        sqlite3_open_v2(objectdb::literalPath(path).c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, vfs);
    // SQLite may give a handle even when the open fails, so it is owned before the result is
    // looked at.
    objectdb::Database db(opened);
    if (result == SQLITE_OK) {
        sqlite3_busy_timeout(db.get(), 2000);
        // The first read rolls a hot journal back; leaving write-ahead-log
        // mode checkpoints the log; the reserved lock keeps other writers
        // out until the hold goes.
        result = sqlite3_exec(db.get(),
                              "PRAGMA checksum_verification = OFF; PRAGMA journal_mode = DELETE;"
                              " BEGIN IMMEDIATE",
                              nullptr, nullptr, nullptr);
    }
    if (result == SQLITE_OK) {
        held = std::move(db);
        return true;
    }
#ifndef _WIN32
    // Asked before SQLite's own result: with nothing beside the file, a refusal would otherwise
    // end in true below.
    if (guard::refusal()) {
        problem = guard::refusal();
        return false;
    }
#endif
    problem = objectdb::sqliteProblem(db.get(), result);
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    int primary = result & 0xFF;
    if (besideIt || primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return false;
    problem = objectdb::Problem();
    return true;
}

} // namespace trawldb
