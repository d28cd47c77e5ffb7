/*
 * Reads the catalogue of an open database and answers lookups in it. readCatalog runs three
 * readers in turn: fields, status names, then the mark that says whether listed_objects is
 * current; the second relies on the statusField set by the first. Reading stops at the first row
 * or step that fails, which leaves the catalogue only partly filled. Once it is read, byName, byId
 * and statusName answer from memory without touching the database.
 */
#include "objectdb/catalogue.h"

#include <algorithm>

#include "objectdb/database.h"
#include "objectdb/limits.h"
#include "objectdb/reading.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"

namespace objectdb {
namespace {

bool printableColumn(sqlite3_stmt *statement, int column)
{
    // The type is asked for before the text, since sqlite3_column_text may convert the value and
    // the type is undefined after that.
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return false;
    const unsigned char *text = sqlite3_column_text(statement, column);
    return isPrintableName(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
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
        // The first id must be at least 1 and each later one higher than the last: ids 1, 3, 3
        // fail at the third row. That keeps 0 free to mean no field.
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
        // Only the status field may be an enumeration, and it must be one: a boolean "IP Status"
        // is refused as well.
        if (isStatus != (field.type == OVW_TYPE_ENUMERATION))
            return notAsWritten(problem, "field \"" + field.name + "\" has the wrong type");
        if (isStatus)
            catalog.statusField = field.id;
        if (catalog.fields.size() == kMostFields)
            return notAsWritten(problem, "more fields than an object database holds");
        catalog.fields.push_back(std::move(field));
    }
    // The loop also ends on a read error, so only SQLITE_DONE shows that every row was seen.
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
        // Status names belong to the status field alone. Without such a field statusField is 0,
        // and the test for 0 keeps a row with field_id 0 from matching it.
        if (!integerColumn(statement.get(), 0, field) || field != catalog.statusField ||
            field == 0 || !integerColumn(statement.get(), 1, number) || !isInt32(number) ||
            !printableColumn(statement.get(), 2))
            return notAsWritten(problem, "a status name is not as written");
        // Equal numbers are refused too, since emplace would quietly keep the first name.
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

// Returns true when the mark could be read, whatever it says; the answer itself goes to
// listedObjectsCurrent, which stays false for an older schema.
bool readListedObjectsCurrent(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    Statement schema = prepare(db, "PRAGMA user_version");
    if (!schema)
        return stepFailed(db, sqlite3_errcode(db), problem);
    int result = sqlite3_step(schema.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    if (sqlite3_column_int(schema.get(), 0) < kOldestSchemaMarked)
        return true; // a mark that a copy of the file could meet again
    // Read inside the read transaction, after the rows above: no writer can
    // commit between the stamp and the rows a listing reads.
    Statement current = prepare(
        db, "SELECT count(*), max(change_counter), max(schema_cookie) FROM listed_objects_current");
    if (!current)
        return stepFailed(db, sqlite3_errcode(db), problem);
    result = sqlite3_step(current.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    FileStamp stamp;
    // The aggregate gives one row even for an empty table, so the count is what tells a missing
    // stamp; both counters must then equal the file's own.
    catalog.listedObjectsCurrent =
        sqlite3_column_int64(current.get(), 0) == 1 && readFileStamp(db, stamp) &&
        sqlite3_column_int64(current.get(), 1) == int64_t{stamp.changeCounter} &&
        sqlite3_column_int64(current.get(), 2) == int64_t{stamp.schemaCookie};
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
    // With names for 0, 2 and 300 the table has three entries, the middle one null; 300 and
    // negative numbers go to the map.
    if (number >= 0 && static_cast<size_t>(number) < namesFromZero.size())
        return namesFromZero[static_cast<size_t>(number)];
    auto known = statusNames.find(number);
    return known != statusNames.end() ? known->second.c_str() : nullptr;
}

bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    catalog = Catalog();
    if (!readFields(db, catalog, problem) || !readStatusNames(db, catalog, problem) ||
        !readListedObjectsCurrent(db, catalog, problem))
        return false;
    for (const auto &[number, name] : catalog.statusNames) {
        if (number < 0 || number >= 256)
            continue;
        catalog.namesFromZero.resize(
            std::max(catalog.namesFromZero.size(), static_cast<size_t>(number) + 1), nullptr);
        // The pointer is into a string that statusNames owns, so the names must stay unchanged
        // after this, and a copied Catalog would still point into the first one.
        catalog.namesFromZero[static_cast<size_t>(number)] = name.c_str();
    }
    return true;
}

} // namespace objectdb
