#ifndef NODETRAWL_OBJECTDB_LOCATION_H
#define NODETRAWL_OBJECTDB_LOCATION_H

#include <string>

namespace objectdb {

// The setting that names the database file.
extern const char kDatabaseSetting[]; // "OBJECTDB_PATH"

// The file named by OBJECTDB_PATH, in UTF-8; without it, the default.
std::string databasePath();

// The database without OBJECTDB_PATH: the one chosen at configure time
// (/var/lib/nodetrawl/objects.db for the Debian package), or else the one
// installed beside the running program: BINDIR/../share/nodetrawl/objects.db
// for the usual POSIX layout, objects.db in the program's own folder on
// Windows, in the build tree as after an install.
std::string defaultDatabasePath();

// Whether OBJECTDB_PATH is set (and not empty).
bool databaseIsSet();

} // namespace objectdb

#endif
