// The objects' IP Addresses (object_addresses, from schema 6 on), read
// beside a walk of the objects in ascending id order, each checked as an
// address in the form the loader writes.
#ifndef NODETRAWL_TRAWLDB_ADDRESSES_H
#define NODETRAWL_TRAWLDB_ADDRESSES_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace trawldb {

class AddressRows {
  public:
    AddressRows(sqlite3 *db, int schemaVersion);

    // Whether any object has one.
    bool any(bool &some, objectdb::Problem &problem);
    // The object's address, empty for none, the objects asked for in
    // ascending order; false with problem set when an address is not as
    // written, or belongs to no object walked past.
    bool of(uint32_t objectId, std::string &address, objectdb::Problem &problem);
    // After the last object: false with problem set when addresses are
    // left, of objects that are not there.  Nothing is read after it, and
    // the file can be closed.
    bool finish(objectdb::Problem &problem);

  private:
    bool step(objectdb::Problem &problem);

    sqlite3 *db_;
    bool kept_; // the schema has them
    objectdb::Statement rows_;
    bool atRow_ = false; // rows_ is at a row, of rowId_
    int64_t rowId_ = 0;
    bool ended_ = false;
};

} // namespace trawldb

#endif
