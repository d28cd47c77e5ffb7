/*
 * Runs the program built over the scripted client library once and hands back its result with the
 * calls it logged. The script goes in, and the log comes out, through files in a temporary
 * directory that the child finds by two environment variables.
 */
#include "tests/support/double_run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

// The build names its programs by POSIX paths; under Wine, "/" is drive Z:.
std::string hostPath(std::string path)
{
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        for (char &c : path)
            c = c == '/' ? '\\' : c;
        path = "Z:" + path;
    }
#endif
    return path;
}

DoubleResult runWithDouble(const std::vector<std::string> &arguments, const std::string &script,
                           Output output, const std::string &argv0)
{
    TempDir dir;
    writeFile(dir.path("script"), script);
    Run run;
    run.program = hostPath(NODETRAWL_DOUBLE_EXE);
    run.arguments = arguments;
    run.argv0 = argv0;
    run.output = output;
    run.environment["NODETRAWL_DOUBLE_SCRIPT"] = dir.path("script");
    run.environment["NODETRAWL_DOUBLE_LOG"] = dir.path("log");
    DoubleResult result;
    static_cast<Result &>(result) = runProcess(run);
    EXPECT_FALSE(result.bareLineFeed) << "a line that does not end in CR LF";
    // Read while dir still exists; a log that was never written reads as empty and gives no calls.
    std::istringstream log(readFile(dir.path("log")));
    for (std::string line; std::getline(log, line);)
        result.calls.push_back(line);
    return result;
}

} // namespace testsupport
