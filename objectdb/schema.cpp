#include "objectdb/schema.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "objectdb/database.h"

namespace objectdb {
namespace {

// What sqlite_schema holds, and nothing else: the tables and index with
// the text that makes each (SQLite keeps that text as it was given), and the
// index SQLite makes itself for a UNIQUE column.  STRICT: a program that
// writes with SQL gets a refusal for a value of the wrong type rather than a
// file the library will call damaged.
struct SchemaObject {
    const char *type;
    const char *name;
    const char *table;
    const char *sql; // null for an index SQLite makes itself
};

const SchemaObject kSchema[] = {
    {"table", "fields", "fields", R"sql(CREATE TABLE fields (
    id INTEGER NOT NULL PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    name TEXT NOT NULL UNIQUE CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 1023),
    type INTEGER NOT NULL CHECK (type IN (2, 4))
) STRICT, WITHOUT ROWID)sql"},
    {"index", "sqlite_autoindex_fields_1", "fields", nullptr},
    {"table", "enum_names", "enum_names", R"sql(CREATE TABLE enum_names (
    field_id INTEGER NOT NULL,
    number INTEGER NOT NULL CHECK (number BETWEEN -2147483648 AND 2147483647),
    name TEXT NOT NULL CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 1023),
    PRIMARY KEY (field_id, number)
) STRICT, WITHOUT ROWID)sql"},
    {"table", "objects", "objects", R"sql(CREATE TABLE objects (
    id INTEGER PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    selection_name TEXT NOT NULL CHECK (length(CAST(selection_name AS BLOB)) BETWEEN 1 AND 1023),
    ip_status INTEGER CHECK (ip_status BETWEEN -2147483648 AND 2147483647)
) STRICT)sql"},
    {"table", "boolean_lists", "boolean_lists", R"sql(CREATE TABLE boolean_lists (
    field_id INTEGER NOT NULL,
    part INTEGER NOT NULL CHECK (part BETWEEN 0 AND 4194304),
    ids TEXT NOT NULL CHECK (length(ids) <= 4000 AND length(ids) % 8 = 0
        AND ids NOT GLOB '*[^0-9a-f]*'),
    PRIMARY KEY (field_id, part)
) STRICT, WITHOUT ROWID)sql"},
    {"index", "objects_by_name", "objects",
     "CREATE UNIQUE INDEX objects_by_name ON objects (selection_name)"},
};
const SchemaObject &kNameIndex = kSchema[5];

bool exec(sqlite3 *db, const std::string &sql, std::string &problem)
{
    char *message = nullptr;
    int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        problem = message != nullptr ? message : errorText(db, result);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool sameRow(sqlite3_stmt *row, const SchemaObject &object)
{
    if (columnText(row, 0) != object.type || columnText(row, 1) != object.name ||
        columnText(row, 2) != object.table)
        return false;
    if (object.sql == nullptr)
        return sqlite3_column_type(row, 3) == SQLITE_NULL;
    return columnText(row, 3) == object.sql;
}

} // namespace

bool createSchema(sqlite3 *db, std::string &problem)
{
    for (const SchemaObject &object : kSchema)
        if (object.sql != nullptr && &object != &kNameIndex && !exec(db, object.sql, problem))
            return false;
    return exec(db,
                "PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kSchemaVersion),
                problem);
}

bool createNameIndex(sqlite3 *db)
{
    return sqlite3_exec(db, kNameIndex.sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool hasExactSchema(sqlite3 *db, std::string &problem)
{
    Statement statement =
        prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    if (!statement) {
        problem = errorText(db, sqlite3_errcode(db));
        return false;
    }
    std::vector<const SchemaObject *> expected;
    for (const SchemaObject &object : kSchema)
        expected.push_back(&object);
    std::sort(expected.begin(), expected.end(), [](const auto *a, const auto *b) {
        int byType = std::strcmp(a->type, b->type);
        return byType < 0 || (byType == 0 && std::strcmp(a->name, b->name) < 0);
    });
    size_t next = 0;
    bool same = true;
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        same = same && next < expected.size() && sameRow(statement.get(), *expected[next]);
        ++next;
    }
    if (result != SQLITE_DONE) {
        problem = errorText(db, result);
        return false;
    }
    if (!same || next != expected.size()) {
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

// Whether the text holds a C1 control character written in UTF-8: 0xC2,
// then a byte from 0x80 to 0x9F.
bool holdsUtf8Control(const unsigned char *text, size_t length)
{
    const unsigned char *end = text + length;
    for (const void *at = std::memchr(text, 0xC2, length); at != nullptr;) {
        const unsigned char *lead = static_cast<const unsigned char *>(at);
        if (lead + 1 < end && lead[1] >= 0x80 && lead[1] <= 0x9F)
            return true;
        at = lead + 1 < end ? std::memchr(lead + 1, 0xC2, static_cast<size_t>(end - lead - 1))
                            : nullptr;
    }
    return false;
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
        return !holdsUtf8Control(text, length);
    }
    // The last eight bytes, overlapping the words before them, cover the
    // rest.  A name all in ASCII, as most are, holds no C1 control.
    uint64_t high = 0;
    for (size_t at = 0; at + 8 < length; at += 8) {
        if (holdsControl(text + at))
            return false;
        uint64_t word;
        std::memcpy(&word, text + at, 8);
        high |= word;
    }
    if (holdsControl(text + length - 8))
        return false;
    uint64_t last;
    std::memcpy(&last, text + length - 8, 8);
    if (((high | last) & 0x8080808080808080u) == 0)
        return true;
    return !holdsUtf8Control(text, length);
}

} // namespace objectdb
