// Fuzzes the inventory CSV reader: any input either reads to its end or
// stops with an error and a line; what it reads, written back as CSV with
// every field quoted, reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "trawldb/csv_reader.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

bool readAll(const std::string &text, Records &records)
{
    std::istringstream in(text);
    trawldb::CsvReader reader(in);
    trawldb::CsvRecord record;
    long lastLine = 0;
    while (reader.next(record)) {
        if (record.line <= lastLine || record.fields.empty()) {
            std::fprintf(stderr, "csv fuzz: record lines out of order\n");
            std::abort();
        }
        lastLine = record.line;
        records.push_back(record.fields);
    }
    if (!reader.error().empty() && reader.errorLine() < 1) {
        std::fprintf(stderr, "csv fuzz: an error without a line\n");
        std::abort();
    }
    return reader.error().empty();
}

std::string writeBack(const Records &records)
{
    std::string text;
    for (const auto &fields : records) {
        for (size_t at = 0; at < fields.size(); ++at) {
            text += at == 0 ? "\"" : ",\"";
            for (char c : fields[at])
                text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += "\"";
        }
        text += "\r\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    Records records;
    if (!readAll(text, records))
        return 0;
    Records again;
    if (!readAll(writeBack(records), again) || again != records) {
        std::fprintf(stderr, "csv fuzz: records do not read back the same\n");
        std::abort();
    }
    return 0;
}
