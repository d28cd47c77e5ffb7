// Fuzzes the inventory CSV reader: any input, with any of the delimiters a
// user may choose, either reads to its end or stops with an error and a
// line; what it reads, written back as CSV with every field quoted, reads
// back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trawldb/csv_reader.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

bool readAll(std::string text, char delimiter, Records &records)
{
    std::FILE *in =
        text.empty() ? std::fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
    trawldb::CsvReader reader(in, delimiter);
    trawldb::CsvRecord record;
    long lastLine = 0;
    while (reader.next(record)) {
        if (record.line <= lastLine || record.size() == 0) {
            std::fprintf(stderr, "csv fuzz: record lines out of order\n");
            std::abort();
        }
        lastLine = record.line;
        records.push_back(record.toVector());
    }
    std::fclose(in);
    if (!reader.error().empty() && reader.errorLine() < 1) {
        std::fprintf(stderr, "csv fuzz: an error without a line\n");
        std::abort();
    }
    return reader.error().empty();
}

std::string writeBack(const Records &records, char delimiter)
{
    std::string text;
    for (const auto &fields : records) {
        for (size_t at = 0; at < fields.size(); ++at) {
            text += at == 0 ? std::string("\"") : std::string(1, delimiter) + "\"";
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
    if (size == 0)
        return 0;
    static const char delimiters[] = {',', ';', '\t', '|'};
    char delimiter = delimiters[data[0] % sizeof delimiters];
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    Records records;
    if (!readAll(text, delimiter, records))
        return 0;
    Records again;
    if (!readAll(writeBack(records, delimiter), delimiter, again) || again != records) {
        std::fprintf(stderr, "csv fuzz: records do not read back the same\n");
        std::abort();
    }
    return 0;
}
