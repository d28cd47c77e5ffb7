// What a load makes in its private directory, and nothing else: the
// marker, the new file, what SQLite makes beside it.
#include "trawldb/replace.h"

namespace trawldb {

bool isLoadEntry(const std::string &name, const std::string &token)
{
    if (name == token || name == kNewFileName)
        return true;
    for (const char *suffix : kNewFileCompanions)
        if (name == std::string(kNewFileName) + suffix)
            return true;
    return name.compare(0, 7, "etilqs_") == 0; // SQLite's temporary files
}

} // namespace trawldb
