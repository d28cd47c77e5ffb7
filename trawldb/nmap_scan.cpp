#include "trawldb/nmap_scan.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "objectdb/limits.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/cells.h"
#include "trawldb/xml_reader.h"

namespace trawldb {
namespace {

// The boolean fields a scan gives, in this order.
enum Field { kIsNode, kIsIP, kIsIPRouter, kIsPrinter, kIsBridge, kFieldCount };
const char *const kFieldNames[kFieldCount] = {"isNode", "isIP", "isIPRouter", "isPrinter",
                                              "isBridge"};

// No tag holds this much: a file that does is no scan, and is not held.
constexpr size_t kLongestTag = size_t{1} << 20;
// nmap nests its elements a few deep; the parser holds every open one.
constexpr int kDeepest = 32;

enum Kind : unsigned char { kIpv4 = 4, kIpv6 = 6, kMac = 'm' };

// A hex digit's value, or -1: no locale decides what a file means.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The parsers below read to the end of the text, where text[text.size()]
// is '\0', which ends each part.

// Four decimal parts of 0 to 255, with no leading zero, from text[at].
bool parseIpv4(const std::string &text, size_t at, unsigned char *bytes)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && text[at++] != '.')
            return false;
        size_t start = at;
        unsigned value = 0;
        while (text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        size_t digits = at - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    return at == text.size();
}

// An IPv4 address in any form a resolver reads as one (inet_aton's): one to
// four parts, each decimal, octal after a 0 or hex after 0x, the last
// filling the bytes the others leave ("10.24" is 10.0.0.24, "167772184" is
// 10.0.0.24 too).  A host named so would be found at that address.
bool parseResolverIpv4(const std::string &text, unsigned char *bytes)
{
    uint64_t parts[4] = {};
    size_t count = 0;
    size_t at = 0;
    for (;;) {
        if (count == 4)
            return false;
        unsigned base = 10;
        if (text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
            base = 16;
            at += 2;
        } else if (text[at] == '0' && text[at + 1] != '\0' && text[at + 1] != '.') {
            base = 8;
        }
        size_t start = at;
        uint64_t value = 0;
        for (int digit; (digit = hexDigit(text[at])) >= 0 && digit < static_cast<int>(base); ++at) {
            value = value * base + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFu)
                return false;
        }
        if (at == start && base != 16)
            return false;
        parts[count++] = value;
        if (text[at] == '\0')
            break;
        if (text[at++] != '.')
            return false;
    }
    if (at != text.size())
        return false;
    uint64_t address = 0;
    for (size_t part = 0; part + 1 < count; ++part) {
        if (parts[part] > 255)
            return false;
        address |= parts[part] << (24 - 8 * part);
    }
    uint64_t last = parts[count - 1];
    if (last >= (uint64_t{1} << (32 - 8 * (count - 1))))
        return false;
    address |= last;
    for (int byte = 0; byte < 4; ++byte)
        bytes[byte] = static_cast<unsigned char>(address >> (24 - 8 * byte));
    return true;
}

// Groups of up to four hex digits, one "::" for at least one zero group,
// an IPv4 address in the last four bytes.
bool parseIpv6(const std::string &text, unsigned char *bytes)
{
    unsigned char given[16];
    size_t count = 0; // bytes given
    size_t gap = 0;   // where the "::" stands
    bool gapped = false;
    size_t at = 0;
    if (text.compare(0, 2, "::") == 0) {
        gapped = true;
        at = 2;
    }
    while (at < text.size()) {
        if (count == 16)
            return false;
        size_t start = at;
        unsigned value = 0;
        for (int digit; (digit = hexDigit(text[at])) >= 0; ++at) {
            if (at - start == 4)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (text[at] == '.') {
            if (count > 12 || !parseIpv4(text, start, given + count))
                return false;
            count += 4;
            break;
        }
        if (at == start)
            return false;
        given[count++] = static_cast<unsigned char>(value >> 8);
        given[count++] = static_cast<unsigned char>(value & 0xFF);
        if (at == text.size())
            break;
        if (text[at++] != ':' || at == text.size())
            return false;
        if (text[at] == ':') {
            if (gapped)
                return false;
            gapped = true;
            gap = count;
            ++at;
        }
    }
    if (gapped ? count == 16 : count != 16)
        return false;
    if (!gapped)
        gap = count;
    std::memset(bytes, 0, 16);
    std::memcpy(bytes, given, gap);
    std::memcpy(bytes + 16 - (count - gap), given + gap, count - gap);
    return true;
}

// Six pairs of hex digits between colons, as nmap writes a MAC address.
bool parseMac(const std::string &text, unsigned char *bytes)
{
    if (text.size() != 17)
        return false;
    for (size_t pair = 0; pair < 6; ++pair) {
        int high = hexDigit(text[pair * 3]);
        int low = hexDigit(text[pair * 3 + 1]);
        if (high < 0 || low < 0 || (pair < 5 && text[pair * 3 + 2] != ':'))
            return false;
        bytes[pair] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// The address the text is, of one of the kinds given; false for none.
bool addressOf(const std::string &text, bool v4, bool v6, bool mac, NmapScan::Address &address)
{
    address.fill(0);
    unsigned char *bytes = address.data() + 1;
    if (v4 && parseIpv4(text, 0, bytes))
        address[0] = kIpv4;
    else if (v6 && parseIpv6(text, bytes))
        address[0] = kIpv6;
    else if (mac && parseMac(text, bytes))
        address[0] = kMac;
    else
        return false;
    return true;
}

const char *attribute(const char *const *attributes, const char *name)
{
    for (; attributes[0] != nullptr; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    return nullptr;
}

} // namespace

struct NmapScan::Parse : XmlEvents {
    Parse(std::FILE *input, ProblemReport &report) : in(input), problems(report) {}

    std::FILE *in;
    ProblemReport &problems;
    std::unique_ptr<XmlReader> reader;
    std::deque<Host> hosts; // read whole, not yet given
    Host host;
    int depth = 0;     // of elements open
    int hostDepth = 0; // where the open host began, 0 outside one
    int skipDepth = 0; // where a host inside it began, 0 outside one
    bool inOs = false, inMatch = false;
    size_t sinceTagEnd = 0;
    // Why the parser was stopped, when it was.
    long stopLine = 0;
    std::string stopWhat;
    const char *stopKind = nullptr;

    void stop(const std::string &what, const char *kind)
    {
        stopLine = reader->line();
        stopWhat = what;
        stopKind = kind;
        reader->stop();
    }

    // The next piece of the input; no tag is held past its limit.
    long read(char *buffer, size_t size) override
    {
        size_t got = std::fread(buffer, 1, size, in);
        if (got == 0 && std::ferror(in)) {
            int error = errno;
            problems.at(reader->line(), std::string("cannot read: ") + std::strerror(error),
                        "unreadable");
            return -1;
        }
        for (size_t at = 0; at < got; ++at) {
            sinceTagEnd = buffer[at] == '>' ? 0 : sinceTagEnd + 1;
            if (sinceTagEnd > kLongestTag) {
                problems.at(reader->line(),
                            "a tag or text longer than " + std::to_string(kLongestTag) +
                                " bytes: not an nmap scan (-oX)",
                            "malformed XML");
                return -1;
            }
        }
        return static_cast<long>(got);
    }

    void startElement(const char *name, const char *const *attributes) override
    {
        ++depth;
        if (depth > kDeepest) {
            stop("elements nested more than " + std::to_string(kDeepest) +
                     " deep: not an nmap scan (-oX)",
                 "malformed XML");
            return;
        }
        if (depth == 1) {
            if (std::strcmp(name, "nmaprun") != 0)
                stop("the document is <" + std::string(name) +
                         ">, not an nmap scan (<nmaprun>, as nmap -oX writes it)",
                     "not a scan");
            return;
        }
        if (skipDepth != 0)
            return;
        if (std::strcmp(name, "host") == 0) {
            // What a host inside a host holds is neither's.
            if (hostDepth != 0) {
                skipDepth = depth;
                return;
            }
            host = Host();
            host.line = reader->line();
            hostDepth = depth;
            return;
        }
        if (hostDepth == 0)
            return;
        const char *value = nullptr;
        if (std::strcmp(name, "status") == 0) {
            if ((value = attribute(attributes, "state")) != nullptr)
                host.state = value;
        } else if (std::strcmp(name, "address") == 0) {
            const char *address = attribute(attributes, "addr");
            const char *type = attribute(attributes, "addrtype");
            Family family = Family::Either;
            if (type != nullptr && std::strcmp(type, "ipv4") == 0)
                family = Family::V4;
            else if (type != nullptr && std::strcmp(type, "ipv6") == 0)
                family = Family::V6;
            bool ip = type == nullptr || family != Family::Either;
            bool mac = type != nullptr && std::strcmp(type, "mac") == 0;
            if (address != nullptr && ip && !host.ip) {
                host.ipAddress = address;
                host.family = family;
                host.ip = true;
            } else if (address != nullptr && mac && !host.mac) {
                host.macAddress = address;
                host.mac = true;
            }
        } else if (std::strcmp(name, "hostname") == 0) {
            const char *hostname = attribute(attributes, "name");
            const char *type = attribute(attributes, "type");
            if (hostname != nullptr && type != nullptr) {
                if (std::strcmp(type, "user") == 0 && host.userName.empty())
                    host.userName = hostname;
                else if (std::strcmp(type, "PTR") == 0 && host.ptrName.empty())
                    host.ptrName = hostname;
            }
        } else if (std::strcmp(name, "os") == 0) {
            inOs = true;
        } else if (std::strcmp(name, "osmatch") == 0 && inOs) {
            inMatch = !host.sawMatch;
            host.sawMatch = true;
        } else if (std::strcmp(name, "osclass") == 0 && inMatch) {
            if ((value = attribute(attributes, "type")) != nullptr) {
                host.router = host.router || std::strcmp(value, "router") == 0;
                host.printer = host.printer || std::strcmp(value, "printer") == 0;
                host.bridge = host.bridge || std::strcmp(value, "switch") == 0 ||
                              std::strcmp(value, "bridge") == 0;
            }
        }
    }

    void endElement(const char *name) override
    {
        if (skipDepth != 0) {
            if (depth == skipDepth)
                skipDepth = 0;
        } else if (hostDepth != 0) {
            if (depth == hostDepth) {
                hosts.push_back(std::move(host));
                hostDepth = 0;
            } else if (std::strcmp(name, "os") == 0) {
                inOs = false;
            } else if (std::strcmp(name, "osmatch") == 0) {
                inMatch = false;
            }
        }
        --depth;
    }
};

std::unique_ptr<RowSource> makeNmapScan(std::FILE *in, ProblemReport &problems, bool down)
{
    if (xmlReaderName().empty())
        return nullptr;
    return std::make_unique<NmapScan>(in, problems, down);
}

NmapScan::NmapScan(std::FILE *in, ProblemReport &problems, bool down)
    : problems_(problems), parse_(std::make_unique<Parse>(in, problems)), down_(down)
{
    fields_.push_back({OVW_STATUS_FIELD_NAME, true});
    for (const char *name : kFieldNames)
        fields_.push_back({name, false});
}

NmapScan::~NmapScan() = default;

bool NmapScan::start()
{
    parse_->reader = makeXmlReader(*parse_);
    if (parse_->reader == nullptr)
        throw std::bad_alloc();
    return true;
}

// Parses the next piece of the input; false at its end or on a problem.
bool NmapScan::fill()
{
    if (ended_ || failed_)
        return false;
    XmlReader &reader = *parse_->reader;
    XmlReader::Step step = reader.step();
    if (step == XmlReader::Step::Failed) {
        problems_.at(reader.line(),
                     reader.error() + (reader.endedEarly() ? " (the scan is cut short?)" : ""),
                     "malformed XML");
        failed_ = true;
        return false;
    }
    if (step == XmlReader::Step::Stopped) {
        // By an element; a problem of the reading itself was reported as
        // the input was read.
        if (parse_->stopKind != nullptr)
            problems_.at(parse_->stopLine, parse_->stopWhat, parse_->stopKind);
        failed_ = true;
        return false;
    }
    // An input without an element at all is the reader's error, above.
    if (step == XmlReader::Step::End)
        ended_ = true;
    return true;
}

bool NmapScan::next(InventoryRow &row)
{
    for (;;) {
        while (parse_->hosts.empty())
            if (!fill())
                return false;
        Host host = std::move(parse_->hosts.front());
        parse_->hosts.pop_front();
        if (take(host, row))
            return true;
    }
}

size_t NmapScan::AddressHash::operator()(const Address &address) const
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(address.data()), address.size()));
}

namespace {

// The text as a message shows it: quoted and escaped, or, when it is too
// long to show, as what it is.
std::string quotedOr(const std::string &text, const char *what)
{
    return text.size() <= objectdb::kLongestName ? "\"" + objectdb::shown(text) + "\""
                                                 : std::string(what);
}

} // namespace

// The host as a row; false, with a warning, when it is left out.
bool NmapScan::take(const Host &host, InventoryRow &row)
{
    row.line = host.line;
    const std::string at = "line " + std::to_string(row.line) + ": ";
    const std::string &address = host.ip ? host.ipAddress : host.macAddress;
    Address key;
    if (!host.ip && !host.mac) {
        if (unknown_.describe())
            unknown_.first.push_back(at + "no address");
        return false;
    }
    bool v4 = host.ip && host.family != Family::V6;
    bool v6 = host.ip && host.family != Family::V4;
    if (!addressOf(address, v4, v6, !host.ip, key)) {
        if (unknown_.describe())
            unknown_.first.push_back(at + quotedOr(address, "its address") + " is not " +
                                     (!host.ip ? "a MAC address"
                                      : !v6    ? "an IPv4 address"
                                      : !v4    ? "an IPv6 address"
                                               : "an IPv4 or IPv6 address"));
        return false;
    }
    // Before its address is taken, so that a host of that address later in
    // the scan is not refused for it.
    if (!down_ && host.state == "down" && host.userName.empty() && host.ptrName.empty()) {
        if (unnamed_.describe())
            unnamed_.first.push_back(at + address);
        return false;
    }
    auto [earlier, added] = addresses_.emplace(key, row.line);
    if (!added) {
        if (repeated_.describe())
            repeated_.first.push_back(at + address + ", the address of the host on line " +
                                      std::to_string(earlier->second));
        return false;
    }

    name_ = !host.userName.empty() ? host.userName : host.ptrName;
    std::string wrong = name_.empty() ? std::string() : nameProblem(name_);
    // The name of another's address would take that host's name.
    Address named;
    if (wrong.empty() && addressOf(name_, true, true, true, named) && named != key)
        wrong = "is an address not its own";
    // Nor the name a resolver reads as another's address.
    if (wrong.empty() && parseResolverIpv4(name_, named.data() + 1)) {
        named[0] = kIpv4;
        if (named != key)
            wrong = "is an address not its own";
    }
    if (!wrong.empty()) {
        if (unusable_.describe())
            unusable_.first.push_back(at + quotedOr(name_, "its name") + " " + wrong +
                                      ", named by its address " + address);
        name_.clear();
    }
    if (name_.empty())
        name_ = address;
    // A name is known by its hash: memory for a few bytes a host, and a
    // name taken for another's is only named by its address.
    if (!names_.insert(std::hash<std::string>()(name_)).second && name_ != address) {
        if (renamed_.describe())
            renamed_.first.push_back(at + "\"" + objectdb::shown(name_) +
                                     "\" named by its address " + address);
        name_ = address;
        names_.insert(std::hash<std::string>()(name_));
    }
    row.name = &name_;
    row.hasStatus = host.state == "up" || host.state == "down";
    row.status = host.state == "up" ? 1 : 3;
    row.booleans.assign(kFieldCount, false);
    row.booleans[kIsNode] = true;
    row.booleans[kIsIP] = host.ip;
    row.booleans[kIsIPRouter] = host.router;
    row.booleans[kIsPrinter] = host.printer;
    row.booleans[kIsBridge] = host.bridge;
    row.address = host.ip ? addressText(key.data() + 1, key[0] == kIpv4) : std::string();
    return true;
}

void NmapScan::Noted::addTo(std::vector<std::string> &warnings, const std::string &source,
                            const std::string &what) const
{
    if (count == 0)
        return;
    std::string which;
    for (const std::string &each : first)
        which += (which.empty() ? "" : "; ") + each;
    if (count > first.size())
        which += "; and " + std::to_string(count - first.size()) + " more";
    warnings.push_back(source + ": " + std::to_string(count) + " host" + (count == 1 ? "" : "s") +
                       " " + what + " (" + which + ")");
}

void NmapScan::addWarnings(const std::string &source, std::vector<std::string> &warnings) const
{
    unknown_.addTo(warnings, source, "with no address it can be known by, left out");
    repeated_.addTo(warnings, source, "with the address of an earlier host, left out");
    unnamed_.addTo(warnings, source, "down and without a name, left out without --down");
    unusable_.addTo(warnings, source,
                    "with a name that cannot be used, named by the address instead");
    renamed_.addTo(warnings, source,
                   "with a name an earlier host has, named by the address instead");
}

} // namespace trawldb
