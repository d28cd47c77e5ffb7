#include "objectdb/schema.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "objectdb/database.h"

namespace objectdb {
namespace {

// STRICT: a program that writes with SQL gets a refusal for a value of the
// wrong type rather than a file the library will call damaged.
const char kTables[] = R"sql(
CREATE TABLE fields (
    id INTEGER NOT NULL PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    name TEXT NOT NULL UNIQUE CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 1023),
    type INTEGER NOT NULL CHECK (type IN (2, 4))
) STRICT, WITHOUT ROWID;
CREATE TABLE enum_names (
    field_id INTEGER NOT NULL,
    number INTEGER NOT NULL CHECK (number BETWEEN -2147483648 AND 2147483647),
    name TEXT NOT NULL CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 1023),
    PRIMARY KEY (field_id, number)
) STRICT, WITHOUT ROWID;
CREATE TABLE objects (
    id INTEGER PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    selection_name TEXT NOT NULL CHECK (length(CAST(selection_name AS BLOB)) BETWEEN 1 AND 1023),
    ip_status INTEGER CHECK (ip_status BETWEEN -2147483648 AND 2147483647)
) STRICT;
CREATE TABLE boolean_values (
    field_id INTEGER NOT NULL,
    object_id INTEGER NOT NULL CHECK (object_id BETWEEN 0 AND 4294967296),
    PRIMARY KEY (field_id, object_id)
) STRICT, WITHOUT ROWID;
)sql";

const char kNameIndex[] = "CREATE UNIQUE INDEX objects_by_name ON objects (selection_name)";

using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

bool readSchema(sqlite3 *db, std::vector<SchemaRow> &rows, std::string &problem)
{
    Statement statement = prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema"
                                      " ORDER BY type, name");
    if (!statement) {
        problem = errorText(db, sqlite3_errcode(db));
        return false;
    }
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
        rows.emplace_back(columnText(statement.get(), 0), columnText(statement.get(), 1),
                          columnText(statement.get(), 2), columnText(statement.get(), 3));
    if (result != SQLITE_DONE) {
        problem = errorText(db, result);
        return false;
    }
    return true;
}

// What createSchema and createNameIndex leave in sqlite_schema, made once
// in memory.
const std::vector<SchemaRow> *expectedSchema()
{
    static std::vector<SchemaRow> rows;
    static bool made = false;
    if (made)
        return &rows;
    sqlite3 *memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(memory);
        return nullptr;
    }
    Database owner(memory);
    std::string problem;
    if (!createSchema(memory, problem) || !createNameIndex(memory) ||
        !readSchema(memory, rows, problem)) {
        rows.clear();
        return nullptr;
    }
    made = true;
    return &rows;
}

} // namespace

bool createSchema(sqlite3 *db, std::string &problem)
{
    std::string stamps = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                         "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    for (const std::string &sql : {std::string(kTables), stamps}) {
        char *message = nullptr;
        int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        if (result != SQLITE_OK) {
            problem = message != nullptr ? message : errorText(db, result);
            sqlite3_free(message);
            return false;
        }
    }
    return true;
}

bool createNameIndex(sqlite3 *db)
{
    return sqlite3_exec(db, kNameIndex, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool hasExactSchema(sqlite3 *db, std::string &problem)
{
    const std::vector<SchemaRow> *expected = expectedSchema();
    if (expected == nullptr) {
        problem = "out of memory";
        return false;
    }
    std::vector<SchemaRow> rows;
    if (!readSchema(db, rows, problem))
        return false;
    if (rows != *expected) {
        problem = "not an object database";
        return false;
    }
    return true;
}

namespace {

// Whether any of eight bytes is below 0x20 or is 0x7F: each such byte sets
// the top bit of its place in one of the two tests (bytes of 0x80 and up in
// neither).
bool holdsControl(const unsigned char *eight)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    uint64_t word;
    std::memcpy(&word, eight, 8);
    uint64_t below = (word - kOnes * 0x20) & ~word & kTops;
    uint64_t del = word ^ (kOnes * 0x7F);
    return ((below | ((del - kOnes) & ~del & kTops))) != 0;
}

} // namespace

bool isPrintableName(const unsigned char *text, size_t length)
{
    if (text == nullptr || length == 0 || length > kLongestName)
        return false;
    if (length < 8) {
        for (size_t at = 0; at < length; ++at)
            if (text[at] < 0x20 || text[at] == 0x7F)
                return false;
        return true;
    }
    // The last eight bytes, overlapping the words before them, cover the
    // rest.
    for (size_t at = 0; at + 8 < length; at += 8)
        if (holdsControl(text + at))
            return false;
    return !holdsControl(text + length - 8);
}

} // namespace objectdb
