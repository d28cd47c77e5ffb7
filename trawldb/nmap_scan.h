// A scan as nmap writes it (-oX), read as rows of a load: one object per
// address, named by the hostname the user gave, else its PTR name, else its
// address (a host's IPv4 or IPv6 address, or its MAC address without one);
// "IP Status" Normal for a host that is up, Critical for one that is down;
// isNode for every host, isIP for one with an IPv4 or IPv6 address, and
// isIPRouter, isPrinter, isBridge from the device types of its best OS
// match.  No one host refuses the scan: a name that cannot be used, or
// that is an address not the host's own, gives way to the address, and a
// host without an address it can be known by, or with one an earlier host
// had, is left out, each with a warning.  A host that is down is taken
// only when it has a name (the user's or a PTR name), or with down: nmap -v
// writes every address it tried, and the unnamed ones are addresses with
// no host behind them.  The XML is read as it streams, a piece at a time.
#ifndef NODETRAWL_TRAWLDB_NMAP_SCAN_H
#define NODETRAWL_TRAWLDB_NMAP_SCAN_H

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "trawldb/row_source.h"
#include "trawldb/xml_reader.h"

namespace trawldb {

// The scan as a load's rows; null where there is no XML reader
// (noXmlReaderReason() says why).
std::unique_ptr<RowSource> makeNmapScan(std::FILE *in, ProblemReport &problems, bool down = false);

class NmapScan : public RowSource {
  public:
    NmapScan(std::FILE *in, ProblemReport &problems, bool down = false);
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

    // What the reader's events build; public for them alone.
    enum class Family { Either, V4, V6 }; // as the address's addrtype says
    struct Host {
        long line = 0;
        std::string state;
        bool ip = false, mac = false; // whether the host gave one; the first is kept
        Family family = Family::Either;
        std::string ipAddress, macAddress;
        std::string userName, ptrName;
        bool sawMatch = false; // the first OS match is the best
        bool router = false, printer = false, bridge = false;
    };
    struct Parse;

    // An address as its bytes, after a byte for its kind, so that two
    // ways of writing one address are one.
    using Address = std::array<unsigned char, 17>;

  private:
    struct AddressHash {
        size_t operator()(const Address &address) const;
    };
    // Warnings of one kind: the first few, and how many in all.
    struct Noted {
        std::vector<std::string> first;
        size_t count = 0;
        // Whether this one is among the first few, to be described.
        bool describe()
        {
            return count++ < 10;
        }
        void addTo(std::vector<std::string> &warnings, const std::string &source,
                   const std::string &what) const;
    };

    bool fill();
    bool take(const Host &host, InventoryRow &row);

    ProblemReport &problems_;
    std::unique_ptr<Parse> parse_;
    std::vector<FieldOut> fields_;
    std::string name_;                 // the row's
    std::unordered_set<size_t> names_; // hashes of the names given
    // Each address given, exactly, and the line of its host.
    std::unordered_map<Address, long, AddressHash> addresses_;
    Noted unknown_;  // hosts left out, with no address they can be known by
    Noted repeated_; // hosts left out, with an earlier host's address
    Noted unusable_; // named by the address, for a name that cannot be used
    Noted renamed_;  // named by the address, for a name an earlier host has
    Noted unnamed_;  // hosts left out, down and without a name
    bool down_;      // every host down, named or not
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace trawldb

#endif
