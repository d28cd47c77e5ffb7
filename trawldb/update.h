// trawldb update: an inventory or a scan merged into a database that is
// kept, the database read whole, changed where the input says, and written
// anew through the load's own replace.
#ifndef NODETRAWL_TRAWLDB_UPDATE_H
#define NODETRAWL_TRAWLDB_UPDATE_H

#include "trawldb/load.h"

namespace trawldb {

struct UpdateSettings {
    LoadSettings load;          // the input, how it is read, and the database
    bool removeMissing = false; // objects the inventory does not name go
    bool add = false;           // a scan's hosts up that no object matches come in
};

// An inventory: each row's object takes the row's values for the columns
// the file has, and a name the database lacks is added.  A scan: each host
// matched by address, else by name, takes Normal when up and Critical when
// down.  Every problem in the input is reported and nothing is written;
// gives the exit status.
int updateDatabase(const UpdateSettings &settings);

} // namespace trawldb

#endif
