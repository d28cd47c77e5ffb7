// An inventory CSV read as the loader takes it: a forgiving header, strict
// data.  The header names the columns ("Selection Name" and "IP Status" in
// any case, blanks around names dropped); every other column is a boolean
// field unless it is skipped, or has no name and stays empty.  Or the
// options name the columns to read (matched as the header's names are),
// and what they mean, and the rest are left out; a row with no name there
// is passed over, as another tool may leave one.  Rows as spreadsheets save
// them pass: an empty boolean cell is false, a row of empty cells is
// skipped, lines above the header may be skipped.  Each row is checked
// whole, and every problem is reported as FILE:LINE: what is wrong, at the
// file's own line.
#ifndef NODETRAWL_TRAWLDB_INVENTORY_H
#define NODETRAWL_TRAWLDB_INVENTORY_H

#include <cstdio>
#include <string>
#include <vector>

#include "trawldb/csv_reader.h"
#include "trawldb/inventory_options.h"
#include "trawldb/row_source.h"

namespace trawldb {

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
    bool hasAddressColumn() const
    {
        return addressColumn_ != kNone;
    }
    // " (N empty rows skipped)", or nothing.
    std::string skippedText() const override;
    void addWarnings(const std::string &source, std::vector<std::string> &warnings) const override;
    std::string statusColumnHint() const override;

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // What a column's cells make: a boolean field's value.
    struct Rule {
        size_t column = kNone; // none: true for every object
        std::vector<std::string> values;
        bool filled = false; // true where the cell is not empty
        // For values or filled: whether any row was true, and until then the
        // first few cells seen, for the warning that none was.
        bool matched = false;
        std::vector<std::string> seen;
        bool seenMore = false; // other cells than those seen
    };
    // Lines where something was found, the first few kept.
    struct Lines {
        std::vector<long> first;
        size_t count = 0;
        void add(long line);
        std::string text() const;
    };

    // What stopped the reader, where it stopped.
    void readerProblem();
    // hint: what may be meant, after the header found.
    bool headerProblem(const std::string &what, const std::string &hint = "");
    bool noNameColumn();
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
    size_t addressColumn_ = kNone;
    size_t statusLike_ = kNone; // a boolean column named nearly "IP Status"
    size_t width_ = 0;          // the header's fields, named or not
    size_t emptyRows_ = 0;
    size_t rows_ = 0; // given
    Lines blankNames_;
    Lines noNames_; // rows passed over, with no name in the column named
};

} // namespace trawldb

#endif
