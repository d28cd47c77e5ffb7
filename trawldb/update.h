// trawldb update: an inventory or a scan merged into a database that is
// kept, the database read whole, changed where the input says, and written
// anew through the load's own replace.
#ifndef NODETRAWL_TRAWLDB_UPDATE_H
#define NODETRAWL_TRAWLDB_UPDATE_H

#include <string>
#include <unordered_map>
#include <vector>

#include "trawldb/load.h"

namespace trawldb {

struct UpdateSettings {
    LoadSettings load;          // the input, how it is read, and the database
    bool removeMissing = false; // objects the inventory does not name go
    bool add = false;           // a scan's hosts up that no object matches come in
    bool snmp = false;          // no input: the objects' own agents are asked
};

// What update --snmp found of an object, by its name: the values it takes
// for the fields given, each -1 (kept), 0 or 1, when it still has the
// address it was asked at.
struct AskedValues {
    std::string address;
    std::vector<signed char> values;
};

// The database read whole, the fields made where it lacks them (false for
// every object), the values given set, and written anew as an update
// writes it, without a summary.  Gives the exit status.
int setAskedValues(const LoadSettings &load, const std::vector<std::string> &fields,
                   const std::unordered_map<std::string, AskedValues> &byName);

// update --snmp.
int updateBySnmp(const UpdateSettings &settings);

// An inventory: each row's object takes the row's values for the columns
// the file has, and a name the database lacks is added.  A scan: each host
// matched by address, else by name, takes Normal when up and Critical when
// down.  Every problem in the input is reported and nothing is written;
// gives the exit status.
int updateDatabase(const UpdateSettings &settings);

} // namespace trawldb

#endif
