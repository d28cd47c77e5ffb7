// The object database's layout on disk.
//
//   objects(id, selection_name)          one row an object; ids 1..2^32-1
//   fields(id, name, type)               type 2 boolean, 4 enumeration
//   enum_names(field_id, number, name)   the names of an enumeration
//   boolean_values(field_id, value, object_id)
//   enum_values(field_id, object_id, number)
//
// The file carries an application id and a schema version; the client
// library opens nothing else.
#ifndef NODETRAWL_OBJECTDB_SCHEMA_H
#define NODETRAWL_OBJECTDB_SCHEMA_H

#include <sqlite3.h>

#include <string>

namespace objectdb {

constexpr int kApplicationId = 0x4E545244; // "NTRD"
constexpr int kSchemaVersion = 1;

constexpr int kTypeBoolean = 2;
constexpr int kTypeEnumeration = 4;

extern const char kStatusFieldName[]; // "IP Status"

// Creates the tables, indexes and stamps in an empty database.
bool createSchema(sqlite3 *db, std::string &problem);

enum class SchemaFault { None, Unreadable, NotOurs, OtherVersion };

// Empty when the database is ours and of this version; otherwise what is
// wrong with it, and, where fault is given, of which kind.
std::string schemaProblem(sqlite3 *db, SchemaFault *fault = nullptr);

} // namespace objectdb

#endif
