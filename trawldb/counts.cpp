/*
 * Tallies the objects no listing shows and words the tally as the tail of a sentence. An object
 * with both faults counts under each reason but once in neverListed, so the reasons may add up to
 * more than the total.
 */
#include "trawldb/counts.h"

namespace trawldb {

void ListingCounts::add(const unsigned char *name, bool hasStatus)
{
    // Needs one readable byte; a 0 there counts as outside.
    bool outside = name[0] < '0' || name[0] > 'z';
    ++objects;
    noStatus += !hasStatus;
    nameOutside += outside;
    neverListed += !hasStatus || outside;
}

std::string counted(int64_t count, const char *noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string neverListedText(const ListingCounts &counts, const char *verb)
{
    if (counts.neverListed == 0)
        return std::string();
    std::string reasons;
    if (counts.noStatus > 0)
        reasons += std::to_string(counts.noStatus) + " with no status";
    if (counts.nameOutside > 0)
        reasons += std::string(reasons.empty() ? "" : ", ") + std::to_string(counts.nameOutside) +
                   " with a name that does not begin with a character from \"0\" to \"z\"";
    return "; " + counted(counts.neverListed, "object") + " " + verb + " never be listed (" +
           reasons + ")";
}

} // namespace trawldb
