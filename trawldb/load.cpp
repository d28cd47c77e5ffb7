#include "trawldb/load.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <strings.h>
#include <vector>

#include "objectdb/schema.h"
#include "objectdb/sqlite_handle.h"
#include "trawldb/csv_reader.h"
#include "trawldb/statuses.h"

namespace trawldb {
namespace {

using objectdb::Statement;

const char kNameColumn[] = "Selection Name";

enum class Column { Name, Status, Boolean };

struct Header {
    std::vector<std::string> names;
    std::vector<Column> kinds;
    std::vector<long long> fieldIds; // per column; 0 for the name column
};

// A database file being written; removed unless kept.
class PendingFile {
  public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    ~PendingFile()
    {
        if (db_ != nullptr)
            sqlite3_close(db_);
        if (!kept_)
            std::remove(path_.c_str());
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    bool open()
    {
        std::remove(path_.c_str());
        return sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) == SQLITE_OK;
    }
    bool close()
    {
        int closed = sqlite3_close(db_);
        db_ = nullptr;
        return closed == SQLITE_OK;
    }
    void keep()
    {
        kept_ = true;
    }
    sqlite3 *db() const
    {
        return db_;
    }
    const std::string &path() const
    {
        return path_;
    }

  private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    bool kept_ = false;
};

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool run(sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

bool parseBoolean(const std::string &text, int &value)
{
    if (strcasecmp(text.c_str(), "true") == 0)
        value = 1;
    else if (strcasecmp(text.c_str(), "false") == 0)
        value = 0;
    else
        return false;
    return true;
}

const Status *findStatus(const std::string &text)
{
    for (const Status &status : kStatuses)
        if (strcasecmp(text.c_str(), status.name) == 0)
            return &status;
    return nullptr;
}

std::string statusList()
{
    std::string names;
    for (const Status &status : kStatuses)
        names += std::string(names.empty() ? "" : ", ") + status.name;
    return names;
}

class Loader {
  public:
    Loader(std::string csvPath, sqlite3 *db) : csvPath_(std::move(csvPath)), db_(db) {}

    bool load(std::istream &in, std::string &problem)
    {
        CsvReader reader(in);
        CsvRecord record;
        if (!reader.next(record)) {
            if (!reader.error().empty())
                return at(reader.errorLine(), reader.error(), problem);
            return at(1, "no header row", problem);
        }
        if (!prepareInserts(problem) || !readHeader(record, problem))
            return false;
        while (reader.next(record))
            if (!loadRow(record, problem))
                return false;
        if (!reader.error().empty())
            return at(reader.errorLine(), reader.error(), problem);
        return true;
    }

  private:
    bool at(long line, const std::string &what, std::string &problem)
    {
        problem = csvPath_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    bool databaseFailed(std::string &problem)
    {
        problem = std::string("trawldb: cannot write the database: ") + sqlite3_errmsg(db_);
        return false;
    }

    bool prepareInserts(std::string &problem)
    {
        insertField_ =
            objectdb::prepare(db_, "INSERT INTO fields (id, name, type) VALUES (?1, ?2, ?3)");
        insertEnumName_ = objectdb::prepare(
            db_, "INSERT INTO enum_names (field_id, number, name) VALUES (?1, ?2, ?3)");
        insertObject_ =
            objectdb::prepare(db_, "INSERT INTO objects (id, selection_name) VALUES (?1, ?2)");
        insertBoolean_ = objectdb::prepare(
            db_, "INSERT INTO boolean_values (field_id, value, object_id) VALUES (?1, ?2, ?3)");
        insertEnum_ = objectdb::prepare(
            db_, "INSERT INTO enum_values (field_id, object_id, number) VALUES (?1, ?2, ?3)");
        findObject_ = objectdb::prepare(db_, "SELECT id FROM objects WHERE selection_name = ?1");
        if (!insertField_ || !insertEnumName_ || !insertObject_ || !insertBoolean_ ||
            !insertEnum_ || !findObject_)
            return databaseFailed(problem);
        return true;
    }

    bool readHeader(const CsvRecord &record, std::string &problem)
    {
        std::map<std::string, size_t> seen;
        long long nextFieldId = 1;
        for (size_t column = 0; column < record.fields.size(); ++column) {
            const std::string &name = record.fields[column];
            if (name.empty())
                return at(record.line, "column " + std::to_string(column + 1) + " has no name",
                          problem);
            if (!seen.emplace(name, column).second)
                return at(record.line, "column \"" + name + "\" is named twice", problem);
            header_.names.push_back(name);
            if (name == kNameColumn) {
                header_.kinds.push_back(Column::Name);
                header_.fieldIds.push_back(0);
                nameColumn_ = column;
                continue;
            }
            bool status = name == objectdb::kStatusFieldName;
            long long fieldId = nextFieldId++;
            header_.kinds.push_back(status ? Column::Status : Column::Boolean);
            header_.fieldIds.push_back(fieldId);
            sqlite3_stmt *insert = insertField_.get();
            sqlite3_bind_int64(insert, 1, fieldId);
            sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3,
                             status ? objectdb::kTypeEnumeration : objectdb::kTypeBoolean);
            if (!run(insert))
                return databaseFailed(problem);
            if (status && !insertStatusNames(fieldId, problem))
                return false;
        }
        if (seen.count(kNameColumn) == 0)
            return at(record.line, std::string("no \"") + kNameColumn + "\" column", problem);
        return true;
    }

    bool insertStatusNames(long long fieldId, std::string &problem)
    {
        sqlite3_stmt *insert = insertEnumName_.get();
        for (const Status &status : kStatuses) {
            sqlite3_bind_int64(insert, 1, fieldId);
            sqlite3_bind_int(insert, 2, status.number);
            sqlite3_bind_text(insert, 3, status.name, -1, SQLITE_STATIC);
            if (!run(insert))
                return databaseFailed(problem);
        }
        return true;
    }

    bool loadRow(const CsvRecord &record, std::string &problem)
    {
        if (record.fields.size() != header_.kinds.size())
            return at(record.line,
                      std::to_string(record.fields.size()) + " fields where the header has " +
                          std::to_string(header_.kinds.size()),
                      problem);
        const std::string &name = record.fields[nameColumn_];
        if (name.empty())
            return at(record.line, "empty selection name", problem);
        // A listing prints one name a line: a line end inside would split it.
        if (name.find_first_of("\r\n") != std::string::npos)
            return at(record.line, "selection name holds a line end", problem);
        long long objectId = static_cast<long long>(objectLines_.size()) + 1;
        if (objectId > 0xFFFFFFFFLL)
            return at(record.line, "more objects than 32-bit ids can number", problem);

        // The objects table's unique index is what finds a name given twice.
        sqlite3_stmt *insert = insertObject_.get();
        sqlite3_bind_int64(insert, 1, objectId);
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (!run(insert)) {
            long firstLine = lineOfName(name);
            if (firstLine == 0)
                return databaseFailed(problem);
            return at(record.line,
                      "selection name \"" + name + "\" already on line " +
                          std::to_string(firstLine),
                      problem);
        }
        objectLines_.push_back(record.line);

        for (size_t column = 0; column < record.fields.size(); ++column) {
            const std::string &cell = record.fields[column];
            long long fieldId = header_.fieldIds[column];
            if (header_.kinds[column] == Column::Boolean) {
                int value = 0;
                if (!parseBoolean(cell, value))
                    return at(record.line,
                              "\"" + cell + "\" in column \"" + header_.names[column] +
                                  "\" is not true or false",
                              problem);
                sqlite3_stmt *boolean = insertBoolean_.get();
                sqlite3_bind_int64(boolean, 1, fieldId);
                sqlite3_bind_int(boolean, 2, value);
                sqlite3_bind_int64(boolean, 3, objectId);
                if (!run(boolean))
                    return databaseFailed(problem);
            } else if (header_.kinds[column] == Column::Status && !cell.empty()) {
                const Status *status = findStatus(cell);
                if (status == nullptr)
                    return at(record.line,
                              "unknown IP Status \"" + cell + "\" (one of " + statusList() + ")",
                              problem);
                sqlite3_stmt *enumeration = insertEnum_.get();
                sqlite3_bind_int64(enumeration, 1, fieldId);
                sqlite3_bind_int64(enumeration, 2, objectId);
                sqlite3_bind_int(enumeration, 3, status->number);
                if (!run(enumeration))
                    return databaseFailed(problem);
            }
        }
        return true;
    }

    // The line of the object already loaded under this name; 0 for none.
    long lineOfName(const std::string &name)
    {
        sqlite3_stmt *find = findObject_.get();
        sqlite3_bind_text(find, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        long line = 0;
        if (sqlite3_step(find) == SQLITE_ROW) {
            auto id = static_cast<size_t>(sqlite3_column_int64(find, 0));
            if (id >= 1 && id <= objectLines_.size())
                line = objectLines_[id - 1];
        }
        sqlite3_reset(find);
        return line;
    }

  private:
    std::string csvPath_;
    sqlite3 *db_;
    Header header_;
    size_t nameColumn_ = 0;
    std::vector<long> objectLines_; // the line of each object loaded, by id - 1
    Statement insertField_, insertEnumName_, insertObject_, insertBoolean_, insertEnum_;
    Statement findObject_;
};

} // namespace

bool loadInventory(const std::string &csvPath, const std::string &databasePath,
                   std::string &problem)
{
    std::ifstream in(csvPath, std::ios::binary);
    if (!in) {
        problem = "trawldb: cannot read " + csvPath;
        return false;
    }
    PendingFile pending(databasePath + ".new-" + std::to_string(getpid()));
    auto cannotWrite = [&](const std::string &reason) {
        problem = "trawldb: cannot write " + databasePath + ": " + reason;
        return false;
    };
    if (!pending.open())
        return cannotWrite(pending.db() != nullptr ? sqlite3_errmsg(pending.db())
                                                   : "cannot create a file beside it");
    sqlite3 *db = pending.db();
    // The new file is private until renamed: no journal is needed.
    if (!exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                  "PRAGMA cache_size = -65536; BEGIN"))
        return cannotWrite(sqlite3_errmsg(db));
    std::string schemaProblem;
    if (!objectdb::createSchema(db, schemaProblem))
        return cannotWrite(schemaProblem);

    {
        Loader loader(csvPath, db); // its statements end before the commit
        if (!loader.load(in, problem))
            return false;
    }
    if (!exec(db, "COMMIT") || !exec(db, "PRAGMA journal_mode = DELETE"))
        return cannotWrite(sqlite3_errmsg(db));
    if (!pending.close())
        return cannotWrite("cannot close the new file");
    std::error_code failed;
    std::filesystem::rename(pending.path(), databasePath, failed);
    if (failed)
        return cannotWrite(failed.message());
    pending.keep();
    return true;
}

} // namespace trawldb
