#include "listing/process_end.h"

#include <stdio.h>
#include <stdlib.h>

// Where the exit status keeps only its low 8 bits, a failure such as 256
// would read as success.
static int statusForHost(int32_t status)
{
#ifdef _WIN32
    return status;
#else
    if (status != 0 && (status & 0xFF) == 0)
        return 1;
    return status;
#endif
}

void endProcess(int32_t status)
{
    // What cannot be written is lost quietly: the status stays the run's.
    fflush(stdout);
    fflush(stderr);
    exit(statusForHost(status));
}
