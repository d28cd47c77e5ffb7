#include "objectdb/nearest.h"

#include <algorithm>
#include <cctype>

#include "objectdb/text.h"

namespace objectdb {
namespace {

unsigned char folded(char c)
{
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

size_t editDistance(const std::string &from, const std::string &to)
{
    // Three rows of the table: the one before last, the last and this one.
    std::vector<size_t> before(to.size() + 1), last(to.size() + 1), row(to.size() + 1);
    for (size_t j = 0; j <= to.size(); ++j)
        last[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            size_t changed = folded(from[i - 1]) == folded(to[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
            if (i > 1 && j > 1 && folded(from[i - 1]) == folded(to[j - 2]) &&
                folded(from[i - 2]) == folded(to[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[to.size()];
}

std::vector<std::string> nearestNames(const std::string &wanted,
                                      const std::vector<std::string> &known)
{
    size_t most = std::min<size_t>(3, wanted.size() / 3);
    if (most == 0 || std::find(known.begin(), known.end(), wanted) != known.end())
        return {};
    size_t best = most + 1;
    std::vector<std::string> nearest;
    for (const std::string &name : known) {
        size_t distance = editDistance(wanted, name);
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best)
            nearest.push_back(name);
    }
    return nearest;
}

std::string listedAsAlternatives(const std::vector<std::string> &names, bool quoted)
{
    std::string listed;
    for (size_t at = 0; at < names.size(); ++at) {
        if (at > 0)
            listed += at + 1 == names.size() ? " or " : ", ";
        listed += quoted ? "\"" + shown(names[at]) + "\"" : shown(names[at]);
    }
    return listed;
}

} // namespace objectdb
