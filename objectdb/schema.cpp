#include "objectdb/schema.h"

#include "objectdb/sqlite_handle.h"

namespace objectdb {

const char kStatusFieldName[] = "IP Status";

namespace {

const char kTables[] = R"sql(
CREATE TABLE objects (
    id INTEGER PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    selection_name TEXT NOT NULL UNIQUE CHECK (selection_name <> '')
);
CREATE TABLE fields (
    id INTEGER PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),
    name TEXT NOT NULL UNIQUE,
    type INTEGER NOT NULL CHECK (type IN (2, 4))
);
CREATE TABLE enum_names (
    field_id INTEGER NOT NULL REFERENCES fields (id),
    number INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (field_id, number),
    UNIQUE (field_id, name)
) WITHOUT ROWID;
CREATE TABLE boolean_values (
    field_id INTEGER NOT NULL REFERENCES fields (id),
    value INTEGER NOT NULL CHECK (value IN (0, 1)),
    object_id INTEGER NOT NULL REFERENCES objects (id),
    PRIMARY KEY (field_id, value, object_id)
) WITHOUT ROWID;
CREATE TABLE enum_values (
    field_id INTEGER NOT NULL REFERENCES fields (id),
    object_id INTEGER NOT NULL REFERENCES objects (id),
    number INTEGER NOT NULL,
    PRIMARY KEY (field_id, object_id)
) WITHOUT ROWID;
CREATE INDEX enum_values_by_number ON enum_values (field_id, number, object_id);
)sql";

int pragmaNumber(sqlite3 *db, const char *sql, bool &ok)
{
    Statement statement = prepare(db, sql);
    ok = statement && sqlite3_step(statement.get()) == SQLITE_ROW;
    return ok ? sqlite3_column_int(statement.get(), 0) : 0;
}

// Why the first read failed: not a database at all, locked, damaged...
std::string readProblem(sqlite3 *db)
{
    if (sqlite3_errcode(db) == SQLITE_NOTADB)
        return "not a SQLite database";
    return sqlite3_errmsg(db);
}

} // namespace

bool createSchema(sqlite3 *db, std::string &problem)
{
    std::string stamps = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                         "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    for (const std::string &sql : {std::string(kTables), stamps}) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            problem = message != nullptr ? message : sqlite3_errmsg(db);
            sqlite3_free(message);
            return false;
        }
    }
    return true;
}

std::string schemaProblem(sqlite3 *db, SchemaFault *fault)
{
    SchemaFault ignored;
    SchemaFault &kind = fault != nullptr ? *fault : ignored;
    kind = SchemaFault::Unreadable;
    bool ok = false;
    int application = pragmaNumber(db, "PRAGMA application_id", ok);
    if (!ok)
        return readProblem(db);
    kind = SchemaFault::NotOurs;
    if (application != kApplicationId)
        return "not an object database";
    int version = pragmaNumber(db, "PRAGMA user_version", ok);
    if (!ok) {
        kind = SchemaFault::Unreadable;
        return readProblem(db);
    }
    kind = SchemaFault::OtherVersion;
    if (version != kSchemaVersion)
        return "schema version " + std::to_string(version) + ", this library reads version " +
               std::to_string(kSchemaVersion);
    kind = SchemaFault::None;
    return std::string();
}

} // namespace objectdb
