/*
 * Opens a database in three steps, the file, its catalogue and its schema version, and reports the
 * first that fails, so a caller need only pass the false on. The variant for rewriting runs the
 * same open and changes only SQLite's limits around it. Failures past the open itself share one
 * reporting function.
 */
#include "trawldb/opened.h"

#include "objectdb/open.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "trawldb/report.h"

namespace trawldb {

bool openDatabase(const std::string &path, OpenedDatabase &opened)
{
    opened.path = path;
    objectdb::Problem problem;
    if (!objectdb::openForReading(path, opened.db, problem, objectdb::kOldestSchemaKept)) {
        say("%s", objectdb::openFailureText(path, problem).c_str());
        return false;
    }
    if (!objectdb::readCatalog(opened.db.get(), opened.catalog, problem)) {
        readFailed(opened, problem);
        return false;
    }
    objectdb::Statement version = objectdb::prepare(opened.db.get(), "PRAGMA user_version");
    // A statement that could not be prepared is null, so the connection's error code stands in for
    // the step's result.
    int result = version ? sqlite3_step(version.get()) : sqlite3_errcode(opened.db.get());
    if (result != SQLITE_ROW) {
        readFailed(opened, objectdb::sqliteProblem(opened.db.get(), result));
        return false;
    }
    opened.schemaVersion = sqlite3_column_int(version.get(), 0);
    return true;
}

bool openDatabaseToRewrite(const std::string &path, OpenedDatabase &opened)
{
    sqlite3_int64 heapLimit = sqlite3_hard_heap_limit64(-1);
    sqlite3_int64 softLimit = sqlite3_soft_heap_limit64(-1);
    bool read = openDatabase(path, opened);
    // The hard limit goes back first, as SQLite caps a soft limit at the hard one in force.
    sqlite3_hard_heap_limit64(heapLimit);
    sqlite3_soft_heap_limit64(softLimit);
    // A negative cache_size counts KiB, so this is 4 MiB whatever the page size.
    if (read)
        sqlite3_exec(opened.db.get(), "PRAGMA cache_size = -4096", nullptr, nullptr, nullptr);
    return read;
}

int readFailed(const OpenedDatabase &opened, const objectdb::Problem &problem)
{
    std::string path = objectdb::shown(opened.path);
    if (problem.fault == objectdb::Fault::OutOfMemory)
        return fail("out of memory reading object database %s", path.c_str());
    return fail("cannot read object database %s: %s", path.c_str(), problem.text.c_str());
}

} // namespace trawldb
