/*
 * Reads the stored addresses in step with an ascending walk of the objects, merging two sorted
 * lists in one pass. The walk calls of for each object and finish once at the end; both start the
 * reading when needed, and step keeps one row waiting. A row that no object claims is reported as
 * belonging to a missing object. The caller must stop at the first false, since after a failed
 * step later calls find the rows ended and succeed with no address.
 */
#include "trawldb/addresses.h"

#include "objectdb/reading.h"
#include "objectdb/schema.h"
#include "trawldb/cells.h"

namespace trawldb {

using objectdb::Problem;

AddressRows::AddressRows(sqlite3 *db, int schemaVersion) : db_(db), kept_(schemaVersion >= 6) {}

bool AddressRows::any(bool &some, Problem &problem)
{
    some = false;
    if (!kept_)
        return true;
    objectdb::Statement first =
        objectdb::prepare(db_, "SELECT EXISTS (SELECT 1 FROM object_addresses)");
    if (!first)
        return objectdb::stepFailed(db_, sqlite3_extended_errcode(db_), problem);
    int result = sqlite3_step(first.get());
    if (result != SQLITE_ROW)
        return objectdb::stepFailed(db_, result, problem);
    some = sqlite3_column_int(first.get(), 0) != 0;
    return true;
}

// The next row, its id above the last one's.
bool AddressRows::step(Problem &problem)
{
    atRow_ = false;
    if (ended_)
        return true;
    if (!rows_) {
        rows_ = objectdb::prepare(db_, "SELECT object_id, address FROM object_addresses"
                                       " ORDER BY object_id");
        if (!rows_) {
            ended_ = true;
            return objectdb::stepFailed(db_, sqlite3_extended_errcode(db_), problem);
        }
    }
    int result = sqlite3_step(rows_.get());
    if (result == SQLITE_DONE) {
        ended_ = true;
        return true;
    }
    if (result != SQLITE_ROW) {
        ended_ = true;
        return objectdb::stepFailed(db_, result, problem);
    }
    int64_t id = 0;
    // Refuses repeated ids as well as falling ones. As rowId_ starts at 0, it also refuses ids
    // below 1, which keeps 0 free to mean that no row has been read.
    if (!objectdb::integerColumn(rows_.get(), 0, id) || id <= rowId_ ||
        id > objectdb::kHighestObjectId) {
        ended_ = true;
        return objectdb::notAsWritten(problem, "the IP Addresses are not in order");
    }
    rowId_ = id;
    atRow_ = true;
    return true;
}

bool AddressRows::of(uint32_t objectId, std::string &address, Problem &problem)
{
    address.clear();
    if (!kept_)
        return true;
    if (!atRow_ && !ended_ && rowId_ == 0 && !step(problem))
        return false;
    // The waiting row was passed over: with a row for object 4, a walk going from 3 to 6 stops
    // here.
    if (atRow_ && rowId_ < objectId)
        return objectdb::notAsWritten(problem, "an IP Address of object " + std::to_string(rowId_) +
                                                   ", which is missing");
    // A row further on keeps waiting: one for object 9 leaves 6 and 8 without an address.
    if (!atRow_ || rowId_ != objectId)
        return true;
    std::string text = objectdb::columnText(rows_.get(), 1);
    std::string canonical;
    if (sqlite3_column_type(rows_.get(), 1) != SQLITE_TEXT ||
        !canonicalAddress(text, false, canonical) || canonical != text)
        return objectdb::notAsWritten(problem, "the IP Address of object " +
                                                   std::to_string(objectId) + " is not as written");
    address = text;
    // Moves on at once, so a fault in the next row makes this call fail although its own address
    // was found.
    return step(problem);
}

bool AddressRows::finish(Problem &problem)
{
    if (!kept_)
        return true;
    // If of was never called, the first row is read here, so addresses in a file without objects
    // are still noticed.
    if (!atRow_ && !ended_ && rowId_ == 0 && !step(problem))
        return false;
    bool left = atRow_;
    // A statement left running would keep the file open past its close.
    rows_.reset();
    atRow_ = false;
    ended_ = true;
    if (left)
        return objectdb::notAsWritten(problem, "an IP Address of object " + std::to_string(rowId_) +
                                                   ", which is missing");
    return true;
}

} // namespace trawldb
