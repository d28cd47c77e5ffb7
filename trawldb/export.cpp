/*
 * Writes a database to standard output as CSV, one line for each object, in a single walk over the
 * objects. Each boolean field has its own cursor over the ids it is true for, and the cursors move
 * in step with the walk, so a cell is decided by comparing two numbers. This relies on objects and
 * true ids both coming in ascending order of id. A read that fails sets the shared Problem, which
 * ends the walk and is reported once after it; lines already written stay written.
 */
#include "trawldb/export.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "objectdb/lists.h"
#include "objectdb/nearest.h"
#include "objectdb/objects.h"
#include "objectdb/problem.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/addresses.h"
#include "trawldb/opened.h"
#include "trawldb/report.h"
#include "trawldb/true_ids.h"

namespace trawldb {

using objectdb::Catalog;
using objectdb::ObjectCursor;
using objectdb::Problem;

namespace {

// RFC 4180: quoted where the text holds what would split it, or blanks at
// an end that a reader might drop.
std::string csvCell(const std::string &text, char delimiter)
{
    // The closing NUL ends the set for find_first_of, so a NUL inside the text is not itself
    // looked for.
    const char splitting[] = {delimiter, '"', '\r', '\n', '\0'};
    bool plain = text.find_first_of(splitting) == std::string::npos &&
                 (text.empty() || (text.front() != ' ' && text.front() != '\t' &&
                                   text.back() != ' ' && text.back() != '\t'));
    if (plain)
        return text;
    std::string cell = "\"";
    for (char c : text) {
        // A quote inside a quoted cell is doubled: 5" disk is written as "5"" disk".
        if (c == '"')
            cell += '"';
        cell += c;
    }
    return cell + "\"";
}

// The boolean field an export is of, or null, said why.
const objectdb::Field *exportedField(const OpenedDatabase &opened, const std::string &name)
{
    const objectdb::Field *field = opened.catalog.byName(name.c_str());
    if (field != nullptr && field->type == OVW_TYPE_BOOLEAN)
        return field;
    std::string database = objectdb::shown(opened.path);
    std::string shown = "\"" + objectdb::shown(name) + "\"";
    if (field != nullptr) {
        say("--field: %s is no boolean field of %s", shown.c_str(), database.c_str());
        return nullptr;
    }
    // Only boolean names are candidates, so the hint cannot suggest a field that would be refused
    // in its turn.
    std::vector<std::string> booleans;
    for (const objectdb::Field &each : opened.catalog.fields)
        if (each.type == OVW_TYPE_BOOLEAN)
            booleans.push_back(each.name);
    std::vector<std::string> nearest = objectdb::nearestNames(name, booleans);
    std::string hint =
        nearest.empty() ? std::string()
                        : "; did you mean " + objectdb::listedAsAlternatives(nearest, true) + "?";
    say("--field: %s has no boolean field %s%s (%s fields %s lists them)", database.c_str(),
        shown.c_str(), hint.c_str(), kProgramName, database.c_str());
    return nullptr;
}

} // namespace

int exportDatabase(const ExportSettings &settings)
{
    OpenedDatabase opened;
    if (!openDatabase(settings.databasePath, opened))
        return 1;
    const Catalog &catalog = opened.catalog;
    const objectdb::Field *only = nullptr;
    // An empty setting leaves only null, which the walk below takes to mean that all objects are
    // exported.
    if (!settings.field.empty() && (only = exportedField(opened, settings.field)) == nullptr)
        return 1;
    const char delimiter = settings.delimiter;
#ifdef _WIN32
    // Standard output is in text mode, which writes each line feed as CR LF.
    const char *lineEnd = "\n";
#else
    const char *lineEnd = settings.crlf ? "\r\n" : "\n";
#endif
    struct Column {
        const objectdb::Field *field;
        std::unique_ptr<TrueIds> rows; // for a boolean field
        int64_t nextTrue = -1;         // the next true object, or -1 past the last
    };
    std::vector<Column> columns;
    Problem problem;
    std::string header = csvCell("Selection Name", delimiter);
    AddressRows addresses(opened.db.get(), opened.schemaVersion);
    bool withAddresses = false;
    if (!addresses.any(withAddresses, problem))
        return readFailed(opened, problem);
    // The address column exists only if the database has an address to show. The header and the
    // lines test the same flag, so the cells stay under their names.
    if (withAddresses)
        header += delimiter + csvCell("IP Address", delimiter);
    for (const objectdb::Field &field : catalog.fields) {
        Column column{&field, nullptr, -1};
        if (field.type == OVW_TYPE_BOOLEAN) {
            column.rows =
                std::make_unique<TrueIds>(opened.db.get(), opened.schemaVersion, field.id);
            // Each cursor is read one id ahead before the walk starts. The id is held in 64 bits
            // so that -1, for a field true of nothing more, cannot be mistaken for a 32-bit id.
            uint32_t first = 0;
            column.nextTrue = column.rows->next(first, problem) ? int64_t{first} : -1;
        }
        // A false result from next may mean the end of the ids or a failure; only the problem
        // tells which.
        if (problem)
            return readFailed(opened, problem);
        header += delimiter + csvCell(field.name, delimiter);
        columns.push_back(std::move(column));
    }
    // Output begins here, after the opening, the choice of field and the first reads, so a failure
    // in those writes no partial inventory.
    if (settings.byteOrderMark)
        std::fputs("\xEF\xBB\xBF", stdout);
    std::fputs(header.c_str(), stdout);
    std::fputs(lineEnd, stdout);

    ObjectCursor objects(opened.db.get());
    std::string line, address;
    while (objects.next(problem)) {
        const unsigned char *name = nullptr;
        size_t length = 0;
        if (!objects.name(name, length, problem))
            break;
        line = csvCell(std::string(reinterpret_cast<const char *>(name), length), delimiter);
        bool exported = only == nullptr;
        if (withAddresses) {
            if (!addresses.of(objects.id(), address, problem))
                break;
            line += delimiter + address;
        }
        for (Column &column : columns) {
            line += delimiter;
            if (column.rows) {
                // The walk has passed an id that is true for the field without meeting its object:
                // with objects 3 and 7 and a next true id of 5, this is found at object 7.
                if (column.nextTrue >= 0 && column.nextTrue < objects.id()) {
                    problem = objectdb::damaged("object " + std::to_string(column.nextTrue) +
                                                " is true for field \"" + column.field->name +
                                                "\" but missing");
                    break;
                }
                bool isTrue = column.nextTrue == objects.id();
                line += isTrue ? "true" : "false";
                exported = exported || (isTrue && column.field == only);
                uint32_t next = 0;
                // The cursor moves only when its id has been met, so each column takes at most one
                // step for an object.
                if (isTrue)
                    column.nextTrue = column.rows->next(next, problem) ? int64_t{next} : -1;
            } else {
                int32_t status = 0;
                // An object with no status leaves the cell empty; the delimiter is already
                // written, so the columns still line up.
                if (objects.status(status, problem)) {
                    auto named = catalog.statusNames.find(status);
                    if (named == catalog.statusNames.end()) {
                        problem = objectdb::damaged("object " + std::to_string(objects.id()) +
                                                    " has a status without a name");
                        break;
                    }
                    line += csvCell(named->second, delimiter);
                }
            }
            if (problem)
                break;
        }
        if (problem)
            break;
        // The line of an object left out is built all the same, since building it moves the
        // cursors on and checks the data.
        if (exported) {
            line += lineEnd;
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    if (!problem && withAddresses)
        addresses.finish(problem);
    // Ids still waiting after the last object belong to no object, which the test inside the walk
    // could not see.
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
