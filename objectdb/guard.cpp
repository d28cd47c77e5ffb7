#include "objectdb/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "objectdb/header.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"

namespace objectdb {
namespace {

bool active = false;
Watch watching = Watch::Reader;
bool databaseOpened = false; // the first file since watchOpens is the database
std::string databasePath;    // as SQLite names it
uid_t databaseOwner = 0;
Problem refusal;
int (*realOpen)(const char *, int, int) = nullptr;
int (*realUnlink)(const char *) = nullptr;

// What SQLite makes beside a database, and the only files besides it that
// the watch lets it open or remove: a journal naming a "super-journal"
// would have SQLite open and remove any file it names.
bool isCompanion(const char *path)
{
    size_t length = databasePath.size();
    if (!databaseOpened || std::strncmp(path, databasePath.c_str(), length) != 0)
        return false;
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (std::strcmp(path + length, suffix) == 0)
            return true;
    return false;
}

bool endsWith(const char *text, const char *end)
{
    size_t length = std::strlen(text), endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

int refuse(int fd, Fault fault, const std::string &text)
{
    if (fd >= 0)
        close(fd);
    refusal = problemOf(fault, text);
    errno = EACCES;
    return -1;
}

// The database, as the reader finds it through the descriptor SQLite gets.
int openDatabase(const char *path, int flags, int mode)
{
    int fd = realOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return refuse(fd, Fault::NotFound, "file not found");
        return refuse(fd, Fault::CannotRead,
                      error == EACCES ? "permission denied" : std::strerror(error));
    }
    struct stat status;
    if (fstat(fd, &status) != 0)
        return refuse(fd, Fault::CannotRead, std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        return refuse(fd, Fault::CannotRead, "is a directory");
    if (!S_ISREG(status.st_mode))
        return refuse(fd, Fault::CannotRead, "is not a regular file");
    unsigned char start[kLookedAt];
    ssize_t got = pread(fd, start, sizeof start, 0);
    if (got < 0)
        return refuse(fd, Fault::CannotRead, std::strerror(errno));
    // Shorter than a header, SQLite would take the file for a new database
    // and clear away what lies beside it.
    FileHeader header = headerOf(start, static_cast<size_t>(got));
    if (!header.whole)
        return refuse(fd, Fault::NotOurs, "not an object database");
    if (!header.sqlite)
        return refuse(fd, Fault::NotOurs, "not a SQLite database");
    if (header.applicationId != static_cast<uint32_t>(kApplicationId) || !header.schemaOnPageOne)
        return refuse(fd, Fault::NotOurs, "not an object database");
    // Reading a log takes a -shm file beside it, which a reader would make.
    if (header.writeAheadLog)
        return refuse(fd, Fault::CannotRead,
                      "in write-ahead-log mode, which a reader cannot read without writing "
                      "beside it");
    databaseOwner = status.st_uid;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A journal or log beside the database, which SQLite would apply to it:
// the database's own, not another user's (planted in a shared directory),
// nor a name for another file (a hard link).
int openBeside(const char *path, int flags, int mode)
{
    if (!isCompanion(path))
        return refuse(-1, Fault::CannotRead, shown(path) + " is not a file of the database's");
    int fd = realOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0)
        return fd;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return refuse(fd, Fault::CannotRead, shown(path) + ": " + std::strerror(errno));
    if (status.st_uid != geteuid() && status.st_uid != databaseOwner)
        return refuse(fd, Fault::CannotRead, shown(path) + " belongs to another user");
    if (status.st_nlink > 1)
        return refuse(fd, Fault::CannotRead, shown(path) + " has other names (hard links)");
    if (watching == Watch::Reader && endsWith(path, "-wal"))
        return refuse(fd, Fault::CannotRead,
                      shown(path) +
                          " is a write-ahead log beside the database, which a reader cannot "
                          "read without writing beside it");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int watchedOpen(const char *path, int flags, int mode)
{
    // SQLite fills a missing standard stream with the null device when a
    // file it opens would take that stream's number; as the database, the
    // null device is a device like any other.
    if (!active || (databaseOpened && std::strcmp(path, "/dev/null") == 0))
        return realOpen(path, flags, mode);
    // The database again: SQLite opens it read-only where it may not write.
    if (databaseOpened && databasePath == path)
        return watching == Watch::Reader ? openDatabase(path, flags, mode)
                                         : realOpen(path, flags, mode);
    if (databaseOpened)
        return openBeside(path, flags, mode);
    databaseOpened = true;
    databasePath = path;
    if (watching == Watch::Reader)
        return openDatabase(path, flags, mode);
    int fd = realOpen(path, flags, mode);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0)
        databaseOwner = status.st_uid;
    return fd;
}

int watchedUnlink(const char *path)
{
    if (active && !isCompanion(path)) {
        refusal = problemOf(Fault::CannotRead, shown(path) + " is not a file of the database's");
        errno = EACCES;
        return -1;
    }
    return realUnlink(path);
}

} // namespace

bool watchOpens(Watch watch)
{
    active = true;
    watching = watch;
    databaseOpened = false;
    databaseOwner = geteuid();
    refusal = Problem();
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
    return unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(watchedOpen)) ==
               SQLITE_OK &&
           unix->xSetSystemCall(unix, "unlink",
                                reinterpret_cast<sqlite3_syscall_ptr>(watchedUnlink)) == SQLITE_OK;
}

void stopWatching()
{
    active = false;
}

const Problem &watchRefusal()
{
    return refusal;
}

} // namespace objectdb
