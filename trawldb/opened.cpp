#include "trawldb/opened.h"

#include "objectdb/open.h"
#include "objectdb/text.h"
#include "trawldb/report.h"

namespace trawldb {

bool openDatabase(const std::string &path, OpenedDatabase &opened)
{
    opened.path = path;
    objectdb::Problem problem;
    if (!objectdb::openForReading(path, opened.db, problem)) {
        say("%s", objectdb::openFailureText(path, problem).c_str());
        return false;
    }
    if (!objectdb::readCatalog(opened.db.get(), opened.catalog, problem)) {
        readFailed(opened, problem);
        return false;
    }
    return true;
}

int readFailed(const OpenedDatabase &opened, const objectdb::Problem &problem)
{
    std::string path = objectdb::shown(opened.path);
    if (problem.fault == objectdb::Fault::OutOfMemory)
        return fail("out of memory reading object database %s", path.c_str());
    return fail("cannot read object database %s: %s", path.c_str(), problem.text.c_str());
}

} // namespace trawldb
