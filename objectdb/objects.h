// The objects' own rows, each object's selection name and status checked
// as they are handed out: found one by one, by id, where a listing's copy
// is out of date, or walked in ascending id order.
#ifndef NODETRAWL_OBJECTDB_OBJECTS_H
#define NODETRAWL_OBJECTDB_OBJECTS_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "objectdb/database.h"
#include "objectdb/problem.h"

namespace objectdb {

struct Wanted;

// A cursor over the objects' rows, at one row at a time, whose columns can
// then be read.  A find goes through one running statement that joins the
// ids wanted, one at a time, to the objects (objectdb_wanted, fed by find()):
// a listing asks for its objects in its list's order, each once, and a
// step of that statement costs less than half of a statement run afresh
// for each id.  A walk is one statement over every row in order.  Each statement is made the first
// time it is needed.  The states, and the calls that move the cursor between them:
//
//                  find(): not there, or a failure
//       ┌────────┐ ◄────────────────────────────── ┌───────┐ ◄─┐ find(): there,
//       │ no row │                                 │ found │   │ the statement
//       └────────┘ ──────────────────────────────► └───────┘ ──┘ stepped on
//         │    ▲             find(): there           │   ▲
//  next():│    │next(): past the last,        next():│   │find(): there
//     from│    │or a failure;                    from│   │
//      the│    │find(): not there                 the│   │
//    first▼    │                                first▼   │
//       ┌───────────────────────────────────────────────────┐
//       │                      walking                      │ ◄─┐ next()
//       └───────────────────────────────────────────────────┘ ──┘
//
// row_ is null with no row, else the statement whose row the cursor is at,
// and key_ and status_ are that row's.  A walk past the last object is
// checked against the name index, and from then on next() gives false in
// every state.
class ObjectCursor {
  public:
    ObjectCursor();
    explicit ObjectCursor(sqlite3 *db);
    ~ObjectCursor();
    ObjectCursor(ObjectCursor &&) noexcept;
    ObjectCursor &operator=(ObjectCursor &&) noexcept;

    // Whether the object is there: false with no problem when it is not.
    // The system asks for each object's name and status one after another.
    bool find(uint32_t objectId, Problem &problem)
    {
        return (row_ != nullptr && key_ == objectId) || lookUp(objectId, problem);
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
    bool status(int32_t &number, Problem &problem) const;

    // Finalizes the statements: nothing is read after it.
    void close();

  private:
    bool lookUp(uint32_t objectId, Problem &problem);
    bool makeWalk(Problem &problem);
    bool makeLookup(Problem &problem);
    bool walkedAll(Problem &problem) const;

    sqlite3 *db_ = nullptr;
    // Each statement's unprepared is kNotMade until it is first needed, then
    // SQLITE_OK, or why it could not be made.
    Statement walk_;
    int walkUnprepared_;
    Statement lookup_; // the finds, fed by wanted_
    int lookupUnprepared_;
    std::unique_ptr<Wanted> wanted_;
    sqlite3_stmt *row_ = nullptr;
    int64_t key_ = 0;
    // The status, read with the row: the system asks for it twice an
    // object, and a second read of the column costs about 2% of the
    // instructions of a listing without its copy.
    int64_t status_ = 0;
    int64_t walked_ = 0; // objects walked from the first, while walking
    bool walkEnded_ = false;
};

} // namespace objectdb

#endif
