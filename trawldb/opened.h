// A database opened for the commands that read one (show, fields, export),
// as the client library opens it: every value checked, and a database that
// cannot be read whole is a failure, said as trawldb says it.
#ifndef NODETRAWL_TRAWLDB_OPENED_H
#define NODETRAWL_TRAWLDB_OPENED_H

#include <string>

#include "objectdb/catalogue.h"
#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace trawldb {

struct OpenedDatabase {
    std::string path;
    objectdb::Database db;
    objectdb::Catalog catalog;
    int schemaVersion = 0; // its PRAGMA user_version, from kOldestSchemaKept on
};

// Opened, of any schema a release wrote, and its catalogue read; false when
// it cannot be, said why.
bool openDatabase(const std::string &path, OpenedDatabase &opened);

// Opened as openDatabase opens it, for a command that reads it whole and
// then writes it anew: the reader bounds SQLite's heap for a file that might
// be crafted, and the write that follows needs more, so the bounds are put
// back once it is open; its page cache stays small, whatever its header
// asks for, as it is read once, forward.
bool openDatabaseToRewrite(const std::string &path, OpenedDatabase &opened);

// Says what stopped the read; gives the exit status, 1.
int readFailed(const OpenedDatabase &opened, const objectdb::Problem &problem);

} // namespace trawldb

#endif
