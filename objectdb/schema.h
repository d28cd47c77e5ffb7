// The object database's layout on disk: the tables and indexes are kSchema
// in schema.cpp, with the SQL that makes each, version by version.  Every
// page carries a checksum in its last 8 bytes (SQLite's checksum VFS shim),
// and the file carries an application id and a schema version; the client
// library opens nothing else.
#ifndef NODETRAWL_OBJECTDB_SCHEMA_H
#define NODETRAWL_OBJECTDB_SCHEMA_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "objectdb/limits.h"
#include "objectdb/problem.h"

namespace objectdb {

constexpr int kApplicationId = 0x4E545244; // "NTRD"
constexpr int kSchemaVersion = 7;
// The oldest schema the library still reads: version 4 had the copy, with a
// mark that a copy of the file could meet again, which the library never
// takes as current.
constexpr int kOldestSchemaRead = 4;
// The oldest schema any release wrote, which trawldb's readers (export,
// show, fields) still read and trawldb upgrade brings to kSchemaVersion:
// schema 2 kept each boolean field's true objects a row each in
// boolean_values, between end rows at kFirstEndRow and kLastEndRow; schema 3
// packed them in boolean_lists, without the copy beside them.
constexpr int kOldestSchemaKept = 2;
// The oldest schema whose copy's mark a copy of the file never meets again
// (schema 5's is the current one's), so that a listing reads its copy.
constexpr int kOldestSchemaMarked = 5;
// An object's address, from schema 6 on, is its row of object_addresses,
// as inet_ntop writes it: at most this long (an IPv6 address with an IPv4
// one in its last 32 bits).  From schema 7 the addresses are indexed.
constexpr size_t kLongestAddress = 45;
constexpr int64_t kFirstEndRow = 0;
constexpr int64_t kLastEndRow = 4294967296;
constexpr int kPageSize = 16384;
constexpr int kChecksumBytes = 8; // reserved at the end of every page

// A boolean field's true objects are packed in its rows of boolean_lists,
// ascending, each id as kIdDigits lowercase hex digits, at most kIdsInAPart
// to a part: short enough that no row needs an overflow page.  The parts
// are numbered from 0 on, and the last is an empty end row, so that a
// reader sees it read the field's rows whole.
constexpr size_t kIdsInAPart = 500;
constexpr size_t kIdDigits = 8;

// Beside each part, its objects' selection names, each followed by a line
// feed, and their status numbers, each as the kIdDigits hex digits of its
// 32 bits or kNoStatus, are in listed_objects: what a listing prints, read
// with the list rather than an object at a time.  A part's row there has
// for its rowid, the key, the field's id shifted past the part's number
// (parts number at most kMostObjects).
constexpr int kPartBits = 23;
static_assert(kMostObjects < int64_t{1} << kPartBits, "a part's number fits its bits");
constexpr int64_t copyKey(int64_t fieldId, int64_t part)
{
    return fieldId << kPartBits | part;
}
// The kIdDigits lowercase hex digits of value at to, as the lists keep ids
// and the copy statuses; the end of them.
inline char *writeHex(uint32_t value, char *to)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        *to++ = kDigits[(value >> shift) & 0xF];
    return to;
}
static_assert(kIdDigits * 4 == 32, "an id's digits are its 32 bits");
// The status of an object without one, in listed_objects.
constexpr char kNoStatus[] = "--------";
// The most bytes of names a part may hold, each name with its line feed.
constexpr int kMostNamesInAPart = static_cast<int>(kIdsInAPart * (kLongestName + 1));
// The most bytes of names the loader puts in one part, so that a part's row
// fits in its page: a part holds fewer ids when its names are long.
constexpr size_t kNamesInAPart = 12000;
static_assert(kNamesInAPart >= kLongestName + 1, "a part holds at least one name");
// A part the loader writes, or a change writes anew, is filled to 7/8 of
// both, so that the objects a change later makes true go into the part they
// belong in, and a part that does fill takes only its neighbours with it.
constexpr size_t kIdsInAWrittenPart = kIdsInAPart * 7 / 8;
constexpr size_t kNamesInAWrittenPart = kNamesInAPart * 7 / 8;
static_assert(kNamesInAPart - kNamesInAWrittenPart >= kLongestName + 1,
              "a written part takes any one name more");

// Creates the tables and stamps in an empty database; the indexes, of the
// names and of the addresses, come once the objects are in (createIndexes).
bool createSchema(sqlite3 *db, Problem &problem);
bool createIndexes(sqlite3 *db);
// Marks listed_objects current with the file's stamp (header.h) in
// listed_objects_current, after giving the schema cookie a number of
// chance, which no later change of the schema and no copy of the file gives
// again; any transaction that writes after the load moves the counter on,
// and a listing then reads each object's row instead of the copy.  The last
// step of a load, once every row is committed, on a file held in exclusive
// locking mode.
bool markListedObjectsCurrent(sqlite3 *db, Problem &problem);

// Whether sqlite_schema holds exactly the tables and indexes that schema
// version makes (createSchema and createIndexes for the current one), and
// nothing else.
bool hasExactSchema(sqlite3 *db, int version, Problem &problem);

} // namespace objectdb

#endif
