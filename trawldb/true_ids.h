// A boolean field's true objects, in ascending order, as whichever schema
// the file has keeps them: packed in parts (objectdb::TrueRows) from schema
// 3 on, a row each between two end rows in schema 2.  For the readers that
// take every schema a release wrote: export, show and upgrade.
#ifndef NODETRAWL_TRAWLDB_TRUE_IDS_H
#define NODETRAWL_TRAWLDB_TRUE_IDS_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "objectdb/database.h"
#include "objectdb/lists.h"
#include "objectdb/problem.h"

namespace trawldb {

class TrueIds {
  public:
    TrueIds(sqlite3 *db, int schemaVersion, int64_t fieldId);

    // The next object id; false at the end, or with problem set when the
    // rows are not whole or cannot be read.
    bool next(uint32_t &objectId, objectdb::Problem &problem);

  private:
    bool nextValue(uint32_t &objectId, objectdb::Problem &problem);

    std::unique_ptr<objectdb::TrueRows> packed_;
    // Schema 2's rows, from the first end row on.
    sqlite3 *db_ = nullptr;
    int64_t fieldId_ = 0;
    objectdb::Statement values_;
    int64_t last_ = -1; // the last object id read, -1 before the first end row
    bool ended_ = false;
};

} // namespace trawldb

#endif
