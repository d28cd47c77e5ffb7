// trawldb upgrade: a database of any schema a release wrote, read as
// export reads it, written anew at the current schema through the load's
// own replace, every object with its name, status and fields kept.
#ifndef NODETRAWL_TRAWLDB_UPGRADE_H
#define NODETRAWL_TRAWLDB_UPGRADE_H

#include <string>

namespace trawldb {

// Says on standard error which it did: upgraded, remade the copy that SQL
// edits left out of date, or nothing; gives the exit status.
int upgradeDatabase(const std::string &databasePath);

} // namespace trawldb

#endif
