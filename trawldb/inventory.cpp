#include "trawldb/inventory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/statuses.h"

namespace trawldb {
namespace {

const char kNameColumn[] = "Selection Name";

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// ASCII letters in either case: no locale decides what the file means.
bool sameName(const std::string &a, const char *b)
{
    size_t at = 0;
    for (; at < a.size() && b[at] != '\0'; ++at) {
        unsigned char x = static_cast<unsigned char>(a[at]);
        unsigned char y = static_cast<unsigned char>(b[at]);
        if (x != y && (x | 0x20) != (y | 0x20))
            return false;
        if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z'))
            return false;
    }
    return at == a.size() && b[at] == '\0';
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

const Status *findStatus(const std::string &text)
{
    for (const Status &status : kStatuses)
        if (sameName(text, status.name))
            return &status;
    return nullptr;
}

std::string statusList()
{
    std::string names;
    for (const Status &status : kStatuses)
        names += std::string(names.empty() ? "" : ", ") + status.name;
    return names;
}

// What is wrong with a name as a field or selection name; empty if nothing.
std::string nameProblem(const std::string &name)
{
    if (name.size() > objectdb::kLongestName)
        return "is longer than " + std::to_string(objectdb::kLongestName) + " bytes";
    if (name.find_first_of("\r\n") != std::string::npos)
        return "holds a line end";
    if (!name.empty() && !objectdb::isPrintableName(
                             reinterpret_cast<const unsigned char *>(name.data()), name.size()))
        return "holds a control character";
    return std::string();
}

std::string delimiterName(char delimiter)
{
    return delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'";
}

} // namespace

void ProblemReport::at(long line, const std::string &what)
{
    if (count_++ < most_)
        std::fprintf(stderr, "%s:%ld: %s\n", source_.c_str(), line, objectdb::shown(what).c_str());
}

void ProblemReport::finish() const
{
    if (count_ > most_)
        std::fprintf(stderr, "%s: ... and %zu more\n", source_.c_str(), count_ - most_);
}

bool parseBoolean(const std::string &text, bool &value)
{
    for (const char *yes : {"true", "yes", "1"}) {
        if (sameName(text, yes)) {
            value = true;
            return true;
        }
    }
    for (const char *no : {"false", "no", "0"}) {
        if (sameName(text, no)) {
            value = false;
            return true;
        }
    }
    return false;
}

Inventory::Inventory(std::FILE *in, const InventoryOptions &options, ProblemReport &problems)
    : reader_(in, options.delimiter), options_(options), problems_(problems)
{
}

bool Inventory::headerProblem(const std::string &what)
{
    std::string shown = header_.size() > 200 ? header_.substr(0, 200) + "..." : header_;
    std::string message = what + " (the header is: " + shown + ")";
    // A header without the delimiter but with another one is a hint.
    if (record_.size() == 1) {
        for (char other : {';', '\t', ',', '|'}) {
            if (other != options_.delimiter && header_.find(other) != std::string::npos) {
                message += "; it has no " + delimiterName(options_.delimiter) + " but has " +
                           delimiterName(other) + ": try --delimiter " + delimiterName(other);
                break;
            }
        }
    }
    problems_.at(1, message);
    return false;
}

bool Inventory::readHeader()
{
    if (!reader_.next(record_)) {
        if (!reader_.error().empty())
            problems_.at(reader_.errorLine(), reader_.error());
        else
            problems_.at(1, "no header row");
        return false;
    }
    for (size_t column = 0; column < record_.size(); ++column)
        header_ += (column > 0 ? std::string(1, options_.delimiter) : "") + record_[column];

    if (record_.size() == 1 && !sameName(trimmed(record_[0]), kNameColumn))
        return headerProblem(std::string("no ") + quoted(kNameColumn) + " column");
    // Wider than any inventory can be, before its columns are looked at.
    std::string tooMany =
        "more than " + std::to_string(objectdb::kMostFields - 1) + " boolean columns";
    size_t mostBooleans = static_cast<size_t>(objectdb::kMostFields) - 1;
    if (record_.size() > mostBooleans + 2 + options_.skipped.size())
        return headerProblem(tooMany);
    std::vector<bool> skipUsed(options_.skipped.size(), false);
    std::set<std::string> names;
    bool haveName = false, haveStatus = false;
    size_t booleans = 0;
    for (size_t at = 0; at < record_.size(); ++at) {
        Column column;
        column.name = trimmed(record_[at]);
        if (column.name.empty())
            return headerProblem("column " + std::to_string(at + 1) + " has no name");
        std::string wrong = nameProblem(column.name);
        if (!wrong.empty())
            return headerProblem("column name " + quoted(column.name) + " " + wrong);
        auto skip = std::find(options_.skipped.begin(), options_.skipped.end(), column.name);
        if (sameName(column.name, kNameColumn)) {
            column.kind = ColumnKind::Name;
        } else if (sameName(column.name, OVW_STATUS_FIELD_NAME)) {
            column.kind = ColumnKind::Status;
        } else if (skip != options_.skipped.end()) {
            column.kind = ColumnKind::Skipped;
            skipUsed[static_cast<size_t>(skip - options_.skipped.begin())] = true;
        } else {
            column.kind = ColumnKind::Boolean;
            ++booleans;
        }
        bool &once = column.kind == ColumnKind::Name ? haveName : haveStatus;
        bool kindTwice = (column.kind == ColumnKind::Name || column.kind == ColumnKind::Status) &&
                         std::exchange(once, true);
        if (!names.insert(column.name).second || kindTwice)
            return headerProblem("column " + quoted(column.name) + " is named twice");
        if (column.kind == ColumnKind::Name)
            nameColumn_ = at;
        if (column.kind == ColumnKind::Status)
            statusColumn_ = at;
        columns_.push_back(std::move(column));
    }
    if (nameColumn_ == kNone)
        return headerProblem(std::string("no ") + quoted(kNameColumn) + " column");
    for (size_t skip = 0; skip < options_.skipped.size(); ++skip)
        if (!skipUsed[skip])
            return headerProblem("no column " + quoted(options_.skipped[skip]) + " to skip");
    if (booleans > mostBooleans)
        return headerProblem(tooMany);
    hinted_.assign(columns_.size(), false);
    return true;
}

bool Inventory::checkRow(InventoryRow &row)
{
    row.line = record_.line;
    if (record_.size() != columns_.size()) {
        problems_.at(row.line, std::to_string(record_.size()) + " fields where the header has " +
                                   std::to_string(columns_.size()));
        return false;
    }
    const std::string &name = record_[nameColumn_];
    std::string wrong = name.empty() ? "is empty" : nameProblem(name);
    if (!wrong.empty()) {
        // A name too long to quote is only measured.
        bool shown = !name.empty() && name.size() <= objectdb::kLongestName;
        problems_.at(row.line, "selection name " + (shown ? quoted(name) + " " : "") + wrong);
    }
    row.name = &name;
    row.hasStatus = false;
    row.booleans.clear();
    for (size_t at = 0; at < columns_.size(); ++at) {
        const Column &column = columns_[at];
        const std::string &cell = record_[at];
        if (column.kind == ColumnKind::Boolean) {
            bool value = false;
            if (!parseBoolean(cell, value)) {
                bool trimmedValue = false;
                std::string message = quoted(cell) + " in column " + quoted(column.name);
                if (parseBoolean(trimmed(cell), trimmedValue)) {
                    message += " has blanks around it: a boolean cell is true/false, yes/no or "
                               "1/0 as it stands";
                } else {
                    message += " is not a boolean (true/false, yes/no or 1/0)";
                    if (!hinted_[at]) {
                        message += "; if the column is no boolean field, --skip " +
                                   quoted(column.name) + " leaves it out";
                        hinted_[at] = true;
                    }
                }
                problems_.at(row.line, message);
            }
            row.booleans.push_back(value);
        } else if (column.kind == ColumnKind::Status && !cell.empty()) {
            const Status *status = findStatus(cell);
            if (status == nullptr) {
                problems_.at(row.line, "unknown IP Status " + quoted(cell) + " (one of " +
                                           statusList() + ")");
            } else {
                row.hasStatus = true;
                row.status = status->number;
            }
        }
    }
    return wrong.empty();
}

bool Inventory::next(InventoryRow &row)
{
    while (reader_.next(record_))
        if (checkRow(row))
            return true;
    if (!reader_.error().empty())
        problems_.at(reader_.errorLine(), reader_.error());
    else
        readWhole_ = true;
    return false;
}

} // namespace trawldb
