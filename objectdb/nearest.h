// The known names nearest to one that names nothing, for a "did you mean"
// beside an error: the error stays an error, and the hint only helps the
// user type the name they meant.
#ifndef NODETRAWL_OBJECTDB_NEAREST_H
#define NODETRAWL_OBJECTDB_NEAREST_H

#include <string>
#include <vector>

namespace objectdb {

// The edits (a letter put in, left out, changed, or two neighbours swapped)
// that make one text the other: a letter is a character of UTF-8, and
// ASCII letters are compared without case.
size_t editDistance(const std::string &from, const std::string &to);

// The known names fewest edits away from wanted, in the order known has
// them, when that is close enough to be a slip: at most a third of
// wanted's letters, and never more than 3.  None when wanted is known.
std::vector<std::string> nearestNames(const std::string &wanted,
                                      const std::vector<std::string> &known);

// "a", "a or b", "a, b or c": the names as a hint lists them, each as
// shown() writes it, in double quotes when quoted.
std::string listedAsAlternatives(const std::vector<std::string> &names, bool quoted);

} // namespace objectdb

#endif
