// Runs the shipped tool and loader on small databases made for a test.
#ifndef NODETRAWL_TESTS_SUPPORT_DATABASE_RUN_H
#define NODETRAWL_TESTS_SUPPORT_DATABASE_RUN_H

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// trawldb with these arguments.
Result runLoader(const std::vector<std::string> &arguments);

// nodeTrawl on the database at databasePath; an empty path leaves the
// library to find its default database.
Result runTool(const std::vector<std::string> &arguments, const std::string &databasePath,
               Output output = Output::File);

// Loads csv into a database in dir; fails the test when the loader does.
std::string makeDatabase(const TempDir &dir, const std::string &csv,
                         const std::string &name = "objects.db");

} // namespace testsupport

#endif
