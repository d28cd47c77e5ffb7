// Small owners for SQLite's handles, shared by the client library and the
// loader.
#ifndef NODETRAWL_OBJECTDB_SQLITE_HANDLE_H
#define NODETRAWL_OBJECTDB_SQLITE_HANDLE_H

#include <sqlite3.h>

#include <memory>
#include <string>

namespace objectdb {

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const
    {
        sqlite3_finalize(statement);
    }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Null when the text does not compile; sqlite3_errmsg then says why.
inline Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return Statement(statement);
}

inline std::string columnText(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace objectdb

#endif
