#include "objectdb/schema.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
    // The schema versions that have it, from kOldestSchemaKept on.
    int firstVersion = kOldestSchemaKept;
    int lastVersion = kSchemaVersion;

    bool inVersion(int version) const
    {
        return version >= firstVersion && version <= lastVersion;
    }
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
    {"table", "boolean_values", "boolean_values", R"sql(CREATE TABLE boolean_values (
    field_id INTEGER NOT NULL,
    object_id INTEGER NOT NULL CHECK (object_id BETWEEN 0 AND 4294967296),
    PRIMARY KEY (field_id, object_id)
) STRICT, WITHOUT ROWID)sql",
     2, 2},
    {"table", "boolean_lists", "boolean_lists", R"sql(CREATE TABLE boolean_lists (
    field_id INTEGER NOT NULL,
    part INTEGER NOT NULL CHECK (part BETWEEN 0 AND 4194304),
    ids TEXT NOT NULL CHECK (length(ids) <= 4000 AND length(ids) % 8 = 0
        AND ids NOT GLOB '*[^0-9a-f]*'),
    PRIMARY KEY (field_id, part)
) STRICT, WITHOUT ROWID)sql",
     3},
    // With a rowid, unlike the others: a part's names and statuses come near
    // a page, which a row of a table holds whole and a row of an index does
    // not.  In schema 4 a row was found through the index on (field_id,
    // part), which is where its field and part were read from; from schema
    // 5 the rowid says both, so that the row read is the row found.
    {"table", "listed_objects", "listed_objects", R"sql(CREATE TABLE listed_objects (
    field_id INTEGER NOT NULL,
    part INTEGER NOT NULL CHECK (part BETWEEN 0 AND 4194304),
    names TEXT NOT NULL CHECK (length(CAST(names AS BLOB)) <= 500 * 1024),
    statuses TEXT NOT NULL CHECK (length(statuses) <= 4000 AND length(statuses) % 8 = 0
        AND statuses NOT GLOB '*[^0-9a-f-]*'),
    PRIMARY KEY (field_id, part)
) STRICT)sql",
     4, 4},
    {"index", "sqlite_autoindex_listed_objects_1", "listed_objects", nullptr, 4, 4},
    {"table", "listed_objects", "listed_objects", R"sql(CREATE TABLE listed_objects (
    key INTEGER PRIMARY KEY CHECK (key = field_id * 8388608 + part),
    field_id INTEGER NOT NULL CHECK (field_id BETWEEN 1 AND 4294967295),
    part INTEGER NOT NULL CHECK (part BETWEEN 0 AND 4194304),
    names TEXT NOT NULL CHECK (length(CAST(names AS BLOB)) <= 500 * 1024),
    statuses TEXT NOT NULL CHECK (length(statuses) <= 4000 AND length(statuses) % 8 = 0
        AND statuses NOT GLOB '*[^0-9a-f-]*')
) STRICT)sql",
     5},
    {"table", "listed_objects_current", "listed_objects_current",
     "CREATE TABLE listed_objects_current (change_counter INTEGER NOT NULL"
     " CHECK (change_counter BETWEEN 0 AND 4294967295)) STRICT",
     4, 4},
    {"table", "listed_objects_current", "listed_objects_current",
     "CREATE TABLE listed_objects_current (\n"
     "    change_counter INTEGER NOT NULL CHECK (change_counter BETWEEN 0 AND 4294967295),\n"
     "    schema_cookie INTEGER NOT NULL CHECK (schema_cookie BETWEEN 0 AND 4294967295)\n"
     ") STRICT",
     5},
    {"table", "object_addresses", "object_addresses", R"sql(CREATE TABLE object_addresses (
    object_id INTEGER PRIMARY KEY CHECK (object_id BETWEEN 1 AND 4294967295),
    address TEXT NOT NULL CHECK (length(CAST(address AS BLOB)) BETWEEN 2 AND 45)
) STRICT)sql",
     6},
    // Made once the rows are in, these two last.  From schema 7 a scan's
    // merge finds the objects of its addresses without reading every
    // address in the file.
    {"index", "object_addresses_by_address", "object_addresses",
     "CREATE INDEX object_addresses_by_address ON object_addresses (address)", 7},
    {"index", "objects_by_name", "objects",
     "CREATE UNIQUE INDEX objects_by_name ON objects (selection_name)"},
};
const size_t kMadeLast = std::size(kSchema) - 2;

bool exec(sqlite3 *db, const std::string &sql, Problem &problem)
{
    int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        problem = sqliteProblem(db, result);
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

bool createSchema(sqlite3 *db, Problem &problem)
{
    for (size_t at = 0; at < kMadeLast; ++at)
        if (kSchema[at].sql != nullptr && kSchema[at].inVersion(kSchemaVersion) &&
            !exec(db, kSchema[at].sql, problem))
            return false;
    return exec(db,
                "PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kSchemaVersion),
                problem);
}

bool createIndexes(sqlite3 *db)
{
    for (size_t at = kMadeLast; at < std::size(kSchema); ++at)
        if (kSchema[at].inVersion(kSchemaVersion) &&
            sqlite3_exec(db, kSchema[at].sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    return true;
}

bool markListedObjectsCurrent(sqlite3 *db, Problem &problem)
{
    // The schema cookie only ever moves on from where it is, and a copy of
    // the file gets one more than its destination had or its source has:
    // from a number of chance, neither comes back to it.
    uint32_t chance = 0;
    sqlite3_randomness(sizeof chance, &chance);
    uint32_t cookie = (chance & 0x3FFFFFFF) | 0x01000000;
    if (!exec(db, "PRAGMA schema_version = " + std::to_string(cookie), problem))
        return false;
    // Out of exclusive locking mode the insert would move the counter on
    // itself; the loader holds its file in that mode, where only the first
    // transaction does, so the stamp read is the one the file keeps.  It
    // is read again after: a copy that might not be current is not marked.
    FileStamp stamp;
    if (!readFileStamp(db, stamp)) {
        problem = problemOf(Fault::CannotRead, "cannot read the file's change counter");
        return false;
    }
    Statement mark = prepare(db, "INSERT INTO listed_objects_current VALUES (?1, ?2)");
    if (!mark) {
        problem = sqliteProblem(db, sqlite3_extended_errcode(db));
        return false;
    }
    sqlite3_bind_int64(mark.get(), 1, stamp.changeCounter);
    sqlite3_bind_int64(mark.get(), 2, stamp.schemaCookie);
    if (!runOnce(mark.get())) {
        problem = sqliteProblem(db, sqlite3_extended_errcode(db));
        return false;
    }
    FileStamp after;
    if (readFileStamp(db, after) && after == stamp)
        return true;
    return exec(db, "DELETE FROM listed_objects_current", problem);
}

bool hasExactSchema(sqlite3 *db, int version, Problem &problem)
{
    Statement statement =
        prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    if (!statement) {
        problem = sqliteProblem(db, sqlite3_extended_errcode(db));
        return false;
    }
    std::vector<const SchemaObject *> expected;
    for (const SchemaObject &object : kSchema)
        if (object.inVersion(version))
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
        problem = sqliteProblem(db, sqlite3_extended_errcode(db));
        return false;
    }
    if (!same || next != expected.size()) {
        problem = problemOf(Fault::NotOurs, "not an object database");
        return false;
    }
    return true;
}

} // namespace objectdb
