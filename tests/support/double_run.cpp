#include "tests/support/double_run.h"

#include <sstream>

namespace testsupport {

DoubleResult runWithDouble(const std::vector<std::string> &arguments, const std::string &script,
                           Output output, const std::string &argv0)
{
    TempDir dir;
    writeFile(dir.path("script"), script);
    Run run;
    run.program = NODETRAWL_DOUBLE_EXE;
    run.arguments = arguments;
    run.argv0 = argv0;
    run.output = output;
    run.environment["NODETRAWL_DOUBLE_SCRIPT"] = dir.path("script");
    run.environment["NODETRAWL_DOUBLE_LOG"] = dir.path("log");
    DoubleResult result;
    static_cast<Result &>(result) = runProcess(run);
    std::istringstream log(readFile(dir.path("log")));
    for (std::string line; std::getline(log, line);)
        result.calls.push_back(line);
    return result;
}

} // namespace testsupport
