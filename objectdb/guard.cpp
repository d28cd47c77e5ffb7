#include "objectdb/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "objectdb/header.h"
#include "objectdb/text.h"

namespace objectdb {
namespace guard {
namespace {

bool active = false;
Mode watching = Mode::Reader;
bool databaseOpened = false; // the first file since watchOpens is the database
std::string databasePath;    // as SQLite names it
uid_t databaseOwner = 0;
Problem lastRefusal;
// The file the database must be, where the caller said which.
bool expected = false;
uint64_t expectedDevice = 0;
uint64_t expectedInode = 0;
int (*realOpen)(const char *, int, int) = nullptr;
int (*realUnlink)(const char *) = nullptr;
int (*realStat)(const char *, struct stat *) = nullptr;
int (*realLstat)(const char *, struct stat *) = nullptr;
int (*realAccess)(const char *, int) = nullptr;

// The directories watched, each with the names SQLite may give it: the
// one it was given, and /proc/self/fd/N as SQLite spells it once it has
// followed /proc/self.
struct Watched {
    int fd;
    std::string names[3];
};
std::vector<Watched> directories;

// The watched directory that path is, or is a file in (its name in
// *file, "." for the directory itself); -1 when none.
int watchedDirectoryOf(const char *path, const char **file)
{
    for (const Watched &each : directories)
        for (const std::string &name : each.names) {
            size_t length = name.size();
            if (length == 0 || std::strncmp(path, name.c_str(), length) != 0)
                continue;
            const char *rest = path + length;
            if (*rest == '\0') {
                *file = ".";
                return each.fd;
            }
            if (*rest != '/' || std::strchr(rest + 1, '/') != nullptr)
                continue;
            *file = rest + 1;
            return each.fd;
        }
    return -1;
}

// In a watched directory SQLite goes through the descriptor, not through
// the name, which may by now name another directory; it opens every file
// with O_NOFOLLOW itself.
int routedOpen(const char *path, int flags, int mode)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    if (directory < 0)
        return realOpen(path, flags, mode);
    return openat(directory, file, flags, mode);
}

int routedUnlink(const char *path)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    return directory < 0 ? realUnlink(path) : unlinkat(directory, file, 0);
}

int routedStat(const char *path, struct stat *status)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    return directory < 0 ? realStat(path, status) : fstatat(directory, file, status, 0);
}

// SQLite follows a link only where lstat says it is one: a link in a
// watched directory it takes for a file, which the open, following no
// link, then refuses.
int routedLstat(const char *path, struct stat *status)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    if (directory < 0)
        return realLstat(path, status);
    int result = fstatat(directory, file, status, AT_SYMLINK_NOFOLLOW);
    if (result == 0 && S_ISLNK(status->st_mode))
        status->st_mode = (status->st_mode & ~S_IFMT) | S_IFREG;
    return result;
}

int routedAccess(const char *path, int mode)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    return directory < 0 ? realAccess(path, mode) : faccessat(directory, file, mode, 0);
}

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
    lastRefusal = problemOf(fault, text);
    errno = EACCES;
    return -1;
}

// The database, as the reader finds it through the descriptor SQLite gets.
int openDatabase(const char *path, int flags, int mode)
{
    int fd = routedOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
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
    Problem refused = headerProblem(headerVerdict(start, static_cast<size_t>(got)));
    if (refused)
        return refuse(fd, refused.fault, refused.text);
    databaseOwner = status.st_uid;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether a journal ends in a super-journal's name: the name, its length,
// a checksum, then the journal's magic.  Rolled back, such a journal has
// SQLite remove the file it names, after the rollback and the journal's
// removal, which no refusal then undoes; an object database's own
// journals never name one.
bool namesSuperJournal(int fd, const struct stat &status)
{
    static const unsigned char kMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char end[sizeof kMagic];
    return pread(fd, end, sizeof end, status.st_size - static_cast<off_t>(sizeof end)) ==
               static_cast<ssize_t>(sizeof end) &&
           std::memcmp(end, kMagic, sizeof kMagic) == 0;
}

// A journal or log beside the database, which SQLite would apply to it:
// the database's own, not another user's (planted in a shared directory),
// nor a name for another file (a hard link or a symbolic one).
int openBeside(const char *path, int flags, int mode)
{
    if (!isCompanion(path))
        return refuse(-1, Fault::CannotRead, shown(path) + " is not a file of the database's");
    // SQLite opens every file with O_NOFOLLOW.
    int fd = routedOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0 && errno == ELOOP)
        return refuse(fd, Fault::CannotRead, shown(path) + " is a symbolic link");
    if (fd < 0)
        return fd;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return refuse(fd, Fault::CannotRead, shown(path) + ": " + std::strerror(errno));
    if (status.st_uid != geteuid() && status.st_uid != databaseOwner)
        return refuse(fd, Fault::CannotRead, shown(path) + " belongs to another user");
    if (status.st_nlink > 1)
        return refuse(fd, Fault::CannotRead, shown(path) + " has other names (hard links)");
    if (endsWith(path, "-journal") && namesSuperJournal(fd, status))
        return refuse(fd, Fault::CannotRead,
                      shown(path) +
                          " names a super-journal, left by a change to several attached databases"
                          " cut short: open the database once in the sqlite3 shell with"
                          " the checksum extension, which rolls it back");
    if (watching == Mode::Reader && endsWith(path, "-wal"))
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
        return routedOpen(path, flags, mode);
    // The database again: SQLite opens it read-only where it may not write.
    if (databaseOpened && databasePath == path)
        return watching == Mode::Reader ? openDatabase(path, flags, mode)
                                        : routedOpen(path, flags, mode);
    if (databaseOpened)
        return openBeside(path, flags, mode);
    databaseOpened = true;
    databasePath = path;
    if (watching == Mode::Reader)
        return openDatabase(path, flags, mode);
    int fd = routedOpen(path, flags, mode);
    struct stat status;
    bool looked = fd >= 0 && fstat(fd, &status) == 0;
    if (looked)
        databaseOwner = status.st_uid;
    if (fd >= 0 && expected &&
        (!looked || status.st_dev != expectedDevice || status.st_ino != expectedInode))
        return refuse(fd, Fault::CannotRead,
                      shown(path) + " was changed by another program during the load");
    return fd;
}

int watchedUnlink(const char *path)
{
    if (active && !isCompanion(path)) {
        lastRefusal =
            problemOf(Fault::CannotRead, shown(path) + " is not a file of the database's");
        errno = EACCES;
        return -1;
    }
    return routedUnlink(path);
}

// SQLite looks for a journal or log beside the database by following its
// name: a link there, even one to nothing, is shown to it as there, so
// that it opens it, and the open refuses it.
bool isLink(const char *path)
{
    const char *file = nullptr;
    int directory = watchedDirectoryOf(path, &file);
    struct stat status;
    int result = directory < 0 ? realLstat(path, &status)
                               : fstatat(directory, file, &status, AT_SYMLINK_NOFOLLOW);
    return result == 0 && S_ISLNK(status.st_mode);
}

int watchedStat(const char *path, struct stat *status)
{
    if (active && isCompanion(path) && isLink(path)) {
        std::memset(status, 0, sizeof *status);
        status->st_mode = S_IFLNK | 0777;
        return 0;
    }
    return routedStat(path, status);
}

template <typename Call> bool take(sqlite3_vfs *unix, const char *name, Call &real)
{
    real = reinterpret_cast<Call>(unix->xGetSystemCall(unix, name));
    return real != nullptr;
}

template <typename Call> bool put(sqlite3_vfs *unix, const char *name, Call watched)
{
    return unix->xSetSystemCall(unix, name, reinterpret_cast<sqlite3_syscall_ptr>(watched)) ==
           SQLITE_OK;
}

// Puts the watch between the unix VFS and the system, once.
bool install()
{
    if (realOpen != nullptr)
        return true;
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xGetSystemCall == nullptr)
        return false;
    int (*open)(const char *, int, int) = nullptr;
    int (*unlink)(const char *) = nullptr;
    int (*stat)(const char *, struct stat *) = nullptr;
    int (*lstat)(const char *, struct stat *) = nullptr;
    int (*access)(const char *, int) = nullptr;
    if (!take(unix, "open", open) || !take(unix, "unlink", unlink) || !take(unix, "stat", stat) ||
        !take(unix, "lstat", lstat) || !take(unix, "access", access))
        return false;
    realOpen = open;
    realUnlink = unlink;
    realStat = stat;
    realLstat = lstat;
    realAccess = access;
    return put(unix, "open", watchedOpen) && put(unix, "unlink", watchedUnlink) &&
           put(unix, "stat", watchedStat) && put(unix, "lstat", routedLstat) &&
           put(unix, "access", routedAccess);
}

} // namespace

void expectDatabase(uint64_t device, uint64_t inode)
{
    expected = true;
    expectedDevice = device;
    expectedInode = inode;
}

bool watchOpens(Mode mode)
{
    active = true;
    watching = mode;
    expected = false;
    databaseOpened = false;
    databaseOwner = geteuid();
    lastRefusal = Problem();
    return install();
}

void stopWatchingOpens()
{
    active = false;
}

const Problem &refusal()
{
    return lastRefusal;
}

bool watchDirectory(int directory, const std::string &name)
{
    if (!install())
        return false;
    std::string number = std::to_string(directory);
    directories.push_back(Watched{
        directory,
        {name, "/proc/self/fd/" + number, "/proc/" + std::to_string(getpid()) + "/fd/" + number}});
    return true;
}

void stopWatchingDirectory(int directory)
{
    for (size_t at = directories.size(); at-- > 0;)
        if (directories[at].fd == directory) {
            directories.erase(directories.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
}

std::string pathInDirectory(int directory, const std::string &file)
{
    return "/proc/self/fd/" + std::to_string(directory) + "/" + file;
}

} // namespace guard
} // namespace objectdb
