/*
 * Turns a stream of bytes into CSV records, one for each call of next(). The parser takes single
 * bytes with get() and peek() and whole runs with ordinaryBytes(), all from buffer_; refill()
 * fills that straight from the input or, with a converter, through raw_ and iconv. The first
 * next() also looks at the start of the input for a byte-order mark or another kind of file and
 * passes over the lines to skip, so skipLines() has to come before it. The first error is kept and
 * ends the reading: every later next() returns false.
 */
#include "trawldb/csv_reader.h"

#ifndef _WIN32
#include <iconv.h>
#endif

#include <cerrno>
#include <cstring>

#include "trawldb/row_source.h"

namespace trawldb {

namespace {

#ifdef _WIN32
const char kUtf16Refused[] = "the file is UTF-16 text; save it as UTF-8 and load that";
#else
const char kUtf16Refused[] =
    "the file is UTF-16 text; load it with --encoding UTF-16, or save it as UTF-8";
#endif

} // namespace

// The C runtime of the Windows build has no iconv: there a file in another
// encoding is saved as UTF-8 first.
#ifdef _WIN32
bool canConvertFrom(const std::string &)
{
    return false;
}
#else
namespace {

// An empty name would be the locale's encoding, which no file is told by.
void *openConverter(const std::string &encoding)
{
    if (encoding.empty())
        return nullptr;
    iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    // iconv_open fails with -1, not null; made null here, so that the other code has one test for
    // no converter.
    return converter == reinterpret_cast<iconv_t>(-1) ? nullptr : converter;
}

} // namespace

bool canConvertFrom(const std::string &encoding)
{
    void *converter = openConverter(encoding);
    if (converter != nullptr)
        iconv_close(static_cast<iconv_t>(converter));
    return converter != nullptr;
}
#endif

// An encoding iconv does not know leaves converter_ null, and the input is then read as UTF-8;
// canConvertFrom tells beforehand.
CsvReader::CsvReader(std::FILE *in, char delimiter, const std::string &encoding)
    : in_(in), delimiter_(delimiter), encoding_(encoding), buffer_(size_t{1} << 16)
{
    // The bytes next() must look at one by one outside quotes; a table makes that one lookup a
    // byte.
    for (unsigned char c : {'"', '\r', '\n', '\0'})
        special_[c] = true;
    special_[static_cast<unsigned char>(delimiter)] = true;
#ifndef _WIN32
    converter_ = openConverter(encoding);
    if (converter_ != nullptr)
        raw_.resize(buffer_.size());
#endif
}

// The input itself is not closed here: it stays the caller's.
CsvReader::~CsvReader()
{
#ifndef _WIN32
    if (converter_ != nullptr)
        iconv_close(static_cast<iconv_t>(converter_));
#endif
}

// Also stops at the end of buffer_, so 0 means a special byte or an empty buffer, and the get()
// that follows settles which. The run lies just before at_ and has to be copied before the next
// refill overwrites it.
size_t CsvReader::ordinaryBytes(bool quoted)
{
    size_t start = at_;
    // Within quotes the delimiter and CR are plain text; LF stops the run only so that the line is
    // counted.
    if (quoted) {
        while (at_ < filled_ && buffer_[at_] != '"' && buffer_[at_] != '\n' && buffer_[at_] != '\0')
            ++at_;
    } else {
        while (at_ < filled_ && !special_[static_cast<unsigned char>(buffer_[at_])])
            ++at_;
    }
    return at_ - start;
}

// Called only when at_ has reached filled_, as it overwrites the buffer.
bool CsvReader::refill()
{
    if (in_ == nullptr || readFailed_)
        return false;
    at_ = 0;
    if (converter_ != nullptr)
        return convert();
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
    if (filled_ == 0 && std::ferror(in_)) {
        // Saved first, since building the message may change errno.
        int error = errno;
        readFailed_ = true;
        fail(line_, std::string("cannot read: ") + std::strerror(error));
    }
    return filled_ > 0;
}

bool CsvReader::readRaw()
{
    // What iconv has not taken yet, such as the first half of a character, moves to the front so
    // that the next bytes join it.
    std::memmove(raw_.data(), raw_.data() + rawAt_, rawFilled_ - rawAt_);
    rawFilled_ -= rawAt_;
    rawAt_ = 0;
    size_t got = std::fread(raw_.data() + rawFilled_, 1, raw_.size() - rawFilled_, in_);
    if (got == 0 && std::ferror(in_)) {
        int error = errno;
        readFailed_ = true;
        fail(line_, std::string("cannot read: ") + std::strerror(error));
    }
    rawFilled_ += got;
    // Set by a failing read as well; readFailed_ tells the two apart.
    rawEnded_ = got == 0;
    return got > 0;
}

bool CsvReader::convert()
{
#ifdef _WIN32
    return false;
#else
    auto converter = static_cast<iconv_t>(converter_);
    filled_ = 0;
    // Turns until at least one byte is made. If raw_ holds only the first byte of a UTF-16 pair,
    // iconv makes nothing and leaves 1 byte, readRaw() adds more behind it, and the next turn
    // converts the pair.
    for (;;) {
        char *from = raw_.data() + rawAt_;
        size_t left = rawFilled_ - rawAt_;
        char *to = buffer_.data();
        size_t room = buffer_.size();
        // At the end, a shifting encoding's last state is written out.
        size_t made = left > 0 || !rawEnded_ ? iconv(converter, &from, &left, &to, &room)
                                             : iconv(converter, nullptr, nullptr, &to, &room);
        int error = made == static_cast<size_t>(-1) ? errno : 0;
        rawAt_ = rawFilled_ - left;
        filled_ = buffer_.size() - room;
        // Text made before a bad byte is handed over first; the next call starts at that byte,
        // makes nothing and reports it.
        if (filled_ > 0)
            return true;
        // What is not in the encoding stops the reading where the parser
        // has come to: its line is the file's own.
        if (error == EILSEQ || (left > 0 && rawEnded_)) {
            // Bytes left over after the end are a character cut short, which nothing can complete.
            readFailed_ = true;
            notInEncoding_ = error_.empty();
            return fail(line_, "bytes that are not " + encoding_ + " text");
        }
        // A plain end goes round once more with rawEnded_ set, to write the last state or find a
        // character cut short.
        if (rawEnded_ || (!readRaw() && readFailed_))
            return false;
    }
#endif
}

bool CsvReader::fail(long line, const std::string &what)
{
    // A failing read is often followed by the parser's own complaint, such as a quote not closed;
    // the first message is the cause and stays.
    if (error_.empty()) {
        error_ = what;
        errorLine_ = line;
    }
    return false;
}

bool CsvReader::skipByteOrderMark()
{
    if (converter_ != nullptr) {
        // A file of another kind is told by its own bytes, whatever the
        // encoding.
        if (!readRaw() && readFailed_)
            return false;
        // Only looked at: the bytes stay in raw_ for refill() to convert.
        std::string other =
            otherKindOfFile(raw_.data(), std::min(rawFilled_, kKindBytes), Reading::Inventory);
        if (!other.empty()) {
            otherKind_ = true;
            return fail(1, other);
        }
        // Nothing to convert is an empty input, which is no error.
        if (!refill())
            return !readFailed_;
        // A mark that comes through the conversion has become the UTF-8 one.
        if (filled_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0)
            at_ = 3;
        return true;
    }
    // Enough of the start to see a mark, or what kind of file it is, whole:
    // fread waits for them however few bytes at a time the input comes.
    filled_ = std::fread(buffer_.data(), 1, kKindBytes, in_);
    const char *start = buffer_.data();
    if (filled_ >= 2 &&
        (std::memcmp(start, "\xFF\xFE", 2) == 0 || std::memcmp(start, "\xFE\xFF", 2) == 0))
        return fail(1, kUtf16Refused);
    std::string other = otherKindOfFile(start, filled_, Reading::Inventory);
    if (!other.empty()) {
        otherKind_ = true;
        return fail(1, other);
    }
    if (filled_ >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0)
        at_ = 3;
    // Having read nothing is not judged here: the parser's first get() tries again and tells an
    // end from a failure.
    return true;
}

// One line of the input passed over, up to its end (CR LF, LF or CR);
// false at the end of the input.
bool CsvReader::skipLine()
{
    // Quotes and NUL bytes mean nothing here, so a title may hold an odd quote. The lines still
    // count, which keeps later error lines the file's own.
    for (;;) {
        int c = get();
        if (c == kEnd)
            return false;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && peek() == '\n')
                get();
            ++line_;
            return true;
        }
    }
}

// After the opening quote: up to the closing one, which must end the field.
bool CsvReader::readQuoted(std::string &field)
{
    // An unclosed quote can run to the end of the input, so its error names the line it began on.
    long opened = line_;
    for (;;) {
        if (size_t run = ordinaryBytes(true)) {
            keep(field, &buffer_[at_ - run], run);
            continue;
        }
        int c = get();
        if (c == kEnd)
            return fail(opened, readFailed_ ? error_ : "quoted field is not closed");
        if (c == '\0')
            return fail(line_, "NUL byte in a field (is the file UTF-16?)");
        if (c == '\n')
            ++line_;
        if (c != '"') {
            char byte = static_cast<char>(c);
            keep(field, &byte, 1);
            continue;
        }
        // A doubled quote stands for one: "a""b" in quotes gives a"b.
        if (peek() == '"') {
            get();
            keep(field, "\"", 1);
            continue;
        }
        // Only peeked at, as next() has to see the delimiter or line end itself.
        int after = peek();
        if (after != delimiter_ && after != '\r' && after != '\n' && after != kEnd)
            return fail(line_, "text after the closing quote of a field");
        return true;
    }
}

bool CsvReader::next(CsvRecord &record)
{
    if (in_ == nullptr || !error_.empty())
        return false;
    if (!started_) {
        started_ = true;
        if (!skipByteOrderMark())
            return false;
        for (long skipped = 0; skipped < skipLines_; ++skipped)
            if (!skipLine())
                return false;
    }

    for (;;) {
        record.line = line_;
        record.count = 0;
        // Copied into the record, so that held() stays right if bound() is called later.
        record.kept = most_;
        record.unheldFilled = CsvRecord::kNoField;
        std::string *field = nullptr;
        // A field past those held is only looked at for whether it holds
        // something, the first that does kept.
        auto endField = [&] {
            if (field == &uncounted_ && !uncounted_.empty() &&
                record.unheldFilled == CsvRecord::kNoField) {
                // Runs before the next field is counted, so count - 1 is the number of the one
                // ending. With at most 2 held, a,b,,x gives unheldFilled 3 and the text "x".
                record.unheldFilled = record.count - 1;
                record.unheldText = uncounted_;
            }
        };
        auto startField = [&] {
            endField();
            if (record.count >= most_) {
                field = &uncounted_;
            } else {
                // The vector only grows; a shorter record leaves the old strings in place for
                // reuse, so size() and not fields.size() tells its length.
                if (record.count == record.fields.size())
                    record.fields.emplace_back();
                field = &record.fields[record.count];
            }
            ++record.count;
            field->clear();
        };
        startField();
        bool quoted = false;
        bool ended = false;
        for (;;) {
            if (size_t run = ordinaryBytes(false)) {
                keep(*field, &buffer_[at_ - run], run);
                continue;
            }
            int c = get();
            // keep() holds at least one byte of whatever comes, even with a longest of 0, so an
            // empty field has had none yet.
            bool atFieldStart = field->empty() && !quoted;
            if (c == kEnd) {
                if (readFailed_)
                    return false;
                // A last line without a line end is still a record; the call after it finds
                // nothing and returns false.
                ended = true;
                break;
            }
            if (c == '"' && atFieldStart) {
                quoted = true;
                if (!readQuoted(*field))
                    return false;
                continue;
            }
            if (c == delimiter_) {
                startField();
                quoted = false;
                continue;
            }
            if (c == '\r' || c == '\n') {
                if (c == '\r' && peek() == '\n')
                    get();
                ++line_;
                break;
            }
            if (c == '"')
                return fail(line_, "quote inside a field that does not begin with one");
            if (c == '\0')
                return fail(line_, "NUL byte in a field (is the file UTF-16?)");
            char byte = static_cast<char>(c);
            keep(*field, &byte, 1);
        }
        endField();
        // A line of just "" is a record with one empty field, and a lone delimiter makes two
        // fields; neither is blank.
        bool blank = record.count == 1 && field->empty() && !quoted;
        if (!blank)
            return true;
        if (ended)
            return false;
    }
}

} // namespace trawldb
