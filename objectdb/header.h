// The first 100 bytes of an SQLite file, as the library and the loader
// read them: the one place that knows the header's layout, and what a file
// is by its header.
#ifndef NODETRAWL_OBJECTDB_HEADER_H
#define NODETRAWL_OBJECTDB_HEADER_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "objectdb/problem.h"

namespace objectdb {

constexpr size_t kHeaderSize = 100;

struct FileHeader {
    bool whole = false;  // at least kHeaderSize bytes
    bool sqlite = false; // "SQLite format 3\0"
    // Write-ahead-log mode: the read and write versions, bytes 18 and 19,
    // are 2.
    bool writeAheadLog = false;
    uint32_t applicationId = 0;
    // Page 1 a leaf of the schema table, right after the header: the
    // schema of an object database fits in it, and SQLite reads the schema
    // whole before any check of its own, however its pages are linked.
    bool schemaOnPageOne = false;
    uint32_t changeCounter = 0;
    // The file's size in pages, which holds while versionValidFor is the
    // change counter.
    uint32_t pageCount = 0;
    uint32_t versionValidFor = 0;
};

// What a reader reads of a file before SQLite does: the header, and the
// type of page 1's tree page after it.
constexpr size_t kLookedAt = kHeaderSize + 1;

// What the first bytes of a file (kLookedAt, or as many as it has) say.
FileHeader headerOf(const unsigned char *start, size_t length);

// What a file is, by those bytes, in the order a reader tells it.
enum class HeaderVerdict {
    Empty,         // no bytes at all
    Short,         // fewer than a header
    NotSqlite,     // a header, but not SQLite's
    NotOurs,       // another program's SQLite file, or one whose schema is past page 1
    WriteAheadLog, // an object database in write-ahead-log mode
    ObjectDatabase,
};
HeaderVerdict headerVerdict(const unsigned char *start, size_t length);

// Why a reader refuses a file with this verdict: none (false) for an
// object database, which it goes on to open.
Problem headerProblem(HeaderVerdict verdict);

// An object database in either journal mode, which a load may replace once
// SQLite has recovered its log into it.
inline bool isObjectDatabase(HeaderVerdict verdict)
{
    return verdict == HeaderVerdict::ObjectDatabase || verdict == HeaderVerdict::WriteAheadLog;
}

// What moves on as a file is written, read from its header as it stands on
// disk: the file change counter, which every transaction that writes the
// file outside exclusive locking mode moves on, and the schema cookie,
// which every change of the schema moves on and every copy of the file (a
// backup, VACUUM INTO) writes anew.
struct FileStamp {
    uint32_t changeCounter = 0;
    uint32_t schemaCookie = 0;

    bool operator==(const FileStamp &other) const
    {
        return changeCounter == other.changeCounter && schemaCookie == other.schemaCookie;
    }
};

// Reads the stamp through readAt(into, bytes, offset), a read of the file
// as it stands on disk that says whether it read them all.
bool readStamp(const std::function<bool(unsigned char *, size_t, size_t)> &readAt,
               FileStamp &stamp);

} // namespace objectdb

#endif
