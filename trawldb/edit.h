// trawldb set, add and remove: a change of a few objects, made in place in
// one transaction, with the lists and their copy kept as a load leaves them.
#ifndef NODETRAWL_TRAWLDB_EDIT_H
#define NODETRAWL_TRAWLDB_EDIT_H

#include <string>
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

} // namespace trawldb

#endif
