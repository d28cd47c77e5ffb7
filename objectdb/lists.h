// A boolean field's true objects, packed in parts (schema.h), and the copy
// of their names and statuses beside each part: read forward a part at a
// time, each value checked as it is read, so that a damaged or crafted file
// is never taken for something it does not say.
#ifndef NODETRAWL_OBJECTDB_LISTS_H
#define NODETRAWL_OBJECTDB_LISTS_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "objectdb/database.h"
#include "objectdb/problem.h"
#include "objectdb/schema.h"

namespace objectdb {

// A table that holds fields' parts packed: boolean_lists, listed_objects.
struct PartTable;

// One field's rows of a PartTable, a part at a time: the one reader of a
// packed part's row, for the list and for the copy alike.  Each row must
// say that it is the field's and the part that comes next, parts numbered
// from 0 on without a gap, and hold text in each packed column; a page that
// is not where it belongs shows as a part out of its place.  Once a row is
// not whole, or the rows end, or cannot be read, nothing more is read.
class PartRows {
  public:
    PartRows(sqlite3 *db, const PartTable &table, int64_t fieldId);

    // The next part's row, its packed columns from column 2 on; false once
    // the reading has ended, with problem set when the rows end before the
    // part, or it is not whole, or cannot be read.
    bool next(sqlite3_stmt *&row, Problem &problem);
    // Ends the reading, at the end row of a table that has one.
    void end()
    {
        ended_ = true;
    }
    // Ends the reading, with problem set: the row handed out last is not
    // whole after all.
    bool notWhole(Problem &problem);
    bool ended() const
    {
        return ended_;
    }

  private:
    bool damagedRows(Problem &problem, const char *how);

    const PartTable &table_;
    Statement statement_;
    int unprepared_ = SQLITE_OK; // why there is no statement_
    int64_t fieldId_;
    int64_t part_ = 0; // the number the next part must have
    bool ended_ = false;
};

// A boolean field's true objects, in ascending order, a part at a time:
// what is read whole ends at the field's end row, each id above the one
// before it.
class TrueRows {
  public:
    TrueRows(sqlite3 *db, int64_t fieldId);

    // The ids of the next part; false at the end, or with problem set when
    // the rows are not whole or cannot be read.
    bool nextPart(const uint32_t *&ids, size_t &count, Problem &problem);
    // The next object id, likewise.
    bool next(uint32_t &objectId, Problem &problem);

  private:
    PartRows rows_;
    uint32_t last_ = 0; // the last id read, 0 before the first
    uint32_t ids_[kIdsInAPart];
    size_t count_ = 0; // of ids_, the part's
    size_t next_ = 0;  // the next one next() hands out
};

// The most ids a field's parts can hold, from the number of its last part:
// room enough for its list, to be taken at once; 0 for a field without
// parts.  False, with problem set, when it cannot be read.
bool mostTrueIds(sqlite3 *db, int64_t fieldId, size_t &most, Problem &problem);

// A boolean field's true objects with their names and statuses, from the
// copy beside the list (listed_objects): one row for each part of the list
// rather than one for each object.  It is read forward as the listing asks
// for the objects in the list's order, each part of the copy with the
// list's part of the same number, read again here: the list handed out is
// the caller's to change.  Each part must hold as many names and statuses
// as that part holds ids, and each name and status is checked as it is
// handed out.
class ListedObjects {
  public:
    ListedObjects(sqlite3 *db, int64_t fieldId);

    // Whether the copy has this object, from where it is on: false with no
    // problem for an object before it or not in the list, for which the
    // object's own row is read.
    bool find(uint32_t objectId, Problem &problem);
    // Of the object found.
    bool name(const unsigned char *&text, size_t &length, Problem &problem) const;
    bool status(int32_t &number, Problem &problem) const;

  private:
    bool nextPart(Problem &problem);

    TrueRows list_;
    PartRows rows_;
    const uint32_t *ids_ = nullptr;       // the part's, from list_
    size_t count_ = 0;                    // of ids_; 0 before the first part
    size_t at_ = 0;                       // the object the copy is at, in the part
    const unsigned char *name_ = nullptr; // its name, in the part's row
    size_t nameLength_ = 0;
    const unsigned char *namesEnd_ = nullptr;
    const unsigned char *statuses_ = nullptr; // the part's, kIdDigits each
};

} // namespace objectdb

#endif
