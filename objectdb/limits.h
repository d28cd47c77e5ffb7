// What an object database holds at most, whatever its layout: the loader
// refuses more, and the library takes more for damage.
#ifndef NODETRAWL_OBJECTDB_LIMITS_H
#define NODETRAWL_OBJECTDB_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace objectdb {

constexpr int64_t kLowestObjectId = 1;
constexpr int64_t kHighestObjectId = 4294967295;

// The most objects a database may hold: what one list of the client
// library holds, 16 MiB of ids.
constexpr int64_t kMostObjects = int64_t{1} << 22;

// The longest selection name, field name or status name, in bytes: short
// enough that no row ever needs an overflow page.
constexpr size_t kLongestName = 1023;

// The most fields, and status names, a database may have.
constexpr int kMostFields = 1024;
constexpr int kMostEnumNames = 4096;

} // namespace objectdb

#endif
