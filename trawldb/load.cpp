#include "trawldb/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "objectdb/database.h"
#include "objectdb/schema.h"
#include "platform/ovw.h"
#include "trawldb/counts.h"
#include "trawldb/replace.h"
#include "trawldb/statuses.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace trawldb {
namespace {

using objectdb::Statement;

const char kStandardInput[] = "standard input";

// The line each object came from, kept as the points where the lines stop
// following one another (a blank line, a quoted line end): nothing for the
// usual file, whatever its length.
class LineMap {
  public:
    void add(int64_t objectId, long line)
    {
        if (points_.empty() || line != lineOf(objectId - 1) + 1)
            points_.emplace_back(objectId, line);
    }
    long lineOf(int64_t objectId) const
    {
        auto after =
            std::upper_bound(points_.begin(), points_.end(), objectId,
                             [](int64_t id, const auto &point) { return id < point.first; });
        if (after == points_.begin())
            return 0;
        --after;
        return after->second + static_cast<long>(objectId - after->first);
    }

  private:
    std::vector<std::pair<int64_t, long>> points_;
};

bool run(sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

class Writer {
  public:
    Writer(sqlite3 *db, ProblemReport &problems) : db_(db), problems_(problems) {}

    bool begin(const Inventory &inventory)
    {
        if (!exec("BEGIN"))
            return false;
        insertObject_ = objectdb::prepare(
            db_, "INSERT INTO objects (id, selection_name, ip_status) VALUES (?1, ?2, ?3)");
        insertTrue_ = objectdb::prepare(
            db_, "INSERT INTO boolean_values (field_id, object_id) VALUES (?1, ?2)");
        Statement insertField =
            objectdb::prepare(db_, "INSERT INTO fields (id, name, type) VALUES (?1, ?2, ?3)");
        Statement insertName = objectdb::prepare(
            db_, "INSERT INTO enum_names (field_id, number, name) VALUES (?1, ?2, ?3)");
        if (!insertObject_ || !insertTrue_ || !insertField || !insertName)
            return false;
        int64_t nextId = 1;
        for (const Column &column : inventory.columns()) {
            if (column.kind != ColumnKind::Status && column.kind != ColumnKind::Boolean)
                continue;
            int64_t fieldId = nextId++;
            bool status = column.kind == ColumnKind::Status;
            sqlite3_bind_int64(insertField.get(), 1, fieldId);
            const char *name = status ? OVW_STATUS_FIELD_NAME : column.name.c_str();
            sqlite3_bind_text(insertField.get(), 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_int(insertField.get(), 3,
                             status ? OVW_TYPE_ENUMERATION : OVW_TYPE_BOOLEAN);
            if (!run(insertField.get()))
                return false;
            if (status) {
                for (const Status &value : kStatuses) {
                    sqlite3_bind_int64(insertName.get(), 1, fieldId);
                    sqlite3_bind_int(insertName.get(), 2, value.number);
                    sqlite3_bind_text(insertName.get(), 3, value.name, -1, SQLITE_STATIC);
                    if (!run(insertName.get()))
                        return false;
                }
            } else {
                booleanIds_.push_back(fieldId);
            }
        }
        // Each boolean field's rows lie between its two end rows.
        for (int64_t fieldId : booleanIds_)
            for (int64_t end : {objectdb::kFirstEndRow, objectdb::kLastEndRow})
                if (!insertTrue(fieldId, end))
                    return false;
        return true;
    }

    bool add(const InventoryRow &row)
    {
        int64_t objectId = counts_.objects + 1;
        sqlite3_stmt *insert = insertObject_.get();
        sqlite3_bind_int64(insert, 1, objectId);
        sqlite3_bind_text(insert, 2, row.name->data(), static_cast<int>(row.name->size()),
                          SQLITE_STATIC);
        if (row.hasStatus)
            sqlite3_bind_int(insert, 3, row.status);
        else
            sqlite3_bind_null(insert, 3);
        if (!run(insert))
            return false;
        for (size_t field = 0; field < row.booleans.size(); ++field)
            if (row.booleans[field] && !insertTrue(booleanIds_[field], objectId))
                return false;

        lines_.add(objectId, row.line);
        counts_.add(reinterpret_cast<const unsigned char *>(row.name->c_str()), row.hasStatus);
        return true;
    }

    // Makes the name index, which finds a name given twice: each is reported
    // where it is given again.  False only when SQLite fails.
    bool finish()
    {
        insertObject_.reset();
        insertTrue_.reset();
        if (objectdb::createNameIndex(db_))
            return true;
        if ((sqlite3_errcode(db_) & 0xFF) != SQLITE_CONSTRAINT)
            return false;
        reportDuplicates();
        return true;
    }

    bool full() const
    {
        return counts_.objects == objectdb::kMostObjects;
    }

    const ListingCounts &counts() const
    {
        return counts_;
    }
    size_t booleanFields() const
    {
        return booleanIds_.size();
    }

  private:
    bool exec(const char *sql)
    {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    bool insertTrue(int64_t fieldId, int64_t objectId)
    {
        sqlite3_bind_int64(insertTrue_.get(), 1, fieldId);
        sqlite3_bind_int64(insertTrue_.get(), 2, objectId);
        return run(insertTrue_.get());
    }

    void reportDuplicates()
    {
        Statement byName = objectdb::prepare(
            db_, "SELECT selection_name, id FROM objects ORDER BY selection_name, id");
        std::vector<std::pair<long, std::string>> found;
        std::string first;
        long firstLine = 0;
        while (byName && sqlite3_step(byName.get()) == SQLITE_ROW) {
            std::string name = objectdb::columnText(byName.get(), 0);
            long line = lines_.lineOf(sqlite3_column_int64(byName.get(), 1));
            if (firstLine != 0 && name == first) {
                found.emplace_back(line, "selection name \"" + name + "\" already on line " +
                                             std::to_string(firstLine));
                continue;
            }
            first = name;
            firstLine = line;
        }
        std::sort(found.begin(), found.end());
        for (const auto &[line, what] : found)
            problems_.at(line, what);
    }

    sqlite3 *db_;
    ProblemReport &problems_;
    Statement insertObject_;
    Statement insertTrue_;
    std::vector<int64_t> booleanIds_;
    LineMap lines_;
    ListingCounts counts_;
};

// The input, opened as a user would want to hear about it.
std::FILE *openInput(const std::string &path, std::string &problem)
{
    if (path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return stdin;
    }
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        problem = "trawldb: cannot read " + path + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        problem = "trawldb: cannot read " + path + ": " + std::strerror(errno);
    return file;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

} // namespace

int loadInventory(const LoadSettings &settings)
{
    std::string problem;
    std::FILE *input = openInput(settings.csvPath, problem);
    if (input == nullptr)
        return fail(problem);
    struct Closer {
        std::FILE *file;
        ~Closer()
        {
            if (file != stdin)
                std::fclose(file);
        }
    } closer{input};

    std::string source = settings.csvPath == "-" ? kStandardInput : settings.csvPath;
    ProblemReport problems(source);
    Inventory inventory(input, settings.inventory, problems);
    if (!inventory.readHeader())
        return 1;

    Replacement replacement;
    bool prepared = settings.checkOnly ? replacement.prepareThrowaway(problem)
                                       : replacement.prepare(settings.databasePath, problem);
    if (!prepared)
        return fail("trawldb: cannot write " + settings.databasePath + ": " + problem);
    std::string target = replacement.finalPath();
    std::string cannot = settings.checkOnly ? "cannot check " + source : "cannot write " + target;
    auto failed = [&](sqlite3 *db) {
        std::string reason = db != nullptr ? objectdb::errorText(db, sqlite3_errcode(db)) : problem;
        return fail("trawldb: " + cannot + ": " + reason);
    };

    objectdb::Database database;
    if (!objectdb::createDatabase(replacement.newFile(), database, problem))
        return failed(nullptr);
    // Sorting for the name index may spill into files: in the private
    // directory, which goes with the load.
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = sqlite3_mprintf("%s", replacement.directory().c_str());
    sqlite3 *db = database.get();
    sqlite3_exec(db, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);

    Writer writer(db, problems);
    if (!writer.begin(inventory))
        return failed(db);
    InventoryRow row;
    while (inventory.next(row)) {
        if (writer.full()) {
            problems.at(row.line, "more objects than an object database holds (" +
                                      std::to_string(objectdb::kMostObjects) + ")");
            break;
        }
        if (!writer.add(row))
            return failed(db);
    }
    if (!writer.finish())
        return failed(db);
    if (problems.count() > 0) {
        problems.finish();
        return 1;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed(db);
    if (database.close() != SQLITE_OK)
        return failed(db);

    const ListingCounts &counts = writer.counts();
    std::vector<std::string> warnings;
    if (!inventory.hasStatusColumn())
        warnings.push_back(source + " has no \"IP Status\" column: nodeTrawl will list none of "
                                    "its objects");
    else if (counts.objects > 0 && counts.noStatus == counts.objects)
        warnings.push_back("every \"IP Status\" in " + source +
                           " is empty: nodeTrawl will list none of its objects");
    if (!settings.checkOnly && !replacement.commit(problem, warnings))
        return fail("trawldb: " + cannot + ": " + problem);

    for (const std::string &warning : warnings)
        std::fprintf(stderr, "trawldb: warning: %s\n", warning.c_str());
    if (!settings.quiet) {
        std::string what = counted(counts.objects, "object") + " and " +
                           counted(static_cast<int64_t>(writer.booleanFields()), "boolean field");
        if (settings.checkOnly)
            std::fprintf(stderr, "trawldb: %s: %s, no problems%s\n", source.c_str(), what.c_str(),
                         neverListedText(counts, "would").c_str());
        else
            std::fprintf(stderr, "trawldb: loaded %s into %s%s\n", what.c_str(), target.c_str(),
                         neverListedText(counts, "will").c_str());
    }
    return 0;
}

} // namespace trawldb
