// What a database holds that no listing will ever show, as the loader, the
// check and the description all say it.
#ifndef NODETRAWL_TRAWLDB_COUNTS_H
#define NODETRAWL_TRAWLDB_COUNTS_H

#include <cstdint>
#include <string>

namespace trawldb {

struct ListingCounts {
    int64_t objects = 0;
    int64_t noStatus = 0;
    int64_t nameOutside = 0; // first byte not from "0" to "z"
    int64_t neverListed = 0; // for either reason

    void add(const unsigned char *name, bool hasStatus);
};

// "1 object", "2 objects".
std::string counted(int64_t count, const char *noun);

// "; N objects will never be listed (A with no status, B with a name that
// ...)", or nothing when every object can be listed.
std::string neverListedText(const ListingCounts &counts, const char *verb);

} // namespace trawldb

#endif
