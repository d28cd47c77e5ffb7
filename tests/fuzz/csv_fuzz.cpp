// Fuzzes the inventory CSV reader: any input, with any of the delimiters a
// user may choose, either reads to its end or stops with an error and a
// line; what it reads, written back as CSV with every field quoted, reads
// back the same; read with bounds, it holds no more than they allow, and
// what it holds begins what it reads without them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/csv_fields.h"
#include "trawldb/csv_reader.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

struct Bounds {
    // One below the largest size_t, so that longest + 1, the length a held field may reach, does
    // not wrap to 0.
    size_t longest = static_cast<size_t>(-1) - 1;
    size_t most = static_cast<size_t>(-1);
};

// Appends to records and returns true only if the reader ended without an error; on false, records
// keeps what was read before the stop. The text is taken by value because fmemopen needs a
// writable buffer that lives as long as the stream.
bool readAll(std::string text, char delimiter, Records &records, Bounds bounds = {},
             std::vector<size_t> *counts = nullptr)
{
    // fmemopen may refuse a size of zero, so empty text is read from /dev/null instead.
    std::FILE *in =
        text.empty() ? std::fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
    trawldb::CsvReader reader(in, delimiter);
    reader.bound(bounds.longest, bounds.most);
    trawldb::CsvRecord record;
    long lastLine = 0;
    while (reader.next(record)) {
        if (record.line <= lastLine || record.size() == 0) {
            std::fprintf(stderr, "csv fuzz: record lines out of order\n");
            std::abort();
        }
        lastLine = record.line;
        records.push_back(testsupport::heldFields(record));
        if (counts != nullptr)
            counts->push_back(record.size());
    }
    std::fclose(in);
    if (!reader.error().empty() && reader.errorLine() < 1) {
        std::fprintf(stderr, "csv fuzz: an error without a line\n");
        std::abort();
    }
    return reader.error().empty();
}

// Quoting each field and doubling inner quotes keeps delimiters and line breaks as data: with ';',
// the fields a"b and c become "a""b";"c" and a CRLF.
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
    // Small enough for short inputs to go past both bounds.
    Bounds bounds{3, 2};
    Records held;
    std::vector<size_t> counts;
    // The result is not needed: a read that stops early shows up as fewer held records.
    readAll(text, delimiter, held, bounds, &counts);
    bool fits = held.size() == records.size();
    for (size_t at = 0; fits && at < held.size(); ++at) {
        // The count must be the full one even when fields are dropped: a record of five fields
        // counts 5 but holds 2.
        fits = counts[at] == records[at].size() && held[at].size() <= bounds.most &&
               held[at].size() == std::min(records[at].size(), bounds.most);
        // A held field may run one byte past the bound, so abcdef may be held as abcd, but abc,
        // which fits, must be held whole.
        for (size_t field = 0; fits && field < held[at].size(); ++field)
            fits = held[at][field].size() <= bounds.longest + 1 &&
                   records[at][field].compare(0, held[at][field].size(), held[at][field]) == 0 &&
                   (records[at][field].size() > bounds.longest ||
                    held[at][field] == records[at][field]);
    }
    if (!fits) {
        std::fprintf(stderr, "csv fuzz: a bounded read holds what its bounds do not allow\n");
        std::abort();
    }
    return 0;
}
