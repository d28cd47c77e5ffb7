// The catalogue of an object database: its fields and status names, small,
// read whole when a file is opened, each value checked as it is read.
#ifndef NODETRAWL_OBJECTDB_CATALOGUE_H
#define NODETRAWL_OBJECTDB_CATALOGUE_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objectdb/problem.h"

namespace objectdb {

struct Field {
    int64_t id = 0;
    std::string name;
    int type = 0; // OVW_TYPE_BOOLEAN or OVW_TYPE_ENUMERATION
};

struct Catalog {
    std::vector<Field> fields; // by ascending id
    int64_t statusField = 0;   // the "IP Status" field's id, 0 for none
    std::map<int32_t, std::string> statusNames;

    const Field *byName(const char *name) const;
    const Field *byId(int64_t id) const;
    // The name of a status number; null for a number without one.
    const char *statusName(int32_t number) const;

    // The names of the numbers from 0 on, looked up for every object listed
    // without a search of statusNames: about 1% of a listing's instructions.
    std::vector<const char *> namesFromZero;

    // Whether listed_objects says what the objects and lists say.
    bool listedObjectsCurrent = false;
};

bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem);

} // namespace objectdb

#endif
