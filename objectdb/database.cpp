/*
 * Turns SQLite's results into simpler answers: a null statement, a bool, or text. Statements from
 * prepare can run repeatedly through runOnce, which resets them. errorText reads the connection's
 * latest error, so another call in between may change its answer.
 */
#include "objectdb/database.h"

namespace objectdb {

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return Statement(statement);
}

bool runOnce(sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    // The reset reports the step's error again, so the answer is taken from the step alone.
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

std::string columnText(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8 form;
    // that count keeps embedded NULs. An SQL NULL gives an empty string.
    const unsigned char *text = sqlite3_column_text(statement, column);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

std::string errorText(sqlite3 *db, int result)
{
    if (result == SQLITE_IOERR_DATA)
        return "a page does not match its checksum";
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(result);
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

int Database::close()
{
    // With statements still open, sqlite3_close returns SQLITE_BUSY and keeps the connection, so
    // db_ stays set for a later close.
    int result = sqlite3_close(db_);
    if (result == SQLITE_OK)
        db_ = nullptr;
    return result;
}

bool readFileStamp(sqlite3 *db, FileStamp &stamp)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return false;
    return readStamp(
        [file](unsigned char *into, size_t bytes, size_t at) {
            return file->pMethods->xRead(file, into, static_cast<int>(bytes),
                                         static_cast<sqlite3_int64>(at)) == SQLITE_OK;
        },
        stamp);
}

} // namespace objectdb
