#ifndef NODETRAWL_LISTING_PROCESS_END_H
#define NODETRAWL_LISTING_PROCESS_END_H

#include <stdint.h>

// Flushes standard output and standard error, then ends the process.
[[noreturn]] void endProcess(int32_t status);

#endif
