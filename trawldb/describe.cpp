/*
 * Reports on an object database in two forms: the boolean field names alone, taken from the
 * catalogue, or a summary with counts. The summary walks the objects once, asking for each one's
 * status and address, then walks each boolean field's true ids. It prints only after those reads
 * have succeeded, so a failed read leaves no partial report.
 */
#include "trawldb/describe.h"

#include <cstdio>
#include <map>
#include <vector>

#include "objectdb/catalogue.h"
#include "objectdb/lists.h"
#include "objectdb/objects.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/addresses.h"
#include "trawldb/counts.h"
#include "trawldb/opened.h"
#include "trawldb/true_ids.h"

namespace trawldb {

using objectdb::ObjectCursor;
using objectdb::Problem;

int listFields(const std::string &databasePath)
{
    OpenedDatabase opened;
    if (!openDatabase(databasePath, opened))
        return 1;
    // With no boolean field this prints nothing and still returns 0.
    for (const objectdb::Field &field : opened.catalog.fields)
        if (field.type == OVW_TYPE_BOOLEAN)
            std::printf("%s\n", field.name.c_str());
    return 0;
}

int showDatabase(const std::string &databasePath)
{
    OpenedDatabase opened;
    if (!openDatabase(databasePath, opened))
        return 1;
    ListingCounts counts;
    std::map<int32_t, int64_t> perStatus;
    ObjectCursor objects(opened.db.get());
    AddressRows addresses(opened.db.get(), opened.schemaVersion);
    int64_t addressed = 0;
    std::string address;
    Problem problem;
    while (objects.next(problem)) {
        const unsigned char *name = nullptr;
        size_t length = 0;
        int32_t status = 0;
        if (!objects.name(name, length, problem))
            break;
        bool hasStatus = objects.status(status, problem);
        // A false hasStatus alone does not tell an object without a status from a failed read;
        // problem does.
        if (problem)
            break;
        // Objects without a status are left out, so of 10 objects with 3 lacking one, the tallies
        // sum to 7.
        if (hasStatus)
            ++perStatus[status];
        if (!addresses.of(objects.id(), address, problem))
            break;
        addressed += address.empty() ? 0 : 1;
        counts.add(name, hasStatus);
    }
    // Skipped after a failure, so that the first problem is the one reported.
    if (!problem)
        addresses.finish(problem);
    if (problem)
        return readFailed(opened, problem);

    std::vector<std::pair<std::string, int64_t>> booleans;
    for (const objectdb::Field &field : opened.catalog.fields) {
        if (field.type != OVW_TYPE_BOOLEAN)
            continue;
        TrueIds rows(opened.db.get(), opened.schemaVersion, field.id);
        uint32_t objectId = 0;
        int64_t count = 0;
        while (rows.next(objectId, problem))
            ++count;
        // The loop also ends when a read fails; without this check a count cut short would pass
        // for the total.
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
    if (addressed > 0)
        std::printf("\nwith an IP Address: %s\n", counted(addressed, "object").c_str());
    if (opened.catalog.statusField != 0) {
        std::printf("\nenumeration \"%s\" (number, name, objects):\n", OVW_STATUS_FIELD_NAME);
        // Indexing perStatus gives 0 for a named status that no object has, so its row is still
        // printed.
        for (const auto &[number, name] : opened.catalog.statusNames)
            std::printf("  %4d  %-12s %lld\n", number, name.c_str(),
                        static_cast<long long>(perStatus[number]));
    }
    return 0;
}

} // namespace trawldb
