// What SQLite opens, watched through the unix VFS's own system calls, so
// that what is checked is the very file SQLite then reads, whatever its
// path names a moment later.  POSIX hosts only: Windows gives SQLite's VFS
// no such hook, and open.cpp looks at the file by its path there.
#ifndef NODETRAWL_OBJECTDB_GUARD_H
#define NODETRAWL_OBJECTDB_GUARD_H

#include <cstdint>
#include <string>

#include "objectdb/problem.h"

namespace objectdb {
namespace guard {

enum class Mode {
    // A reader of a file anyone may have made.  The database, the first
    // file opened: opened without waiting (a FIFO or device swapped in
    // cannot hang it), a regular file with a whole SQLite header, stamped
    // as an object database and not in write-ahead-log mode.  Beside it:
    // nothing of another user's (a journal planted in a shared directory),
    // no symbolic link, no journal naming a super-journal (whose rollback
    // would remove the file it names), and no write-ahead log, which SQLite
    // reads whenever one lies beside a database.
    Reader,
    // A writer that lets SQLite recover a database's journal or log: none
    // of another user's beside the database, no symbolic link, and no
    // journal naming a super-journal, refused before anything is rolled
    // back.
    Recovery,
};

// Watches what SQLite opens from now on, until stopWatchingOpens; false
// when the VFS gives no way.
bool watchOpens(Mode mode);
void stopWatchingOpens();
// Stops the watch as it goes out of scope.
struct OpensWatched {
    OpensWatched() = default;
    OpensWatched(const OpensWatched &) = delete;
    OpensWatched &operator=(const OpensWatched &) = delete;
    ~OpensWatched()
    {
        stopWatchingOpens();
    }
};

// With Mode::Recovery, from now on until watchOpens: the database SQLite
// opens must be the file with this device and inode, or it is refused
// before SQLite reads or rolls back anything of it.
void expectDatabase(uint64_t device, uint64_t inode);

// From now on, until stopWatchingDirectory, whatever SQLite opens, checks
// or removes in the directory held open as directory goes through that
// descriptor, never through a path, and follows no symbolic link there:
// SQLite names the directory /proc/self/fd/N (which it need not find), or
// name, and follows neither.  Whoever may write the directory above it
// may move it meanwhile and leave a link in its place.  Watches nest; false
// when the VFS gives no way.
bool watchDirectory(int directory, const std::string &name);
void stopWatchingDirectory(int directory);
// How SQLite is to name a file in the directory held open as directory.
std::string pathInDirectory(int directory, const std::string &file);

// Why the watch refused the last file it refused, if it did.
const Problem &refusal();

} // namespace guard
} // namespace objectdb

#endif
