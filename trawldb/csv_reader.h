// Reads CSV records (RFC 4180): fields split by a delimiter (a comma unless
// told otherwise), records by CR LF or LF, quoted fields that may hold the
// delimiter, line ends and doubled quotes.  Blank lines are passed over; a
// UTF-8 byte-order mark before the first record is dropped, and a UTF-16
// one is refused by name, as is a file of another kind (a workbook, a
// database, one of nmap's outputs).  Lines above the first record may be
// passed over whatever they hold.  What a record holds is bounded whatever the
// input: a field keeps at most one byte more than the longest it may be,
// and a record at most so many fields, the rest only counted.  A file in
// another encoding is read as UTF-8 as it streams, its line numbers its
// own.
#ifndef NODETRAWL_TRAWLDB_CSV_READER_H
#define NODETRAWL_TRAWLDB_CSV_READER_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace trawldb {

struct CsvRecord {
    long line = 0; // where the record begins

    // The fields the record has, held or not.
    size_t size() const
    {
        return count;
    }
    // The fields held, from the first: the others are only counted.
    size_t held() const
    {
        return count < kept ? count : kept;
    }
    const std::string &operator[](size_t field) const
    {
        return fields[field];
    }
    static constexpr size_t kNoField = static_cast<size_t>(-1);
    // The first field past those held that is not empty, by its number
    // from 0, and its text, held as any field: kNoField when they are all
    // empty.
    size_t unheldFilled = kNoField;
    std::string unheldText;

    // The record's fields are the first held(); the rest keep their storage
    // for the next record.
    std::vector<std::string> fields;
    size_t count = 0;
    size_t kept = 0;
};

// Whether this build can read a file in the encoding so named (iconv's
// names: latin1, windows-1252, UTF-16 ...).
bool canConvertFrom(const std::string &encoding);

class CsvReader {
  public:
    // encoding: the input's, read as UTF-8; empty when it is UTF-8 already.
    explicit CsvReader(std::FILE *in, char delimiter = ',', const std::string &encoding = "");
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // From the next record on: a field longer than longest is held cut to
    // longest + 1 bytes, and fields after the first most are only counted.
    void bound(size_t longest, size_t most)
    {
        longest_ = longest;
        most_ = most;
    }

    // Before the first record, so many lines are passed over as their line
    // ends count them, whatever they hold: a title above a header.
    void skipLines(long count)
    {
        skipLines_ = count;
    }
    // The line the reader has come to.
    long line() const
    {
        return line_;
    }

    // False at the end of the input, or on an error: error() says what is
    // wrong and errorLine() where; readFailed() tells an input that could
    // not be read on (a failing read, or bytes outside its encoding) from a
    // malformed one.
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
    // Whether the error is bytes outside the input's encoding.
    bool notInEncoding() const
    {
        return notInEncoding_;
    }
    // Whether the error is that the input is a file of another kind.
    bool otherKind() const
    {
        return otherKind_;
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
    // The input's own bytes on into raw_; false at the end or on a failing
    // read.
    bool readRaw();
    // As many of raw_'s bytes as there is room for, in UTF-8, into buffer_.
    bool convert();
    // Steps over the bytes from here that need no look of their own: none
    // that ends a field or a record, or a quoted field; gives how many.
    size_t ordinaryBytes(bool quoted);
    bool fail(long line, const std::string &what);
    bool readQuoted(std::string &field);
    void keep(std::string &field, const char *bytes, size_t length)
    {
        size_t room = longest_ + 1 - std::min(field.size(), longest_ + 1);
        field.append(bytes, std::min(length, room));
    }
    bool skipByteOrderMark();
    bool skipLine();

    std::FILE *in_;
    char delimiter_;
    std::string encoding_;
    void *converter_ = nullptr; // an iconv_t, with an encoding
    std::vector<char> raw_;     // the input's bytes, with an encoding
    size_t rawAt_ = 0;
    size_t rawFilled_ = 0;
    bool rawEnded_ = false;
    size_t longest_ = static_cast<size_t>(-1) - 1;
    size_t most_ = static_cast<size_t>(-1);
    std::string uncounted_; // where a field past the most goes
    bool special_[256] = {};
    std::vector<char> buffer_;
    size_t at_ = 0;
    size_t filled_ = 0;
    long line_ = 1;
    long skipLines_ = 0;
    bool started_ = false;
    bool readFailed_ = false;
    bool notInEncoding_ = false;
    bool otherKind_ = false;
    std::string error_;
    long errorLine_ = 0;
};

} // namespace trawldb

#endif
