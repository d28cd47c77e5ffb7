// An inventory CSV read as the loader takes it: a forgiving header, strict
// data.  The header names the columns ("Selection Name" and "IP Status" in
// any case, blanks around names dropped); every other column is a boolean
// field unless it is skipped, or has no name and stays empty.  Or the
// options name the columns to read, and what they mean, and the rest are
// left out.  Rows as spreadsheets save them pass: an empty boolean cell is
// false, a row of empty cells is skipped.  Each row is checked whole, and
// every problem is reported as FILE:LINE: what is wrong.
#ifndef NODETRAWL_TRAWLDB_INVENTORY_H
#define NODETRAWL_TRAWLDB_INVENTORY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "trawldb/csv_reader.h"

namespace trawldb {

// A boolean field an inventory is read into when the columns are named:
// true for every object (no column), the column's boolean (no values), or
// true where the column holds one of the values.
struct FieldRule {
    std::string name;
    std::string column;
    std::vector<std::string> values;
};

struct InventoryOptions {
    char delimiter = ',';
    std::string encoding;             // the file's, when it is not UTF-8
    std::vector<std::string> skipped; // columns that are not boolean fields

    // Naming what to read: then only these columns are read.
    std::string nameColumn;
    std::string statusColumn;
    std::vector<std::pair<std::string, int>> statusMap; // a tool's word, its status
    std::vector<FieldRule> fields;

    bool named() const
    {
        return !nameColumn.empty() || !statusColumn.empty() || !statusMap.empty() ||
               !fields.empty();
    }
};

// Reports problems of one input as "SOURCE:LINE: what": the first few in
// full, then how many more there were.
class ProblemReport {
  public:
    explicit ProblemReport(std::string source, size_t most = 50)
        : source_(std::move(source)), most_(most)
    {
    }
    // kind: what sort of problem, for the count by kind.
    void at(long line, const std::string &what, const char *kind);
    size_t count() const
    {
        return count_;
    }
    // "... and N more", when there were more than were shown; then, if
    // asked, how many problems of each kind.
    void finish(bool byKind) const;
    const std::string &source() const
    {
        return source_;
    }

  private:
    std::string source_;
    size_t most_;
    size_t count_ = 0;
    std::vector<std::pair<std::string, size_t>> kinds_; // in the order first met
};

// A field the database gets, in the order the writer makes them.
struct FieldOut {
    std::string name;
    bool status = false; // the "IP Status" enumeration, else a boolean
};

struct InventoryRow {
    long line = 0;
    const std::string *name = nullptr; // valid until the next row
    bool hasStatus = false;
    int32_t status = 0;
    std::vector<bool> booleans; // one per boolean field, in fields()' order
};

// Where a load's rows come from: a CSV inventory or a scan.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // Reads what comes before the rows; false when no row can be read.
    virtual bool start() = 0;
    // The next row that names its object; every problem on the way is
    // reported.  False at the end of the input, or where it cannot be read
    // on.
    virtual bool next(InventoryRow &row) = 0;
    virtual const std::vector<FieldOut> &fields() const = 0;
    virtual bool hasStatusColumn() const = 0;
    // For the summary: " (what was passed over)", or nothing.
    virtual std::string skippedText() const = 0;
    // What a load that went through should still be told of the input.
    virtual void addWarnings(const std::string &source,
                             std::vector<std::string> &warnings) const = 0;
};

class Inventory : public RowSource {
  public:
    Inventory(std::FILE *in, const InventoryOptions &options, ProblemReport &problems);

    // Reads and checks the header; false when no row can be read by it.
    bool readHeader();
    bool start() override
    {
        return readHeader();
    }
    // A row with a problem in another cell is still given, so that a name
    // given twice is found there too (the problem fails the load anyway);
    // one without a name it can take is passed over.
    bool next(InventoryRow &row) override;

    const std::vector<FieldOut> &fields() const override
    {
        return fields_;
    }
    bool hasStatusColumn() const override
    {
        return statusColumn_ != kNone;
    }
    // Whether the input ended where it should rather than on a problem.
    bool readWhole() const
    {
        return readWhole_;
    }
    // " (N empty rows skipped)", or nothing.
    std::string skippedText() const override;
    void addWarnings(const std::string &source, std::vector<std::string> &warnings) const override;

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // What a column's cells make: a boolean field's value.
    struct Rule {
        size_t column = kNone; // none: true for every object
        std::vector<std::string> values;
    };
    // Lines where something was found, the first few kept.
    struct Lines {
        std::vector<long> first;
        size_t count = 0;
        void add(long line);
        std::string text() const;
    };

    bool headerProblem(const std::string &what);
    bool readPlainHeader();
    bool readNamedHeader();
    // Reports every problem of the record; whether its name can be taken.
    bool checkRow(InventoryRow &row);
    void checkStatus(InventoryRow &row, const std::string &cell);
    bool booleanOf(size_t rule, bool &value);

    CsvReader reader_;
    InventoryOptions options_;
    ProblemReport &problems_;
    CsvRecord record_;
    std::string header_;             // as found, for messages
    std::vector<std::string> names_; // each column's, trimmed, to the last named
    std::vector<bool> read_;         // a column whose cells are read
    std::vector<bool> unnamed_;      // a column with no name, to stay empty
    std::vector<bool> hinted_;       // a column whose skip hint has been given
    std::vector<FieldOut> fields_;
    std::vector<Rule> rules_; // one per boolean field, in fields_' order
    size_t nameColumn_ = kNone;
    size_t statusColumn_ = kNone;
    size_t width_ = 0; // the header's fields, named or not
    bool readWhole_ = false;
    size_t emptyRows_ = 0;
    Lines blankNames_;
};

// The boolean cell forms: true/false, yes/no in any case, and 1/0.
bool parseBoolean(const std::string &text, bool &value);

// What is wrong with a name as a field or selection name; empty if nothing.
std::string nameProblem(const std::string &name);
// The number of an IP Status name, in any case; -1 for no status.
int statusNumber(const std::string &name);
// "Unknown, Normal, ...".
std::string statusList();
// ASCII letters in either case: no locale decides what a file means.
bool sameName(const std::string &a, const char *b);
// The header's column of names, matched in any case.
extern const char kSelectionName[];
// Without the blanks around it, as the header's names are read.
std::string trimmed(const std::string &text);

} // namespace trawldb

#endif
