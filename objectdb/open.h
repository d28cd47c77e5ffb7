// The one way the client library and the loader's readers open an object
// database: as a file that anyone may have made.
#ifndef NODETRAWL_OBJECTDB_OPEN_H
#define NODETRAWL_OBJECTDB_OPEN_H

#include <string>

#include "objectdb/database.h"
#include "objectdb/problem.h"
#include "objectdb/schema.h"

namespace objectdb {

// Opens a database for reading: only a regular file, by its literal path,
// read-only, defensively, with SQLite's limits and heap bound low and no
// temporary files, every page checked against its checksum; and only an
// object database of a schema version from oldest to this one, with
// exactly that version's tables.  On success the connection holds one read
// transaction, so that everything read comes from one state of the file.
// The library reads from kOldestSchemaRead; trawldb's own readers, and its
// upgrade, from kOldestSchemaKept.
bool openForReading(const std::string &path, Database &database, Problem &problem,
                    int oldest = kOldestSchemaRead);
#ifndef _WIN32
// The same for the file name in the directory held open as directory,
// reached, with all beside it, through that descriptor only.
bool openForReading(int directory, const std::string &name, Database &database, Problem &problem);
#endif

// "cannot open object database PATH: REASON"
std::string openFailureText(const std::string &path, const Problem &problem);

// Registers SQLite's checksum VFS shim once; its name, or null when it
// cannot be registered.
const char *checksumVfs();

// A name that begins "file:" would be read as a URI, with its query
// parameters: "./" keeps it a plain path.
std::string literalPath(const std::string &path);

} // namespace objectdb

#endif
