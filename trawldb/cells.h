// What the names and cells of a load's input may hold, and the words they
// are read by: names, IP Status names and booleans.
#ifndef NODETRAWL_TRAWLDB_CELLS_H
#define NODETRAWL_TRAWLDB_CELLS_H

#include <string>
#include <vector>

namespace trawldb {

// Words a boolean cell may hold besides the built-in forms, such as a
// spreadsheet's own (WAHR, FALSCH), given on the command line.
struct BooleanWords {
    std::vector<std::string> yes, no;
};

// The boolean cell forms: true/false, yes/no in any case, and 1/0, and the
// words given for either, in any case as well.
bool parseBoolean(const std::string &text, bool &value, const BooleanWords &more = {});
// "true/false, yes/no or 1/0", with the words given for either.
std::string booleanForms(const BooleanWords &more);

// What is wrong with a name as a field or selection name; empty if nothing.
std::string nameProblem(const std::string &name);
// The number of an IP Status name, in any case; -1 for no status.
int statusNumber(const std::string &name);
// "Unknown, Normal, ...".
std::string statusList();
// ASCII letters in either case: no locale decides what a file means.
bool sameName(const std::string &a, const char *b);
// The header's column of names, matched in any case.
extern const char kSelectionName[];
// Without the blanks around it, as the header's names are read.
std::string trimmed(const std::string &text);

// The address the text is, IPv4 or IPv6, as inet_ntop writes it (the
// form the database keeps); false for text that is neither.  A prefix
// length after a slash, as an address of a network is written
// (10.0.0.1/24), is taken only when prefixed is set, and left out.
bool canonicalAddress(const std::string &text, bool prefixed, std::string &canonical);
// An address's bytes, 4 or 16 of them, as inet_ntop writes them.
std::string addressText(const unsigned char *bytes, bool v4);

// What nameProblem says of bytes that are not UTF-8.
extern const char kNotUtf8[];

} // namespace trawldb

#endif
