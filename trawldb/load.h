#ifndef NODETRAWL_TRAWLDB_LOAD_H
#define NODETRAWL_TRAWLDB_LOAD_H

#include <cstdio>
#include <memory>
#include <string>

#include "trawldb/inventory_options.h"
#include "trawldb/row_source.h"

namespace trawldb {

struct LoadSettings {
    std::string csvPath;      // "-" for standard input
    std::string databasePath; // unused when only checking
    InventoryOptions inventory;
    bool quiet = false;     // no summary line
    bool checkOnly = false; // read and check, put nothing in place
    bool nmap = false;      // the input is an nmap scan (-oX), not CSV
    bool down = false;      // every host the scan lists, the unnamed down ones too
};

// trawldb load and trawldb check: reads the inventory whole, reports every
// problem (FILE:LINE: what is wrong), and, for a load without one, puts the
// new database in place of the old.  Gives the exit status.
int loadInventory(const LoadSettings &settings);

// The same from rows already started, whose problems are reported to
// problems (named by its source); settings.csvPath and nmap are not used.
int loadRows(const LoadSettings &settings, RowSource &rows, ProblemReport &problems);

// An input as openInput gives it: closed when it goes, but for standard
// input, which is the process's.
struct InputCloser {
    void operator()(std::FILE *file) const;
};
using Input = std::unique_ptr<std::FILE, InputCloser>;

// The input ("-" for standard input), opened as a user would want to hear
// about it; null when it cannot be, said why.
Input openInput(const std::string &path);

} // namespace trawldb

#endif
