// How a new database replaces the old one without ever leaving anything
// half-written in its place, and without letting another user in: the new
// file is written in a private directory made beside the target, synced,
// given the old file's permissions and owner, and renamed over it; every
// failure, and SIGINT, SIGTERM or SIGHUP, removes it, and what a killed
// load left behind goes at the next load into the same directory.  On
// POSIX hosts every step after the start goes through descriptors held
// from the start, so that names moved meanwhile redirect nothing.
#ifndef NODETRAWL_TRAWLDB_REPLACE_H
#define NODETRAWL_TRAWLDB_REPLACE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "objectdb/database.h"
#include "objectdb/schema.h"

namespace trawldb {

class Replacement {
  public:
    Replacement() = default;
    ~Replacement(); // removes the new file unless it was put in place
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Readies the replacement of target: follows a symbolic link to the
    // file it names (not one that another user owns in a shared directory),
    // removes what dead loads of this user left there, and makes the
    // private directory.  problem names what stands in the way.
    bool prepare(const std::string &target, std::string &problem);

    // A private directory for a file that is never put in place.
    bool prepareThrowaway(std::string &problem);

    // Where the new database is to be written: an empty file, made.
    const std::string &newFile() const
    {
        return newFile_;
    }
    const objectdb::MadeFile &madeFile() const
    {
        return made_;
    }
    // Where SQLite's temporary files go: the private directory, reached
    // through the load's own hold on it where the host allows, wherever
    // its name has gone.
    std::string temporaryDirectory() const;
    // The file that is replaced: the target, or what its links name.
    const std::string &finalPath() const
    {
        return final_;
    }

    // Syncs the new file, gives it the old file's permission bits, group and
    // owner where this process may set them (warnings says where it may
    // not), removes the old file's journals, renames it into place and
    // syncs the directory.
    bool commit(std::string &problem, std::vector<std::string> &warnings);

  private:
    bool makeScratch(const std::string &inDirectory, std::string &problem);
    void removeScratch();

    // The file replaced, as the load found it.
    struct OldFile {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        unsigned mode = 0;
        unsigned owner = 0;
        unsigned group = 0;
    };

    std::string final_;
    std::string finalName_; // its last part
    bool replacing_ = false;
    OldFile old_;
    std::string scratch_;
    std::string scratchName_; // its last part
    std::string newFile_;
    objectdb::MadeFile made_;
    // Held while the directory is alive: a locked descriptor of it on POSIX
    // hosts, an open lock file in it on Windows.
    std::intptr_t lock_ = -1;
    // POSIX hosts: descriptors held from the start to the end of the load,
    // through which every later step goes, whatever the names come to name
    // meanwhile: the target's directory, the old file (so that its inode
    // cannot be another's by the end), the new file.
    std::intptr_t parent_ = -1;
    std::intptr_t oldFile_ = -1;
    std::intptr_t file_ = -1;
    bool committed_ = false;
};

// Whether a file that begins with these bytes is one a load may replace:
// an empty file, or a database stamped as an object database (of any
// schema version, damaged or not).  Anything else, an inventory given as
// the target by mistake or another program's database, is left alone.
inline bool mayBeReplaced(const unsigned char *start, size_t length)
{
    if (length == 0)
        return true;
    if (length < 100 || std::memcmp(start, "SQLite format 3", 16) != 0)
        return false;
    // The application id, big-endian at offset 68 of the header.
    uint32_t application = uint32_t{start[68]} << 24 | uint32_t{start[69]} << 16 |
                           uint32_t{start[70]} << 8 | uint32_t{start[71]};
    return application == static_cast<uint32_t>(objectdb::kApplicationId);
}

// Why a file mayBeReplaced refuses is not replaced, after its name.
inline constexpr char kNotReplaced[] =
    " is not an object database, and a load replaces no other file";

// Removes what a load has written and not yet put in place, as the last act
// of a process that cannot go on; it needs no memory.  (On Windows the next
// load into the directory removes it.)
void removeUnfinishedLoad();

} // namespace trawldb

#endif
