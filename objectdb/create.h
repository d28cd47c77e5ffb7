// How the loader writes an object database: a new one, in the empty file
// it made for it.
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

} // namespace objectdb

#endif
