// trawldb export: a database written back as an inventory CSV in the
// loader's own format, which trawldb load reads back into a database that
// lists the same, or as a spreadsheet opens it.  The database is read as the
// client library reads it, and one that cannot be read whole is a failure.
#ifndef NODETRAWL_TRAWLDB_EXPORT_H
#define NODETRAWL_TRAWLDB_EXPORT_H

#include <string>

namespace trawldb {

struct ExportSettings {
    std::string databasePath;
    char delimiter = ',';
    bool byteOrderMark = false; // a UTF-8 mark first, by which a spreadsheet knows UTF-8
    bool crlf = false;          // lines end in CR LF (as they always do on Windows)
    std::string field;          // only the objects for which it is true; empty: all
};

// Writes the inventory on standard output (which trawldb checks once, as it
// ends); gives the exit status.
int exportDatabase(const ExportSettings &settings);

} // namespace trawldb

#endif
