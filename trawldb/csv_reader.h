// Reads CSV records (RFC 4180): fields split by commas, records by CRLF or
// LF, quoted fields that may hold commas, line ends and doubled quotes.
// Blank lines are passed over; a UTF-8 byte-order mark before the first
// record is dropped.
#ifndef NODETRAWL_TRAWLDB_CSV_READER_H
#define NODETRAWL_TRAWLDB_CSV_READER_H

#include <istream>
#include <string>
#include <vector>

namespace trawldb {

struct CsvRecord {
    std::vector<std::string> fields;
    long line = 0; // where the record begins
};

class CsvReader {
  public:
    explicit CsvReader(std::istream &in);

    // False at the end of the input, or on an error: error() says what is
    // wrong and errorLine() where.
    bool next(CsvRecord &record);

    const std::string &error() const
    {
        return error_;
    }
    long errorLine() const
    {
        return errorLine_;
    }

  private:
    bool fail(long line, const std::string &what);
    bool readQuoted(std::string &field);

    std::streambuf *in_;
    long line_ = 1;
    bool started_ = false;
    std::string error_;
    long errorLine_ = 0;
};

} // namespace trawldb

#endif
