#include "trawldb/csv_reader.h"

#include <cerrno>
#include <cstring>

#include "objectdb/header.h"

namespace trawldb {

CsvReader::CsvReader(std::FILE *in, char delimiter)
    : in_(in), delimiter_(delimiter), buffer_(size_t{1} << 16)
{
    for (unsigned char c : {'"', '\r', '\n', '\0'})
        special_[c] = true;
    special_[static_cast<unsigned char>(delimiter)] = true;
}

size_t CsvReader::ordinaryBytes(bool quoted)
{
    size_t start = at_;
    if (quoted) {
        while (at_ < filled_ && buffer_[at_] != '"' && buffer_[at_] != '\n' && buffer_[at_] != '\0')
            ++at_;
    } else {
        while (at_ < filled_ && !special_[static_cast<unsigned char>(buffer_[at_])])
            ++at_;
    }
    return at_ - start;
}

bool CsvReader::refill()
{
    if (in_ == nullptr || readFailed_)
        return false;
    at_ = 0;
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
    if (filled_ == 0 && std::ferror(in_)) {
        int error = errno;
        readFailed_ = true;
        fail(line_, std::string("cannot read: ") + std::strerror(error));
    }
    return filled_ > 0;
}

bool CsvReader::fail(long line, const std::string &what)
{
    if (error_.empty()) {
        error_ = what;
        errorLine_ = line;
    }
    return false;
}

bool CsvReader::skipByteOrderMark()
{
    // Enough of the start to see a mark, or a database's header, whole,
    // however the input comes.
    const size_t seen = 16;
    while (filled_ < seen && !readFailed_) {
        size_t got = std::fread(buffer_.data() + filled_, 1, seen - filled_, in_);
        if (got == 0)
            break;
        filled_ += got;
    }
    const char *start = buffer_.data();
    if (filled_ >= 2 &&
        (std::memcmp(start, "\xFF\xFE", 2) == 0 || std::memcmp(start, "\xFE\xFF", 2) == 0))
        return fail(1, "the file is UTF-16 text; save it as UTF-8 and load that");
    if (objectdb::headerOf(reinterpret_cast<const unsigned char *>(start), filled_).sqlite)
        return fail(1, "the file is an SQLite database, not a CSV inventory");
    if (filled_ >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0)
        at_ = 3;
    return true;
}

// After the opening quote: up to the closing one, which must end the field.
bool CsvReader::readQuoted(std::string &field)
{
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
        if (peek() == '"') {
            get();
            keep(field, "\"", 1);
            continue;
        }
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
    }

    for (;;) {
        record.line = line_;
        record.count = 0;
        record.kept = most_;
        std::string *field = nullptr;
        auto startField = [&] {
            if (record.count >= most_) {
                field = &uncounted_;
            } else {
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
            bool atFieldStart = field->empty() && !quoted;
            if (c == kEnd) {
                if (readFailed_)
                    return false;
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
        bool blank = record.count == 1 && field->empty() && !quoted;
        if (!blank)
            return true;
        if (ended)
            return false;
    }
}

} // namespace trawldb
