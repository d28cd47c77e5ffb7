#include "objectdb/database.h"

#include <cerrno>
#include <cstring>

#include "objectdb/files.h"
#include "objectdb/schema.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// SQLite's checksum VFS shim, built from SQLite's own source with
// SQLITE_CKSUMVFS_STATIC.
extern "C" int sqlite3_register_cksumvfs(const char *unused);

namespace objectdb {
namespace {

const char kChecksumVfs[] = "cksmvfs";

// While a writer commits, a reader looks again every millisecond, so that it
// takes the first moment the writer lets go, and gives up after two seconds.
constexpr int kBusyRetries = 2000;

// What SQLite may take from the heap on behalf of a file it reads: the page
// cache, the schema and the statements, with room to spare.
constexpr sqlite3_int64 kHeapLimit = 24 << 20;

int waitForWriter(void *, int retries)
{
    if (retries >= kBusyRetries)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

bool registerChecksums()
{
    static const bool registered = sqlite3_register_cksumvfs(nullptr) == SQLITE_OK;
    return registered;
}

// A name that begins "file:" would be read as a URI, with its query
// parameters; "./" keeps it a plain path.
std::string literalPath(const std::string &path)
{
    if (path.rfind("file:", 0) == 0)
        return "./" + path;
    return path;
}

// SQLite reads a write-ahead log whenever one lies beside a database.
const char kLogBeside[] = "is a write-ahead log beside the database, which a reader cannot read "
                          "without writing beside it";

#ifndef _WIN32
// Every file SQLite opens or removes goes through here, so that what is
// checked is the very file, whatever the path names a moment later.
//
// For a reader: nothing but a regular file (a FIFO or a device could hang
// it or answer anything), and nothing of another user's beside the
// database, such as a journal planted in a shared directory; no
// write-ahead log, which SQLite reads whenever one lies beside the
// database, and which takes writing beside it; and nothing written, made
// or removed.  /dev/null is what SQLite itself opens to fill a missing
// standard stream.
//
// For a writer: the database is the very file its writer made for it, and
// nothing else but SQLite's own new temporary files.
enum class Guard { Off, Reader, Writer };
Guard guarding = Guard::Off;
uid_t databaseOwner = 0;
MadeFile writerFile;
std::string guardRefusal;
int (*realOpen)(const char *, int, int) = nullptr;
int (*realUnlink)(const char *) = nullptr;

bool endsWith(const char *text, const char *end)
{
    size_t length = std::strlen(text), endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// Why a reader may not read the file it opened, or null.
const char *readerRefusal(int fd, const char *path)
{
    struct stat status;
    bool isNull = std::strcmp(path, "/dev/null") == 0;
    if (fstat(fd, &status) != 0)
        return "cannot be examined";
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !isNull)
        return "is not a regular file";
    if (!isNull && status.st_uid != geteuid() && status.st_uid != databaseOwner &&
        status.st_uid != 0)
        return "belongs to another user";
    if (endsWith(path, "-wal") || endsWith(path, "-shm"))
        return kLogBeside;
    return nullptr;
}

const char *writerRefusal(int fd, int flags)
{
    if (flags & O_EXCL)
        return nullptr; // a temporary file, new
    struct stat status;
    if (fstat(fd, &status) != 0)
        return "cannot be examined";
    if (status.st_dev != writerFile.device || status.st_ino != writerFile.inode)
        return "is not the file this load made: another program changed its directory";
    return nullptr;
}

int refuse(const char *path, const char *why)
{
    guardRefusal = std::string(path) + " " + why;
    errno = EACCES;
    return -1;
}

int guardedOpen(const char *path, int flags, int mode)
{
    // A reader opens read-only whatever SQLite asks for, to look at what is
    // there before refusing to write it.
    bool reader = guarding == Guard::Reader;
    bool writes = (flags & O_CREAT) || (flags & O_ACCMODE) != O_RDONLY;
    if (reader)
        flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_ACCMODE)) | O_RDONLY;
    int fd = realOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0 && reader && writes && errno == ENOENT)
        return refuse(path, "would be made by a reader");
    if (fd < 0)
        return fd;
    const char *refusal = nullptr;
    if (reader) {
        refusal = readerRefusal(fd, path);
        if (refusal == nullptr && writes)
            refusal = "would be written by a reader";
    } else if (guarding == Guard::Writer) {
        refusal = writerRefusal(fd, flags);
    }
    if (refusal != nullptr) {
        close(fd);
        return refuse(path, refusal);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int guardedUnlink(const char *path)
{
    if (guarding == Guard::Reader)
        return refuse(path, "would be removed by a reader");
    return realUnlink(path);
}

// Puts the guard in the unix VFS's place for open and unlink, once.
bool guard(Guard mode)
{
    guarding = mode;
    guardRefusal.clear();
    if (realOpen != nullptr)
        return true;
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xGetSystemCall == nullptr)
        return false;
    auto *open =
        reinterpret_cast<int (*)(const char *, int, int)>(unix->xGetSystemCall(unix, "open"));
    auto *unlink = reinterpret_cast<int (*)(const char *)>(unix->xGetSystemCall(unix, "unlink"));
    if (open == nullptr || unlink == nullptr)
        return false;
    realOpen = open;
    realUnlink = unlink;
    return unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(guardedOpen)) ==
               SQLITE_OK &&
           unix->xSetSystemCall(unix, "unlink",
                                reinterpret_cast<sqlite3_syscall_ptr>(guardedUnlink)) == SQLITE_OK;
}
#endif

// What the first bytes say before SQLite sees the file: shorter than a
// database header (SQLite would take an empty file for a new database, and
// clear away what lies beside it), or in write-ahead-log mode (its read and
// write versions, bytes 18 and 19, are 2), whose reading takes a -shm file
// beside it that a reader would have to make.
enum class Header { Usable, TooShort, WriteAheadLog };

Header headerOf(const std::string &path)
{
    std::FILE *file = openFile(path, "rb");
    if (file == nullptr)
        return Header::Usable; // SQLite says why
    unsigned char header[100] = {};
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < sizeof header)
        return Header::TooShort;
    bool sqlite = std::memcmp(header, "SQLite format 3", 16) == 0;
    return sqlite && (header[18] == 2 || header[19] == 2) ? Header::WriteAheadLog : Header::Usable;
}

bool fail(OpenFailure &failure, OpenFault fault, const std::string &reason)
{
    failure.fault = fault;
    failure.reason = reason;
    return false;
}

// What the first read of a file says about it.
bool failFirstRead(sqlite3 *db, int result, OpenFailure &failure)
{
    switch (result & 0xFF) {
    case SQLITE_NOTADB:
        return fail(failure, OpenFault::NotOurs, "not a SQLite database");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return fail(failure, OpenFault::CannotRead, "database is locked");
    case SQLITE_NOMEM:
        return fail(failure, OpenFault::OutOfMemory, "out of memory");
    case SQLITE_CORRUPT:
        return fail(failure, OpenFault::Damaged, "damaged: " + errorText(db, result));
    default:
        break;
    }
    if (result == SQLITE_IOERR_DATA) // page 1, which every writer changes
        return fail(failure, OpenFault::NotOurs,
                    "changed by a program that does not keep its page checksums");
    if (result == SQLITE_READONLY_ROLLBACK)
        return fail(failure, OpenFault::CannotRead,
                    "a write to it did not finish and only a writer can undo it");
    return fail(failure, OpenFault::CannotRead, errorText(db, result));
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
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // No row, text or statement of an object database comes near these.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 4096);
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

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return Statement(statement);
}

bool runOnce(sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

std::string columnText(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

std::string errorText(sqlite3 *db, int result)
{
    if (result == SQLITE_IOERR_DATA)
        return "a page does not match its checksum";
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(result);
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

int Database::close()
{
    int result = sqlite3_close(db_);
    if (result == SQLITE_OK)
        db_ = nullptr;
    return result;
}

bool openForReading(const std::string &path, Database &database, OpenFailure &failure)
{
    FileInfo file = fileInfo(path);
    switch (file.kind) {
    case FileKind::Missing:
        return fail(failure, OpenFault::NotFound, "file not found");
    case FileKind::Unreadable:
        return fail(failure, OpenFault::CannotRead,
                    file.error == EACCES ? "permission denied" : std::strerror(file.error));
    case FileKind::Directory:
        return fail(failure, OpenFault::CannotRead, "is a directory");
    case FileKind::Other:
        return fail(failure, OpenFault::CannotRead, "is not a regular file");
    case FileKind::Regular:
        break;
    }
    switch (headerOf(path)) {
    case Header::TooShort:
        return fail(failure, OpenFault::NotOurs, "not an object database");
    case Header::WriteAheadLog:
        return fail(failure, OpenFault::CannotRead,
                    "in write-ahead-log mode, which a reader cannot read without writing "
                    "beside it");
    case Header::Usable:
        break;
    }
#ifdef _WIN32
    // Where no guard watches what SQLite opens, the log is looked for first.
    if (fileInfo(path + "-wal").kind != FileKind::Missing)
        return fail(failure, OpenFault::CannotRead, path + "-wal " + kLogBeside);
#endif
    if (!registerChecksums())
        return fail(failure, OpenFault::CannotRead, "cannot register the page checksum shim");
#ifndef _WIN32
    databaseOwner = static_cast<uid_t>(file.owner);
    if (!guard(Guard::Reader))
        return fail(failure, OpenFault::CannotRead, "cannot watch what SQLite opens");
#endif
    sqlite3_hard_heap_limit64(kHeapLimit);

    sqlite3 *opened = nullptr;
    int result = sqlite3_open_v2(literalPath(path).c_str(), &opened,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                 kChecksumVfs);
    Database db(opened);
    if (result != SQLITE_OK) {
#ifndef _WIN32
        if (!guardRefusal.empty())
            return fail(failure, OpenFault::CannotRead, guardRefusal);
#endif
        if ((result & 0xFF) == SQLITE_NOMEM)
            return fail(failure, OpenFault::OutOfMemory, "out of memory");
#ifdef _WIN32
        if (sqlite3_system_errno(opened) == ERROR_ACCESS_DENIED)
#else
        if (sqlite3_system_errno(opened) == EACCES)
#endif
            return fail(failure, OpenFault::CannotRead, "permission denied");
        return fail(failure, OpenFault::CannotRead, errorText(opened, result));
    }
    lowerLimits(db.get());
    sqlite3_busy_handler(db.get(), waitForWriter, nullptr);
    result = sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY; BEGIN", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return failFirstRead(db.get(), result, failure);

    int application = 0;
    if (!readNumber(db.get(), "PRAGMA application_id", application, result)) {
#ifndef _WIN32
        if (!guardRefusal.empty())
            return fail(failure, OpenFault::CannotRead, guardRefusal);
#endif
        return failFirstRead(db.get(), result, failure);
    }
    if (application != kApplicationId)
        return fail(failure, OpenFault::NotOurs, "not an object database");
    int version = 0;
    if (!readNumber(db.get(), "PRAGMA user_version", version, result))
        return failFirstRead(db.get(), result, failure);
    if (version != kSchemaVersion) {
        std::string reason = "schema version " + std::to_string(version) +
                             ", this library reads version " + std::to_string(kSchemaVersion);
        if (version < kSchemaVersion)
            reason += " (trawldb load makes it anew)";
        return fail(failure, OpenFault::OtherVersion, reason);
    }
    // Without reserved space for them, pages carry no checksums to check.
    int reserved = -1;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    if (reserved != kChecksumBytes)
        return fail(failure, OpenFault::NotOurs, "not an object database (no page checksums)");
    std::string problem;
    if (!hasExactSchema(db.get(), problem)) {
        result = sqlite3_errcode(db.get());
        if (result != SQLITE_OK && problem != "not an object database")
            return failFirstRead(db.get(), sqlite3_extended_errcode(db.get()), failure);
        return fail(failure,
                    problem == "out of memory" ? OpenFault::OutOfMemory : OpenFault::NotOurs,
                    problem);
    }
    database = std::move(db);
    failure = OpenFailure();
    return true;
}

std::string openFailureText(const std::string &path, const OpenFailure &failure)
{
    return "cannot open object database " + path + ": " + failure.reason;
}

bool createDatabase(const std::string &path, const MadeFile &made, Database &database,
                    std::string &problem)
{
    if (!registerChecksums()) {
        problem = "cannot register the page checksum shim";
        return false;
    }
#ifdef _WIN32
    (void)made;
#else
    writerFile = made;
    if (!guard(made.known ? Guard::Writer : Guard::Off)) {
        problem = "cannot watch what SQLite opens";
        return false;
    }
#endif
    sqlite3 *opened = nullptr;
    int result = sqlite3_open_v2(literalPath(path).c_str(), &opened,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 kChecksumVfs);
    Database db(opened);
    if (result != SQLITE_OK) {
#ifndef _WIN32
        if (!guardRefusal.empty()) {
            problem = guardRefusal;
            return false;
        }
#endif
        problem = errorText(opened, result);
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
    if (result != SQLITE_OK || !createSchema(db.get(), problem)) {
        if (problem.empty())
            problem = errorText(db.get(), result);
        return false;
    }
    database = std::move(db);
    return true;
}

} // namespace objectdb
