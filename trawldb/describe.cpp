#include "trawldb/describe.h"

#include <filesystem>
#include <memory>

#include "objectdb/schema.h"
#include "objectdb/sqlite_handle.h"

namespace trawldb {
namespace {

struct Closer {
    void operator()(sqlite3 *db) const
    {
        sqlite3_close(db);
    }
};
using Database = std::unique_ptr<sqlite3, Closer>;

Database openForReading(const std::string &path, std::string &problem)
{
    if (!std::filesystem::is_regular_file(path)) {
        problem = "cannot open object database " + path + ": file not found";
        return nullptr;
    }
    sqlite3 *db = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    Database owned(db);
    if (opened != SQLITE_OK) {
        problem = "cannot open object database " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    std::string wrong = objectdb::schemaProblem(db);
    if (!wrong.empty()) {
        problem = "cannot open object database " + path + ": " + wrong;
        return nullptr;
    }
    return owned;
}

bool queryFailed(sqlite3 *db, std::string &problem)
{
    problem = std::string("cannot read the object database: ") + sqlite3_errmsg(db);
    return false;
}

} // namespace

bool listBooleanFields(const std::string &databasePath, std::FILE *out, std::string &problem)
{
    Database db = openForReading(databasePath, problem);
    if (!db)
        return false;
    objectdb::Statement fields =
        objectdb::prepare(db.get(), "SELECT name FROM fields WHERE type = 2 ORDER BY name");
    if (!fields)
        return queryFailed(db.get(), problem);
    while (sqlite3_step(fields.get()) == SQLITE_ROW)
        std::fprintf(out, "%s\n", objectdb::columnText(fields.get(), 0).c_str());
    return true;
}

bool describeDatabase(const std::string &databasePath, std::FILE *out, std::string &problem)
{
    Database db = openForReading(databasePath, problem);
    if (!db)
        return false;
    objectdb::Statement objects = objectdb::prepare(db.get(), "SELECT count(*) FROM objects");
    objectdb::Statement booleans =
        objectdb::prepare(db.get(), "SELECT f.name, (SELECT count(*) FROM boolean_values b"
                                    " WHERE b.field_id = f.id AND b.value = 1)"
                                    " FROM fields f WHERE f.type = 2 ORDER BY f.name");
    objectdb::Statement enumerations = objectdb::prepare(
        db.get(), "SELECT f.name, n.number, n.name, (SELECT count(*) FROM enum_values v"
                  " WHERE v.field_id = f.id AND v.number = n.number)"
                  " FROM fields f JOIN enum_names n ON n.field_id = f.id"
                  " WHERE f.type = 4 ORDER BY f.name, n.number");
    if (!objects || !booleans || !enumerations)
        return queryFailed(db.get(), problem);

    sqlite3_step(objects.get());
    std::fprintf(out, "%s: %lld objects\n\n", databasePath.c_str(),
                 sqlite3_column_int64(objects.get(), 0));
    std::fprintf(out, "boolean fields (objects for which each is true):\n");
    while (sqlite3_step(booleans.get()) == SQLITE_ROW)
        std::fprintf(out, "  %-24s %lld\n", objectdb::columnText(booleans.get(), 0).c_str(),
                     sqlite3_column_int64(booleans.get(), 1));
    std::string current;
    while (sqlite3_step(enumerations.get()) == SQLITE_ROW) {
        std::string field = objectdb::columnText(enumerations.get(), 0);
        if (field != current) {
            std::fprintf(out, "\nenumeration \"%s\" (number, name, objects):\n", field.c_str());
            current = field;
        }
        std::fprintf(out, "  %4lld  %-12s %lld\n", sqlite3_column_int64(enumerations.get(), 1),
                     objectdb::columnText(enumerations.get(), 2).c_str(),
                     sqlite3_column_int64(enumerations.get(), 3));
    }
    return true;
}

} // namespace trawldb
