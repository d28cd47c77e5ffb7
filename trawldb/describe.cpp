#include "trawldb/describe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "objectdb/catalogue.h"
#include "objectdb/database.h"
#include "objectdb/lists.h"
#include "objectdb/objects.h"
#include "objectdb/open.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/counts.h"

namespace trawldb {
namespace {

using objectdb::Catalog;
using objectdb::Database;
using objectdb::ObjectCursor;
using objectdb::Problem;
using objectdb::TrueRows;

struct Opened {
    std::string path;
    Database db;
    Catalog catalog;
};

int failed(const std::string &message)
{
    std::fprintf(stderr, "trawldb: %s\n", message.c_str());
    return 1;
}

int readFailed(const Opened &opened, const Problem &problem)
{
    if (problem.fault == objectdb::Fault::OutOfMemory)
        return failed("out of memory reading object database " + objectdb::shown(opened.path));
    return failed("cannot read object database " + objectdb::shown(opened.path) + ": " +
                  problem.text);
}

// Opened and checked as the client library opens it; false when it cannot
// be, and said why.
bool open(const std::string &path, Opened &opened)
{
    opened.path = path;
    Problem problem;
    if (!objectdb::openForReading(path, opened.db, problem)) {
        failed(objectdb::openFailureText(path, problem));
        return false;
    }
    if (!objectdb::readCatalog(opened.db.get(), opened.catalog, problem)) {
        readFailed(opened, problem);
        return false;
    }
    return true;
}

// What could not be written is a failure: a report cut short is no report.
int finishOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failed(std::string("cannot write the output: ") + std::strerror(errno));
    return 0;
}

// RFC 4180: quoted where the text holds what would split it, or blanks at
// an end that a reader might drop.
std::string csvCell(const std::string &text)
{
    bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                 (text.empty() || (text.front() != ' ' && text.front() != '\t' &&
                                   text.back() != ' ' && text.back() != '\t'));
    if (plain)
        return text;
    std::string cell = "\"";
    for (char c : text) {
        if (c == '"')
            cell += '"';
        cell += c;
    }
    return cell + "\"";
}

} // namespace

int listFields(const std::string &databasePath)
{
    Opened opened;
    if (!open(databasePath, opened))
        return 1;
    for (const objectdb::Field &field : opened.catalog.fields)
        if (field.type == OVW_TYPE_BOOLEAN)
            std::printf("%s\n", field.name.c_str());
    return finishOutput();
}

int showDatabase(const std::string &databasePath)
{
    Opened opened;
    if (!open(databasePath, opened))
        return 1;
    ListingCounts counts;
    std::map<int32_t, int64_t> perStatus;
    ObjectCursor objects(opened.db.get());
    Problem problem;
    while (objects.next(problem)) {
        const unsigned char *name = nullptr;
        size_t length = 0;
        int32_t status = 0;
        if (!objects.name(name, length, problem))
            break;
        bool hasStatus = objects.status(status, problem);
        if (problem)
            break;
        if (hasStatus)
            ++perStatus[status];
        counts.add(name, hasStatus);
    }
    if (problem)
        return readFailed(opened, problem);

    std::vector<std::pair<std::string, int64_t>> booleans;
    for (const objectdb::Field &field : opened.catalog.fields) {
        if (field.type != OVW_TYPE_BOOLEAN)
            continue;
        TrueRows rows(opened.db.get(), field.id);
        uint32_t objectId = 0;
        int64_t count = 0;
        while (rows.next(objectId, problem))
            ++count;
        if (problem)
            return readFailed(opened, problem);
        booleans.emplace_back(field.name, count);
    }

    std::printf("%s: %s, %s%s\n", objectdb::shown(databasePath).c_str(),
                counted(counts.objects, "object").c_str(),
                counted(static_cast<int64_t>(booleans.size()), "boolean field").c_str(),
                neverListedText(counts, "will").c_str());
    std::printf("\nboolean fields (objects for which each is true):\n");
    for (const auto &[name, count] : booleans)
        std::printf("  %-24s %lld\n", name.c_str(), static_cast<long long>(count));
    if (opened.catalog.statusField != 0) {
        std::printf("\nenumeration \"%s\" (number, name, objects):\n", OVW_STATUS_FIELD_NAME);
        for (const auto &[number, name] : opened.catalog.statusNames)
            std::printf("  %4d  %-12s %lld\n", number, name.c_str(),
                        static_cast<long long>(perStatus[number]));
    }
    return finishOutput();
}

int exportDatabase(const std::string &databasePath)
{
    Opened opened;
    if (!open(databasePath, opened))
        return 1;
    const Catalog &catalog = opened.catalog;
    struct Column {
        const objectdb::Field *field;
        std::unique_ptr<TrueRows> rows; // for a boolean field
        int64_t nextTrue = -1;          // the next true object, or -1 past the last
    };
    std::vector<Column> columns;
    Problem problem;
    std::string header = csvCell("Selection Name");
    for (const objectdb::Field &field : catalog.fields) {
        Column column{&field, nullptr, -1};
        if (field.type == OVW_TYPE_BOOLEAN) {
            column.rows = std::make_unique<TrueRows>(opened.db.get(), field.id);
            uint32_t first = 0;
            column.nextTrue = column.rows->next(first, problem) ? int64_t{first} : -1;
        }
        if (problem)
            return readFailed(opened, problem);
        header += "," + csvCell(field.name);
        columns.push_back(std::move(column));
    }
    std::printf("%s\n", header.c_str());

    ObjectCursor objects(opened.db.get());
    std::string line;
    while (objects.next(problem)) {
        const unsigned char *name = nullptr;
        size_t length = 0;
        if (!objects.name(name, length, problem))
            break;
        line = csvCell(std::string(reinterpret_cast<const char *>(name), length));
        for (Column &column : columns) {
            line += ',';
            if (column.rows) {
                if (column.nextTrue >= 0 && column.nextTrue < objects.id()) {
                    problem = objectdb::damaged("object " + std::to_string(column.nextTrue) +
                                                " is true for field \"" + column.field->name +
                                                "\" but missing");
                    break;
                }
                bool isTrue = column.nextTrue == objects.id();
                line += isTrue ? "true" : "false";
                uint32_t next = 0;
                if (isTrue)
                    column.nextTrue = column.rows->next(next, problem) ? int64_t{next} : -1;
            } else {
                int32_t status = 0;
                if (objects.status(status, problem)) {
                    auto named = catalog.statusNames.find(status);
                    if (named == catalog.statusNames.end()) {
                        problem = objectdb::damaged("object " + std::to_string(objects.id()) +
                                                    " has a status without a name");
                        break;
                    }
                    line += csvCell(named->second);
                }
            }
            if (problem)
                break;
        }
        if (problem)
            break;
        std::printf("%s\n", line.c_str());
    }
    for (const Column &column : columns)
        if (!problem && column.nextTrue >= 0)
            problem =
                objectdb::damaged("object " + std::to_string(column.nextTrue) +
                                  " is true for field \"" + column.field->name + "\" but missing");
    if (problem)
        return readFailed(opened, problem);
    return finishOutput();
}

} // namespace trawldb
