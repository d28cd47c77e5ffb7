#include "trawldb/row_source.h"

#include <algorithm>
#include <cstdio>

#include "objectdb/text.h"

namespace trawldb {

void ProblemReport::at(long line, const std::string &what, const char *kind)
{
    if (count_++ < most_)
        std::fprintf(stderr, "%s:%ld: %s\n", source_.c_str(), line, objectdb::shown(what).c_str());
    auto found = std::find_if(kinds_.begin(), kinds_.end(),
                              [&](const auto &each) { return each.first == kind; });
    if (found == kinds_.end())
        kinds_.emplace_back(kind, 1);
    else
        ++found->second;
}

void ProblemReport::finish(bool byKind) const
{
    if (count_ > most_)
        std::fprintf(stderr, "%s: ... and %zu more\n", source_.c_str(), count_ - most_);
    if (!byKind || count_ == 0)
        return;
    std::string kinds;
    for (const auto &[kind, count] : kinds_)
        kinds += (kinds.empty() ? "" : ", ") + kind + ": " + std::to_string(count);
    std::fprintf(stderr, "%s: %zu problem%s (%s)\n", source_.c_str(), count_,
                 count_ == 1 ? "" : "s", kinds.c_str());
}

} // namespace trawldb
