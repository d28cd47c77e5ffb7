// An inventory CSV read as the loader takes it: a forgiving header, strict
// data.  The header names the columns ("Selection Name" and "IP Status" in
// any case, blanks around names dropped); every other column is a boolean
// field unless it is skipped.  Each row is checked whole, and every problem
// is reported as FILE:LINE: what is wrong.
#ifndef NODETRAWL_TRAWLDB_INVENTORY_H
#define NODETRAWL_TRAWLDB_INVENTORY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trawldb/csv_reader.h"

namespace trawldb {

struct InventoryOptions {
    char delimiter = ',';
    std::vector<std::string> skipped; // columns that are not boolean fields
};

// Reports problems of one input as "SOURCE:LINE: what": the first few in
// full, then how many more there were.
class ProblemReport {
  public:
    explicit ProblemReport(std::string source, size_t most = 50)
        : source_(std::move(source)), most_(most)
    {
    }
    void at(long line, const std::string &what);
    size_t count() const
    {
        return count_;
    }
    // "... and N more", when there were more than were shown.
    void finish() const;
    const std::string &source() const
    {
        return source_;
    }

  private:
    std::string source_;
    size_t most_;
    size_t count_ = 0;
};

enum class ColumnKind { Name, Status, Boolean, Skipped };

struct Column {
    ColumnKind kind = ColumnKind::Boolean;
    std::string name;
};

struct InventoryRow {
    long line = 0;
    const std::string *name = nullptr; // valid until the next row
    bool hasStatus = false;
    int32_t status = 0;
    std::vector<bool> booleans; // one per boolean field, in the header's order
};

class Inventory {
  public:
    Inventory(std::FILE *in, const InventoryOptions &options, ProblemReport &problems);

    // Reads and checks the header; false when no row can be read by it.
    bool readHeader();
    // The next row that names its object; every problem on the way is
    // reported.  A row with a problem in another cell is still given, so
    // that a name given twice is found there too (the problem fails the load
    // anyway); one without a name it can take is passed over.  False at the
    // end of the input, or where it cannot be read on.
    bool next(InventoryRow &row);

    const std::vector<Column> &columns() const
    {
        return columns_;
    }
    bool hasStatusColumn() const
    {
        return statusColumn_ != kNone;
    }
    // Whether the input ended where it should rather than on a problem.
    bool readWhole() const
    {
        return readWhole_;
    }

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    bool headerProblem(const std::string &what);
    // Reports every problem of the record; whether its name can be taken.
    bool checkRow(InventoryRow &row);

    CsvReader reader_;
    InventoryOptions options_;
    ProblemReport &problems_;
    CsvRecord record_;
    std::string header_; // as found, for messages
    std::vector<Column> columns_;
    std::vector<bool> hinted_; // a column whose skip hint has been given
    size_t nameColumn_ = kNone;
    size_t statusColumn_ = kNone;
    bool readWhole_ = false;
};

// The boolean cell forms: true/false, yes/no in any case, and 1/0.
bool parseBoolean(const std::string &text, bool &value);

} // namespace trawldb

#endif
