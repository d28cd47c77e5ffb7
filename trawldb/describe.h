#ifndef NODETRAWL_TRAWLDB_DESCRIBE_H
#define NODETRAWL_TRAWLDB_DESCRIBE_H

#include <cstdio>
#include <string>

namespace trawldb {

// What the database holds: its objects, boolean fields and enumerations.
bool describeDatabase(const std::string &databasePath, std::FILE *out, std::string &problem);

// The boolean field names, one a line: what nodeTrawl takes first.
bool listBooleanFields(const std::string &databasePath, std::FILE *out, std::string &problem);

} // namespace trawldb

#endif
