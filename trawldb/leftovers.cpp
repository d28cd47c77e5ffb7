#include "trawldb/leftovers.h"

namespace trawldb {
namespace {

enum class Verdict {
    NotOurs,  // another user's, or a live load's: no concern of this load's
    Leftover, // what a stopped load left: removed
    Other,    // kept, with a warning
};

bool isLoadEntry(const std::string &name, const std::string &token)
{
    if (name == token || name == kNewFileName)
        return true;
    for (const char *suffix : kNewFileCompanions)
        if (name == std::string(kNewFileName) + suffix)
            return true;
    return name.compare(0, 7, "etilqs_") == 0; // SQLite's temporary files
}

Verdict judge(const std::string &token, LeftoverLook &look, std::vector<LeftoverEntry> &entries)
{
    if (!look.ours())
        return Verdict::NotOurs;
    if (!look.directory())
        return Verdict::Other;
    if (look.live())
        return Verdict::NotOurs;
    if (!look.ownerOnly() || token.size() != kTokenLength || !look.list(entries))
        return Verdict::Other;
    // Only regular files: a directory at one of a load's names would stay,
    // and the private directory with it.
    for (const LeftoverEntry &entry : entries)
        if (!isLoadEntry(entry.name, token) || !entry.regular)
            return Verdict::Other;
    // Empty: a load killed as it made it, or one about to hold it, which
    // then makes another.  Removing an empty directory loses nothing.
    if (entries.empty())
        return Verdict::Leftover;
    LeftoverMarker marker = look.marker();
    if (!marker.ours)
        return Verdict::Other;
    // Empty: a load killed between making its marker and writing it.
    return marker.content.empty() || marker.content == token ? Verdict::Leftover : Verdict::Other;
}

} // namespace

bool isPrivateName(const std::string &name, std::string &token)
{
    if (name.compare(0, sizeof kPrivatePrefix - 1, kPrivatePrefix) != 0)
        return false;
    token = name.substr(sizeof kPrivatePrefix - 1);
    return true;
}

void takeLeftover(const std::string &token, LeftoverLook &look, const std::string &shownAs,
                  std::vector<std::string> &warnings)
{
    std::vector<LeftoverEntry> entries;
    Verdict verdict = judge(token, look, entries);
    if (verdict == Verdict::Other) {
        warnings.push_back("left " + shownAs +
                           " alone: it is not what a stopped load leaves behind");
    } else if (verdict == Verdict::Leftover) {
        std::string reason = look.remove(entries);
        if (!reason.empty())
            warnings.push_back("cannot remove all of " + shownAs +
                               ", which a stopped load left behind: " + reason);
    }
}

} // namespace trawldb
