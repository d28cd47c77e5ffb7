/*
 * Reads the fields and status names, the id lists of boolean fields, the names and statuses copied
 * beside those lists, and the objects' own rows, checking values as they come. ListedObjects takes
 * its ids from a TrueRows of its own and matches each part with one row of the copy. ObjectCursor
 * goes to the objects table itself, by a lookup fed one id at a time through a small virtual
 * table, or by a walk in id order. These readers give false both at an end and on a failure, so a
 * caller tells the two apart by the Problem.
 */
#include "objectdb/rows.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"

namespace objectdb {
namespace {

// The false given back lets a caller set the problem and leave in one return statement. The words
// are the caller's here, where stepFailed() takes SQLite's own.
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

// The stored type is tested first because sqlite3_column_int64() would turn text or NULL into a
// number without complaint. On false, value is left as it was.
bool integerColumn(sqlite3_stmt *statement, int column, int64_t &value)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
        return false;
    value = sqlite3_column_int64(statement, column);
    return true;
}

// The type is asked before the text, since a conversion could change what the type call reports.
// The byte count is asked after it, so that it is the length of the text form.
bool printableColumn(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return false;
    const unsigned char *text = sqlite3_column_text(statement, column);
    return isPrintableName(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// A column's bytes as the row holds them, without the copy that the text
// form makes to end them with a NUL; null for none.
const unsigned char *columnBytes(sqlite3_stmt *statement, int column)
{
    return static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
}

bool isInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Checks each row against those already in the catalogue, so the order of the query is part of the
// check. A failure leaves the fields read so far in place.
bool readFields(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    Statement statement = prepare(db, "SELECT id, name, type FROM fields ORDER BY id");
    if (!statement)
        return stepFailed(db, sqlite3_errcode(db), problem);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Field field;
        int64_t type = 0;
        // Starting from 0 makes the first id at least 1, and each later id has to be above the
        // last one kept, which also refuses a repeated id.
        int64_t previous = catalog.fields.empty() ? 0 : catalog.fields.back().id;
        if (!integerColumn(statement.get(), 0, field.id) || field.id <= previous ||
            field.id > kHighestObjectId || !printableColumn(statement.get(), 1) ||
            !integerColumn(statement.get(), 2, type) ||
            (type != OVW_TYPE_BOOLEAN && type != OVW_TYPE_ENUMERATION))
            return notAsWritten(problem, "a field is not as written");
        field.name = columnText(statement.get(), 1);
        field.type = static_cast<int>(type);
        // The search covers the fields kept so far, so the second of two equal names is the one
        // that fails.
        if (catalog.byName(field.name.c_str()) != nullptr)
            return notAsWritten(problem, "field \"" + field.name + "\" is named twice");
        bool isStatus = field.name == OVW_STATUS_FIELD_NAME;
        // The two tests have to agree: the status field must be an enumeration, and no other field
        // may be one. As names are unique, there is at most one status field.
        if (isStatus != (field.type == OVW_TYPE_ENUMERATION))
            return notAsWritten(problem, "field \"" + field.name + "\" has the wrong type");
        if (isStatus)
            catalog.statusField = field.id;
        // Tested before the row is added, so exactly kMostFields fields pass and one more fails.
        if (catalog.fields.size() == kMostFields)
            return notAsWritten(problem, "more fields than an object database holds");
        catalog.fields.push_back(std::move(field));
    }
    // The loop also ends on an error, and without this test a list cut short by one would pass for
    // a whole one.
    if (result != SQLITE_DONE)
        return stepFailed(db, result, problem);
    return true;
}

// Needs readFields() to have run first, since each name must belong to the status field found
// there.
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
        // Field ids start at 1, so a field_id of 0 belongs to no field, and is refused even if
        // statusField is 0 as well. The range test comes before the number is narrowed to 32 bits
        // below.
        if (!integerColumn(statement.get(), 0, field) || field != catalog.statusField ||
            field == 0 || !integerColumn(statement.get(), 1, number) || !isInt32(number) ||
            !printableColumn(statement.get(), 2))
            return notAsWritten(problem, "a status name is not as written");
        // With one field only, the numbers alone must rise. The map's last key is the highest so
        // far, so after 3 another 3 or a 2 is refused.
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

// Decides whether the copied names and statuses may stand in for the objects' rows. A copy that is
// out of date is not a failure: the function still gives true and only the mark in the catalogue
// differs.
bool readListedObjectsCurrent(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    Statement schema = prepare(db, "PRAGMA user_version");
    if (!schema)
        return stepFailed(db, sqlite3_errcode(db), problem);
    int result = sqlite3_step(schema.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    if (sqlite3_column_int(schema.get(), 0) < kSchemaVersion)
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
    // The mark needs exactly one row, whose two counters equal those of the file now. With no row
    // both max() values are NULL and would read as 0, so the count is tested first. A stamp that
    // cannot be read counts as not current.
    catalog.listedObjectsCurrent =
        sqlite3_column_int64(current.get(), 0) == 1 && readFileStamp(db, stamp) &&
        sqlite3_column_int64(current.get(), 1) == int64_t{stamp.changeCounter} &&
        sqlite3_column_int64(current.get(), 2) == int64_t{stamp.schemaCookie};
    return true;
}

} // namespace

// A linear search; name must not be null, as it is compared with a string. The pointer given back
// is into fields, and holds only until that container changes.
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

// Gives null for a number without a name. With names for 1, 2 and 300, namesFromZero has three
// entries: 0 gives its null entry, 2 is read by index, and 5 and 300 go on to the map, which knows
// only 300.
const char *Catalog::statusName(int32_t number) const
{
    if (number >= 0 && static_cast<size_t>(number) < namesFromZero.size())
        return namesFromZero[static_cast<size_t>(number)];
    auto known = statusNames.find(number);
    return known != statusNames.end() ? known->second.c_str() : nullptr;
}

// The three readers run in this order because the second needs the status field the first finds.
// On false the catalogue may be partly filled and is not to be used.
bool readCatalog(sqlite3 *db, Catalog &catalog, Problem &problem)
{
    catalog = Catalog();
    if (!readFields(db, catalog, problem) || !readStatusNames(db, catalog, problem) ||
        !readListedObjectsCurrent(db, catalog, problem))
        return false;
    for (const auto &[number, name] : catalog.statusNames) {
        // The bound keeps the table to 256 entries at most, where one high number would otherwise
        // size it. Numbers outside it are still found in the map.
        if (number < 0 || number >= 256)
            continue;
        // New entries start as null, so that gaps between the numbers read as having no name.
        catalog.namesFromZero.resize(
            std::max(catalog.namesFromZero.size(), static_cast<size_t>(number) + 1), nullptr);
        // The pointer is into the string the map holds, so statusNames must neither drop nor
        // change its names while namesFromZero is in use.
        catalog.namesFromZero[static_cast<size_t>(number)] = name.c_str();
    }
    return true;
}

namespace {

// The id that eight lowercase hex digits write, read as one word: false
// for any byte that is not such a digit.
bool hexId(const unsigned char *digits, uint32_t &id)
{
    // One in each byte, so that a product with it puts the same small value in all eight bytes and
    // one addition works on all the digits at once.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = kOnes * 0x80;
    uint64_t word;
    std::memcpy(&word, digits, 8);
    // A byte of 0x80 or more could carry into its neighbour in the sums below, so it is refused
    // before them.
    if ((word & kTops) != 0)
        return false;
    // Below 0x80 each byte can be moved up without carrying into the next,
    // so that its top bit tells whether it reached a bound.
    uint64_t digit = (word + kOnes * (0x80 - '0')) & ~(word + kOnes * (0x80 - '9' - 1));
    // A byte's top bit is set here for a to f only: 'a' is 0x61, and 0x61 + 0x1F is 0x80, while
    // 'f' with the second bound gives 0x66 + 0x19, or 0x7F, and 'g' reaches 0x80 and is masked
    // out. The digits are tested the same way above.
    uint64_t letter = (word + kOnes * (0x80 - 'a')) & ~(word + kOnes * (0x80 - 'f' - 1));
    // Each byte has to be in one of the two ranges; capital letters are in neither.
    if (((digit | letter) & kTops) != kTops)
        return false;
    // The low four bits of a digit are its value; those of 'a' are 1, so a letter gets 9 more,
    // which makes 10.
    uint64_t nibbles = (word & kOnes * 0x0F) + ((letter & kTops) >> 7) * 9;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Loaded on such a machine, the first digit is the highest byte, and the steps below need it
    // lowest. The range tests above do not depend on the order.
    nibbles = __builtin_bswap64(nibbles);
#endif
    // The first digit is the lowest byte: pairs into bytes, bytes into the id.
    uint64_t pairs =
        ((nibbles & 0x000F000F000F000Fu) << 4) | ((nibbles >> 8) & 0x000F000F000F000Fu);
    // For "0000002a" the last pair joins 2 and 10 into 0x2A in the top 16 bits of pairs, which
    // land in the lowest byte of the id, giving 42.
    id = static_cast<uint32_t>((pairs & 0xFF) << 24 | ((pairs >> 16) & 0xFF) << 16 |
                               ((pairs >> 32) & 0xFF) << 8 | ((pairs >> 48) & 0xFF));
    return true;
}

// The ids of a part, each above the one before it, starting above last;
// false for a digit that is not one, or an id out of order.
bool decodeIds(const unsigned char *text, size_t count, uint32_t last, uint32_t *ids)
{
    // Writes count ids with no bound of its own, so the caller must have checked count against the
    // room in ids. On false some of them may already be written.
    for (size_t at = 0; at < count; ++at, text += kIdDigits) {
        uint32_t id = 0;
        // With last at 5, the ids 6 and 9 pass, and a second 9 fails.
        if (!hexId(text, id) || id <= last)
            return false;
        ids[at] = last = id;
    }
    return true;
}

// The bytes from text to its next line feed, or to end when none is there.
size_t lineLength(const unsigned char *text, const unsigned char *end)
{
    const void *lineEnd = std::memchr(text, '\n', static_cast<size_t>(end - text));
    return static_cast<size_t>(
        (lineEnd != nullptr ? static_cast<const unsigned char *>(lineEnd) : end) - text);
}

} // namespace

namespace {

// A statement over one field's parts, its ?1 bound to the field; null, with
// SQLite's reason in unprepared, when it cannot be made.
Statement partsOf(sqlite3 *db, const char *sql, int64_t fieldId, int &unprepared)
{
    // The code is fetched at once on failure, since a later call on the same connection would
    // replace it.
    Statement statement = prepare(db, sql);
    if (statement)
        sqlite3_bind_int64(statement.get(), 1, fieldId);
    else
        unprepared = sqlite3_extended_errcode(db);
    return statement;
}

} // namespace

// unprepared_ is written while statement_ is being initialised, so it has to be declared before
// statement_ if it has an initializer, which would otherwise overwrite the code. A failure shows
// at the first nextPart().
TrueRows::TrueRows(sqlite3 *db, int64_t fieldId)
    : statement_(partsOf(db,
                         "SELECT field_id, part, ids FROM boolean_lists"
                         " WHERE field_id = ?1 ORDER BY field_id, part",
                         fieldId, unprepared_)),
      fieldId_(fieldId)
{
}

// Ends the reading for good, so that no later call goes on past a damaged row.
bool TrueRows::notWhole(Problem &problem)
{
    ended_ = true;
    return notAsWritten(problem, "the rows of field " + std::to_string(fieldId_) +
                                     " are not whole and in order");
}

// Steps to the next row and decodes it into ids_. The ids given out are in that buffer and are
// overwritten by the next part. False with no problem is the proper end, and calls after an end or
// a failure give false with nothing new set.
bool TrueRows::nextPart(const uint32_t *&ids, size_t &count, Problem &problem)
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
    // A whole list closes with a row of empty text, so running out of rows first means that the
    // tail is lost.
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
    // The part number must be the one expected, so a part that is lost, repeated or out of place
    // is noticed rather than skipped.
    if (!integerColumn(row, 0, field) || field != fieldId_ || !integerColumn(row, 1, part) ||
        part != part_ || sqlite3_column_type(row, 2) != SQLITE_TEXT)
        return notWhole(problem);
    // The bytes where the row holds them, with no copy made (a text would
    // be copied to end it with a NUL), so that no memory can run out here.
    const unsigned char *text = columnBytes(row, 2);
    size_t length = static_cast<size_t>(sqlite3_column_bytes(row, 2));
    if (length == 0) { // the end row
        ended_ = true;
        return false;
    }
    // The length is bounded before decodeIds() runs, because that writes to ids_ without a check.
    if (length % kIdDigits != 0 || length > kIdsInAPart * kIdDigits ||
        !decodeIds(text, length / kIdDigits, last_, ids_))
        return notWhole(problem);
    ++part_;
    count_ = length / kIdDigits;
    next_ = 0;
    // Carried over to the next part, so that ids rise across the whole list and not just within a
    // part.
    last_ = ids_[count_ - 1];
    ids = ids_;
    count = count_;
    return true;
}

// An upper bound found without reading the ids: the highest part number times the ids a part can
// hold, so 3 gives three full parts' worth even if the last is not full.
bool mostTrueIds(sqlite3 *db, int64_t fieldId, size_t &most, Problem &problem)
{
    most = 0;
    Statement last = prepare(db, "SELECT max(part) FROM boolean_lists WHERE field_id = ?1");
    if (!last)
        return stepFailed(db, sqlite3_extended_errcode(db), problem);
    sqlite3_bind_int64(last.get(), 1, fieldId);
    int result = sqlite3_step(last.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    // With no rows max() is NULL, which reads as 0 and leaves most at 0.
    int64_t parts = sqlite3_column_int64(last.get(), 0);
    // A number outside the range leaves most at 0 rather than making a huge product, and is no
    // failure here.
    if (parts > 0 && parts <= kMostObjects)
        most = static_cast<size_t>(parts) * kIdsInAPart;
    return true;
}

// Hands out the ids of the part in ids_ one by one, and reads another part when next_ has reached
// count_.
bool TrueRows::next(uint32_t &objectId, Problem &problem)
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

// Both statements are over the same field, one for the ids and one for their copied names. A
// failed prepare is kept in unprepared_ and reported when the first part is read.
ListedObjects::ListedObjects(sqlite3 *db, int64_t fieldId)
    : list_(db, fieldId), statement_(prepare(db, "SELECT key, names, statuses FROM listed_objects"
                                                 " WHERE key BETWEEN ?1 AND ?2 ORDER BY key")),
      fieldId_(fieldId)
{
    if (!statement_) {
        unprepared_ = sqlite3_extended_errcode(db);
        return;
    }
    // The two keys bound the walk to this field's rows; binding after the early return above
    // avoids binding to a null statement.
    sqlite3_bind_int64(statement_.get(), 1, copyKey(fieldId, 0));
    sqlite3_bind_int64(statement_.get(), 2, copyKey(fieldId, kMostObjects));
}

bool ListedObjects::notWhole(Problem &problem)
{
    ended_ = true;
    return notAsWritten(problem, "the names listed with field " + std::to_string(fieldId_) +
                                     " are not whole and in order");
}

// Goes forward only, so ids must be asked for in ascending order. With 3, 7 and 9 listed, find(8)
// stops at 9 and gives false, and find(9) then succeeds without moving.
bool ListedObjects::find(uint32_t objectId, Problem &problem)
{
    if (ended_)
        return false;
    // No part has been read yet; a part that has been read holds at least one id.
    if (count_ == 0 && !nextPart(problem))
        return false;
    if (objectId < ids_[at_])
        return false;
    // ids_, name_ and at_ move together, so the name and the status always belong to the id the
    // search stands on.
    while (ids_[at_] < objectId) {
        if (at_ + 1 == count_) {
            if (!nextPart(problem))
                return false;
            // The new part has set at_ to 0, and its first id has yet to be compared.
            continue;
        }
        // The 1 passes over the line feed. nextPart() has checked that there is one after each
        // name, so this stays within the text.
        name_ += nameLength_ + 1;
        nameLength_ = lineLength(name_, namesEnd_);
        ++at_;
    }
    return ids_[at_] == objectId;
}

// Takes a part of ids from the list first and then the row of the copy that must go with it. The
// names and statuses are pointers into that row, good only until statement_ is stepped again.
bool ListedObjects::nextPart(Problem &problem)
{
    const uint32_t *ids = nullptr;
    size_t count = 0;
    // Either the list's proper end, with no problem, or a failure the list has already described.
    if (!list_.nextPart(ids, count, problem)) {
        ended_ = true;
        return false;
    }
    if (!statement_) {
        ended_ = true;
        return failed(problem, unprepared_,
                      std::string("cannot read the listed names: ") + sqlite3_errstr(unprepared_));
    }
    sqlite3_stmt *row = statement_.get();
    int result = sqlite3_step(row);
    // The list still has ids, so the copy may not end here.
    if (result == SQLITE_DONE)
        return notWhole(problem);
    if (result != SQLITE_ROW) {
        ended_ = true;
        return stepFailed(sqlite3_db_handle(row), result, problem);
    }
    // The rowid of the row read: a page of another field's rows where this
    // field's belong shows as a key of another field or part.
    if (sqlite3_column_int64(row, 0) != copyKey(fieldId_, part_) ||
        sqlite3_column_type(row, 1) != SQLITE_TEXT || sqlite3_column_type(row, 2) != SQLITE_TEXT)
        return notWhole(problem);
    const unsigned char *names = columnBytes(row, 1);
    size_t length = static_cast<size_t>(sqlite3_column_bytes(row, 1));
    const unsigned char *statuses = columnBytes(row, 2);
    // As many names as the list's part has ids, each ended by a line feed,
    // and a status for each.
    const unsigned char *end = names + length;
    size_t namesFound = 0;
    // Counts the lines before anything is kept. An empty text counts none and fails the comparison
    // below, since a part has at least one id.
    for (const unsigned char *at = names; at != end; ++namesFound) {
        size_t line = lineLength(at, end);
        // No line feed was found before the end, so the last name is cut off.
        if (line == static_cast<size_t>(end - at))
            return notWhole(problem);
        at += line + 1;
    }
    // Checked here once, so that find() and status() can index by at_ without a bound of their
    // own.
    if (namesFound != count ||
        static_cast<size_t>(sqlite3_column_bytes(row, 2)) != count * kIdDigits)
        return notWhole(problem);
    ++part_;
    ids_ = ids;
    count_ = count;
    at_ = 0;
    name_ = names;
    namesEnd_ = end;
    nameLength_ = lineLength(names, end);
    statuses_ = statuses;
    return true;
}

// To be called only after find() gave true, as it reads at the place the search stopped. The text
// is not NUL-terminated; length says where it ends.
bool ListedObjects::name(const unsigned char *&text, size_t &length, Problem &problem) const
{
    text = name_;
    length = nameLength_;
    if (isPrintableName(text, length))
        return true;
    return notAsWritten(problem, "object " + std::to_string(ids_[at_]) +
                                     " has no selection name that can be printed");
}

bool ListedObjects::status(int32_t &number, Problem &problem) const
{
    const unsigned char *digits = statuses_ + at_ * kIdDigits;
    // Tested before decoding, so that an object without a status gives false with no problem set.
    if (std::memcmp(digits, kNoStatus, kIdDigits) == 0)
        return false;
    uint32_t bits = 0;
    if (!hexId(digits, bits))
        return notAsWritten(problem, "object " + std::to_string(ids_[at_]) +
                                         " has a status that is not a 32-bit number");
    // The digits are the 32 bits of a signed number: 0xFFFFFFFE becomes -2.
    number = static_cast<int32_t>(bits);
    return true;
}

// The ids a lookup seeks, one at a time: a table of one column that holds,
// each time SQLite asks for its next row, the id wanted now, or ends when
// none is.  The cursor that wants them is given as a pointer bound to the
// hidden column.
struct Wanted {
    int64_t id = 0;
    // Set by ObjectCursor::find() and cleared when the id is taken.
    bool pending = false;
};

namespace {

// SQLite gives the bound pointer back only to a caller naming this same type, so the bind and the
// filter must use the one constant.
constexpr const char *kWantedType = "objectdb.Wanted";
constexpr const char *kWantedTable = "objectdb_wanted";

struct WantedCursor : sqlite3_vtab_cursor {
    Wanted *wanted = nullptr;
    int64_t id = 0;
    bool have = false;

    // Takes each id once. Were pending left set, an id with no object would be sought again
    // without end.
    void take()
    {
        have = wanted != nullptr && wanted->pending;
        if (have) {
            id = wanted->id;
            wanted->pending = false;
        }
    }
};

int wantedConnect(sqlite3 *db, void *, int, const char *const *, sqlite3_vtab **table, char **)
{
    // The order matters: id is column 0, and wanted is column 1, the number wantedBestIndex()
    // looks for. A hidden column is filled by the argument in objectdb_wanted(?1).
    int result = sqlite3_declare_vtab(db, "CREATE TABLE x(id INTEGER, wanted HIDDEN)");
    if (result != SQLITE_OK)
        return result;
    *table = static_cast<sqlite3_vtab *>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (*table == nullptr)
        return SQLITE_NOMEM;
    std::memset(*table, 0, sizeof(sqlite3_vtab));
    return SQLITE_OK;
}

int wantedDisconnect(sqlite3_vtab *table)
{
    sqlite3_free(table);
    return SQLITE_OK;
}

// Only with the pointer given: no other way to ask it is needed.
int wantedBestIndex(sqlite3_vtab *, sqlite3_index_info *info)
{
    for (int at = 0; at < info->nConstraint; ++at) {
        const auto &constraint = info->aConstraint[at];
        if (constraint.iColumn == 1 && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ &&
            constraint.usable) {
            info->aConstraintUsage[at].argvIndex = 1;
            // Asks SQLite not to compare the column itself: SQL sees a bound pointer as NULL,
            // which equals nothing, so such a check would drop the row.
            info->aConstraintUsage[at].omit = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            return SQLITE_OK;
        }
    }
    // Tells SQLite that this plan cannot be used, so a query without the pointer fails to prepare.
    return SQLITE_CONSTRAINT;
}

int wantedOpen(sqlite3_vtab *, sqlite3_vtab_cursor **cursor)
{
    // SQLite's allocator is used, to match the sqlite3_free() in wantedClose(); the object is then
    // built in place to give its members their first values.
    void *memory = sqlite3_malloc(sizeof(WantedCursor));
    if (memory == nullptr)
        return SQLITE_NOMEM;
    *cursor = new (memory) WantedCursor();
    return SQLITE_OK;
}

int wantedClose(sqlite3_vtab_cursor *cursor)
{
    sqlite3_free(cursor);
    return SQLITE_OK;
}

int wantedFilter(sqlite3_vtab_cursor *base, int, const char *, int count, sqlite3_value **values)
{
    auto *cursor = static_cast<WantedCursor *>(base);
    // A value of any other kind gives null, and take() then reports no row rather than reading
    // through it.
    cursor->wanted =
        count == 1 ? static_cast<Wanted *>(sqlite3_value_pointer(values[0], kWantedType)) : nullptr;
    cursor->take();
    return SQLITE_OK;
}

int wantedNext(sqlite3_vtab_cursor *base)
{
    static_cast<WantedCursor *>(base)->take();
    return SQLITE_OK;
}

int wantedEof(sqlite3_vtab_cursor *base)
{
    return !static_cast<WantedCursor *>(base)->have;
}

int wantedColumn(sqlite3_vtab_cursor *base, sqlite3_context *context, int)
{
    sqlite3_result_int64(context, static_cast<WantedCursor *>(base)->id);
    return SQLITE_OK;
}

int wantedRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = static_cast<WantedCursor *>(base)->id;
    return SQLITE_OK;
}

// With xCreate left null the table exists under the module's name as soon as that is registered,
// with no CREATE VIRTUAL TABLE, which a read-only database could not take.
sqlite3_module makeWantedModule()
{
    sqlite3_module module{};
    module.xConnect = wantedConnect;
    module.xBestIndex = wantedBestIndex;
    module.xDisconnect = wantedDisconnect;
    module.xOpen = wantedOpen;
    module.xClose = wantedClose;
    module.xFilter = wantedFilter;
    module.xNext = wantedNext;
    module.xEof = wantedEof;
    module.xColumn = wantedColumn;
    module.xRowid = wantedRowid;
    return module;
}
// SQLite keeps the address it is given, so the module has to outlive the connections it is
// registered with.
const sqlite3_module kWantedModule = makeWantedModule();

// SQLite does not reorder a CROSS JOIN, so the wanted id is taken first and then sought among the
// objects, rather than each object being held against it.
const char kLookup[] = "SELECT o.id, o.selection_name, o.ip_status FROM objectdb_wanted(?1) w"
                       " CROSS JOIN objects o ON o.id = w.id";

// Tries the statement before registering the table, so a second cursor on the same connection uses
// the module already there.
Statement prepareLookup(sqlite3 *db)
{
    Statement lookup = prepare(db, kLookup);
    if (!lookup && sqlite3_create_module(db, kWantedTable, &kWantedModule, nullptr) == SQLITE_OK)
        lookup = prepare(db, kLookup);
    return lookup;
}

} // namespace

// Defaulted here because destroying wanted_ needs the full definition of Wanted.
ObjectCursor::ObjectCursor() = default;
ObjectCursor::~ObjectCursor() = default;
// The bound pointer stays good after a move, since the Wanted itself stays where it was on the
// heap and only its owner changes.
ObjectCursor::ObjectCursor(ObjectCursor &&) noexcept = default;
ObjectCursor &ObjectCursor::operator=(ObjectCursor &&) noexcept = default;

ObjectCursor::ObjectCursor(sqlite3 *db) : db_(db) {}

// Answers at once when already at the object; otherwise it goes by the walk's statement if
// walkFinds_ is set, or by the lookup. False with no problem means there is no such object.
bool ObjectCursor::find(uint32_t objectId, Problem &problem)
{
    if (positioned_ && key_ == objectId)
        return true;
    if (walkFinds_)
        return walkTo(objectId, problem);
    if (!lookup_ && lookupUnprepared_ == SQLITE_ERROR && db_ != nullptr) {
        wanted_ = std::make_unique<Wanted>();
        lookup_ = prepareLookup(db_);
        lookupUnprepared_ = lookup_ ? SQLITE_OK : sqlite3_extended_errcode(db_);
        // No destructor is passed, so wanted_ keeps ownership and must live as long as the
        // statement can be stepped.
        if (lookup_)
            sqlite3_bind_pointer(lookup_.get(), 1, wanted_.get(), kWantedType, nullptr);
    }
    if (!lookup_)
        return failed(problem, lookupUnprepared_,
                      std::string("cannot read the objects: ") + sqlite3_errstr(lookupUnprepared_));
    // Whatever the walk was at, the current row is now the lookup's.
    walked_ = -1;
    // Cleared before the step, so that a missing object or a failure leaves no current row.
    positioned_ = false;
    row_ = lookup_.get();
    // After an end or a failure the statement starts afresh and takes the id in wantedFilter().
    // While it still has a row out, stepping on takes the id in wantedNext(), which saves the
    // restart.
    if (!lookupRunning_)
        sqlite3_reset(row_);
    wanted_->id = objectId;
    wanted_->pending = true;
    int result = sqlite3_step(row_);
    lookupRunning_ = result == SQLITE_ROW;
    // The id was taken but matched no object, so the join asked for another, found none pending
    // and ended.
    if (result == SQLITE_DONE)
        return false;
    if (result != SQLITE_ROW)
        return stepFailed(sqlite3_db_handle(row_), result, problem);
    positioned_ = true;
    key_ = objectId;
    return true;
}

// Steps over the rows between, when there are few; seeks otherwise.
bool ObjectCursor::walkTo(uint32_t objectId, Problem &problem)
{
    constexpr int kMostSteps = 4;
    int64_t key = objectId;
    // A seek stops at the first id not below key, so the comparison tells whether the object
    // itself is there.
    if (!positioned_ || row_ != statement_.get() || key_ > key)
        return seek(key, problem) && key_ == key;
    for (int steps = 0; key_ < key; ++steps) {
        // From 10, with every id present, find(20) steps to 14 and then seeks.
        if (steps == kMostSteps)
            return seek(key, problem) && key_ == key;
        if (!advance(problem))
            return false;
    }
    // The cursor may now be past the id: from 10 with 12 next, find(11) gives false at 12, and a
    // find(12) after it needs no step.
    return key_ == key;
}

// Steps on only if the current row is the walk's; after a find by the lookup it starts from the
// first object, unless a walk has already ended.
bool ObjectCursor::next(Problem &problem)
{
    bool found = false;
    if (positioned_ && row_ == statement_.get()) {
        found = advance(problem);
    } else if (!atEnd_) {
        // Starts below any valid id, so that a row with an id out of range is met and reported.
        // The count is set after seek(), which sets it to -1.
        found = seek(INT64_MIN, problem);
        walked_ = 0;
    }
    if (found && (key_ < kLowestObjectId || key_ > kHighestObjectId))
        return notAsWritten(problem, "object id " + std::to_string(key_) + " is out of range");
    if (found && walked_ >= 0)
        ++walked_;
    // The check runs only at a true end, and setting walked_ to -1 keeps later calls from
    // repeating it. An empty table is checked too, with a count of 0.
    if (!found && atEnd_ && walked_ >= 0 && !problem) {
        walkedAll(problem);
        walked_ = -1;
    }
    return found;
}

bool ObjectCursor::walkedAll(Problem &problem) const
{
    // INDEXED BY makes SQLite count in the index or refuse the statement; left to choose, it could
    // count the very table being checked.
    sqlite3 *db = db_;
    // Counted no further than one past the walk: the index's pages could
    // form a lattice that a full count would take for ever to walk.
    Statement count = prepare(db, "SELECT count(*) FROM (SELECT 1 FROM objects INDEXED BY "
                                  "objects_by_name LIMIT ?)");
    if (!count)
        return failed(problem, sqlite3_errcode(db), "cannot count the objects");
    // After a walk of 5 objects the limit is 6: an index of 5 names agrees, while a shorter one or
    // one of 6 or more does not.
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

// Places the walk at the first object whose id is key or above; false when there is none.
bool ObjectCursor::seek(int64_t key, Problem &problem)
{
    walked_ = -1;
    // Made when first needed: a listing that reads its objects with the list
    // never walks.
    if (!statement_ && !walkTried_ && db_ != nullptr) {
        // Set before the attempt, so a failed prepare is not repeated and its code is reported
        // each time.
        walkTried_ = true;
        statement_ = prepare(db_, "SELECT id, selection_name, ip_status FROM objects"
                                  " WHERE id >= ?1 ORDER BY id");
        if (!statement_)
            unprepared_ = sqlite3_extended_errcode(db_);
    }
    if (!statement_)
        return failed(problem, unprepared_,
                      std::string("cannot read the objects: ") + sqlite3_errstr(unprepared_));
    // A statement that has been stepped must be reset before a new value can be bound to it.
    sqlite3_reset(statement_.get());
    sqlite3_bind_int64(statement_.get(), 1, key);
    positioned_ = true;
    atEnd_ = false;
    // Not yet a row's id but the lower bound that advance() holds the first row against, with
    // sought_ saying so.
    key_ = key;
    sought_ = true;
    row_ = statement_.get();
    return advance(problem);
}

bool ObjectCursor::advance(Problem &problem)
{
    int result = sqlite3_step(statement_.get());
    if (result == SQLITE_ROW) {
        int64_t key = sqlite3_column_int64(statement_.get(), 0);
        // After seek(5) the first row may be 5 itself, but each later one must be higher. As ids
        // can only rise, damaged pages that lead back to earlier rows cannot keep the walk going
        // for ever.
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
    // Only a true end is marked; after a failure next() would start again from the first object.
    atEnd_ = result == SQLITE_DONE;
    if (result != SQLITE_DONE)
        return stepFailed(sqlite3_db_handle(statement_.get()), result, problem);
    return false;
}

bool ObjectCursor::name(const unsigned char *&text, size_t &length, Problem &problem) const
{
    // A value of another type is taken as the text it reads as, and checked
    // as any name is.
    sqlite3_stmt *row = row_;
    // The column's value once, then what it holds: one call into the
    // statement rather than two.
    sqlite3_value *value = sqlite3_column_value(row, 1);
    // The text is asked before its length, because the conversion decides how many bytes there
    // are.
    text = sqlite3_value_text(value);
    length = static_cast<size_t>(sqlite3_value_bytes(value));
    if (isPrintableName(text, length))
        return true;
    // A null text for a value that is not NULL means that the conversion ran out of memory, which
    // is not damage to the file.
    if (text == nullptr && sqlite3_value_type(value) != SQLITE_NULL)
        return failed(problem, SQLITE_NOMEM, "out of memory");
    return notAsWritten(problem, "object " + std::to_string(key_) +
                                     " has no selection name that can be printed");
}

// Reads the column once for each object and keeps its type and value, so asking again costs no
// further call into the statement.
bool ObjectCursor::status(int32_t &number, Problem &problem)
{
    if (statusOf_ != key_) {
        sqlite3_value *column = sqlite3_column_value(row_, 2);
        statusType_ = sqlite3_value_type(column);
        int64_t value = sqlite3_value_int64(column);
        if (statusType_ == SQLITE_INTEGER && !isInt32(value))
            statusType_ = SQLITE_FLOAT; // not a 32-bit number either
        // The narrowed number is used only while statusType_ is SQLITE_INTEGER, which the range
        // test above has ensured fits.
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
