// What a load does with the old database just before the rename: lets
// SQLite recover into it what a writer left beside it, and holds it as a
// writer until the new file is in its place.
#ifndef NODETRAWL_TRAWLDB_RECOVERY_H
#define NODETRAWL_TRAWLDB_RECOVERY_H

#include <cstdint>
#include <string>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace trawldb {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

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
bool recoverAndHold(const std::string &path, const FileIdentity *lookedAt, bool besideIt,
                    objectdb::Database &held, objectdb::Problem &problem);

} // namespace trawldb

#endif
