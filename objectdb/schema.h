// The object database's layout on disk.
//
//   fields(id, name, type)            the fields; type is a value type code
//   enum_names(field_id, number, name) the names of the status values
//   objects(id, selection_name, ip_status)
//                                     one row an object; ids 1..2^32-1, the
//                                     status number or NULL for none
//   boolean_values(field_id, object_id)
//                                     one row for each object and boolean
//                                     field that is true, between two end
//                                     rows of the field (object ids 0 and
//                                     2^32) that show a reader it saw the
//                                     field's rows whole
//
// Every page carries a checksum in its last 8 bytes (SQLite's checksum VFS
// shim), and the file carries an application id and a schema version; the
// client library opens nothing else.
#ifndef NODETRAWL_OBJECTDB_SCHEMA_H
#define NODETRAWL_OBJECTDB_SCHEMA_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "objectdb/problem.h"

namespace objectdb {

constexpr int kApplicationId = 0x4E545244; // "NTRD"
constexpr int kSchemaVersion = 2;
constexpr int kPageSize = 16384;
constexpr int kChecksumBytes = 8; // reserved at the end of every page

constexpr int64_t kLowestObjectId = 1;
constexpr int64_t kHighestObjectId = 4294967295;
// The object ids of the end rows that bracket each boolean field's rows.
constexpr int64_t kFirstEndRow = 0;
constexpr int64_t kLastEndRow = 4294967296;

// The most objects a database may hold: what one list of the client
// library holds, 16 MiB of ids.
constexpr int64_t kMostObjects = int64_t{1} << 22;

// The longest selection name, field name or status name, in bytes: short
// enough that no row ever needs an overflow page.
constexpr size_t kLongestName = 1023;
// The most fields, and status names, a database may have.
constexpr int kMostFields = 1024;
constexpr int kMostEnumNames = 4096;

// Creates the tables and stamps in an empty database; the name index comes
// once the objects are in (createNameIndex).
bool createSchema(sqlite3 *db, Problem &problem);
bool createNameIndex(sqlite3 *db);

// Whether sqlite_schema holds exactly the tables and index createSchema and
// createNameIndex make, and nothing else.
bool hasExactSchema(sqlite3 *db, Problem &problem);

} // namespace objectdb

#endif
