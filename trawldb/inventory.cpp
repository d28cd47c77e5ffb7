/*
 * Reads an inventory CSV and hands its rows on one at a time, with names, statuses, addresses and
 * boolean values checked. The header must be read first: it settles which column plays which part,
 * the list of fields and one rule for each boolean, and the rows are then judged by these. What is
 * wrong goes to the shared problem report with its line and kind, and reading goes on to the next
 * row where it can. Counts gathered on the way feed the warnings and the note on empty rows, so
 * these are complete only once the rows have all been read.
 */
#include "trawldb/inventory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "objectdb/limits.h"
#include "objectdb/nearest.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/cells.h"

namespace trawldb {

const char kUtf8Hint[] = "save the file as CSV UTF-8, or give its encoding with --encoding";

namespace {

const char *const kNameColumn = kSelectionName;

// Names another tool gives its column of names, for the hint of a header
// without "Selection Name".
const char *const kNameWords[] = {"name",   "hostname",    "host name", "host",
                                  "device", "device name", "node",      "node name",
                                  "fqdn",   "dns name",    "sysname"};

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// Quoted in a warning, which is written as it stands: escaped, and a cell
// longer than most only begun.
std::string warned(const std::string &text, size_t most = std::string::npos)
{
    // The text is cut before it is escaped, so the cut cannot fall inside an escape. Without a
    // second argument nothing is cut.
    return quoted(objectdb::shown(text.size() > most ? text.substr(0, most) + "..." : text));
}

// A cell quoted in a message: one too long to be a name only begun.
std::string shortened(const std::string &cell)
{
    return quoted(cell.size() > objectdb::kLongestName ? cell.substr(0, 40) + "..." : cell);
}

std::string delimiterName(char delimiter)
{
    return delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'";
}

// The delimiter as the host's shell takes it in an option: cmd passes
// single quotes on as they stand.
std::string delimiterOption(char delimiter)
{
#ifdef _WIN32
    return delimiter == '\t' ? std::string("tab") : "\"" + std::string(1, delimiter) + "\"";
#else
    return delimiterName(delimiter);
#endif
}

bool isUtf8(const std::string &text)
{
    return objectdb::isUtf8(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

bool hasBlanksAround(const std::string &text)
{
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                             text.back() == '\t');
}

// The words spreadsheets in other languages save a boolean as, for the
// hint of a cell that holds one: true's, then false's.
const char *const kSpreadsheetBooleans[][2] = {
    {"WAHR", "FALSCH"},  {"VRAI", "FAUX"},    {"VERDADERO", "FALSO"}, {"VERDADEIRO", "FALSO"},
    {"VERO", "FALSO"},   {"WAAR", "ONWAAR"},  {"SANT", "FALSKT"},     {"SAND", "FALSK"},
    {"TOSI", "EPÄTOSI"}, {"PRAWDA", "FAŁSZ"}, {"IGAZ", "HAMIS"},      {"PRAVDA", "NEPRAVDA"}};

// "; ... --true WAHR --false FALSCH ..." for a cell that is such a word, or
// nothing.
std::string spreadsheetBooleanHint(const std::string &cell)
{
    // The first pair that holds the word wins. FALSO stands in several pairs, so it gets the hint
    // of the first, --true VERDADERO --false FALSO.
    for (const auto &pair : kSpreadsheetBooleans)
        if (sameName(cell, pair[0]) || sameName(cell, pair[1]))
            return std::string("; a spreadsheet's words for true and false? --true ") + pair[0] +
                   " --false " + pair[1] + " reads them";
    return std::string();
}

// The cells of a field's column shown when none made it true.
constexpr size_t kCellsSeen = 5;

// Header columns held at most: wider than any inventory, narrow enough to
// hold in little memory.
constexpr size_t kMostColumns = 4 * static_cast<size_t>(objectdb::kMostFields);

// The kinds under which problems are reported; each problem this code reports carries one of them
// beside its message.
const char kCsvKind[] = "malformed CSV";
const char kHeaderKind[] = "header";
const char kWidthKind[] = "wrong number of fields";
const char kNameKind[] = "bad selection name";
const char kBooleanKind[] = "not a boolean";
const char kStatusKind[] = "unknown IP Status";
const char kAddressKind[] = "bad IP Address";
const char kAddressColumn[] = "IP Address";
const char kLongKind[] = "cell too long";
const char kUnnamedKind[] = "cell in a column with no name";
const char kUtf8Kind[] = "not UTF-8";
const char kEncodingKind[] = "not in the encoding";
const char kOtherKind[] = "not an inventory";

} // namespace

// Every line is counted but only the first ten are kept, so the memory held does not grow with the
// number of rows.
void Inventory::Lines::add(long line)
{
    if (count++ < 10)
        first.push_back(line);
}

std::string Inventory::Lines::text() const
{
    std::string text = count == 1 ? "line " : "lines ";
    for (size_t at = 0; at < first.size(); ++at)
        text += (at == 0 ? "" : ", ") + std::to_string(first[at]);
    // With twelve lines counted, the ten kept are listed and " and 2 more" follows.
    if (count > first.size())
        text += " and " + std::to_string(count - first.size()) + " more";
    return text;
}

// The bounds are set before anything is read, so that even the header of a file that is no
// inventory is held in limited memory. A negative number of lines to skip counts as none.
Inventory::Inventory(std::FILE *in, const InventoryOptions &options, ProblemReport &problems)
    : reader_(in, options.delimiter, options.encoding), options_(options), problems_(problems)
{
    reader_.bound(objectdb::kLongestName, kMostColumns + 1);
    reader_.skipLines(std::max(0L, options.skipLines));
}

void Inventory::readerProblem()
{
    // An encoding failure is tested first, so it gives the kind even if the reader also finds the
    // input to be of another sort.
    problems_.at(reader_.errorLine(), reader_.error(),
                 reader_.notInEncoding() ? kEncodingKind
                 : reader_.otherKind()   ? kOtherKind
                                         : kCsvKind);
}

// Gives false in every case, so that a header check can report and fail in one return statement.
// The message quotes at most 200 bytes of the header.
bool Inventory::headerProblem(const std::string &what, const std::string &hint)
{
    std::string shown = header_.size() > 200 ? header_.substr(0, 200) + "..." : header_;
    std::string message = what + " (the header is: " + shown + ")";
    // A header without the delimiter but with another one is the hint.
    bool delimited = true;
    // A header read as one field may just use another delimiter: "Selection Name;Router" read with
    // a comma is one field that contains a semicolon. That advice then takes the place of the
    // caller's hint, which would be about a column name that was never split properly. The first
    // of the listed delimiters found in the header is the one suggested.
    if (record_.size() == 1) {
        for (char other : {';', '\t', ',', '|'}) {
            if (other != options_.delimiter && header_.find(other) != std::string::npos) {
                message += "; it has no " + delimiterName(options_.delimiter) + " but has " +
                           delimiterName(other) + ": try --delimiter " + delimiterOption(other);
                delimited = false;
                break;
            }
        }
    }
    if (delimited)
        message += hint;
    problems_.at(record_.line, message, kHeaderKind);
    return false;
}

// What a header without "Selection Name" may mean: a column misspelt, a
// title above the header, or another tool's export.
bool Inventory::noNameColumn()
{
    // The guesses are tried from the most telling to the least, and only one is given.
    std::string hint;
    for (const std::string &name : names_) {
        if (!name.empty() && !objectdb::nearestNames(name, {kNameColumn}).empty()) {
            hint = "; column " + quoted(name) + ": did you mean " + quoted(kNameColumn) + "?";
            break;
        }
    }
    // One name in a row of several fields looks like a title: "Report,,," leaves one entry in
    // names_ while width_ is 4.
    if (hint.empty() && names_.size() == 1 && width_ > 1)
        hint = "; a title above the header? --skip-lines N skips the N lines above it";
    if (hint.empty()) {
        std::string column;
        // Columns are the outer loop, so the leftmost that matches a word is suggested, wherever
        // that word stands in the list: "Node,Hostname" suggests Node.
        for (const std::string &name : names_)
            for (const char *word : kNameWords)
                if (column.empty() && sameName(name, word))
                    column = name;
        hint = "; another tool's export? --name-column " +
               (column.empty() ? std::string("COLUMN names its column of names")
                               : quoted(column) + " reads the names from its column") +
               ", and --status-column and --field the rest";
    }
    return headerProblem(std::string("no ") + quoted(kNameColumn) + " column", hint);
}

// Must succeed before next is called: the rows are checked against the width, names, rules and
// marks set here. On false the problem has already been reported.
bool Inventory::readHeader()
{
    // False from the reader means either a failure, which has an error text, or the end of the
    // input, where the message depends on whether lines were skipped.
    if (!reader_.next(record_)) {
        long skipped = options_.skipLines;
        if (!reader_.error().empty())
            readerProblem();
        else if (skipped > 0)
            problems_.at(
                reader_.line(),
                "no header row after the " +
                    (skipped == 1 ? std::string("line") : std::to_string(skipped) + " lines") +
                    " that --skip-lines skips",
                kHeaderKind);
        else
            problems_.at(1, "no header row", kHeaderKind);
        return false;
    }
    // The header's text is kept for messages only. It may grow a little past 200 bytes, by which
    // headerProblem knows to cut it and add an ellipsis.
    for (size_t column = 0; column < record_.held() && header_.size() <= 200; ++column)
        header_ += (column > 0 ? std::string(1, options_.delimiter) : "") + record_[column];
    // Columns with no name after the last named one, however many, are
    // left out: rows are held no wider than the named columns, and the
    // cells past them only looked at for one that holds something.
    size_t named = 0;
    for (size_t column = 0; column < record_.held(); ++column) {
        names_.push_back(trimmed(record_[column]));
        if (!names_.back().empty())
            named = column + 1;
    }
    names_.resize(named);
    // The width counts the nameless columns at the end too, as rows must match it: "A,,B,," gives
    // three names, the second empty, but a width of 5.
    width_ = record_.size();
    bool read = options_.named() ? readNamedHeader() : readPlainHeader();
    if (!read)
        return false;
    // One mark for each column, so that a long hint comes with its first bad cell only and not on
    // every row.
    hinted_.assign(names_.size(), false);
    // A row holds no more than the header, and what is past it is counted.
    reader_.bound(objectdb::kLongestName, names_.size() + 1);
    return true;
}

// Takes the header at its word: the selection name, IP Status and IP Address columns are known by
// their names, those to skip are set aside, and every other named column becomes a boolean field.
// Fields and rules are added in header order.
bool Inventory::readPlainHeader()
{
    // Tested before the name itself is checked, so that a header with the wrong delimiter, or a
    // title line, gets a useful hint instead of a complaint about a strange column name.
    if (record_.size() == 1 && !names_.empty() && !sameName(names_[0], kNameColumn))
        return noNameColumn();
    // Wider than any inventory can be, before its columns are looked at.
    std::string tooMany =
        "more than " + std::to_string(objectdb::kMostFields - 1) + " boolean columns";
    size_t mostBooleans = static_cast<size_t>(objectdb::kMostFields) - 1;
    if (names_.size() > mostBooleans + 2 + options_.skipped.size() ||
        record_.unheldFilled != CsvRecord::kNoField)
        return headerProblem(tooMany);
    std::vector<bool> skipUsed(options_.skipped.size(), false);
    std::set<std::string> names;
    bool haveName = false, haveStatus = false, haveAddress = false;
    read_.assign(names_.size(), false);
    unnamed_.assign(names_.size(), false);
    for (size_t at = 0; at < names_.size(); ++at) {
        const std::string &name = names_[at];
        // A nameless column between named ones is allowed as long as it is empty; checkRow reports
        // a row that has something in it.
        if (name.empty()) {
            unnamed_[at] = true;
            continue;
        }
        std::string wrong = nameProblem(name);
        if (wrong == kNotUtf8)
            wrong += std::string(": ") + kUtf8Hint;
        if (!wrong.empty())
            return headerProblem("column name " + quoted(name) + " " + wrong);
        auto skip = std::find(options_.skipped.begin(), options_.skipped.end(), name);
        bool isName = sameName(name, kNameColumn);
        bool isStatus = !isName && sameName(name, OVW_STATUS_FIELD_NAME);
        bool isAddress = !isName && !isStatus && sameName(name, kAddressColumn);
        // For an ordinary column the reference falls on haveAddress, but the test below stops
        // before the exchange, so the flag is not touched.
        bool &once = isName ? haveName : isStatus ? haveStatus : haveAddress;
        bool kindTwice = (isName || isStatus || isAddress) && std::exchange(once, true);
        // Two tests are needed: the set catches a name repeated exactly, while the flags catch
        // "Selection Name" beside "selection name", which differ as text but play the same part.
        if (!names.insert(name).second || kindTwice)
            return headerProblem("column " + quoted(name) + " is named twice");
        if (isName) {
            nameColumn_ = at;
        } else if (isAddress) {
            addressColumn_ = at;
        } else if (isStatus) {
            statusColumn_ = at;
            fields_.push_back({OVW_STATUS_FIELD_NAME, true});
        } else if (skip != options_.skipped.end()) {
            // The continue leaves the column unread, so checkRow looks at its cells neither for
            // their length nor for their encoding.
            skipUsed[static_cast<size_t>(skip - options_.skipped.begin())] = true;
            continue;
        } else {
            fields_.push_back({name, false});
            Rule rule;
            rule.column = at;
            rules_.push_back(std::move(rule));
            // The first column with a name close to IP Status is remembered. It is still read as a
            // boolean, and the resemblance is only used for hints when the header has no real
            // status column.
            if (statusLike_ == kNone &&
                !objectdb::nearestNames(name, {OVW_STATUS_FIELD_NAME}).empty())
                statusLike_ = at;
        }
        read_[at] = true;
    }
    if (nameColumn_ == kNone)
        return noNameColumn();
    // A name to skip that was never met is an error, as a misspelt one would otherwise let its
    // column in as a field.
    for (size_t skip = 0; skip < options_.skipped.size(); ++skip)
        if (!skipUsed[skip])
            return headerProblem("no column " + quoted(options_.skipped[skip]) + " to skip");
    // Counted exactly here, once the columns with another part and those skipped have been set
    // apart.
    if (rules_.size() > mostBooleans)
        return headerProblem(tooMany);
    return true;
}

// Reads only the columns that the options name. The others stay unread, so another tool's export
// may hold anything in them. The fields come from the options, in their order, and not from the
// header.
bool Inventory::readNamedHeader()
{
    if (record_.unheldFilled != CsvRecord::kNoField)
        return headerProblem("more than " + std::to_string(kMostColumns) + " columns");
    read_.assign(names_.size(), false);
    unnamed_.assign(names_.size(), false);
    // Each column an option names, found once: as the header's own names
    // are matched, blanks around dropped and in any case, though a column
    // named exactly so comes first.
    auto find = [&](const std::string &given, size_t &found) {
        std::string wanted = trimmed(given);
        found = kNone;
        // Exact matches are sought in a first pass, and other cases only if there were none. With
        // columns Host and HOST, asking for HOST finds the second, while asking for host matches
        // both in the second pass and is refused as named twice.
        for (bool exactly : {true, false}) {
            for (size_t at = 0; at < names_.size(); ++at) {
                if (exactly ? names_[at] != wanted : !sameName(names_[at], wanted.c_str()))
                    continue;
                if (found != kNone)
                    return headerProblem("column " + quoted(wanted) + " is named twice");
                found = at;
            }
            if (found != kNone)
                break;
        }
        if (found == kNone) {
            // The suggestions come from the file's own column names, as those are what the option
            // has to match.
            std::vector<std::string> nearest = objectdb::nearestNames(wanted, names_);
            return headerProblem("no column " + quoted(wanted),
                                 nearest.empty()
                                     ? std::string()
                                     : "; did you mean " +
                                           objectdb::listedAsAlternatives(nearest, true) + "?");
        }
        // Marking the column here is what makes checkRow test its cells. Two options may name the
        // same column, as each search starts afresh.
        read_[found] = true;
        return true;
    };
    if (!find(options_.nameColumn, nameColumn_))
        return false;
    if (!options_.statusColumn.empty()) {
        if (!find(options_.statusColumn, statusColumn_))
            return false;
        fields_.push_back({OVW_STATUS_FIELD_NAME, true});
    }
    if (!options_.addressColumn.empty() && !find(options_.addressColumn, addressColumn_))
        return false;
    // Rules are added in the order of the options, one for each, so rules_ and options_.fields
    // share their index; addWarnings depends on that.
    for (const FieldRule &field : options_.fields) {
        Rule rule;
        // A field given without a column is not searched for; booleanOf makes a rule whose column
        // is kNone true on each row.
        if (!field.column.empty() && !find(field.column, rule.column))
            return false;
        rule.values = field.values;
        rule.filled = field.filled;
        fields_.push_back({field.name, false});
        rules_.push_back(std::move(rule));
    }
    return true;
}

// Sets the row's status only when the cell is understood. Otherwise the problem is reported and
// hasStatus stays false, as checkRow left it. The cell is not empty here, since checkRow passes
// over empty ones.
void Inventory::checkStatus(InventoryRow &row, const std::string &cell)
{
    // A status map replaces the usual names entirely: a word missing from it is an error even if
    // it is a proper IP Status. The first entry that matches decides.
    if (!options_.statusMap.empty()) {
        for (const auto &[word, status] : options_.statusMap) {
            if (sameName(cell, word.c_str())) {
                row.hasStatus = true;
                row.status = status;
                return;
            }
        }
        std::string words;
        for (const auto &each : options_.statusMap)
            words += (words.empty() ? "" : ", ") + each.first;
        problems_.at(row.line,
                     "status " + quoted(cell) + " in column " + quoted(options_.statusColumn) +
                         " is not in --status-map (" + words + ")",
                     kStatusKind);
        return;
    }
    if (int number = statusNumber(cell); number >= 0) {
        row.hasStatus = true;
        // The trimmed cell is tried only to choose the clearer message; the status is not taken
        // from it.
        row.status = number;
    } else if (statusNumber(trimmed(cell)) >= 0) {
        problems_.at(row.line,
                     "IP Status " + quoted(cell) +
                         " has blanks around it: an IP Status is its name as it stands (" +
                         statusList() + ")",
                     kStatusKind);
    } else {
        problems_.at(row.line,
                     "unknown IP Status " + quoted(cell) + " (one of " + statusList() + ")",
                     kStatusKind);
    }
}

// The field's value on this row, false with the problem reported.
bool Inventory::booleanOf(size_t rule, bool &value)
{
    Rule &made = rules_[rule];
    value = false;
    // No column to look at: the field holds for every object in the file.
    if (made.column == kNone) {
        value = true;
        return true;
    }
    const std::string &cell = record_[made.column];
    // The listed values are compared byte for byte, so "Yes" or "up " does not match yes or up. No
    // cell is an error here; whatever does not match is simply false.
    if (made.filled || !made.values.empty()) {
        value = made.filled
                    ? !cell.empty()
                    : std::find(made.values.begin(), made.values.end(), cell) != made.values.end();
        // Until one is true, a few of the cells are kept to show what the
        // column holds instead.
        if (value) {
            // Once a cell has matched, no warning is due for this rule, so the samples are dropped
            // and no more are gathered.
            made.matched = true;
            made.seen.clear();
        } else if (!made.matched && !made.seenMore && !cell.empty() &&
                   std::find(made.seen.begin(), made.seen.end(), cell) == made.seen.end()) {
            if (made.seen.size() < kCellsSeen)
                made.seen.push_back(cell);
            else
                made.seenMore = true;
        }
        return true;
    }
    const BooleanWords &words = options_.booleans;
    // An empty cell is false and no error, value having been cleared at the top.
    if (cell.empty() || parseBoolean(cell, value, words))
        return true;
    const std::string &column = names_[made.column];
    std::string message = quoted(cell) + " in column " + quoted(column);
    bool trimmedValue = false;
    // Parsed again without its blanks just to tell a padded boolean from a cell that is none; the
    // row does not take the value.
    if (parseBoolean(trimmed(cell), trimmedValue, words)) {
        message +=
            " has blanks around it: a boolean cell is " + booleanForms(words) + " as it stands";
    } else {
        message += " is not a boolean (" + booleanForms(words) + ")";
        std::string foreign = spreadsheetBooleanHint(cell);
        // A foreign word for true or false is the strongest clue and is tried first. The other
        // hints speak of --skip and of the IP Status name, which apply only where the header
        // itself names the fields.
        if (!hinted_[made.column] && !foreign.empty()) {
            message += foreign;
            hinted_[made.column] = true;
        } else if (!hinted_[made.column] && !options_.named()) {
            if (made.column == statusLike_ && statusColumn_ == kNone)
                message += "; column " + quoted(column) + ": did you mean " +
                           quoted(OVW_STATUS_FIELD_NAME) + "?";
            else
                message += "; if the column is no boolean field, --skip " + quoted(column) +
                           " leaves it out";
            hinted_[made.column] = true;
        }
    }
    problems_.at(record_.line, message, kBooleanKind);
    return false;
}

// Checks one record and fills the row from it. False means the row is not to be used: wrong width,
// or a name that is bad or absent. A bad cell elsewhere is reported but still gives true, with
// that cell's value left unset or false, so the caller has to consult the problem report and not
// just the result.
bool Inventory::checkRow(InventoryRow &row)
{
    row.line = record_.line;
    // With the wrong number of fields the cells cannot be matched to columns, so nothing else in
    // the row is checked. This also makes the lookups by column below valid.
    if (record_.size() != width_) {
        problems_.at(row.line,
                     std::to_string(record_.size()) + " fields where the header has " +
                         std::to_string(width_),
                     kWidthKind);
        return false;
    }
    const std::string &name = record_[nameColumn_];
    // Another tool's export may hold a row without a name, which names no
    // object: it is passed over, whatever else it holds.
    if (name.empty() && options_.named()) {
        noNames_.add(row.line);
        return false;
    }
    std::string wrong = name.empty() ? "is empty" : nameProblem(name);
    // Bytes that are not UTF-8 are the line's problem, told below.
    if (!wrong.empty() && wrong != kNotUtf8) {
        // A name too long to quote is only measured.
        bool shown = !name.empty() && name.size() <= objectdb::kLongestName;
        problems_.at(row.line, "selection name " + (shown ? quoted(name) + " " : "") + wrong,
                     kNameKind);
    } else if (hasBlanksAround(name)) {
        // Blanks around a name are no error: the name is kept as it is, and the lines are gathered
        // for a single warning.
        blankNames_.add(row.line);
    }
    // Points into record_, which the next read overwrites, so the name must be used or copied
    // before the next row is asked for.
    row.name = &name;
    row.hasStatus = false;
    row.booleans.clear();
    auto unnamedCell = [&](size_t at, const std::string &cell) {
        problems_.at(row.line,
                     shortened(cell) + " in column " + std::to_string(at + 1) +
                         ", which has no name: give it one, or leave it empty",
                     kUnnamedKind);
    };
    bool utf8 = true;
    std::vector<bool> tooLong;
    for (size_t at = 0; at < record_.held(); ++at) {
        const std::string &cell = record_[at];
        // The row can hold one cell more than there are names, so the index is tested before
        // unnamed_ is looked at.
        if (at >= names_.size() || unnamed_[at]) {
            if (!cell.empty())
                unnamedCell(at, cell);
            continue;
        }
        if (!read_[at])
            continue;
        // A cell cut where it is held may end inside a letter.
        if (utf8 && cell.size() <= objectdb::kLongestName && !isUtf8(cell)) {
            utf8 = false;
            problems_.at(row.line,
                         quoted(cell) + " in column " + quoted(names_[at]) + " " + kNotUtf8 + ": " +
                             kUtf8Hint,
                         kUtf8Kind);
        }
        // The name column is left out because its length is already judged with the name above.
        if (at != nameColumn_ && cell.size() > objectdb::kLongestName) {
            problems_.at(row.line,
                         "cell in column " + quoted(names_[at]) + " is longer than " +
                             std::to_string(objectdb::kLongestName) + " bytes",
                         kLongKind);
            // Made only when a first cell is too long, so an ordinary row costs nothing here; an
            // empty vector means that none is.
            if (tooLong.empty())
                tooLong.assign(names_.size(), false);
            tooLong[at] = true;
        }
    }
    // Cells beyond those held are not lost sight of: one that is filled is reported with its own
    // column number.
    if (record_.unheldFilled != CsvRecord::kNoField)
        unnamedCell(record_.unheldFilled, record_.unheldText);
    // True for a column that is absent or whose cell was not too long. A cell already reported as
    // too long is not judged again, which would give a second problem for the same cause.
    auto fine = [&](size_t column) {
        return column == kNone || tooLong.empty() || !tooLong[column];
    };
    if (statusColumn_ != kNone && !record_[statusColumn_].empty() && fine(statusColumn_))
        checkStatus(row, record_[statusColumn_]);
    row.address.clear();
    // The call at the end of this chain does the work: it writes the address in its canonical form
    // to row.address. An empty cell never reaches it and leaves the address empty.
    if (addressColumn_ != kNone && !record_[addressColumn_].empty() && fine(addressColumn_) &&
        !canonicalAddress(record_[addressColumn_], options_.named(), row.address))
        problems_.at(row.line,
                     "IP Address " + quoted(record_[addressColumn_]) +
                         " is not an IPv4 or IPv6 address" +
                         (options_.named() ? " (or one with a prefix length, as 10.0.0.1/24)" : ""),
                     kAddressKind);
    // One value is added for each rule, even when its cell was bad, so that the values keep the
    // order of the rules. The result of booleanOf can be ignored: on failure the problem is
    // reported and the value is false.
    for (size_t rule = 0; rule < rules_.size(); ++rule) {
        bool value = false;
        if (fine(rules_[rule].column))
            booleanOf(rule, value);
        row.booleans.push_back(value);
    }
    // The encoding of a name counts here too: it was reported with the cells above, and the row is
    // still refused.
    return wrong.empty();
}

// Passes over empty and refused rows until one can be used. False is given both at the end of the
// file and when the reader fails; in the second case the problem report holds the reason.
bool Inventory::next(InventoryRow &row)
{
    while (reader_.next(record_)) {
        // A row whose cells are all empty, such as ",,,", is skipped before its width is compared,
        // so blank lines left at the end of a spreadsheet are no error.
        bool empty = record_.unheldFilled == CsvRecord::kNoField;
        for (size_t at = 0; at < record_.held() && empty; ++at)
            empty = record_[at].empty();
        if (empty) {
            ++emptyRows_;
            continue;
        }
        if (checkRow(row)) {
            // Counts only the rows handed on; addWarnings uses it to tell an inventory without
            // objects from rules that matched nothing.
            ++rows_;
            return true;
        }
    }
    if (!reader_.error().empty())
        readerProblem();
    return false;
}

// Begins with a blank so that it can be added to the end of a message, as in " (1 empty row
// skipped)", and is empty when there is nothing to say.
std::string Inventory::skippedText() const
{
    if (emptyRows_ == 0)
        return std::string();
    return " (" + std::to_string(emptyRows_) + " empty row" + (emptyRows_ == 1 ? "" : "s") +
           " skipped)";
}

// To be called after the last row: before that, a rule may look unmatched only because its value
// comes further down.
void Inventory::addWarnings(const std::string &source, std::vector<std::string> &warnings) const
{
    if (blankNames_.count > 0)
        warnings.push_back(
            source + ": " + std::to_string(blankNames_.count) + " selection name" +
            (blankNames_.count == 1 ? " has blanks around it" : "s have blanks around them") +
            ", kept as they stand (" + blankNames_.text() + ")");
    if (noNames_.count > 0)
        warnings.push_back(source + ": " + std::to_string(noNames_.count) + " row" +
                           (noNames_.count == 1 ? "" : "s") + " with no name in column " +
                           warned(names_[nameColumn_]) + " skipped (" + noNames_.text() + ")");
    // A field true for no object, for values no cell holds, is most likely
    // a value mistyped.
    for (size_t at = 0; at < rules_.size() && rows_ > 0; ++at) {
        const Rule &rule = rules_[at];
        // Rules made from a plain header list no values and are passed over here, before
        // options_.fields is indexed; only rules made from the options have an entry there.
        if (rule.matched || (!rule.filled && rule.values.empty()))
            continue;
        const FieldRule &field = options_.fields[at];
        std::string column = warned(names_[rule.column]);
        std::string warning = source + ": --field " + warned(field.name) +
                              " is true for no object: " +
                              (rule.filled ? "every cell of column " + column + " is empty"
                                           : "no cell of column " + column + " holds " +
                                                 objectdb::listedAsAlternatives(rule.values, true));
        if (!rule.seen.empty()) {
            std::string seen;
            // Each sample is begun only, with at most 40 bytes of it, so that five long cells
            // still make a readable line.
            for (const std::string &cell : rule.seen)
                seen += (seen.empty() ? "" : ", ") + warned(cell, 40);
            warning += " (it holds " + seen + (rule.seenMore ? " ..." : "") + ")";
        }
        warnings.push_back(warning);
    }
}

std::string Inventory::statusColumnHint() const
{
    // Nothing to suggest when the status column was found, or when no column's name came close to
    // it.
    if (statusColumn_ != kNone || statusLike_ == kNone)
        return std::string();
    return "; column " + warned(names_[statusLike_]) + ": did you mean " +
           quoted(OVW_STATUS_FIELD_NAME) + "?";
}

} // namespace trawldb
