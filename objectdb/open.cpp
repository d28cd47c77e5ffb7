#include "objectdb/open.h"

#include <cerrno>
#include <cstring>

#include "objectdb/header.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"

#ifdef _WIN32
#include <windows.h>

#include "objectdb/files.h"
#else
#include "objectdb/guard.h"
#endif

// SQLite's checksum VFS shim, built from SQLite's own source with
// SQLITE_CKSUMVFS_STATIC.
extern "C" int sqlite3_register_cksumvfs(const char *unused);

namespace objectdb {
namespace {

// While a writer commits, a reader looks again every millisecond, so that it
// takes the first moment the writer lets go, and gives up after two seconds.
constexpr int kBusyRetries = 2000;

// What SQLite may take from the heap on behalf of a file it reads: the page
// cache, the schema and the statements, with room to spare.
constexpr sqlite3_int64 kHeapLimit = 24 << 20;
// Where the page cache starts giving back pages rather than taking more,
// whatever size the file's header asks for, so that the bound is never
// reached by the cache alone.
constexpr sqlite3_int64 kCacheGivesWay = 16 << 20;

int waitForWriter(void *, int retries)
{
    if (retries >= kBusyRetries)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

bool fail(Problem &problem, Fault fault, const std::string &text)
{
    problem = problemOf(fault, text);
    return false;
}

#ifdef _WIN32
// Where no watch sees the file SQLite opens, the same look by its path.
bool lookByPath(const std::string &path, Problem &problem)
{
    FileInfo file = fileInfo(path);
    switch (file.kind) {
    case FileKind::Missing:
        return fail(problem, Fault::NotFound, "file not found");
    case FileKind::Unreadable:
        return fail(problem, Fault::CannotRead,
                    file.error == EACCES ? "permission denied" : std::strerror(file.error));
    case FileKind::Directory:
        return fail(problem, Fault::CannotRead, "is a directory");
    case FileKind::Other:
        return fail(problem, Fault::CannotRead, "is not a regular file");
    case FileKind::Regular:
        break;
    }
    // A file that cannot be opened at this moment (a load renaming its new
    // one into place) is left to SQLite, which opens it or says why.
    std::FILE *opened = openFile(path, "rb");
    if (opened == nullptr)
        return true;
    unsigned char start[kLookedAt] = {};
    size_t got = std::fread(start, 1, sizeof start, opened);
    std::fclose(opened);
    problem = headerProblem(headerVerdict(start, got));
    if (problem)
        return false;
    if (fileInfo(path + "-wal").kind != FileKind::Missing)
        return fail(problem, Fault::CannotRead,
                    shown(path) + "-wal is a write-ahead log beside the database, which a reader "
                                  "cannot read without writing beside it");
    return true;
}
#endif

// What the first read of a file says about it.
bool failFirstRead(sqlite3 *db, int result, Problem &problem)
{
    switch (result & 0xFF) {
    case SQLITE_NOTADB:
        return fail(problem, Fault::NotOurs, "not a SQLite database");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return fail(problem, Fault::CannotRead, "database is locked");
    case SQLITE_CORRUPT:
        return fail(problem, Fault::Damaged, "damaged: " + errorText(db, result));
    default:
        break;
    }
    if (result == SQLITE_IOERR_DATA) // page 1, which every writer changes
        return fail(problem, Fault::NotOurs,
                    "changed by a program that does not keep its page checksums (load its "
                    "inventory again, or see CHANGING A DATABASE in trawldb(1))");
    if (result == SQLITE_READONLY_ROLLBACK)
        return fail(problem, Fault::CannotRead,
                    "a write to it did not finish and only a writer can undo it");
    problem = sqliteProblem(db, result);
    return false;
}

bool readNumber(sqlite3 *db, const char *sql, int &number, int &result)
{
    Statement statement = prepare(db, sql);
    if (!statement) {
        result = sqlite3_errcode(db);
        return false;
    }
    result = sqlite3_step(statement.get());
    if (result != SQLITE_ROW)
        return false;
    number = sqlite3_column_int(statement.get(), 0);
    return true;
}

void lowerLimits(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // No value, text or statement of an object database comes near these;
    // the longest value is a part's names (the length is a bound on each
    // value read, not on its row).
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMostNamesInAPart);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 4096);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 16);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 16);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 2);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 1000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 4);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 16);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 4);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
}

} // namespace

const char *checksumVfs()
{
    static const bool registered = sqlite3_register_cksumvfs(nullptr) == SQLITE_OK;
    return registered ? "cksmvfs" : nullptr;
}

std::string literalPath(const std::string &path)
{
    if (path.rfind("file:", 0) == 0)
        return "./" + path;
    return path;
}

bool openForReading(const std::string &path, Database &database, Problem &problem, int oldest)
{
    const char *vfs = checksumVfs();
    if (vfs == nullptr)
        return fail(problem, Fault::CannotRead, "cannot register the page checksum shim");
#ifdef _WIN32
    if (!lookByPath(path, problem))
        return false;
#else
    if (!guard::watchOpens(guard::Mode::Reader))
        return fail(problem, Fault::CannotRead, "cannot watch what SQLite opens");
    guard::OpensWatched watched;
#endif
    sqlite3_hard_heap_limit64(kHeapLimit);
    sqlite3_soft_heap_limit64(kCacheGivesWay);

    // What the watch refused, before what SQLite made of the refusal.
    auto refused = [&problem] {
#ifndef _WIN32
        if (guard::refusal()) {
            problem = guard::refusal();
            return true;
        }
#endif
        return false;
    };
    sqlite3 *opened = nullptr;
    int result =
        sqlite3_open_v2(literalPath(path).c_str(), &opened,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, vfs);
    Database db(opened);
    if (result != SQLITE_OK) {
        if (refused())
            return false;
        if ((result & 0xFF) != SQLITE_NOMEM &&
#ifdef _WIN32
            sqlite3_system_errno(opened) == ERROR_ACCESS_DENIED
#else
            sqlite3_system_errno(opened) == EACCES
#endif
        )
            return fail(problem, Fault::CannotRead, "permission denied");
        problem = sqliteProblem(opened, result);
        return false;
    }
    lowerLimits(db.get());
    sqlite3_busy_handler(db.get(), waitForWriter, nullptr);
    result = sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY; BEGIN", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return failFirstRead(db.get(), result, problem);

    int version = 0;
    if (!readNumber(db.get(), "PRAGMA user_version", version, result)) {
        if (refused())
            return false;
        return failFirstRead(db.get(), result, problem);
    }
    if (version < oldest || version > kSchemaVersion) {
        std::string reason = "schema version " + std::to_string(version) + ", this " +
                             (oldest == kOldestSchemaRead ? "library" : "program") +
                             " reads versions " + std::to_string(oldest) + " to " +
                             std::to_string(kSchemaVersion);
        if (version >= kOldestSchemaKept && version < oldest)
            reason +=
                " (trawldb upgrade brings it to version " + std::to_string(kSchemaVersion) + ")";
        else if (version < oldest)
            reason += " (trawldb load makes it anew)";
        return fail(problem, Fault::OtherVersion, reason);
    }
    // Without reserved space for them, pages carry no checksums to check.
    int reserved = -1;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    if (reserved != kChecksumBytes)
        return fail(problem, Fault::NotOurs, "not an object database (no page checksums)");
    if (!hasExactSchema(db.get(), version, problem)) {
        if (problem.code != SQLITE_OK)
            return failFirstRead(db.get(), problem.code, problem);
        return false;
    }
    database = std::move(db);
    problem = Problem();
    return true;
}

#ifndef _WIN32
bool openForReading(int directory, const std::string &name, Database &database, Problem &problem)
{
    if (!guard::watchDirectory(directory, std::string()))
        return fail(problem, Fault::CannotRead, "cannot watch what SQLite opens");
    bool opened = openForReading(guard::pathInDirectory(directory, name), database, problem);
    guard::stopWatchingDirectory(directory);
    return opened;
}
#endif

std::string openFailureText(const std::string &path, const Problem &problem)
{
    return "cannot open object database " + shown(path) + ": " + problem.text;
}

} // namespace objectdb
