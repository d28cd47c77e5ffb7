// A scan as nmap writes it (-oX), read as rows of a load: one object per
// host, named by the hostname the user gave, else its PTR name, else its
// address; "IP Status" Normal for a host that is up, Critical for one that
// is down; isNode for every host, isIP for one with an IPv4 or IPv6
// address, and isIPRouter, isPrinter, isBridge from the device types of
// its best OS match.  The XML is read as it streams, a piece at a time.
#ifndef NODETRAWL_TRAWLDB_NMAP_SCAN_H
#define NODETRAWL_TRAWLDB_NMAP_SCAN_H

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "trawldb/inventory.h"

namespace trawldb {

// The scan as a load's rows; null in a build without expat.
std::unique_ptr<RowSource> makeNmapScan(std::FILE *in, ProblemReport &problems);

class NmapScan : public RowSource {
  public:
    NmapScan(std::FILE *in, ProblemReport &problems);
    ~NmapScan() override;

    bool start() override;
    bool next(InventoryRow &row) override;
    const std::vector<FieldOut> &fields() const override
    {
        return fields_;
    }
    bool hasStatusColumn() const override
    {
        return true;
    }
    std::string skippedText() const override
    {
        return std::string();
    }
    void addWarnings(const std::string &source, std::vector<std::string> &warnings) const override;

    // What the parser's callbacks build; public for them alone.
    struct Host {
        long line = 0;
        std::string state;
        std::string ipAddress, otherAddress;
        std::string userName, ptrName;
        bool ip = false;
        int osMatches = 0; // the first is the best
        bool router = false, printer = false, bridge = false;
    };
    struct Parse;

  private:
    bool fill();
    bool take(const Host &host, InventoryRow &row);

    std::FILE *in_;
    ProblemReport &problems_;
    std::unique_ptr<Parse> parse_;
    std::vector<FieldOut> fields_;
    std::vector<char> buffer_;
    std::string name_;                 // the row's
    std::unordered_set<size_t> names_; // hashes of the names given
    std::vector<std::string> renamed_; // the first few warnings
    size_t renamedCount_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace trawldb

#endif
