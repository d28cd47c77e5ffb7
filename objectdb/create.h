// How the loader writes object databases: a new one in the empty file it
// made for it, and the recovery of an old one's journal or log before that
// file is replaced.
#ifndef NODETRAWL_OBJECTDB_CREATE_H
#define NODETRAWL_OBJECTDB_CREATE_H

#include <string>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace objectdb {

// Creates a new object database in the empty file at path, for one writer
// that renames it into place only once it is complete: no journal, no
// syncing until the writer syncs it, checksums on every page, and the
// tables made.
bool createDatabase(const std::string &path, Database &database, Problem &problem);

// Lets SQLite finish what a writer left beside the database at path, as
// any writer of it would: a hot journal is rolled back, a write-ahead log
// is checkpointed into the file and removed, and the file is left in
// rollback-journal mode.  Nothing of another user's beside it is applied.
bool recoverDatabase(const std::string &path, Problem &problem);

} // namespace objectdb

#endif
