// How the loader writes object databases: a new one in the empty file it
// made for it, and the recovery of an old one's journal or log before that
// file is replaced.
#ifndef NODETRAWL_OBJECTDB_CREATE_H
#define NODETRAWL_OBJECTDB_CREATE_H

#include <cstdint>
#include <string>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace objectdb {

// Creates a new object database in the empty file at path, for one writer
// that renames it into place only once it is complete: no journal, no
// syncing until the writer syncs it, checksums on every page, and the
// tables made.
bool createDatabase(const std::string &path, Database &database, Problem &problem);

// Holds the database at path as a writer, so that no other writer can
// begin a change while it is replaced, after letting SQLite finish what a
// writer left beside it (besideIt), as any writer of it would: a hot
// journal is rolled back, a write-ahead log checkpointed into the file and
// removed.  Nothing beside it is applied that is not the database's own.
// False when the replace must not go on: another writer holds it, or what
// lies beside it is refused or cannot be recovered.  A file that cannot be
// held with nothing beside it (damaged, or not this user's to write) leaves
// held empty: there is nothing of it to keep from the new one.
// lookedAt, where the host has it, is the file the caller looked at: a file
// SQLite opens at path that is another (swapped in, or mounted over it,
// since) is refused before anything of it is read or rolled back.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};
bool holdDatabase(const std::string &path, const FileIdentity *lookedAt, bool besideIt,
                  Database &held, Problem &problem);

} // namespace objectdb

#endif
