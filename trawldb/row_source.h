// What a load reads its objects from, a CSV inventory or a scan, and how
// each reports what is wrong with its input.
#ifndef NODETRAWL_TRAWLDB_ROW_SOURCE_H
#define NODETRAWL_TRAWLDB_ROW_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace trawldb {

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
    std::string address;        // its IP Address as the database keeps it; empty for none
};

// What a load reads: a CSV inventory, or a scan (--nmap).
enum class Reading { Inventory, Scan };

// How much of an input's start otherKindOfFile() looks at.
constexpr size_t kKindBytes = 512;

// What the start of a load's input says it is, when it is a file of
// another kind that a user may give by mistake (a spreadsheet's workbook,
// another of nmap's outputs, a database): the problem of its first line,
// with what to do instead; empty when it may be what is read.  start holds
// up to kKindBytes of the input's first bytes, fewer only when that is all
// of it.
std::string otherKindOfFile(const char *start, size_t size, Reading reading);

// Whether an XML document may begin with this byte: anything else given to
// --nmap is no scan, whatever follows.
bool mayBeginXml(int byte);

// Whether an input given as a scan may be one: one that cannot begin as XML
// is a file of another kind, reported on its first line by its start (the
// input read on past its first byte); one that can is left to the scan's
// reader as it stands, its first byte put back.
bool mayBeAScan(std::FILE *input, ProblemReport &problems);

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
    // Whether the rows stopped where the input could not be read on, which
    // the source has said: nothing is put in place.
    virtual bool failed() const
    {
        return false;
    }

    // For the warning that no object has a status column: a column that
    // looks meant to be it, "; ..." or nothing.
    virtual std::string statusColumnHint() const
    {
        return std::string();
    }
};

} // namespace trawldb

#endif
