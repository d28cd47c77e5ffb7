// The "IP Status" names an inventory may use, with their numbers.
#ifndef NODETRAWL_TRAWLDB_STATUSES_H
#define NODETRAWL_TRAWLDB_STATUSES_H

namespace trawldb {

struct Status {
    int number;
    const char *name;
};

inline constexpr Status kStatuses[] = {
    {0, "Unknown"},   {1, "Normal"},  {2, "Marginal"},   {3, "Critical"},
    {4, "Unmanaged"}, {5, "Testing"}, {6, "Restricted"}, {7, "Disabled"},
};

} // namespace trawldb

#endif
