// A build without expat reads no scans.
#include "trawldb/nmap_scan.h"

namespace trawldb {

std::unique_ptr<RowSource> makeNmapScan(std::FILE *, ProblemReport &)
{
    return nullptr;
}

} // namespace trawldb
