// Why something the library or the loader tried did not work, in one type:
// the fault (which is the client library's error code, OVwError), SQLite's
// result code where SQLite said it, and the text a message shows.
#ifndef NODETRAWL_OBJECTDB_PROBLEM_H
#define NODETRAWL_OBJECTDB_PROBLEM_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace objectdb {

enum class Fault : int32_t {
    None = 0,
    NotFound = 1,
    CannotRead = 2, // a directory, not a regular file, no permission, locked
    NotOurs = 3,    // not SQLite, not an object database, or not whole
    OtherVersion = 4,
    Damaged = 5,
    OutOfMemory = 6,
};

struct Problem {
    Fault fault = Fault::None;
    int code = SQLITE_OK; // SQLite's, when SQLite gave the reason
    std::string text;

    explicit operator bool() const
    {
        return fault != Fault::None;
    }
};

inline Problem problemOf(Fault fault, std::string text, int code = SQLITE_OK)
{
    return Problem{fault, code, std::move(text)};
}

// A value that is not as the loader writes it: "damaged: WHAT".
inline Problem damaged(const std::string &what)
{
    return problemOf(Fault::Damaged, "damaged: " + what);
}

// The fault an SQLite result code means.
Fault faultOf(int code);

// What a failed SQLite call says, with the fault its code means.
Problem sqliteProblem(sqlite3 *db, int code);

// A fault's words where no text of the moment says more (OVwErrorMsg).
const char *faultText(Fault fault);

} // namespace objectdb

#endif
