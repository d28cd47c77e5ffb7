// Fails the k-th call that the client library makes into SQLite (open,
// prepare, step, exec, close), k from OBJECTDB_FAULT_AT; at the end of the
// process writes how many calls were made to OBJECTDB_FAULT_COUNT_FILE.
// Linked with --wrap for each of those calls.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
int __real_sqlite3_open_v2(const char *file, sqlite3 **db, int flags, const char *vfs);
int __real_sqlite3_prepare_v3(sqlite3 *db, const char *sql, int bytes, unsigned flags,
                              sqlite3_stmt **statement, const char **tail);
int __real_sqlite3_step(sqlite3_stmt *statement);
int __real_sqlite3_exec(sqlite3 *db, const char *sql,
                        int (*callback)(void *, int, char **, char **), void *argument,
                        char **message);
int __real_sqlite3_close(sqlite3 *db);
}

namespace {

struct Counter {
    long calls = 0;
    long failAt = -1;
    Counter()
    {
        if (const char *at = std::getenv("OBJECTDB_FAULT_AT"))
            failAt = std::atol(at);
    }
    ~Counter()
    {
        if (const char *path = std::getenv("OBJECTDB_FAULT_COUNT_FILE")) {
            if (std::FILE *file = std::fopen(path, "w")) {
                std::fprintf(file, "%ld\n", calls);
                std::fclose(file);
            }
        }
    }
    bool failsNow()
    {
        return ++calls == failAt;
    }
} counter;

} // namespace

extern "C" {

int __wrap_sqlite3_open_v2(const char *file, sqlite3 **db, int flags, const char *vfs)
{
    if (counter.failsNow()) {
        *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return __real_sqlite3_open_v2(file, db, flags, vfs);
}

int __wrap_sqlite3_prepare_v3(sqlite3 *db, const char *sql, int bytes, unsigned flags,
                              sqlite3_stmt **statement, const char **tail)
{
    if (counter.failsNow()) {
        *statement = nullptr;
        return SQLITE_IOERR;
    }
    return __real_sqlite3_prepare_v3(db, sql, bytes, flags, statement, tail);
}

int __wrap_sqlite3_step(sqlite3_stmt *statement)
{
    if (counter.failsNow())
        return SQLITE_IOERR;
    return __real_sqlite3_step(statement);
}

int __wrap_sqlite3_exec(sqlite3 *db, const char *sql,
                        int (*callback)(void *, int, char **, char **), void *argument,
                        char **message)
{
    if (counter.failsNow())
        return SQLITE_IOERR;
    return __real_sqlite3_exec(db, sql, callback, argument, message);
}

// A close that fails leaves the handle open, as SQLite's own does.
int __wrap_sqlite3_close(sqlite3 *db)
{
    if (counter.failsNow())
        return SQLITE_BUSY;
    return __real_sqlite3_close(db);
}

} // extern "C"
