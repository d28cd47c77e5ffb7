#include "objectdb/rows.h"

#include <algorithm>
#include <cstring>

#include "objectdb/schema.h"
#include "platform/ovw.h"

namespace objectdb {
namespace {

bool failed(ReadProblem &problem, int result, const std::string &what)
{
    problem.result = result;
    problem.what = what;
    return false;
}

bool stepFailed(sqlite3 *db, int result, ReadProblem &problem)
{
    return failed(problem, result, errorText(db, result));
}

bool notAsWritten(ReadProblem &problem, const std::string &what)
{
    return failed(problem, SQLITE_OK, what);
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

bool readFields(sqlite3 *db, Catalog &catalog, ReadProblem &problem)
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

bool readStatusNames(sqlite3 *db, Catalog &catalog, ReadProblem &problem)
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

bool readCatalog(sqlite3 *db, Catalog &catalog, ReadProblem &problem)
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

namespace {

// Each byte's value as a lowercase hex digit, 0xFF for none.
struct HexDigits {
    unsigned char of[256];
    constexpr HexDigits() : of()
    {
        for (int byte = 0; byte < 256; ++byte)
            of[byte] = byte >= '0' && byte <= '9'   ? static_cast<unsigned char>(byte - '0')
                       : byte >= 'a' && byte <= 'f' ? static_cast<unsigned char>(byte - 'a' + 10)
                                                    : 0xFF;
    }
};
constexpr HexDigits kHex;

// The ids of a part, each above the one before it, starting above last;
// false for a digit that is not one, or an id out of order.
bool decodeIds(const unsigned char *text, size_t count, uint32_t last, uint32_t *ids)
{
    for (size_t at = 0; at < count; ++at, text += kIdDigits) {
        uint32_t id = 0;
        unsigned bad = 0;
        for (size_t digit = 0; digit < kIdDigits; ++digit) {
            unsigned value = kHex.of[text[digit]];
            bad |= value;
            id = id << 4 | (value & 0xF);
        }
        if ((bad & 0xF0) != 0 || id <= last)
            return false;
        ids[at] = last = id;
    }
    return true;
}

} // namespace

TrueRows::TrueRows(sqlite3 *db, int64_t fieldId)
    : statement_(prepare(db, "SELECT field_id, part, ids FROM boolean_lists"
                             " WHERE field_id = ?1 ORDER BY field_id, part")),
      fieldId_(fieldId)
{
    if (statement_)
        sqlite3_bind_int64(statement_.get(), 1, fieldId);
    else
        unprepared_ = sqlite3_extended_errcode(db);
}

bool TrueRows::notWhole(ReadProblem &problem)
{
    ended_ = true;
    return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                     " are not whole and in order");
}

bool TrueRows::nextPart(const uint32_t *&ids, size_t &count, ReadProblem &problem)
{
    if (ended_)
        return false;
    if (!statement_) {
        ended_ = true;
        return failed(problem, unprepared_,
                      std::string("cannot read the boolean values: ") +
                          sqlite3_errstr(unprepared_));
    }
    sqlite3_stmt *row = statement_.get();
    int result = sqlite3_step(row);
    if (result == SQLITE_DONE) {
        ended_ = true;
        return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                         " end before their last end row");
    }
    if (result != SQLITE_ROW) {
        ended_ = true;
        return stepFailed(sqlite3_db_handle(row), result, problem);
    }
    int64_t field = 0;
    int64_t part = 0;
    if (!integerColumn(row, 0, field) || field != fieldId_ || !integerColumn(row, 1, part) ||
        part != part_ || sqlite3_column_type(row, 2) != SQLITE_TEXT)
        return notWhole(problem);
    const unsigned char *text = sqlite3_column_text(row, 2);
    size_t length = static_cast<size_t>(sqlite3_column_bytes(row, 2));
    if (text == nullptr && length == 0 && sqlite3_errcode(sqlite3_db_handle(row)) == SQLITE_NOMEM) {
        ended_ = true;
        return failed(problem, SQLITE_NOMEM, "out of memory");
    }
    if (length == 0) { // the end row
        ended_ = true;
        return false;
    }
    if (length % kIdDigits != 0 || length > kIdsInAPart * kIdDigits ||
        !decodeIds(text, length / kIdDigits, last_, ids_))
        return notWhole(problem);
    ++part_;
    count_ = length / kIdDigits;
    next_ = 0;
    last_ = ids_[count_ - 1];
    ids = ids_;
    count = count_;
    return true;
}

bool TrueRows::next(uint32_t &objectId, ReadProblem &problem)
{
    if (next_ == count_) {
        const uint32_t *ids = nullptr;
        size_t count = 0;
        if (!nextPart(ids, count, problem))
            return false;
    }
    objectId = ids_[next_++];
    return true;
}

ObjectCursor::ObjectCursor(sqlite3 *db)
    : statement_(prepare(db, "SELECT id, selection_name, ip_status FROM objects"
                             " WHERE id >= ?1 ORDER BY id"))
{
    if (!statement_)
        unprepared_ = sqlite3_extended_errcode(db);
}

bool ObjectCursor::find(uint32_t objectId, ReadProblem &problem)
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

bool ObjectCursor::next(ReadProblem &problem)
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
    if (!found && atEnd_ && walked_ >= 0 && !problem) {
        walkedAll(problem);
        walked_ = -1;
    }
    return found;
}

bool ObjectCursor::walkedAll(ReadProblem &problem) const
{
    sqlite3 *db = sqlite3_db_handle(statement_.get());
    Statement count = prepare(db, "SELECT count(*) FROM objects INDEXED BY objects_by_name");
    if (!count)
        return failed(problem, sqlite3_errcode(db), "cannot count the objects");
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

bool ObjectCursor::seek(int64_t key, ReadProblem &problem)
{
    walked_ = -1;
    if (!statement_)
        return failed(problem, unprepared_,
                      std::string("cannot read the objects: ") + sqlite3_errstr(unprepared_));
    sqlite3_reset(statement_.get());
    sqlite3_bind_int64(statement_.get(), 1, key);
    positioned_ = true;
    atEnd_ = false;
    key_ = key;
    sought_ = true;
    return advance(problem);
}

bool ObjectCursor::advance(ReadProblem &problem)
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

bool ObjectCursor::name(const unsigned char *&text, size_t &length, ReadProblem &problem) const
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

bool ObjectCursor::status(int32_t &number, ReadProblem &problem)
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
