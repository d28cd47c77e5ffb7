#include "trawldb/replace.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "objectdb/guard.h"
#include "objectdb/header.h"
#include "objectdb/text.h"
#include "trawldb/recovery.h"

namespace trawldb {
namespace {

using objectdb::Fault;
using objectdb::Problem;
using objectdb::problemOf;
using objectdb::shown;

// What SQLite applies to a database when it finds it beside it.
const char *const kCompanions[] = {"-journal", "-wal"};

Problem systemProblem(const std::string &what)
{
    return problemOf(Fault::CannotRead, shown(what) + ": " + std::strerror(errno));
}

Problem refusal(const std::string &text)
{
    return problemOf(Fault::CannotRead, text);
}

std::string parentOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The signal handlers' copy of what to remove: descriptors and fixed
// buffers, set while signals are blocked.
int pendingDirectory = -1; // the private directory
int pendingParent = -1;    // the directory it is in
char pendingName[sizeof kPrivatePrefix + kTokenLength];
char pendingMarker[kTokenLength + 1];
dev_t pendingDevice = 0;
ino_t pendingInode = 0;
volatile sig_atomic_t pending = 0;

// Empties the private directory of what the load made and removes it, if
// its name still names it; takes no memory, so that a signal handler can
// call it.
void removePending()
{
    if (!pending)
        return;
    char companion[sizeof kNewFileName + 16];
    unlinkat(pendingDirectory, kNewFileName, 0);
    for (const char *suffix : kNewFileCompanions) {
        std::strcpy(companion, kNewFileName);
        std::strcat(companion, suffix);
        unlinkat(pendingDirectory, companion, 0);
    }
    unlinkat(pendingDirectory, pendingMarker, 0);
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
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        struct sigaction old;
        // A signal the caller ignores stays ignored.
        if (sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

// Signals held back while the private directory is made and recorded, so
// that one that comes meanwhile finds it recorded, and removes it.
class SignalsHeld {
  public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld()
    {
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t before_;
};

bool randomToken(std::string &token)
{
    unsigned char bytes[kTokenLength / 2];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    static const char kHex[] = "0123456789abcdef";
    token.clear();
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return true;
}

// The names in a directory, or false when they cannot be read to the end.
bool namesIn(int directory, std::vector<std::string> &names)
{
    int copy = dup(directory);
    DIR *listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0)
            close(copy);
        return false;
    }
    rewinddir(listing);
    for (;;) {
        errno = 0;
        dirent *entry = readdir(listing);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    bool whole = errno == 0;
    closedir(listing);
    return whole;
}

// A .trawldb-* entry, as the leftover rule asks about it: opened as a
// directory (following no link) where it is one, so that what is judged,
// locked and emptied is the one directory, whatever its name names
// meanwhile.
class PosixLook : public LeftoverLook {
  public:
    PosixLook(int parent, const std::string &name, const std::string &token)
        : parent_(parent), name_(name), token_(token)
    {
        fd_ = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        seen_ = fd_ >= 0 ? fstat(fd_, &status_) == 0
                         : fstatat(parent, name.c_str(), &status_, AT_SYMLINK_NOFOLLOW) == 0;
    }
    ~PosixLook() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PosixLook(const PosixLook &) = delete;
    PosixLook &operator=(const PosixLook &) = delete;

    bool ours() override
    {
        return seen_ && status_.st_uid == geteuid();
    }
    bool directory() override
    {
        return fd_ >= 0;
    }
    bool live() override
    {
        return flock(fd_, LOCK_EX | LOCK_NB) != 0;
    }
    bool ownerOnly() override
    {
        return (status_.st_mode & 0777) == 0700;
    }
    bool list(std::vector<LeftoverEntry> &entries) override
    {
        std::vector<std::string> names;
        if (!namesIn(fd_, names))
            return false;
        for (const std::string &name : names) {
            struct stat entry;
            entries.push_back(
                LeftoverEntry{name, fstatat(fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                                        S_ISREG(entry.st_mode)});
        }
        return true;
    }
    LeftoverMarker marker() override
    {
        LeftoverMarker marker;
        int fd = openat(fd_, token_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return marker;
        char held[kTokenLength + 1];
        struct stat status;
        ssize_t got = fstat(fd, &status) == 0 ? read(fd, held, sizeof held) : -1;
        close(fd);
        if (got >= 0) {
            marker.ours = status.st_uid == geteuid();
            marker.content.assign(held, static_cast<size_t>(got));
        }
        return marker;
    }
    std::string remove(const std::vector<LeftoverEntry> &entries) override
    {
        int error = 0;
        for (const LeftoverEntry &entry : entries)
            if (entry.name != token_ && unlinkat(fd_, entry.name.c_str(), 0) != 0 && error == 0)
                error = errno;
        // The marker last: what stays is still known for a load's, and
        // taken whole next time.
        if (error == 0 && unlinkat(fd_, token_.c_str(), 0) != 0 && errno != ENOENT)
            error = errno;
        if (error != 0)
            return std::strerror(error);
        unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
        return std::string();
    }

  private:
    int parent_;
    std::string name_;
    std::string token_;
    int fd_ = -1;
    bool seen_ = false;
    struct stat status_ {};
};

// Removes what loads of this user's that are no longer running left in the
// directory, by the leftover rule.
void removeLeftovers(int directory, const std::string &shownDirectory,
                     std::vector<std::string> &warnings)
{
    std::vector<std::string> names;
    if (!namesIn(directory, names))
        return;
    for (const std::string &name : names) {
        std::string token;
        if (!isPrivateName(name, token))
            continue;
        PosixLook look(directory, name, token);
        takeLeftover(token, look, shownDirectory + "/" + shown(name), warnings);
    }
}

// Follows symbolic links, in every part of the path, as the kernel does for
// a process that may not be led into another user's file: a link in a
// sticky, world-writable directory is followed only when it is this user's
// or the directory owner's.  The last part may name nothing yet.
bool resolve(const std::string &target, std::string &resolved, Problem &problem)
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
            problem = systemProblem("the current directory");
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
                problem = systemProblem(next);
                return false;
            }
            current = next; // the file to make
            break;
        }
        if (!S_ISLNK(link.st_mode)) {
            if (!parts.empty() && !S_ISDIR(link.st_mode)) {
                errno = ENOTDIR;
                problem = systemProblem(next);
                return false;
            }
            current = next;
            continue;
        }
        if (++hops > 40) {
            problem =
                problemOf(Fault::CannotRead, shown(target) + ": too many levels of symbolic links");
            return false;
        }
        struct stat parent;
        std::string directory = current.empty() ? "/" : current;
        if (stat(directory.c_str(), &parent) != 0) {
            problem = systemProblem(directory);
            return false;
        }
        bool shared = (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH);
        if (shared && link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
            problem =
                problemOf(Fault::CannotRead,
                          shown(next) + " is another user's symbolic link in a shared directory");
            return false;
        }
        std::vector<char> text(PATH_MAX + 1);
        ssize_t length = readlink(next.c_str(), text.data(), PATH_MAX);
        if (length < 0) {
            problem = systemProblem(next);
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
        problem = systemProblem(target);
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

// Whether the name in parent is where something is mounted, a file bound
// over another included.  Where the kernel does not say, a file system
// other than the directory's.
bool isMountPoint(int parent, const std::string &name, const struct stat &named,
                  const struct stat &in)
{
    struct statx status;
    if (statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return named.st_dev != in.st_dev;
}

// Whether a companion of the old file lies beside it.
bool hasCompanion(int parent, const std::string &name)
{
    struct stat status;
    for (const char *suffix : kCompanions)
        if (fstatat(parent, (name + suffix).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    return false;
}

} // namespace

Replacement::~Replacement()
{
    removePrivateDirectory();
    closeHeld(oldFile_);
    closeHeld(parent_);
}

bool Replacement::makePrivateDirectory(const std::string &inDirectory, Problem &problem,
                                       std::vector<std::string> &warnings)
{
    if (parent_ < 0)
        parent_ = open(inDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) {
        problem = systemProblem(inDirectory);
        return false;
    }
    int parent = static_cast<int>(parent_);
    removeLeftovers(parent, shown(inDirectory), warnings);
    armSignals();
    for (int tries = 0; tries < 100; ++tries) {
        std::string token;
        if (!randomToken(token)) {
            problem = systemProblem("cannot make a file in " + inDirectory);
            return false;
        }
        std::string name = kPrivatePrefix + token;
        SignalsHeld held;
        if (mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            problem = systemProblem("cannot make a file in " + inDirectory);
            return false;
        }
        // From here on the directory is reached through the descriptor,
        // never through its name, which someone who may write inDirectory
        // could move.
        int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue; // taken, empty, by another load's clean-up
        if (fd < 0) {
            problem = systemProblem("cannot make a file in " + inDirectory);
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return false;
        }
        // Another load's clean-up may take the directory while it is empty,
        // before the lock: then another is made.
        struct stat status;
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &status) != 0 || status.st_nlink == 0 ||
            status.st_uid != geteuid()) {
            close(fd);
            continue;
        }
        pendingDirectory = fd;
        pendingParent = parent;
        std::strcpy(pendingName, name.c_str());
        std::strcpy(pendingMarker, token.c_str());
        pendingDevice = status.st_dev;
        pendingInode = status.st_ino;
        pending = 1;
        private_ = fd;
        int marker = -1;
        int file = -1;
        bool made =
            (marker = openat(fd, token.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) >= 0 &&
            write(marker, token.data(), token.size()) == static_cast<ssize_t>(token.size()) &&
            (file = openat(fd, kNewFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600)) >= 0;
        if (marker >= 0)
            close(marker);
        if (!made) {
            problem = systemProblem("cannot make a file in " + inDirectory);
            if (file >= 0)
                close(file);
            removePrivateDirectory();
            return false;
        }
        file_ = file;
        // SQLite reaches the directory through the descriptor held,
        // wherever its name has gone.  Without /proc only its name is left,
        // which anyone else who may write inDirectory could point elsewhere.
        std::string heldPath = "/proc/self/fd/" + std::to_string(fd);
        struct stat named, in;
        bool reached = stat(heldPath.c_str(), &named) == 0 && sameFile(named, status);
        bool shared =
            fstat(parent, &in) != 0 || (in.st_mode & 022) != 0 || acl_extended_fd(parent) != 0;
        if (!reached && shared) {
            problem = refusal("cannot make a file in " + shown(inDirectory) +
                              " safely: others may write there, and /proc/self/fd, through "
                              "which the load reaches its own, is missing");
            removePrivateDirectory();
            return false;
        }
        directory_ = reached ? heldPath : inDirectory + "/" + name;
        newFile_ = directory_ + "/" + kNewFileName;
        // Nor does SQLite follow the name: the directory's, or a link
        // someone left in its place.
        if (!objectdb::guard::watchDirectory(fd, directory_)) {
            problem = refusal("cannot watch what SQLite opens");
            removePrivateDirectory();
            return false;
        }
        watched_ = true;
        return true;
    }
    problem = refusal("cannot make a file in " + shown(inDirectory));
    return false;
}

bool Replacement::prepare(const std::string &target, Problem &problem,
                          std::vector<std::string> &warnings)
{
    if (!resolve(target, final_, problem))
        return false;
    std::string directory = parentOf(final_);
    finalName_ = final_.substr(final_.find_last_of('/') + 1);
    parent_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat where;
    if (parent_ < 0 || fstat(static_cast<int>(parent_), &where) != 0) {
        problem = systemProblem(directory);
        return false;
    }
    int parent = static_cast<int>(parent_);
    std::string shownFinal = shown(final_);
    struct stat old;
    // Another load of this user's may rename its new file over the target
    // between the look and the open: then the file now there is looked at
    // afresh, a few times at most.
    constexpr int kMostLooks = 8;
    for (int look = 1;; ++look) {
        replacing_ = fstatat(parent, finalName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        // A journal with no database is none of this load's to apply or remove,
        // and SQLite would apply it to the new one.
        if (!replacing_ && hasCompanion(parent, finalName_)) {
            problem = refusal(shownFinal + " does not exist, but a journal lies beside it");
            return false;
        }
        if (!replacing_)
            return makePrivateDirectory(directory, problem, warnings);
        // What lies beside a mount point's name is not its file's, and the
        // rename over it fails.
        if (isMountPoint(parent, finalName_, old, where)) {
            problem = refusal(shownFinal + " is a mount point, which a load cannot replace");
            return false;
        }
        if (!S_ISREG(old.st_mode)) {
            problem = refusal(
                shownFinal + (S_ISDIR(old.st_mode) ? " is a directory" : " is not a regular file"));
            return false;
        }
        // Where anyone may make a file, the one at the target may be a plant.
        if ((where.st_mode & S_ISVTX) && old.st_uid != geteuid()) {
            problem =
                refusal(shownFinal + " belongs to another user, and a load in a directory with "
                                     "the sticky bit replaces only its own user's files");
            return false;
        }
        // Held open, the old file keeps its inode to itself until the end.
        int held = openat(parent, finalName_.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (held < 0) {
            problem =
                refusal(shownFinal + " cannot be read to tell that it is an object database: " +
                        std::strerror(errno));
            return false;
        }
        struct stat opened;
        if (fstat(held, &opened) == 0 && sameFile(opened, old)) {
            oldFile_ = held;
            break;
        }
        close(held);
        if (look == kMostLooks) {
            problem = refusal(shownFinal + " was changed by another program during the load");
            return false;
        }
    }
    int held = static_cast<int>(oldFile_);
    unsigned char start[objectdb::kLookedAt];
    ssize_t got = pread(held, start, sizeof start, 0);
    if (got < 0) {
        problem = refusal(shownFinal + " cannot be read to tell that it is an object database: " +
                          std::strerror(errno));
        return false;
    }
    objectdb::HeaderVerdict verdict = objectdb::headerVerdict(start, static_cast<size_t>(got));
    bool empty = verdict == objectdb::HeaderVerdict::Empty;
    if (empty && old.st_uid != geteuid()) {
        problem = refusal(shownFinal + " is another user's empty file, which a load does not "
                                       "replace");
        return false;
    }
    if (!empty && !objectdb::isObjectDatabase(verdict)) {
        problem =
            refusal(shownFinal + " is not an object database, and a load replaces no other file");
        return false;
    }
    // SQLite would take a journal beside an empty file for nothing to roll
    // back, and remove it.
    if (empty && hasCompanion(parent, finalName_)) {
        problem = refusal(shownFinal + " is empty, and a journal lies beside it");
        return false;
    }
    return makePrivateDirectory(directory, problem, warnings);
}

bool Replacement::prepareThrowaway(Problem &problem, std::vector<std::string> &warnings)
{
    const char *temporary = std::getenv("TMPDIR");
    return makePrivateDirectory(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp",
                                problem, warnings);
}

void Replacement::removePrivateDirectory()
{
    if (private_ < 0)
        return;
    if (watched_)
        objectdb::guard::stopWatchingDirectory(static_cast<int>(private_));
    watched_ = false;
    removePending();
    pending = 0;
    closeHeld(file_);
    closeHeld(private_);
}

bool Replacement::commit(Problem &problem, std::vector<std::string> &warnings)
{
    int file = static_cast<int>(file_);
    int parent = static_cast<int>(parent_);
    if (fsync(file) != 0) {
        problem = systemProblem("cannot sync the new database");
        return false;
    }
    std::string shownFinal = shown(final_);
    // The new file takes the mode and owner of the file there when the load
    // began.  Whatever is there now must be that file, nothing, or a file of
    // this user's own, such as another load's: never a name someone else
    // put there meanwhile.
    struct stat now;
    bool present = fstatat(parent, finalName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    struct stat old {};
    if (replacing_)
        fstat(static_cast<int>(oldFile_), &old);
    bool same = replacing_ && present && sameFile(now, old);
    if (present && !same && (!S_ISREG(now.st_mode) || now.st_uid != geteuid())) {
        problem = refusal(shownFinal + " was changed by another program during the load");
        return false;
    }
    mode_t mode = 0;
    acl_t acl = nullptr;
    struct FreeAcl {
        acl_t &acl;
        ~FreeAcl()
        {
            if (acl != nullptr)
                acl_free(acl);
        }
    } freeAcl{acl};
    if (replacing_) {
        mode = old.st_mode & 07777;
        bool ownerKept = old.st_uid == geteuid();
        bool groupKept = old.st_gid == getegid();
        if (!ownerKept || !groupKept) {
            if (fchown(file, old.st_uid, old.st_gid) == 0)
                ownerKept = groupKept = true;
            else if (fchown(file, static_cast<uid_t>(-1), old.st_gid) == 0)
                groupKept = true;
        }
        // An ACL names users and groups beside the owner: kept whole, with
        // the owner and group it was written for, or the load does not
        // go on.
        if (acl_extended_fd(static_cast<int>(oldFile_)) == 1) {
            acl = acl_get_fd(static_cast<int>(oldFile_));
            if (acl == nullptr) {
                problem = systemProblem("cannot read the ACL of " + final_);
                return false;
            }
            if (!ownerKept || !groupKept) {
                problem = refusal("the new " + shownFinal +
                                  " cannot keep its old owner and group, and so cannot keep "
                                  "its ACL");
                return false;
            }
        }
        if (!ownerKept) {
            // As cp --preserve does: no set-user or set-group bit for the
            // wrong owner.
            warnings.push_back("the new " + shownFinal + " is yours, not its old owner's");
            mode &= ~static_cast<mode_t>(06000);
        }
        if (!groupKept) {
            // Its group is now another: it gets none of the old group's
            // rights rather than the wrong group having them.
            warnings.push_back("the new " + shownFinal +
                               " cannot keep its old group, and so it gives its group no access");
            mode &= ~static_cast<mode_t>(070);
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(file, mode) != 0) {
        problem = systemProblem("cannot set the permissions of the new database");
        return false;
    }
    if (acl != nullptr && acl_set_fd(file, acl) != 0) {
        problem = systemProblem("cannot give the new database the ACL of " + final_);
        return false;
    }
    // An old file without an ACL gives the new one none: not the entries a
    // default ACL of the directory gave it, which the mode would now let in.
    if (replacing_ && acl == nullptr && acl_extended_fd(file) == 1) {
        acl = acl_from_mode(mode);
        if (acl == nullptr || acl_set_fd(file, acl) != 0) {
            problem = systemProblem("cannot set the permissions of the new database");
            return false;
        }
    }
    // What a writer of the old file left beside it, before the load or
    // during it, is the old file's: recovered into it, never removed, and
    // never left beside the new one; and no writer begins another change
    // until the rename.
    objectdb::Database held;
    FileIdentity lookedAt{static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino)};
    if (same &&
        !recoverAndHold(final_, &lookedAt, hasCompanion(parent, finalName_), held, problem)) {
        problem.text = "cannot lock " + shownFinal + " as a writer does: " + problem.text;
        return false;
    }
    if (renameat(static_cast<int>(private_), kNewFileName, parent, finalName_.c_str()) != 0) {
        problem = systemProblem("cannot rename the new database into place");
        return false;
    }
    fsync(parent);
    removePrivateDirectory();
    return true;
}

bool resolveTarget(const std::string &target, std::string &resolved, Problem &problem)
{
    return resolve(target, resolved, problem);
}

void removeUnfinishedLoad()
{
    removePending();
}

} // namespace trawldb
