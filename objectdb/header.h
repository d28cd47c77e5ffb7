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
};

inline FileHeader headerOf(const unsigned char *start, size_t length)
{
    FileHeader header;
    header.whole = length >= kHeaderSize;
    header.sqlite = length >= 16 && std::memcmp(start, "SQLite format 3", 16) == 0;
    if (!header.whole || !header.sqlite)
        return header;
    header.writeAheadLog = start[18] == 2 || start[19] == 2;
    header.applicationId = uint32_t{start[68]} << 24 | uint32_t{start[69]} << 16 |
                           uint32_t{start[70]} << 8 | uint32_t{start[71]};
    return header;
}

} // namespace objectdb

#endif
