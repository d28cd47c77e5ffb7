#include "trawldb/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace trawldb {

extern const char kProgramName[] = "trawldb";

namespace {

// One write for the whole line, so that it is never split by another's.  A
// short message takes no memory: the heap's own end is said this way.
void vsay(const char *kind, const char *format, std::va_list arguments)
{
    char line[256];
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof line) {
        std::fprintf(stderr, "%s: %s%s\n", kProgramName, kind, line);
    } else {
        std::string whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        std::fprintf(stderr, "%s: %s%s\n", kProgramName, kind, whole.c_str());
    }
    va_end(again);
}

} // namespace

void say(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    vsay("", format, arguments);
    va_end(arguments);
}

void warn(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    vsay("warning: ", format, arguments);
    va_end(arguments);
}

int fail(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    vsay("", format, arguments);
    va_end(arguments);
    return 1;
}

} // namespace trawldb
