// What a load leaves when it is killed, and the one rule by which the next
// load takes it for that: each host looks at what is there, lists it and
// removes it in its own way; the rule decides.
//
// A .trawldb-TOKEN entry is removed only when it is this user's, a
// directory (not a link to one) that no live load holds and no other user
// may enter, TOKEN is as long as a load's, and it holds nothing but regular
// files a load makes; empty, or with its marker (named TOKEN, this user's)
// holding TOKEN or nothing yet.  Another user's entry, or a live load's,
// stays without a word; anything else stays, with a warning.
#ifndef NODETRAWL_TRAWLDB_LEFTOVERS_H
#define NODETRAWL_TRAWLDB_LEFTOVERS_H

#include <cstddef>
#include <string>
#include <vector>

namespace trawldb {

// The private directory's name, kPrivatePrefix and a token, and what a
// load makes in it: the marker, named by the token and holding it, the
// new file, and what SQLite makes beside it.
constexpr char kPrivatePrefix[] = ".trawldb-";
constexpr size_t kTokenLength = 16;
constexpr char kNewFileName[] = "new.db";
constexpr const char *kNewFileCompanions[] = {"-journal", "-wal", "-shm"};

struct LeftoverEntry {
    std::string name;
    bool regular = false; // a regular file, not a link to one
};

struct LeftoverMarker {
    // There, read, and this user's: a marker that cannot be read is known
    // for no one's.
    bool ours = false;
    std::string content; // kTokenLength + 1 bytes at most
};

// A host's look at one .trawldb-TOKEN entry, asked in the rule's order,
// and so only as far as the rule goes.
class LeftoverLook {
  public:
    virtual ~LeftoverLook() = default;
    virtual bool ours() = 0;      // this user's
    virtual bool directory() = 0; // a directory itself, not a link to one
    // A live load holds it.  When none does, the look holds it from now
    // on, so that no load can take it meanwhile.
    virtual bool live() = 0;
    virtual bool ownerOnly() = 0; // its owner's alone to enter or change (POSIX: mode 0700)
    // Its entries; false when they cannot be read to the end.
    virtual bool list(std::vector<LeftoverEntry> &entries) = 0;
    // What it sees of the marker, the file named TOKEN.
    virtual LeftoverMarker marker() = 0;
    // Removes the entries, the marker last and only once the rest is gone,
    // then the directory.  Why not all went, or empty.
    virtual std::string remove(const std::vector<LeftoverEntry> &entries) = 0;
};

// Whether name is .trawldb-TOKEN, and its TOKEN.
bool isPrivateName(const std::string &name, std::string &token);

// Judges a .trawldb-TOKEN entry, shown as shownAs, through the host's look
// at it: removes it when a stopped load left it, and warns when it is
// anything else of this user's, or cannot be removed whole.
void takeLeftover(const std::string &token, LeftoverLook &look, const std::string &shownAs,
                  std::vector<std::string> &warnings);

} // namespace trawldb

#endif
