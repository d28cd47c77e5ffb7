// Runs the tool built over the scripted client library.
#ifndef NODETRAWL_TESTS_SUPPORT_DOUBLE_RUN_H
#define NODETRAWL_TESTS_SUPPORT_DOUBLE_RUN_H

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

struct DoubleResult : Result {
    std::vector<std::string> calls; // the double's log, one call a line
};

std::string hostPath(std::string path);

DoubleResult runWithDouble(const std::vector<std::string> &arguments, const std::string &script,
                           Output output = Output::File, const std::string &argv0 = "");

} // namespace testsupport

#endif
