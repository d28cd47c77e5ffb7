#ifndef NODETRAWL_OBJECTDB_LOCATION_H
#define NODETRAWL_OBJECTDB_LOCATION_H

#include <string>

namespace objectdb {

// The setting that names the database file.
extern const char kDatabaseSetting[]; // "OBJECTDB_PATH"

// The file named by OBJECTDB_PATH; without it, the database installed
// beside the running program: BINDIR/../share/nodetrawl/objects.db for the
// usual layout, in the build tree as after an install.
std::string databasePath();

} // namespace objectdb

#endif
