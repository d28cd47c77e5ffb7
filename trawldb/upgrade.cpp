#include "trawldb/upgrade.h"

#include <memory>
#include <string>
#include <vector>

#include "objectdb/objects.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/addresses.h"
#include "trawldb/counts.h"
#include "trawldb/database_rows.h"
#include "trawldb/load.h"
#include "trawldb/opened.h"
#include "trawldb/report.h"
#include "trawldb/statuses.h"
#include "trawldb/true_ids.h"

namespace trawldb {

int upgradeDatabase(const std::string &databasePath)
{
    // The reader bounds SQLite's heap for a file that might be crafted; the
    // load that follows needs more, and checks what it writes as it reads
    // it back.  The old file's own page cache stays small, whatever its
    // header asks for: it is read once, forward.
    sqlite3_int64 heapLimit = sqlite3_hard_heap_limit64(-1);
    sqlite3_int64 softLimit = sqlite3_soft_heap_limit64(-1);
    OpenedDatabase opened;
    bool read = openDatabase(databasePath, opened);
    sqlite3_hard_heap_limit64(heapLimit);
    sqlite3_soft_heap_limit64(softLimit);
    if (!read)
        return 1;
    sqlite3_exec(opened.db.get(), "PRAGMA cache_size = -4096", nullptr, nullptr, nullptr);
    std::string shown = objectdb::shown(databasePath);
    int from = opened.schemaVersion;
    if (from == objectdb::kSchemaVersion && opened.catalog.listedObjectsCurrent) {
        say("%s: already current, nothing to do", shown.c_str());
        return 0;
    }
    DatabaseRows rows(opened);
    if (!rows.start())
        return 1;
    LoadSettings settings;
    settings.databasePath = databasePath;
    settings.quiet = true;
    ProblemReport problems(shown);
    int status = loadRows(settings, rows, problems);
    if (status != 0)
        return status;
    std::string objects = counted(rows.objects(), "object");
    if (from == objectdb::kSchemaVersion)
        say("%s: copy remade, %s", shown.c_str(), objects.c_str());
    else
        say("%s: schema %d upgraded to %d, %s", shown.c_str(), from, objectdb::kSchemaVersion,
            objects.c_str());
    return 0;
}

} // namespace trawldb
