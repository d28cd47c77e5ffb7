// A program run with a command run once just before its n-th call of a
// kind (tests/support/before_call.c), as another program changing the
// files at that very moment would.
#ifndef NODETRAWL_TESTS_SUPPORT_BEFORE_CALL_H
#define NODETRAWL_TESTS_SUPPORT_BEFORE_CALL_H

#include <string>

#include "tests/support/process.h"

namespace testsupport {

// call: "open" (of a file whose last part is name) or "flock" (name empty).
inline Run beforeCall(Run run, const std::string &call, const std::string &name, int count,
                      const std::string &command)
{
    run.environment["LD_PRELOAD"] = BEFORE_CALL_LIBRARY;
    // A sanitized build's runtime would otherwise insist on coming first.
    run.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    run.environment["BEFORE_CALL"] = call;
    if (!name.empty())
        run.environment["BEFORE_CALL_NAME"] = name;
    run.environment["BEFORE_CALL_COUNT"] = std::to_string(count);
    run.environment["BEFORE_CALL_RUN"] = command;
    return run;
}

} // namespace testsupport

#endif
