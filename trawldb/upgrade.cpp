/*
 * Rewrites a database in place at the current schema, and reports on it through its exit status
 * and one closing line. The open database is wrapped as a source of rows, and the load reads that
 * source and writes to the same path. A failure to open or start gives 1, and a failed load's own
 * status is passed on.
 */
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
    // The load that follows checks what it writes as it reads it back.
    OpenedDatabase opened;
    if (!openDatabaseToRewrite(databasePath, opened))
        return 1;
    std::string shown = objectdb::shown(databasePath);
    int from = opened.schemaVersion;
    // Both must hold: a database at the current schema whose listed objects are stale still goes
    // on to be rewritten.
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
    // Reached with equal versions only when the listed objects were stale.
    if (from == objectdb::kSchemaVersion)
        say("%s: copy remade, %s", shown.c_str(), objects.c_str());
    else
        say("%s: schema %d upgraded to %d, %s", shown.c_str(), from, objectdb::kSchemaVersion,
            objects.c_str());
    return 0;
}

} // namespace trawldb
