// How an inventory is to be read, as the command line says: its delimiter
// and encoding, the columns left out, or the columns named and what they
// mean, as in another tool's export.
#ifndef NODETRAWL_TRAWLDB_INVENTORY_OPTIONS_H
#define NODETRAWL_TRAWLDB_INVENTORY_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "trawldb/cells.h"

namespace trawldb {

// A boolean field an inventory is read into when the columns are named:
// true for every object (no column), the column's boolean (no values),
// true where the column holds one of the values, or where it holds
// anything (filled).
struct FieldRule {
    std::string name;
    std::string column;
    std::vector<std::string> values;
    bool filled = false;
};

struct InventoryOptions {
    char delimiter = ',';
    std::string encoding;             // the file's, when it is not UTF-8
    std::vector<std::string> skipped; // columns that are not boolean fields
    long skipLines = -1;              // lines above the header, -1 unless given
    BooleanWords booleans;            // a boolean cell's words besides its own

    // Naming what to read: then only these columns are read.
    std::string nameColumn;
    std::string statusColumn;
    std::string addressColumn; // IP Address, a network's form (10.0.0.1/24) taken
    std::vector<std::pair<std::string, int>> statusMap; // a tool's word, its status
    std::vector<FieldRule> fields;

    bool named() const
    {
        return !nameColumn.empty() || !statusColumn.empty() || !addressColumn.empty() ||
               !statusMap.empty() || !fields.empty();
    }
};

} // namespace trawldb

#endif
