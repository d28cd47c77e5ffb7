// Reading an object database as the client library and the loader do: each
// value checked as it is read, so that a damaged or crafted file is never
// taken for something it does not say.
#ifndef NODETRAWL_OBJECTDB_ROWS_H
#define NODETRAWL_OBJECTDB_ROWS_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectdb/database.h"
#include "objectdb/problem.h"
#include "objectdb/schema.h"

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

    // Whether listed_objects says what the objects and lists say.
    bool listedObjectsCurrent = false;
};

bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem);

// A boolean field's true objects, in ascending order, a part at a time:
// what is read whole ends at the field's end row, after parts numbered from
// 0 on without a gap, each id above the one before it.  A page that is not
// where it belongs shows as a part out of its place.
class TrueRows {
  public:
    TrueRows(sqlite3 *db, int64_t fieldId);

    // The ids of the next part; false at the end, or with problem set when
    // the rows are not whole or cannot be read.
    bool nextPart(const uint32_t *&ids, size_t &count, Problem &problem);
    // The next object id, likewise.
    bool next(uint32_t &objectId, Problem &problem);

  private:
    bool notWhole(Problem &problem);

    int unprepared_ = SQLITE_ERROR; // why there is no statement_; set before it is made
    Statement statement_;
    int64_t fieldId_;
    int64_t part_ = 0;  // the number the next part must have
    uint32_t last_ = 0; // the last id read, 0 before the first
    bool ended_ = false;
    uint32_t ids_[kIdsInAPart];
    size_t count_ = 0; // of ids_, the part's
    size_t next_ = 0;  // the next one next() hands out
};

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
    bool notWhole(Problem &problem);

    TrueRows list_;
    int unprepared_ = SQLITE_ERROR; // why there is no statement_; set before it is made
    Statement statement_;
    int64_t fieldId_;
    int64_t part_ = 0;              // the number the next part must have
    const uint32_t *ids_ = nullptr; // the part's, from list_
    size_t count_ = 0;              // of ids_; 0 before the first part
    size_t at_ = 0;                 // the object the copy is at, in the part
    bool ended_ = false;
    const unsigned char *name_ = nullptr; // its name, in the part's row
    size_t nameLength_ = 0;
    const unsigned char *namesEnd_ = nullptr;
    const unsigned char *statuses_ = nullptr; // the part's, kIdDigits each
};

// The most ids a field's parts can hold, from the number of its last part:
// room enough for its list, to be taken at once; 0 for a field without
// parts.  False, with problem set, when it cannot be read.
bool mostTrueIds(sqlite3 *db, int64_t fieldId, size_t &most, Problem &problem);

// The objects: found one by one, each by its id, or walked in ascending id
// order.  A listing without a current copy asks for its objects in the
// list's order, each once, so a find goes on from the row found last in one
// running statement that seeks each id in turn (SQLite steps to the next
// row for the next id, seeks for one further on), with the name and the
// status from the same row.
struct Wanted;
class ObjectCursor {
  public:
    ObjectCursor();
    explicit ObjectCursor(sqlite3 *db);
    ~ObjectCursor();
    ObjectCursor(ObjectCursor &&) noexcept;
    ObjectCursor &operator=(ObjectCursor &&) noexcept;

    // Whether the object is there; its columns can then be read.
    bool find(uint32_t objectId, Problem &problem);
    // Finds by walking the objects in order, for ids that follow one
    // another closely: a step costs less than a seek's row.
    void walkFinds(bool walk)
    {
        walkFinds_ = walk;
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
        lookup_.reset();
        row_ = nullptr;
        positioned_ = false;
    }

  private:
    bool walkTo(uint32_t objectId, Problem &problem);
    bool seek(int64_t key, Problem &problem);
    bool advance(Problem &problem);
    bool walkedAll(Problem &problem) const;

    sqlite3 *db_ = nullptr;
    Statement statement_;           // the walk
    int unprepared_ = SQLITE_ERROR; // why there is no statement
    bool walkTried_ = false;        // statement_ is prepared once, when first needed
    Statement lookup_;              // the finds, fed by wanted_
    int lookupUnprepared_ = SQLITE_ERROR;
    std::unique_ptr<Wanted> wanted_;
    bool walkFinds_ = false;
    bool lookupRunning_ = false;  // lookup_ gave a row last, and goes on from it
    sqlite3_stmt *row_ = nullptr; // the statement the current row is in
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
