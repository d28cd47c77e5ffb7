// Reads CSV records (RFC 4180): fields split by a delimiter (a comma unless
// told otherwise), records by CR LF or LF, quoted fields that may hold the
// delimiter, line ends and doubled quotes.  Blank lines are passed over; a
// UTF-8 byte-order mark before the first record is dropped, and a UTF-16
// one is refused by name.
#ifndef NODETRAWL_TRAWLDB_CSV_READER_H
#define NODETRAWL_TRAWLDB_CSV_READER_H

#include <cstdio>
#include <string>
#include <vector>

namespace trawldb {

struct CsvRecord {
    long line = 0; // where the record begins

    size_t size() const
    {
        return count;
    }
    const std::string &operator[](size_t field) const
    {
        return fields[field];
    }
    std::vector<std::string> toVector() const
    {
        return std::vector<std::string>(fields.begin(), fields.begin() + count);
    }

    // The record's fields are the first count; the rest keep their storage
    // for the next record.
    std::vector<std::string> fields;
    size_t count = 0;
};

class CsvReader {
  public:
    CsvReader(std::FILE *in, char delimiter = ',');

    // False at the end of the input, or on an error: error() says what is
    // wrong and errorLine() where; readFailed() tells a failing read of
    // the input from a malformed one.
    bool next(CsvRecord &record);

    const std::string &error() const
    {
        return error_;
    }
    long errorLine() const
    {
        return errorLine_;
    }
    bool readFailed() const
    {
        return readFailed_;
    }

  private:
    static constexpr int kEnd = -1;

    int get()
    {
        if (at_ == filled_ && !refill())
            return kEnd;
        return static_cast<unsigned char>(buffer_[at_++]);
    }
    int peek()
    {
        if (at_ == filled_ && !refill())
            return kEnd;
        return static_cast<unsigned char>(buffer_[at_]);
    }
    bool refill();
    // Steps over the bytes from here that need no look of their own: none
    // that ends a field or a record, or a quoted field; gives how many.
    size_t ordinaryBytes(bool quoted);
    bool fail(long line, const std::string &what);
    bool readQuoted(std::string &field);
    bool skipByteOrderMark();

    std::FILE *in_;
    char delimiter_;
    bool special_[256] = {};
    std::vector<char> buffer_;
    size_t at_ = 0;
    size_t filled_ = 0;
    long line_ = 1;
    bool started_ = false;
    bool readFailed_ = false;
    std::string error_;
    long errorLine_ = 0;
};

} // namespace trawldb

#endif
