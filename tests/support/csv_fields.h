// The fields a CSV record holds, as the reader's tests compare them.
#ifndef NODETRAWL_TESTS_SUPPORT_CSV_FIELDS_H
#define NODETRAWL_TESTS_SUPPORT_CSV_FIELDS_H

#include <string>
#include <vector>

#include "trawldb/csv_reader.h"

namespace testsupport {

inline std::vector<std::string> heldFields(const trawldb::CsvRecord &record)
{
    return std::vector<std::string>(record.fields.begin(), record.fields.begin() + record.held());
}

} // namespace testsupport

#endif
