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

// The signal handlers' copy of what to remove: descriptors and a fixed
// buffer, set before a handler can need them.
int pendingDirectory = -1; // the private directory
int pendingParent = -1;    // the directory it is in
char pendingName[NAME_MAX + 1];
dev_t pendingDevice = 0;
ino_t pendingInode = 0;
volatile sig_atomic_t pending = 0;

// Empties the private directory and removes it, if its name still names
// it; takes no memory, so that a signal handler can call it.
void removePending()
{
    if (!pending)
        return;
    char companion[sizeof kNewFileName + 16];
    unlinkat(pendingDirectory, kNewFileName, 0);
    for (const char *suffix : kCompanions) {
        std::strcpy(companion, kNewFileName);
        std::strcat(companion, suffix);
        unlinkat(pendingDirectory, companion, 0);
    }
    struct stat named;
    if (fstatat(pendingParent, pendingName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == pendingDevice && named.st_ino == pendingInode)
        unlinkat(pendingParent, pendingName, AT_REMOVEDIR);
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

void removeDeadScratches(int directory)
{
    int copy = dup(directory);
    DIR *listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (dirent *entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, kScratchPrefix, sizeof kScratchPrefix - 1) == 0)
            removeIfDead(dirfd(listing), entry->d_name);
    }
    closedir(listing);
}

// Follows symbolic links, in every part of the path, as the kernel does for
// a process that may not be led into another user's file: a link in a
// sticky, world-writable directory is followed only when it is this user's
// or the directory owner's.  The last part may name nothing yet.
bool resolve(const std::string &target, std::string &resolved, std::string &problem)
{
    std::vector<std::string> parts;
    auto split = [&parts](const std::string &path) {
        std::vector<std::string> found;
        for (size_t at = 0; at <= path.size();) {
            size_t slash = path.find('/', at);
            if (slash == std::string::npos)
                slash = path.size();
            if (slash > at)
                found.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.begin(), found.begin(), found.end());
    };
    std::string current;
    if (target.empty() || target[0] != '/') {
        std::vector<char> here(PATH_MAX);
        if (getcwd(here.data(), here.size()) == nullptr) {
            problem = systemError("the current directory");
            return false;
        }
        current = here.data();
    }
    split(target);
    int hops = 0;
    while (!parts.empty()) {
        std::string part = parts.front();
        parts.erase(parts.begin());
        if (part == ".")
            continue;
        if (part == "..") {
            current = parentOf(current.empty() ? "/" : current);
            if (current == "/")
                current.clear();
            continue;
        }
        std::string next = current + "/" + part;
        struct stat link;
        if (lstat(next.c_str(), &link) != 0) {
            if (errno != ENOENT || !parts.empty()) {
                problem = systemError(next);
                return false;
            }
            current = next; // the file to make
            break;
        }
        if (!S_ISLNK(link.st_mode)) {
            if (!parts.empty() && !S_ISDIR(link.st_mode)) {
                errno = ENOTDIR;
                problem = systemError(next);
                return false;
            }
            current = next;
            continue;
        }
        if (++hops > 40) {
            problem = target + ": too many levels of symbolic links";
            return false;
        }
        struct stat parent;
        std::string directory = current.empty() ? "/" : current;
        if (stat(directory.c_str(), &parent) != 0) {
            problem = systemError(directory);
            return false;
        }
        bool shared = (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH);
        if (shared && link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
            problem = next + " is another user's symbolic link in a shared directory";
            return false;
        }
        std::vector<char> text(PATH_MAX + 1);
        ssize_t length = readlink(next.c_str(), text.data(), PATH_MAX);
        if (length < 0) {
            problem = systemError(next);
            return false;
        }
        std::string to(text.data(), static_cast<size_t>(length));
        if (!to.empty() && to[0] == '/')
            current.clear();
        split(to);
    }
    resolved = current.empty() ? "/" : current;
    // A name ending in a slash is a directory's, as the kernel takes it.
    struct stat last;
    if (target.size() > 1 && target.back() == '/') {
        errno = lstat(resolved.c_str(), &last) == 0 ? ENOTDIR : EISDIR;
        if (errno == ENOTDIR && S_ISDIR(last.st_mode))
            errno = EISDIR;
        problem = systemError(target);
        return false;
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closeHeld(std::intptr_t &fd)
{
    if (fd >= 0)
        close(static_cast<int>(fd));
    fd = -1;
}

} // namespace

Replacement::~Replacement()
{
    removeScratch();
    closeHeld(oldFile_);
    closeHeld(parent_);
}

bool Replacement::makeScratch(const std::string &inDirectory, std::string &problem)
{
    if (parent_ < 0)
        parent_ = open(inDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) {
        problem = systemError(inDirectory);
        return false;
    }
    int parent = static_cast<int>(parent_);
    removeDeadScratches(parent);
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
        // From here on the directory is reached through the one held, never
        // through its name, which someone who may write inDirectory could
        // move.
        std::string last = name.substr(name.size() - (sizeof kScratchPrefix - 1) - 6);
        int fd = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        // Another load's clean-up may take a directory between its making
        // and its locking: then it is gone, and another is made.
        bool held = fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0 &&
                    status.st_nlink > 0 && status.st_uid == geteuid() &&
                    (status.st_mode & 077) == 0;
        if (!held) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        int file =
            openat(fd, kNewFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat made;
        if (file < 0 || fstat(file, &made) != 0) {
            problem = systemError("cannot make the new database in " + inDirectory);
            if (file >= 0)
                close(file);
            unlinkat(fd, kNewFileName, 0);
            unlinkat(parent, last.c_str(), AT_REMOVEDIR);
            close(fd);
            return false;
        }
        scratch_ = name;
        scratchName_ = last;
        newFile_ = name + "/" + kNewFileName;
        lock_ = fd;
        file_ = file;
        made_.known = true;
        made_.device = made.st_dev;
        made_.inode = made.st_ino;
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        pendingDirectory = fd;
        pendingParent = parent;
        std::strcpy(pendingName, last.c_str());
        pendingDevice = status.st_dev;
        pendingInode = status.st_ino;
        pending = 1;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return true;
    }
    problem = "cannot make a private directory in " + inDirectory;
    return false;
}

bool Replacement::prepare(const std::string &target, std::string &problem)
{
    if (!resolve(target, final_, problem))
        return false;
    std::string directory = parentOf(final_);
    finalName_ = final_.substr(final_.find_last_of('/') + 1);
    parent_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) {
        problem = systemError(directory);
        return false;
    }
    int parent = static_cast<int>(parent_);
    struct stat old;
    replacing_ = fstatat(parent, finalName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing_ && !S_ISREG(old.st_mode)) {
        problem = final_ + (S_ISDIR(old.st_mode) ? " is a directory" : " is not a regular file");
        return false;
    }
    if (replacing_) {
        // Held open, the old file keeps its inode to itself until the end.
        int held = openat(parent, finalName_.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (held >= 0 && fstat(held, &opened) == 0 && sameFile(opened, old))
            oldFile_ = held;
        else if (held >= 0)
            close(held);
        unsigned char start[100];
        ssize_t got =
            oldFile_ >= 0 ? pread(static_cast<int>(oldFile_), start, sizeof start, 0) : -1;
        if (got >= 0 && !mayBeReplaced(start, static_cast<size_t>(got))) {
            problem = final_ + kNotReplaced;
            return false;
        }
        old_.device = old.st_dev;
        old_.inode = old.st_ino;
        old_.mode = old.st_mode & 07777;
        old_.owner = old.st_uid;
        old_.group = old.st_gid;
    }
    return makeScratch(directory, problem);
}

bool Replacement::prepareThrowaway(std::string &problem)
{
    const char *temporary = std::getenv("TMPDIR");
    return makeScratch(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp", problem);
}

std::string Replacement::temporaryDirectory() const
{
    std::string held = "/proc/self/fd/" + std::to_string(lock_);
    struct stat named, ours;
    if (lock_ >= 0 && stat(held.c_str(), &named) == 0 &&
        fstat(static_cast<int>(lock_), &ours) == 0 && sameFile(named, ours))
        return held;
    return scratch_;
}

void Replacement::removeScratch()
{
    if (scratch_.empty())
        return;
    removePending();
    pending = 0;
    closeHeld(file_);
    closeHeld(lock_);
    scratch_.clear();
}

bool Replacement::commit(std::string &problem, std::vector<std::string> &warnings)
{
    int file = static_cast<int>(file_);
    int parent = static_cast<int>(parent_);
    if (fsync(file) != 0) {
        problem = systemError("cannot sync the new database");
        return false;
    }
    // The new file takes the mode and owner of the file there when the load
    // began.  Whatever is there now must be that file, nothing, or a file of
    // this user's own, such as another load's: never a name someone else
    // put there meanwhile.
    struct stat now;
    bool present = fstatat(parent, finalName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    bool same = replacing_ && present && now.st_dev == old_.device && now.st_ino == old_.inode;
    if (present && !same && (!S_ISREG(now.st_mode) || now.st_uid != geteuid())) {
        problem = final_ + " was changed by another program during the load";
        return false;
    }
    mode_t mode = 0;
    if (replacing_) {
        mode = static_cast<mode_t>(old_.mode);
        bool ownerKept = old_.owner == geteuid();
        bool groupKept = old_.group == getegid();
        if (!ownerKept || !groupKept) {
            if (fchown(file, old_.owner, old_.group) == 0)
                ownerKept = groupKept = true;
            else if (fchown(file, static_cast<uid_t>(-1), old_.group) == 0)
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
    if (fchmod(file, mode) != 0) {
        problem = systemError("cannot set the permissions of the new database");
        return false;
    }
    for (const char *suffix : kCompanions) {
        std::string companion = finalName_ + suffix;
        struct stat status;
        if (fstatat(parent, companion.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            unlinkat(parent, companion.c_str(), 0) != 0) {
            problem = systemError("cannot remove the old database's " + final_ + suffix);
            return false;
        }
    }
    if (renameat(static_cast<int>(lock_), kNewFileName, parent, finalName_.c_str()) != 0) {
        problem = systemError("cannot rename the new database into place");
        return false;
    }
    committed_ = true;
    fsync(parent);
    removeScratch();
    return true;
}

void removeUnfinishedLoad()
{
    removePending();
}

} // namespace trawldb
