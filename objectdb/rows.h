// Reading an object database as the client library and the loader do: each
// value checked as it is read, so that a damaged or crafted file is never
// taken for something it does not say.
#ifndef NODETRAWL_OBJECTDB_ROWS_H
#define NODETRAWL_OBJECTDB_ROWS_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace objectdb {

struct Field {
    int64_t id = 0;
    std::string name;
    int type = 0; // OVW_TYPE_BOOLEAN or OVW_TYPE_ENUMERATION
};

// The fields and the status names: small, read whole when a file is opened.
struct Catalog {
    std::vector<Field> fields; // by ascending id
    int64_t statusField = 0;   // the "IP Status" field's id, 0 for none
    std::map<int32_t, std::string> statusNames;

    const Field *byName(const char *name) const;
    const Field *byId(int64_t id) const;
    // The name of a status number; null for a number without one.
    const char *statusName(int32_t number) const;

    // The names of the numbers from 0 on, looked up for every object listed.
    std::vector<const char *> namesFromZero;
};

bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem);

// A boolean field's true objects, in ascending order, between the field's
// two end rows: what is read whole ends at the last end row.  A page that
// is not where it belongs can make the rows after it look whole; reading on
// a little past the last end row, where the order must still hold, shows
// it.
class TrueRows {
  public:
    TrueRows(sqlite3 *db, int64_t fieldId);

    // The next object id; false at the end, or with problem set when the
    // rows are not whole or cannot be read.
    bool next(uint32_t &objectId, Problem &problem);

  private:
    bool readOn(Problem &problem);

    Statement statement_;
    int unprepared_ = SQLITE_ERROR; // why there is no statement
    int64_t fieldId_;
    int64_t last_ = -1; // before the first end row
    bool ended_ = false;
};

// Walks the objects in ascending id order, forward from where it was asked
// last: a listing asks for its objects in that order, so most answers are
// the next row, and it seeks again only for an id behind it or more than a
// few rows ahead.
class ObjectCursor {
  public:
    ObjectCursor() = default;
    explicit ObjectCursor(sqlite3 *db);
    // Only the objects for which a boolean field is true, taken in step with
    // the field's rows: what a listing of that field asks for, one row each,
    // however far apart their ids.
    ObjectCursor(sqlite3 *db, int64_t trueFor);

    // Whether the object is there; its columns can then be read.
    bool find(uint32_t objectId, Problem &problem);
    bool isOpen() const
    {
        return static_cast<bool>(statement_);
    }
    // Whether the cursor is at this object already.
    bool isAt(uint32_t objectId) const
    {
        return positioned_ && key_ == objectId;
    }
    // The first object, then each after it; false after the last one.  A
    // walk from the first to the last is checked against the number of
    // names in the name index, so that a part of the table lost to damage
    // is not taken for the end.
    bool next(Problem &problem);

    uint32_t id() const
    {
        return static_cast<uint32_t>(key_);
    }
    // The selection name, or false with problem set when it is not a
    // printable name.
    bool name(const unsigned char *&text, size_t &length, Problem &problem) const;
    // The status number; false with no problem for an object without one.
    bool status(int32_t &number, Problem &problem);

    void close()
    {
        statement_.reset();
        positioned_ = false;
    }

  private:
    bool seek(int64_t key, Problem &problem);
    bool advance(Problem &problem);
    bool walkedAll(Problem &problem) const;

    Statement statement_;
    int unprepared_ = SQLITE_ERROR; // why there is no statement
    int64_t trueFor_ = 0;           // the field, for a cursor over its true objects
    bool positioned_ = false;
    bool atEnd_ = false;
    bool sought_ = false; // the next row is the first since a seek to key_
    int64_t key_ = 0;
    int64_t walked_ = -1; // objects since the first, in a walk of next() alone
    // The status of the object statusOf_, read once however often asked.
    int64_t statusOf_ = -1;
    int statusType_ = SQLITE_NULL;
    int32_t status_ = 0;
};

} // namespace objectdb

#endif
