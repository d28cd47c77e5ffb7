#include "objectdb/header.h"

#include <cstring>

#include "objectdb/schema.h"

namespace objectdb {
namespace {

uint32_t bigEndian32(const unsigned char *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

} // namespace

FileHeader headerOf(const unsigned char *start, size_t length)
{
    FileHeader header;
    header.whole = length >= kHeaderSize;
    header.sqlite = length >= 16 && std::memcmp(start, "SQLite format 3", 16) == 0;
    if (!header.whole || !header.sqlite)
        return header;
    header.writeAheadLog = start[18] == 2 || start[19] == 2;
    header.changeCounter = bigEndian32(start + 24);
    header.pageCount = bigEndian32(start + 28);
    header.applicationId = bigEndian32(start + 68);
    header.versionValidFor = bigEndian32(start + 92);
    header.schemaOnPageOne = length > kHeaderSize && start[kHeaderSize] == 0x0D;
    return header;
}

HeaderVerdict headerVerdict(const unsigned char *start, size_t length)
{
    FileHeader header = headerOf(start, length);
    if (length == 0)
        return HeaderVerdict::Empty;
    if (!header.whole)
        return HeaderVerdict::Short;
    if (!header.sqlite)
        return HeaderVerdict::NotSqlite;
    if (header.applicationId != static_cast<uint32_t>(kApplicationId) || !header.schemaOnPageOne)
        return HeaderVerdict::NotOurs;
    return header.writeAheadLog ? HeaderVerdict::WriteAheadLog : HeaderVerdict::ObjectDatabase;
}

Problem headerProblem(HeaderVerdict verdict)
{
    switch (verdict) {
    // Shorter than a header, SQLite would take the file for a new database
    // and clear away what lies beside it.
    case HeaderVerdict::Empty:
    case HeaderVerdict::Short:
    case HeaderVerdict::NotOurs:
        return problemOf(Fault::NotOurs, "not an object database");
    case HeaderVerdict::NotSqlite:
        return problemOf(Fault::NotOurs, "not a SQLite database");
    case HeaderVerdict::WriteAheadLog:
        // Reading a log takes a -shm file beside it, which a reader would
        // make.
        return problemOf(Fault::CannotRead,
                         "in write-ahead-log mode, which a reader cannot read without writing "
                         "beside it");
    case HeaderVerdict::ObjectDatabase:
        break;
    }
    return Problem();
}

bool readStamp(const std::function<bool(unsigned char *, size_t, size_t)> &readAt, FileStamp &stamp)
{
    // From the change counter, at 24, to the end of the schema cookie, at 40.
    unsigned char bytes[20];
    if (!readAt(bytes, sizeof bytes, 24))
        return false;
    stamp.changeCounter = bigEndian32(bytes);
    stamp.schemaCookie = bigEndian32(bytes + 40 - 24);
    return true;
}

} // namespace objectdb
