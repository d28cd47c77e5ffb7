// trawldb export: a database written back as an inventory CSV in the
// loader's own format, which trawldb load reads back into a database that
// lists the same.  The database is read as the client library reads it, and
// one that cannot be read whole is a failure.
#ifndef NODETRAWL_TRAWLDB_EXPORT_H
#define NODETRAWL_TRAWLDB_EXPORT_H

#include <string>

namespace trawldb {

// Writes the inventory on standard output (which trawldb checks once, as it
// ends); gives the exit status.
int exportDatabase(const std::string &databasePath);

} // namespace trawldb

#endif
