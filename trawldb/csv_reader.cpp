#include "trawldb/csv_reader.h"

namespace trawldb {

namespace {
constexpr int kEnd = std::char_traits<char>::eof();
}

CsvReader::CsvReader(std::istream &in) : in_(in.rdbuf()) {}

bool CsvReader::fail(long line, const std::string &what)
{
    error_ = what;
    errorLine_ = line;
    return false;
}

// After the opening quote: up to the closing one, which must end the field.
bool CsvReader::readQuoted(std::string &field)
{
    long opened = line_;
    for (;;) {
        int c = in_->sbumpc();
        if (c == kEnd)
            return fail(opened, "quoted field is not closed");
        if (c == '\0')
            return fail(line_, "NUL byte in a field");
        if (c == '\n')
            ++line_;
        if (c != '"') {
            field.push_back(static_cast<char>(c));
            continue;
        }
        if (in_->sgetc() == '"') {
            in_->sbumpc();
            field.push_back('"');
            continue;
        }
        int after = in_->sgetc();
        if (after != ',' && after != '\r' && after != '\n' && after != kEnd)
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
        if (in_->sgetc() == 0xEF) {
            static const int bom[] = {0xEF, 0xBB, 0xBF};
            std::string seen;
            for (int expected : bom) {
                if (in_->sgetc() != expected)
                    break;
                seen.push_back(static_cast<char>(in_->sbumpc()));
            }
            if (seen.size() != 3)
                for (auto it = seen.rbegin(); it != seen.rend(); ++it)
                    in_->sputbackc(*it);
        }
    }

    for (;;) {
        record.fields.clear();
        record.line = line_;
        std::string field;
        bool quoted = false;
        for (;;) {
            int c = in_->sbumpc();
            bool atFieldStart = field.empty() && !quoted;
            if (c == kEnd) {
                if (record.fields.empty() && atFieldStart)
                    return false;
                record.fields.push_back(std::move(field));
                return true;
            }
            if (c == '"' && atFieldStart) {
                quoted = true;
                if (!readQuoted(field))
                    return false;
                continue;
            }
            if (c == ',') {
                record.fields.push_back(std::move(field));
                field.clear();
                quoted = false;
                continue;
            }
            if (c == '\r' || c == '\n') {
                if (c == '\r' && in_->sgetc() == '\n')
                    in_->sbumpc();
                ++line_;
                break;
            }
            if (c == '"')
                return fail(line_, "quote inside a field that does not begin with one");
            if (c == '\0')
                return fail(line_, "NUL byte in a field");
            field.push_back(static_cast<char>(c));
        }
        bool blank = record.fields.empty() && field.empty() && !quoted;
        if (blank)
            continue;
        record.fields.push_back(std::move(field));
        return true;
    }
}

} // namespace trawldb
