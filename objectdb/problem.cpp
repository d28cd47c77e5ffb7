/*
 * Turns SQLite result codes into the faults a caller acts on, and faults into fixed words for when
 * there is no text of the moment.
 */
#include "objectdb/problem.h"

#include "objectdb/database.h"

namespace objectdb {

Fault faultOf(int code)
{
    // The low byte is the primary code, so extended codes of the same kind match too.
    if ((code & 0xFF) == SQLITE_NOMEM)
        return Fault::OutOfMemory;
    // A checksum failure is compared whole, since its low byte, SQLITE_IOERR, is shared with other
    // I/O errors.
    if ((code & 0xFF) == SQLITE_CORRUPT || code == SQLITE_IOERR_DATA)
        return Fault::Damaged;
    if ((code & 0xFF) == SQLITE_NOTADB)
        return Fault::NotOurs;
    return Fault::CannotRead;
}

Problem sqliteProblem(sqlite3 *db, int code)
{
    return problemOf(faultOf(code), errorText(db, code), code);
}

const char *faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "no error";
    case Fault::NotFound:
        return "object database file not found";
    case Fault::CannotRead:
        return "object database cannot be read";
    case Fault::NotOurs:
        return "not an object database";
    case Fault::OtherVersion:
        return "object database of another schema version";
    case Fault::Damaged:
        return "object database damaged";
    case Fault::OutOfMemory:
        return "out of memory";
    }
    return "object database error";
}

} // namespace objectdb
