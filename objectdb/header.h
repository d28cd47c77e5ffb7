// The first 100 bytes of an SQLite file, as the library and the loader
// read them: the one place that knows the header's layout.
#ifndef NODETRAWL_OBJECTDB_HEADER_H
#define NODETRAWL_OBJECTDB_HEADER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace objectdb {

constexpr size_t kHeaderSize = 100;

struct FileHeader {
    bool whole = false;  // at least kHeaderSize bytes
    bool sqlite = false; // "SQLite format 3\0"
    // Write-ahead-log mode: the read and write versions, bytes 18 and 19,
    // are 2.
    bool writeAheadLog = false;
    uint32_t applicationId = 0; // big-endian at offset 68
    // Page 1 a leaf of the schema table, right after the header: the
    // schema of an object database fits in it, and SQLite reads the schema
    // whole before any check of its own, however its pages are linked.
    bool schemaOnPageOne = false;
};

// What a reader reads of a file before SQLite does: the header, and the
// type of page 1's tree page after it.
constexpr size_t kLookedAt = kHeaderSize + 1;

// What moves on as a file is written, read from its header as it stands on
// disk: the file change counter (offset 24), which every transaction that
// writes the file outside exclusive locking mode moves on, and the schema
// cookie (offset 40), which every change of the schema moves on and every
// copy of the file (a backup, VACUUM INTO) writes anew.
struct FileStamp {
    uint32_t changeCounter = 0;
    uint32_t schemaCookie = 0;

    bool operator==(const FileStamp &other) const
    {
        return changeCounter == other.changeCounter && schemaCookie == other.schemaCookie;
    }
};

constexpr size_t kStampAt = 24;    // the change counter
constexpr size_t kStampBytes = 20; // up to the end of the schema cookie, at 40

inline uint32_t bigEndian32(const unsigned char *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// The stamp in the kStampBytes bytes that begin at kStampAt.
inline FileStamp stampOf(const unsigned char *fromStampAt)
{
    FileStamp stamp;
    stamp.changeCounter = bigEndian32(fromStampAt);
    stamp.schemaCookie = bigEndian32(fromStampAt + 40 - kStampAt);
    return stamp;
}

inline FileHeader headerOf(const unsigned char *start, size_t length)
{
    FileHeader header;
    header.whole = length >= kHeaderSize;
    header.sqlite = length >= 16 && std::memcmp(start, "SQLite format 3", 16) == 0;
    if (!header.whole || !header.sqlite)
        return header;
    header.writeAheadLog = start[18] == 2 || start[19] == 2;
    header.applicationId = bigEndian32(start + 68);
    header.schemaOnPageOne = length > kHeaderSize && start[kHeaderSize] == 0x0D;
    return header;
}

} // namespace objectdb

#endif
