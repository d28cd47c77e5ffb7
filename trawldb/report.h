// What trawldb says on standard error: each line after the program's name,
// as warn(3) and err(3) write it.  The name is written here alone.
#ifndef NODETRAWL_TRAWLDB_REPORT_H
#define NODETRAWL_TRAWLDB_REPORT_H

// MinGW's own headers say which printf its runtime formats with.
#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define TRAWLDB_PRINTF_LIKE __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define TRAWLDB_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#endif

namespace trawldb {

extern const char kProgramName[];

// "trawldb: MESSAGE", the message formatted as printf formats it.
void say(const char *format, ...) TRAWLDB_PRINTF_LIKE;

// "trawldb: warning: MESSAGE".
void warn(const char *format, ...) TRAWLDB_PRINTF_LIKE;

// Says the message; gives the exit status of a run that failed, 1.
int fail(const char *format, ...) TRAWLDB_PRINTF_LIKE;

} // namespace trawldb

#endif
