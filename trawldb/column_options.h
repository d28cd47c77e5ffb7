// The options that name what to read in another tool's export: which
// column holds the names, which the status and what its words mean, and
// which boolean fields to make and from what.
#ifndef NODETRAWL_TRAWLDB_COLUMN_OPTIONS_H
#define NODETRAWL_TRAWLDB_COLUMN_OPTIONS_H

#include <string>

#include "trawldb/inventory_options.h"

namespace trawldb {

// --status-map WORD=STATUS,...: adds to the map; false with what is wrong.
bool addStatusMap(const std::string &text, InventoryOptions &options, std::string &wrong);

// --field NAME, NAME=COLUMN, NAME=COLUMN:VALUE|VALUE... or NAME=COLUMN:*:
// adds the field.
bool addField(const std::string &text, InventoryOptions &options, std::string &wrong);

// --true WORD,... (truth) or --false WORD,...: more words for a boolean
// cell; false with what is wrong.
bool addBooleanWords(const std::string &text, bool truth, InventoryOptions &options,
                     std::string &wrong);

// What is wrong with the options taken together; empty if nothing.
std::string columnOptionsProblem(const InventoryOptions &options);

} // namespace trawldb

#endif
