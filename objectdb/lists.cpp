#include "objectdb/lists.h"

#include <cstring>
#include <string>

#include "objectdb/limits.h"
#include "objectdb/reading.h"
#include "objectdb/text.h"

namespace objectdb {

struct PartTable {
    // Each row's field and part, then its packed columns; ?1 is the field.
    const char *sql;
    int packedColumns;
    const char *values;     // what cannot be read when sql cannot be made
    const char *rows;       // whose rows they are, before the field's id
    const char *endedEarly; // what rows that end before a part asked for are
};

namespace {

const PartTable kTrueLists{"SELECT field_id, part, ids FROM boolean_lists"
                           " WHERE field_id = ?1 ORDER BY field_id, part",
                           1, "the boolean values", "the rows of field",
                           "end before their last end row"};

// The copy's rows are read by their key (copyKey), the rowid, which is the
// row's own whatever its pages say: the field's range of keys, and the field
// and the part each key is made of.
static_assert(kPartBits == 23 && kMostObjects == 4194304, "the keys below are copyKey's");
const PartTable kCopies{"SELECT key >> 23, key & 8388607, names, statuses FROM listed_objects"
                        " WHERE key BETWEEN ?1 * 8388608 AND ?1 * 8388608 + 4194304 ORDER BY key",
                        2, "the listed names", "the names listed with field",
                        "are not whole and in order"};

// A column's bytes as the row holds them, without the copy that the text
// form makes to end them with a NUL (so that no memory can run out here);
// null for none.
const unsigned char *columnBytes(sqlite3_stmt *statement, int column)
{
    return static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
}

size_t columnLength(sqlite3_stmt *statement, int column)
{
    return static_cast<size_t>(sqlite3_column_bytes(statement, column));
}

// The id that eight lowercase hex digits write, read as one word: false
// for any byte that is not such a digit.
inline bool hexId(const unsigned char *digits, uint32_t &id)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = kOnes * 0x80;
    uint64_t word;
    std::memcpy(&word, digits, 8);
    if ((word & kTops) != 0)
        return false;
    // Below 0x80 each byte can be moved up without carrying into the next,
    // so that its top bit tells whether it reached a bound.
    uint64_t digit = (word + kOnes * (0x80 - '0')) & ~(word + kOnes * (0x80 - '9' - 1));
    uint64_t letter = (word + kOnes * (0x80 - 'a')) & ~(word + kOnes * (0x80 - 'f' - 1));
    if (((digit | letter) & kTops) != kTops)
        return false;
    uint64_t nibbles = (word & kOnes * 0x0F) + ((letter & kTops) >> 7) * 9;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nibbles = __builtin_bswap64(nibbles);
#endif
    // The first digit is the lowest byte: pairs into bytes, bytes into the id.
    uint64_t pairs =
        ((nibbles & 0x000F000F000F000Fu) << 4) | ((nibbles >> 8) & 0x000F000F000F000Fu);
    id = static_cast<uint32_t>((pairs & 0xFF) << 24 | ((pairs >> 16) & 0xFF) << 16 |
                               ((pairs >> 32) & 0xFF) << 8 | ((pairs >> 48) & 0xFF));
    return true;
}

// The ids of a part, each above the one before it, starting above last;
// false for a digit that is not one, or an id out of order.
bool decodeIds(const unsigned char *text, size_t count, uint32_t last, uint32_t *ids)
{
    for (size_t at = 0; at < count; ++at, text += kIdDigits) {
        uint32_t id = 0;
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

PartRows::PartRows(sqlite3 *db, const PartTable &table, int64_t fieldId)
    : table_(table), statement_(prepare(db, table.sql)), fieldId_(fieldId)
{
    if (statement_)
        sqlite3_bind_int64(statement_.get(), 1, fieldId);
    else
        unprepared_ = sqlite3_extended_errcode(db);
}

bool PartRows::next(sqlite3_stmt *&row, Problem &problem)
{
    if (ended_)
        return false;
    ended_ = true; // unless the row turns out whole
    if (!statement_)
        return failed(problem, unprepared_,
                      std::string("cannot read ") + table_.values + ": " +
                          sqlite3_errstr(unprepared_));
    row = statement_.get();
    int result = sqlite3_step(row);
    if (result == SQLITE_DONE)
        return damagedRows(problem, table_.endedEarly);
    if (result != SQLITE_ROW)
        return stepFailed(sqlite3_db_handle(row), result, problem);
    int64_t field = 0;
    int64_t part = 0;
    if (!integerColumn(row, 0, field) || field != fieldId_ || !integerColumn(row, 1, part) ||
        part != part_)
        return notWhole(problem);
    for (int column = 2; column < 2 + table_.packedColumns; ++column)
        if (sqlite3_column_type(row, column) != SQLITE_TEXT)
            return notWhole(problem);
    ended_ = false;
    ++part_;
    return true;
}

bool PartRows::notWhole(Problem &problem)
{
    ended_ = true;
    return damagedRows(problem, "are not whole and in order");
}

bool PartRows::damagedRows(Problem &problem, const char *how)
{
    return notAsWritten(problem,
                        std::string(table_.rows) + " " + std::to_string(fieldId_) + " " + how);
}

TrueRows::TrueRows(sqlite3 *db, int64_t fieldId) : rows_(db, kTrueLists, fieldId) {}

bool TrueRows::nextPart(const uint32_t *&ids, size_t &count, Problem &problem)
{
    sqlite3_stmt *row = nullptr;
    if (!rows_.next(row, problem))
        return false;
    size_t length = columnLength(row, 2);
    if (length == 0) { // the end row
        rows_.end();
        return false;
    }
    if (length % kIdDigits != 0 || length > kIdsInAPart * kIdDigits ||
        !decodeIds(columnBytes(row, 2), length / kIdDigits, last_, ids_))
        return rows_.notWhole(problem);
    count_ = length / kIdDigits;
    next_ = 0;
    last_ = ids_[count_ - 1];
    ids = ids_;
    count = count_;
    return true;
}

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
    int64_t parts = sqlite3_column_int64(last.get(), 0);
    if (parts > 0 && parts <= kMostObjects)
        most = static_cast<size_t>(parts) * kIdsInAPart;
    return true;
}

ListedObjects::ListedObjects(sqlite3 *db, int64_t fieldId)
    : list_(db, fieldId), rows_(db, kCopies, fieldId)
{
}

bool ListedObjects::find(uint32_t objectId, Problem &problem)
{
    if (rows_.ended())
        return false;
    if (count_ == 0 && !nextPart(problem))
        return false;
    if (objectId < ids_[at_])
        return false;
    while (ids_[at_] < objectId) {
        if (at_ + 1 == count_) {
            if (!nextPart(problem))
                return false;
            continue;
        }
        name_ += nameLength_ + 1;
        nameLength_ = lineLength(name_, namesEnd_);
        ++at_;
    }
    return ids_[at_] == objectId;
}

bool ListedObjects::nextPart(Problem &problem)
{
    const uint32_t *ids = nullptr;
    size_t count = 0;
    if (!list_.nextPart(ids, count, problem)) {
        rows_.end(); // the copy is read no further than its list
        return false;
    }
    sqlite3_stmt *row = nullptr;
    if (!rows_.next(row, problem))
        return false;
    const unsigned char *names = columnBytes(row, 2);
    // As many names as the list's part has ids, each ended by a line feed,
    // and a status for each.
    const unsigned char *end = names + columnLength(row, 2);
    size_t namesFound = 0;
    for (const unsigned char *at = names; at != end; ++namesFound) {
        size_t line = lineLength(at, end);
        if (line == static_cast<size_t>(end - at))
            return rows_.notWhole(problem);
        at += line + 1;
    }
    if (namesFound != count || columnLength(row, 3) != count * kIdDigits)
        return rows_.notWhole(problem);
    ids_ = ids;
    count_ = count;
    at_ = 0;
    name_ = names;
    namesEnd_ = end;
    nameLength_ = lineLength(names, end);
    statuses_ = columnBytes(row, 3);
    return true;
}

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
    if (std::memcmp(digits, kNoStatus, kIdDigits) == 0)
        return false;
    uint32_t bits = 0;
    if (!hexId(digits, bits))
        return notAsWritten(problem, "object " + std::to_string(ids_[at_]) +
                                         " has a status that is not a 32-bit number");
    number = static_cast<int32_t>(bits);
    return true;
}

} // namespace objectdb
