#include "objectdb/nearest.h"

#include <algorithm>
#include <cstdint>

#include "objectdb/text.h"

namespace objectdb {
namespace {

// The text as the letters an edit puts in, leaves out or changes: each
// UTF-8 sequence one letter, ASCII letters in lower case (no locale decides
// what a name means), and a byte that is no part of UTF-8 a letter of its
// own.
std::vector<uint32_t> lettersOf(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::vector<uint32_t> letters;
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8At(bytes, text.size(), at);
        if (length == 0)
            length = 1;
        uint32_t letter = 0;
        for (size_t byte = 0; byte < length; ++byte)
            letter = letter << 8 | bytes[at + byte];
        if (letter >= 'A' && letter <= 'Z')
            letter |= 0x20;
        letters.push_back(letter);
        at += length;
    }
    return letters;
}

size_t distanceOf(const std::vector<uint32_t> &from, const std::vector<uint32_t> &to)
{
    // Three rows of the table: the one before last, the last and this one.
    std::vector<size_t> before(to.size() + 1), last(to.size() + 1), row(to.size() + 1);
    for (size_t j = 0; j <= to.size(); ++j)
        last[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            size_t changed = from[i - 1] == to[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[to.size()];
}

} // namespace

size_t editDistance(const std::string &from, const std::string &to)
{
    return distanceOf(lettersOf(from), lettersOf(to));
}

std::vector<std::string> nearestNames(const std::string &wanted,
                                      const std::vector<std::string> &known)
{
    std::vector<uint32_t> letters = lettersOf(wanted);
    size_t most = std::min<size_t>(3, letters.size() / 3);
    if (most == 0 || std::find(known.begin(), known.end(), wanted) != known.end())
        return {};
    size_t best = most;
    std::vector<std::string> nearest;
    for (const std::string &name : known) {
        size_t distance = distanceOf(letters, lettersOf(name));
        if (distance > best)
            continue;
        if (distance < best)
            nearest.clear();
        best = distance;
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
