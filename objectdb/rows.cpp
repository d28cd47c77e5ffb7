#include "objectdb/rows.h"

#include <algorithm>
#include <cstring>

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"

namespace objectdb {
namespace {

bool failed(Problem &problem, int result, const std::string &text)
{
    problem = problemOf(faultOf(result), text, result);
    return false;
}

bool stepFailed(sqlite3 *db, int result, Problem &problem)
{
    problem = sqliteProblem(db, result);
    return false;
}

bool notAsWritten(Problem &problem, const std::string &what)
{
    problem = damaged(what);
    return false;
}

bool integerColumn(sqlite3_stmt *statement, int column, int64_t &value)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
        return false;
    value = sqlite3_column_int64(statement, column);
    return true;
}

bool printableColumn(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return false;
    const unsigned char *text = sqlite3_column_text(statement, column);
    return isPrintableName(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool isInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

bool readFields(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    Statement statement = prepare(db, "SELECT id, name, type FROM fields ORDER BY id");
    if (!statement)
        return stepFailed(db, sqlite3_errcode(db), problem);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Field field;
        int64_t type = 0;
        int64_t previous = catalog.fields.empty() ? 0 : catalog.fields.back().id;
        if (!integerColumn(statement.get(), 0, field.id) || field.id <= previous ||
            field.id > kHighestObjectId || !printableColumn(statement.get(), 1) ||
            !integerColumn(statement.get(), 2, type) ||
            (type != OVW_TYPE_BOOLEAN && type != OVW_TYPE_ENUMERATION))
            return notAsWritten(problem, "a field is not as written");
        field.name = columnText(statement.get(), 1);
        field.type = static_cast<int>(type);
        if (catalog.byName(field.name.c_str()) != nullptr)
            return notAsWritten(problem, "field \"" + field.name + "\" is named twice");
        bool isStatus = field.name == OVW_STATUS_FIELD_NAME;
        if (isStatus != (field.type == OVW_TYPE_ENUMERATION))
            return notAsWritten(problem, "field \"" + field.name + "\" has the wrong type");
        if (isStatus)
            catalog.statusField = field.id;
        if (catalog.fields.size() == kMostFields)
            return notAsWritten(problem, "more fields than an object database holds");
        catalog.fields.push_back(std::move(field));
    }
    if (result != SQLITE_DONE)
        return stepFailed(db, result, problem);
    return true;
}

bool readStatusNames(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    Statement statement =
        prepare(db, "SELECT field_id, number, name FROM enum_names ORDER BY field_id, number");
    if (!statement)
        return stepFailed(db, sqlite3_errcode(db), problem);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        int64_t field = 0;
        int64_t number = 0;
        if (!integerColumn(statement.get(), 0, field) || field != catalog.statusField ||
            field == 0 || !integerColumn(statement.get(), 1, number) || !isInt32(number) ||
            !printableColumn(statement.get(), 2))
            return notAsWritten(problem, "a status name is not as written");
        if (!catalog.statusNames.empty() && number <= catalog.statusNames.rbegin()->first)
            return notAsWritten(problem, "the status names are not in order");
        if (catalog.statusNames.size() == static_cast<size_t>(kMostEnumNames))
            return notAsWritten(problem, "more status names than an object database holds");
        catalog.statusNames.emplace(static_cast<int32_t>(number), columnText(statement.get(), 2));
    }
    if (result != SQLITE_DONE)
        return stepFailed(db, result, problem);
    return true;
}

} // namespace

const Field *Catalog::byName(const char *name) const
{
    for (const Field &field : fields)
        if (field.name == name)
            return &field;
    return nullptr;
}

const Field *Catalog::byId(int64_t id) const
{
    for (const Field &field : fields)
        if (field.id == id)
            return &field;
    return nullptr;
}

const char *Catalog::statusName(int32_t number) const
{
    if (number >= 0 && static_cast<size_t>(number) < namesFromZero.size())
        return namesFromZero[static_cast<size_t>(number)];
    auto known = statusNames.find(number);
    return known != statusNames.end() ? known->second.c_str() : nullptr;
}

bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    catalog = Catalog();
    if (!readFields(db, catalog, problem) || !readStatusNames(db, catalog, problem))
        return false;
    for (const auto &[number, name] : catalog.statusNames) {
        if (number < 0 || number >= 256)
            continue;
        catalog.namesFromZero.resize(
            std::max(catalog.namesFromZero.size(), static_cast<size_t>(number) + 1), nullptr);
        catalog.namesFromZero[static_cast<size_t>(number)] = name.c_str();
    }
    return true;
}

// Column 0 is the object id of a row of this field and -1 for a row of
// another: one column to read for each of the field's rows, which a listing
// reads in their thousands.
TrueRows::TrueRows(sqlite3 *db, int64_t fieldId)
    : statement_(prepare(db, "SELECT CASE WHEN field_id = ?1 THEN object_id ELSE -1 END,"
                             " field_id, object_id FROM boolean_values"
                             " WHERE field_id >= ?1 ORDER BY field_id, object_id")),
      fieldId_(fieldId)
{
    if (statement_)
        sqlite3_bind_int64(statement_.get(), 1, fieldId);
    else
        unprepared_ = sqlite3_extended_errcode(db);
}

bool TrueRows::next(uint32_t &objectId, Problem &problem)
{
    if (ended_)
        return false;
    sqlite3 *db = sqlite3_db_handle(statement_.get());
    if (!statement_) {
        ended_ = true;
        return failed(problem, unprepared_,
                      std::string("cannot read the boolean values: ") +
                          sqlite3_errstr(unprepared_));
    }
    for (;;) {
        int result = sqlite3_step(statement_.get());
        if (result == SQLITE_DONE) {
            ended_ = true;
            return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                             " end before their last end row");
        }
        if (result != SQLITE_ROW) {
            ended_ = true;
            return stepFailed(db, result, problem);
        }
        int64_t value = 0;
        if (!integerColumn(statement_.get(), 0, value) || value < 0 || value > kLastEndRow ||
            (last_ < 0 && value != kFirstEndRow) || (last_ >= 0 && value <= last_)) {
            ended_ = true;
            return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                             " are not whole and in order");
        }
        last_ = value;
        if (value == kLastEndRow) {
            ended_ = true;
            readOn(problem);
            return false;
        }
        if (value == kFirstEndRow)
            continue;
        objectId = static_cast<uint32_t>(value);
        return true;
    }
}

// On in the same walk, not from a fresh seek: the walk goes the way the
// pages lead, and a page out of place shows as rows out of order within one
// page's rows of the last end row.
bool TrueRows::readOn(Problem &problem)
{
    // More rows than one page holds: no row of the table takes fewer than
    // four bytes of a page.
    constexpr int kRows = kPageSize / 4;
    int64_t fieldId = fieldId_;
    int64_t value = kLastEndRow;
    for (int row = 0; row < kRows; ++row) {
        int result = sqlite3_step(statement_.get());
        if (result == SQLITE_DONE)
            return true;
        if (result != SQLITE_ROW)
            return stepFailed(sqlite3_db_handle(statement_.get()), result, problem);
        int64_t nextField = 0;
        int64_t nextValue = 0;
        if (!integerColumn(statement_.get(), 1, nextField) ||
            !integerColumn(statement_.get(), 2, nextValue) || nextField <= fieldId_ ||
            nextField < fieldId || (nextField == fieldId && nextValue <= value))
            return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                             " are not whole and in order");
        fieldId = nextField;
        value = nextValue;
    }
    return true;
}

ObjectCursor::ObjectCursor(sqlite3 *db)
    : statement_(prepare(db, "SELECT id, selection_name, ip_status FROM objects"
                             " WHERE id >= ?1 ORDER BY id"))
{
    if (!statement_)
        unprepared_ = sqlite3_extended_errcode(db);
}

ObjectCursor::ObjectCursor(sqlite3 *db, int64_t trueFor)
    : statement_(prepare(db, "SELECT b.object_id, o.selection_name, o.ip_status"
                             " FROM boolean_values b JOIN objects o ON o.id = b.object_id"
                             " WHERE b.field_id = ?1 AND b.object_id >= ?2"
                             " AND b.object_id <= 4294967295 ORDER BY b.object_id")),
      trueFor_(trueFor)
{
    if (!statement_)
        unprepared_ = sqlite3_extended_errcode(db);
}

bool ObjectCursor::find(uint32_t objectId, Problem &problem)
{
    constexpr int kMostSteps = 8;
    int64_t key = objectId;
    if (positioned_ && key_ == key)
        return true;
    if (!positioned_ || key_ > key)
        return seek(key, problem) && key_ == key;
    for (int steps = 0; key_ < key; ++steps) {
        if (steps == kMostSteps)
            return seek(key, problem) && key_ == key;
        if (!advance(problem))
            return false;
    }
    return key_ == key;
}

bool ObjectCursor::next(Problem &problem)
{
    bool found = false;
    if (positioned_) {
        found = advance(problem);
    } else if (!atEnd_) {
        found = seek(INT64_MIN, problem);
        walked_ = 0;
    }
    if (found && (key_ < kLowestObjectId || key_ > kHighestObjectId))
        return notAsWritten(problem, "object id " + std::to_string(key_) + " is out of range");
    if (found && walked_ >= 0)
        ++walked_;
    if (!found && atEnd_ && walked_ >= 0 && trueFor_ == 0 && !problem) {
        walkedAll(problem);
        walked_ = -1;
    }
    return found;
}

bool ObjectCursor::walkedAll(Problem &problem) const
{
    sqlite3 *db = sqlite3_db_handle(statement_.get());
    // Counted no further than one past the walk: the index's pages could
    // form a lattice that a full count would take for ever to walk.
    Statement count = prepare(db, "SELECT count(*) FROM (SELECT 1 FROM objects INDEXED BY "
                                  "objects_by_name LIMIT ?)");
    if (!count)
        return failed(problem, sqlite3_errcode(db), "cannot count the objects");
    sqlite3_bind_int64(count.get(), 1, walked_ + 1);
    int result = sqlite3_step(count.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    int64_t names = sqlite3_column_int64(count.get(), 0);
    if (names != walked_)
        return notAsWritten(problem, "the objects (" + std::to_string(walked_) +
                                         ") and their name index (" + std::to_string(names) +
                                         ") disagree on how many there are");
    return true;
}

bool ObjectCursor::seek(int64_t key, Problem &problem)
{
    walked_ = -1;
    if (!statement_)
        return failed(problem, unprepared_,
                      std::string("cannot read the objects: ") + sqlite3_errstr(unprepared_));
    sqlite3_reset(statement_.get());
    if (trueFor_ != 0)
        sqlite3_bind_int64(statement_.get(), 1, trueFor_);
    sqlite3_bind_int64(statement_.get(), trueFor_ != 0 ? 2 : 1, key);
    positioned_ = true;
    atEnd_ = false;
    key_ = key;
    sought_ = true;
    return advance(problem);
}

bool ObjectCursor::advance(Problem &problem)
{
    int result = sqlite3_step(statement_.get());
    if (result == SQLITE_ROW) {
        int64_t key = sqlite3_column_int64(statement_.get(), 0);
        if (sought_ ? key < key_ : key <= key_) {
            positioned_ = false;
            return notAsWritten(problem, "the objects are not in order");
        }
        sought_ = false;
        key_ = key;
        return true;
    }
    // At the end or after a failure: seek afresh next time.
    positioned_ = false;
    atEnd_ = result == SQLITE_DONE;
    if (result != SQLITE_DONE)
        return stepFailed(sqlite3_db_handle(statement_.get()), result, problem);
    return false;
}

bool ObjectCursor::name(const unsigned char *&text, size_t &length, Problem &problem) const
{
    // A value of another type is taken as the text it reads as, and checked
    // as any name is.
    sqlite3_stmt *row = statement_.get();
    text = sqlite3_column_text(row, 1);
    length = static_cast<size_t>(sqlite3_column_bytes(row, 1));
    if (isPrintableName(text, length))
        return true;
    if (text == nullptr && sqlite3_errcode(sqlite3_db_handle(row)) == SQLITE_NOMEM)
        return failed(problem, SQLITE_NOMEM, "out of memory");
    return notAsWritten(problem, "object " + std::to_string(key_) +
                                     " has no selection name that can be printed");
}

bool ObjectCursor::status(int32_t &number, Problem &problem)
{
    if (statusOf_ != key_) {
        sqlite3_stmt *row = statement_.get();
        statusType_ = sqlite3_column_type(row, 2);
        int64_t value = sqlite3_column_int64(row, 2);
        if (statusType_ == SQLITE_INTEGER && !isInt32(value))
            statusType_ = SQLITE_FLOAT; // not a 32-bit number either
        status_ = static_cast<int32_t>(value);
        statusOf_ = key_;
    }
    if (statusType_ == SQLITE_NULL)
        return false;
    if (statusType_ != SQLITE_INTEGER)
        return notAsWritten(problem, "object " + std::to_string(key_) +
                                         " has a status that is not a 32-bit number");
    number = status_;
    return true;
}

} // namespace objectdb
