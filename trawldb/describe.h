// What a database holds, read as the client library reads it: every value
// checked, and a database that cannot be read whole is a failure.  Each
// gives the exit status and writes its report on standard output (which
// trawldb checks once, as it ends).
#ifndef NODETRAWL_TRAWLDB_DESCRIBE_H
#define NODETRAWL_TRAWLDB_DESCRIBE_H

#include <string>

namespace trawldb {

// trawldb show: the objects, what no listing will show, the boolean fields
// and the status values, each with its count.
int showDatabase(const std::string &databasePath);

// trawldb fields: the boolean field names, one a line (nodeTrawl's first
// argument).
int listFields(const std::string &databasePath);

} // namespace trawldb

#endif
