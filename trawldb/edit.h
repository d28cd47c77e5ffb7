// trawldb set, add and remove: a change of a few objects, made in place in
// one transaction, with the lists and their copy kept as a load leaves them.
#ifndef NODETRAWL_TRAWLDB_EDIT_H
#define NODETRAWL_TRAWLDB_EDIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trawldb {

enum class EditKind {
    Set,    // NAME FIELD=VALUE...
    Add,    // NAME [FIELD=VALUE...]
    Remove, // NAME...
};

// Checks the operands, then makes the change in the database at
// databasePath under the writer's lock, or says what is wrong and changes
// nothing.  Gives the exit status.
int editDatabase(EditKind kind, const std::string &databasePath,
                 const std::vector<std::string> &operands, bool quiet);

// A scanned host, as update --nmap matches it: by address, else by name.
struct ScannedHost {
    std::string_view name;
    std::string_view address; // empty for none
    int32_t status = 0;
};

struct StatusMerge {
    bool made = false;  // false: nothing was changed, and the merge is to be written anew
    size_t objects = 0; // the database's, when made
    size_t updated = 0, unmatched = 0, unmatchedUp = 0;
};

// The hosts' statuses set in place, in one transaction under the writer's
// lock, on the objects they match, with the copy beside the lists kept
// current; where that cannot be (the copy is out of date, the database has
// no IP Status field or is of another schema, or add and a host up matches
// nothing), nothing is changed and merge.made stays false.  Gives the exit
// status.
int setStatusesInPlace(const std::string &databasePath, const std::vector<ScannedHost> &hosts,
                       bool add, StatusMerge &merge);

} // namespace trawldb

#endif
