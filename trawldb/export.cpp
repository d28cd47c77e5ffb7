#include "trawldb/export.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "objectdb/lists.h"
#include "objectdb/objects.h"
#include "objectdb/problem.h"
#include "platform/ovw.h"
#include "trawldb/addresses.h"
#include "trawldb/opened.h"
#include "trawldb/true_ids.h"

namespace trawldb {

using objectdb::Catalog;
using objectdb::ObjectCursor;
using objectdb::Problem;

namespace {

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

int exportDatabase(const std::string &databasePath)
{
    OpenedDatabase opened;
    if (!openDatabase(databasePath, opened))
        return 1;
    const Catalog &catalog = opened.catalog;
    struct Column {
        const objectdb::Field *field;
        std::unique_ptr<TrueIds> rows; // for a boolean field
        int64_t nextTrue = -1;         // the next true object, or -1 past the last
    };
    std::vector<Column> columns;
    Problem problem;
    std::string header = csvCell("Selection Name");
    AddressRows addresses(opened.db.get(), opened.schemaVersion);
    bool withAddresses = false;
    if (!addresses.any(withAddresses, problem))
        return readFailed(opened, problem);
    if (withAddresses)
        header += ",IP Address";
    for (const objectdb::Field &field : catalog.fields) {
        Column column{&field, nullptr, -1};
        if (field.type == OVW_TYPE_BOOLEAN) {
            column.rows =
                std::make_unique<TrueIds>(opened.db.get(), opened.schemaVersion, field.id);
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
    std::string line, address;
    while (objects.next(problem)) {
        const unsigned char *name = nullptr;
        size_t length = 0;
        if (!objects.name(name, length, problem))
            break;
        line = csvCell(std::string(reinterpret_cast<const char *>(name), length));
        if (withAddresses) {
            if (!addresses.of(objects.id(), address, problem))
                break;
            line += "," + address;
        }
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
    if (!problem && withAddresses)
        addresses.finish(problem);
    for (const Column &column : columns)
        if (!problem && column.nextTrue >= 0)
            problem =
                objectdb::damaged("object " + std::to_string(column.nextTrue) +
                                  " is true for field \"" + column.field->name + "\" but missing");
    if (problem)
        return readFailed(opened, problem);
    return 0;
}

} // namespace trawldb
