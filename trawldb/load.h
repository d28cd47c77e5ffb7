#ifndef NODETRAWL_TRAWLDB_LOAD_H
#define NODETRAWL_TRAWLDB_LOAD_H

#include <string>

namespace trawldb {

// Builds the database at databasePath from the CSV inventory, replacing any
// database there only once the whole inventory has been read.  On failure
// the old file is untouched, and problem holds the whole message:
// "FILE:LINE: what is wrong", or one that names the database.
bool loadInventory(const std::string &csvPath, const std::string &databasePath,
                   std::string &problem);

} // namespace trawldb

#endif
