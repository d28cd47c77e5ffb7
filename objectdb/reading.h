// What the readers of an object database (the catalogue, the lists and the
// objects) share: each failure is set in the caller's Problem with false
// given back, for the reader to return at once.
#ifndef NODETRAWL_OBJECTDB_READING_H
#define NODETRAWL_OBJECTDB_READING_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "objectdb/problem.h"

namespace objectdb {

inline bool failed(Problem &problem, int result, const std::string &text)
{
    problem = problemOf(faultOf(result), text, result);
    return false;
}

inline bool stepFailed(sqlite3 *db, int result, Problem &problem)
{
    problem = sqliteProblem(db, result);
    return false;
}

inline bool notAsWritten(Problem &problem, const std::string &what)
{
    problem = damaged(what);
    return false;
}

inline bool integerColumn(sqlite3_stmt *statement, int column, int64_t &value)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
        return false;
    value = sqlite3_column_int64(statement, column);
    return true;
}

inline bool isInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

} // namespace objectdb

#endif
