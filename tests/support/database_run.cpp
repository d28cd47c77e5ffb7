#include "tests/support/database_run.h"

#include <gtest/gtest.h>

namespace testsupport {

Result runLoader(const std::vector<std::string> &arguments)
{
    Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = arguments;
    run.unset = {"OBJECTDB_PATH"};
    return runProcess(run);
}

Result runTool(const std::vector<std::string> &arguments, const std::string &databasePath,
               Output output)
{
    Run run;
    run.output = output;
    run.program = NODETRAWL_EXE;
    run.arguments = arguments;
    if (databasePath.empty())
        run.unset = {"OBJECTDB_PATH"};
    else
        run.environment["OBJECTDB_PATH"] = databasePath;
    return runProcess(run);
}

std::string makeDatabase(const TempDir &dir, const std::string &csv, const std::string &name)
{
    std::string csvPath = dir.path(name + ".csv");
    std::string databasePath = dir.path(name);
    writeFile(csvPath, csv);
    Result loaded = runLoader({"load", csvPath, databasePath});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    return databasePath;
}

} // namespace testsupport
