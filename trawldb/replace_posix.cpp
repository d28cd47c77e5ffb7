#include "trawldb/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace trawldb {
namespace {

const char kScratchPrefix[] = ".trawldb-";
const char kNewFileName[] = "new.db";
// What SQLite may leave beside a database; none of the old file's may
// apply to the new one.
const char *const kCompanions[] = {"-journal", "-wal", "-shm"};

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

std::string parentOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The signal handlers' copy of what to remove: fixed buffers, set before a
// handler can need them.
char pendingFile[PATH_MAX];
char pendingDirectory[PATH_MAX];
volatile sig_atomic_t pending = 0;

void removePending()
{
    if (!pending)
        return;
    char companion[PATH_MAX + 16];
    unlink(pendingFile);
    for (const char *suffix : kCompanions) {
        size_t length = std::strlen(pendingFile);
        std::memcpy(companion, pendingFile, length);
        std::strcpy(companion + length, suffix);
        unlink(companion);
    }
    rmdir(pendingDirectory);
}

void onSignal(int signalNumber)
{
    removePending();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void armSignals()
{
    static bool armed = false;
    if (armed)
        return;
    armed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // A signal the caller ignores stays ignored.
        if (sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

// Empties and removes a private directory that no live load holds: only
// directories of this user's, and only what is in them.
void removeIfDead(int parent, const char *name)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    bool ours = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
                (status.st_mode & 077) == 0;
    if (!ours || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    int listing = dup(fd);
    DIR *inside = listing >= 0 ? fdopendir(listing) : nullptr;
    if (inside != nullptr) {
        while (dirent *entry = readdir(inside)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(fd, entry->d_name, 0);
        }
        closedir(inside);
    } else if (listing >= 0) {
        close(listing);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
    close(fd);
}

void removeDeadScratches(const std::string &directory)
{
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (dirent *entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, kScratchPrefix, sizeof kScratchPrefix - 1) == 0)
            removeIfDead(dirfd(listing), entry->d_name);
    }
    closedir(listing);
}

// Follows symbolic links as the kernel does for a process that may not be
// led into another user's file: a link in a sticky, world-writable
// directory is followed only when it is this user's or the directory
// owner's.
bool resolve(const std::string &target, std::string &resolved, std::string &problem)
{
    std::string current = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0) {
            if (errno != ENOENT) {
                problem = systemError(current);
                return false;
            }
            resolved = current;
            return true;
        }
        if (!S_ISLNK(link.st_mode)) {
            resolved = current;
            return true;
        }
        std::string directory = parentOf(current);
        struct stat parent;
        if (stat(directory.c_str(), &parent) != 0) {
            problem = systemError(directory);
            return false;
        }
        bool shared = (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH);
        if (shared && link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
            problem = current + " is another user's symbolic link in a shared directory";
            return false;
        }
        std::vector<char> text(PATH_MAX + 1);
        ssize_t length = readlink(current.c_str(), text.data(), PATH_MAX);
        if (length < 0) {
            problem = systemError(current);
            return false;
        }
        std::string next(text.data(), static_cast<size_t>(length));
        current = next[0] == '/' ? next : directory + "/" + next;
    }
    problem = target + ": too many levels of symbolic links";
    return false;
}

bool syncPath(const std::string &path, int flags)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

} // namespace

Replacement::~Replacement()
{
    removeScratch();
}

bool Replacement::makeScratch(const std::string &inDirectory, std::string &problem)
{
    removeDeadScratches(inDirectory);
    std::string pattern = inDirectory + "/" + kScratchPrefix + "XXXXXX";
    if (pattern.size() + sizeof kNewFileName + 16 >= PATH_MAX) {
        problem = inDirectory + ": the path is too long";
        return false;
    }
    armSignals();
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = pattern;
        if (mkdtemp(name.data()) == nullptr) {
            problem = systemError("cannot make a directory in " + inDirectory);
            return false;
        }
        int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        // Another load's clean-up may take a directory between its making
        // and its locking: then it is gone, and another is made.
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0 && status.st_nlink > 0) {
            scratch_ = name;
            newFile_ = name + "/" + kNewFileName;
            lock_ = fd;
            sigset_t all, before;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, &before);
            std::strcpy(pendingFile, newFile_.c_str());
            std::strcpy(pendingDirectory, scratch_.c_str());
            pending = 1;
            sigprocmask(SIG_SETMASK, &before, nullptr);
            return true;
        }
        if (fd >= 0)
            close(fd);
    }
    problem = "cannot make a private directory in " + inDirectory;
    return false;
}

bool Replacement::prepare(const std::string &target, std::string &problem)
{
    if (!resolve(target, final_, problem))
        return false;
    struct stat old;
    if (lstat(final_.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
        problem = final_ + (S_ISDIR(old.st_mode) ? " is a directory" : " is not a regular file");
        return false;
    }
    return makeScratch(parentOf(final_), problem);
}

bool Replacement::prepareThrowaway(std::string &problem)
{
    const char *temporary = std::getenv("TMPDIR");
    return makeScratch(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp", problem);
}

void Replacement::removeScratch()
{
    if (scratch_.empty())
        return;
    removePending();
    pending = 0;
    if (lock_ >= 0)
        close(static_cast<int>(lock_));
    lock_ = -1;
    scratch_.clear();
}

bool Replacement::commit(std::string &problem, std::vector<std::string> &warnings)
{
    if (!syncPath(newFile_, 0)) {
        problem = systemError("cannot sync the new database");
        return false;
    }
    struct stat old;
    bool replacing = lstat(final_.c_str(), &old) == 0;
    mode_t mode = 0;
    if (replacing) {
        mode = old.st_mode & 07777;
        bool ownerKept = old.st_uid == geteuid();
        bool groupKept = old.st_gid == getegid();
        if (!ownerKept || !groupKept) {
            if (chown(newFile_.c_str(), old.st_uid, old.st_gid) == 0)
                ownerKept = groupKept = true;
            else if (chown(newFile_.c_str(), static_cast<uid_t>(-1), old.st_gid) == 0)
                groupKept = true;
        }
        if (!ownerKept)
            warnings.push_back("the new " + final_ + " is yours, not its old owner's");
        if (!groupKept) {
            // Its group is now another: it gets none of the old group's
            // rights rather than the wrong group having them.
            warnings.push_back("the new " + final_ +
                               " cannot keep its old group, and so it gives its group no access");
            mode &= ~static_cast<mode_t>(070);
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (chmod(newFile_.c_str(), mode) != 0) {
        problem = systemError("cannot set the permissions of the new database");
        return false;
    }
    for (const char *suffix : kCompanions) {
        std::string companion = final_ + suffix;
        struct stat status;
        if (lstat(companion.c_str(), &status) == 0 && unlink(companion.c_str()) != 0) {
            problem = systemError("cannot remove the old database's " + companion);
            return false;
        }
    }
    if (rename(newFile_.c_str(), final_.c_str()) != 0) {
        problem = systemError("cannot rename the new database into place");
        return false;
    }
    committed_ = true;
    syncPath(parentOf(final_), O_DIRECTORY);
    removeScratch();
    return true;
}

} // namespace trawldb
