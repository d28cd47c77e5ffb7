/*
 * Hands out a boolean field's true object ids one per call, through one of two readers that the
 * constructor picks by schema version. Above version 2 each call goes to objectdb::TrueRows;
 * otherwise nextValue steps a query over boolean_values, prepared at the first call and kept, with
 * the last id read, until the next. Damage is found only as the rows are reached, so a failure can
 * follow ids already handed out.
 */
#include "trawldb/true_ids.h"

#include "objectdb/limits.h"
#include "objectdb/reading.h"
#include "objectdb/schema.h"

namespace trawldb {

using objectdb::Problem;

TrueIds::TrueIds(sqlite3 *db, int schemaVersion, int64_t fieldId) : db_(db), fieldId_(fieldId)
{
    if (schemaVersion > 2)
        packed_ = std::make_unique<objectdb::TrueRows>(db, fieldId);
}

bool TrueIds::next(uint32_t &objectId, Problem &problem)
{
    if (packed_)
        return packed_->next(objectId, problem);
    return nextValue(objectId, problem);
}

// Each id must come above the one before it, from the first end row to the
// last, with nothing after it: rows lost to damage show as an end that does
// not come.
bool TrueIds::nextValue(uint32_t &objectId, Problem &problem)
{
    // Once the rows have ended or failed, later calls return false without stepping the query
    // again or setting the problem.
    if (ended_)
        return false;
    if (!values_) {
        values_ = objectdb::prepare(db_, "SELECT object_id FROM boolean_values WHERE field_id = ?1"
                                         " ORDER BY object_id");
        if (!values_) {
            ended_ = true;
            return objectdb::stepFailed(db_, sqlite3_extended_errcode(db_), problem);
        }
        sqlite3_bind_int64(values_.get(), 1, fieldId_);
    }
    for (;;) {
        int result = sqlite3_step(values_.get());
        int64_t id = 0;
        if (result != SQLITE_ROW) {
            ended_ = true;
            if (result != SQLITE_DONE)
                return objectdb::stepFailed(db_, result, problem);
            return objectdb::notAsWritten(problem, "a boolean field's rows end before its end row");
        }
        // The first row read must be the first end row, as last_ is still -1; after that, with
        // last_ at 7, another 7 or a 5 is refused.
        if (!objectdb::integerColumn(values_.get(), 0, id) || id <= last_ ||
            (last_ < 0 && id != objectdb::kFirstEndRow)) {
            ended_ = true;
            return objectdb::notAsWritten(problem, "a boolean field's rows are not in order");
        }
        last_ = id;
        if (id == objectdb::kFirstEndRow)
            continue;
        if (id == objectdb::kLastEndRow) {
            ended_ = true;
            if (sqlite3_step(values_.get()) != SQLITE_DONE)
                return objectdb::notAsWritten(problem, "a boolean field has rows past its end row");
            return false;
        }
        if (id > objectdb::kHighestObjectId) {
            ended_ = true;
            return objectdb::notAsWritten(problem, "a boolean field's rows are not in order");
        }
        objectId = static_cast<uint32_t>(id);
        return true;
    }
}

} // namespace trawldb
