// How a load puts its new database in place of the old one: never anything
// half-written in its place, and nothing taken, removed or given away that
// is not the load's own.  A load's files go through these states:
//
//                 prepare()                          commit()
//   (nothing) ──────────────► private directory ──────────────► new.db renamed
//                             .trawldb-TOKEN/                    over the target,
//                               TOKEN   the marker               the directory
//                               new.db  being written            removed
//                                  │
//            a failure, the        │        SIGKILL, a power loss
//            destructor, SIGINT,   │
//            SIGTERM, SIGHUP       │
//                   ┌──────────────┴──────────────┐
//                   ▼                             ▼
//                removed                    left behind, until the next load
//                                           into that directory removes it
//
// What the next load takes for a leftover, and removes: leftovers.h.
//
// What a load replaces: an object database it could read, or an empty file
// of its own user's, never a mount point; and in a directory with the
// sticky bit, only a file of its own user's.  A journal or write-ahead log beside the old database
// is the old database's: SQLite recovers it into the old file before the rename, and nothing of it
// is removed.  The new file gets the old one's mode, group, owner and ACL wherever the old one let
// fewer read it than the new would.
#ifndef NODETRAWL_TRAWLDB_REPLACE_H
#define NODETRAWL_TRAWLDB_REPLACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "objectdb/problem.h"
#include "trawldb/leftovers.h"

namespace trawldb {

class Replacement {
  public:
    Replacement() = default;
    ~Replacement(); // removes the private directory unless it was committed
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Readies the replacement of target: follows a symbolic link to the
    // file it names (not one that another user owns in a shared directory),
    // checks what is there, removes what dead loads of this user's left
    // there and makes the private directory.  warnings
    // tells of leftovers it left alone.
    bool prepare(const std::string &target, objectdb::Problem &problem,
                 std::vector<std::string> &warnings);

    // A private directory for a file that is never put in place.
    bool prepareThrowaway(objectdb::Problem &problem, std::vector<std::string> &warnings);

    // Where the new database is to be written: an empty file, made, reached
    // through the load's own hold on its directory where the host allows.
    const std::string &newFile() const
    {
        return newFile_;
    }
    // Where SQLite's temporary files go: the private directory, likewise.
    const std::string &temporaryDirectory() const
    {
        return directory_;
    }
    // POSIX hosts: the private directory, held open, in which the new file
    // is kNewFileName, for a reader to reach it through it
    // (objectdb::openForReading(directory, name, ...)); -1 elsewhere.
    std::intptr_t privateDirectory() const
    {
#ifdef _WIN32
        return -1;
#else
        return private_;
#endif
    }
    // The file that is replaced: the target, or what its links name.
    const std::string &finalPath() const
    {
        return final_;
    }

    // Syncs the new file, gives it the old file's permissions, owner, group
    // and ACL (warnings says what it could not keep), recovers what a writer
    // of the old file left beside it meanwhile, renames it into place and
    // syncs the directory.  On failure the old file and what lies beside it
    // stay as they were.
    bool commit(objectdb::Problem &problem, std::vector<std::string> &warnings);

  private:
    bool makePrivateDirectory(const std::string &inDirectory, objectdb::Problem &problem,
                              std::vector<std::string> &warnings);
    void removePrivateDirectory();

    std::string final_;
    std::string finalName_; // its last part
    bool replacing_ = false;
    std::string directory_; // the private directory, as SQLite reaches it
    std::string newFile_;
    // POSIX hosts: descriptors held from the start to the end of the load,
    // through which every later step goes, whatever the names come to name
    // meanwhile: the target's directory, the old file (so that its inode
    // cannot be another's by the end), the private directory (locked, so no
    // other load takes it for a leftover), the new file.  Windows: the
    // marker, held open for the same reason.
    std::intptr_t parent_ = -1;
    std::intptr_t oldFile_ = -1;
    std::intptr_t private_ = -1;
    std::intptr_t file_ = -1;
    bool watched_ = false; // POSIX: SQLite reaches the private directory through private_
    std::string marker_;   // Windows: the marker's name, the token
};

#ifndef _WIN32
// Follows the symbolic links in every part of target as the kernel does for
// a process that may not be led into another user's file: a link in a
// sticky, world-writable directory only when it is this user's or the
// directory owner's.  The last part may name nothing yet.
bool resolveTarget(const std::string &target, std::string &resolved, objectdb::Problem &problem);
#endif

// Removes what a load has written and not yet put in place, as the last act
// of a process that cannot go on; it needs no memory.  (On Windows the next
// load into the directory removes it.)
void removeUnfinishedLoad();

} // namespace trawldb

#endif
