#include "trawldb/nmap_scan.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"

namespace trawldb {
namespace {

// The boolean fields a scan gives, in this order.
enum Field { kIsNode, kIsIP, kIsIPRouter, kIsPrinter, kIsBridge, kFieldCount };
const char *const kFieldNames[kFieldCount] = {"isNode", "isIP", "isIPRouter", "isPrinter",
                                              "isBridge"};

// No tag holds this much: a file that does is no scan, and is not held.
constexpr size_t kLongestTag = size_t{1} << 20;

const char *attribute(const XML_Char **attributes, const char *name)
{
    for (; attributes[0] != nullptr; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    return nullptr;
}

} // namespace

struct NmapScan::Parse {
    XML_Parser parser = nullptr;
    std::deque<Host> hosts; // read whole, not yet given
    Host host;
    int depth = 0;     // of elements open
    int hostDepth = 0; // where the open host began, 0 outside one
    bool inOs = false, inMatch = false;
    bool sawRoot = false;
    long rootLine = 0;
    std::string wrongRoot;
    size_t sinceTagEnd = 0;

    ~Parse()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }

    void startElement(const char *name, const XML_Char **attributes)
    {
        ++depth;
        if (depth == 1) {
            sawRoot = true;
            if (std::strcmp(name, "nmaprun") != 0) {
                wrongRoot = name;
                rootLine = XML_GetCurrentLineNumber(parser);
                XML_StopParser(parser, XML_FALSE);
            }
            return;
        }
        if (std::strcmp(name, "host") == 0 && hostDepth == 0) {
            host = Host();
            host.line = static_cast<long>(XML_GetCurrentLineNumber(parser));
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
            bool ip =
                type == nullptr || std::strcmp(type, "ipv4") == 0 || std::strcmp(type, "ipv6") == 0;
            if (address != nullptr && ip && host.ipAddress.empty()) {
                host.ipAddress = address;
                host.ip = true;
            } else if (address != nullptr && !ip && host.otherAddress.empty()) {
                host.otherAddress = address;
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
            inMatch = ++host.osMatches == 1;
        } else if (std::strcmp(name, "osclass") == 0 && inMatch) {
            if ((value = attribute(attributes, "type")) != nullptr) {
                host.router = host.router || std::strcmp(value, "router") == 0;
                host.printer = host.printer || std::strcmp(value, "printer") == 0;
                host.bridge = host.bridge || std::strcmp(value, "switch") == 0 ||
                              std::strcmp(value, "bridge") == 0;
            }
        }
    }

    void endElement(const char *name)
    {
        if (hostDepth != 0) {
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

namespace {

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
{
    static_cast<NmapScan::Parse *>(data)->startElement(name, attributes);
}

void XMLCALL onEnd(void *data, const XML_Char *name)
{
    static_cast<NmapScan::Parse *>(data)->endElement(name);
}

} // namespace

std::unique_ptr<RowSource> makeNmapScan(std::FILE *in, ProblemReport &problems)
{
    return std::make_unique<NmapScan>(in, problems);
}

NmapScan::NmapScan(std::FILE *in, ProblemReport &problems)
    : in_(in), problems_(problems), parse_(std::make_unique<Parse>()), buffer_(size_t{1} << 16)
{
    fields_.push_back({OVW_STATUS_FIELD_NAME, true});
    for (const char *name : kFieldNames)
        fields_.push_back({name, false});
}

NmapScan::~NmapScan() = default;

bool NmapScan::start()
{
    parse_->parser = XML_ParserCreate(nullptr);
    if (parse_->parser == nullptr)
        throw std::bad_alloc();
    XML_SetUserData(parse_->parser, parse_.get());
    XML_SetElementHandler(parse_->parser, onStart, onEnd);
    return true;
}

// Parses the next piece of the input; false at its end or on a problem.
bool NmapScan::fill()
{
    if (ended_ || failed_)
        return false;
    size_t got = std::fread(buffer_.data(), 1, buffer_.size(), in_);
    if (got == 0 && std::ferror(in_)) {
        int error = errno;
        problems_.at(XML_GetCurrentLineNumber(parse_->parser),
                     std::string("cannot read: ") + std::strerror(error), "unreadable");
        failed_ = true;
        return false;
    }
    for (size_t at = 0; at < got; ++at) {
        char byte = buffer_[at];
        parse_->sinceTagEnd = byte == '>' ? 0 : parse_->sinceTagEnd + 1;
        if (parse_->sinceTagEnd > kLongestTag) {
            problems_.at(XML_GetCurrentLineNumber(parse_->parser),
                         "a tag or text longer than " + std::to_string(kLongestTag) +
                             " bytes: not an nmap scan (-oX)",
                         "malformed XML");
            failed_ = true;
            return false;
        }
    }
    bool last = got == 0;
    if (XML_Parse(parse_->parser, buffer_.data(), static_cast<int>(got), last) ==
        XML_STATUS_ERROR) {
        if (!parse_->wrongRoot.empty()) {
            problems_.at(parse_->rootLine,
                         "the document is <" + parse_->wrongRoot +
                             ">, not an nmap scan (<nmaprun>, as nmap -oX writes it)",
                         "not a scan");
        } else {
            XML_Error code = XML_GetErrorCode(parse_->parser);
            problems_.at(XML_GetCurrentLineNumber(parse_->parser),
                         std::string(XML_ErrorString(code)) +
                             (code == XML_ERROR_NO_ELEMENTS ? " (the scan is cut short?)" : ""),
                         "malformed XML");
        }
        failed_ = true;
        return false;
    }
    if (last) {
        ended_ = true;
        if (!parse_->sawRoot) {
            problems_.at(1, "no nmap scan in the file", "not a scan");
            failed_ = true;
        }
    }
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

// The host as a row; false, with the problem reported, when it cannot be.
bool NmapScan::take(const Host &host, InventoryRow &row)
{
    const std::string &address = host.ip ? host.ipAddress : host.otherAddress;
    name_ = !host.userName.empty() ? host.userName : !host.ptrName.empty() ? host.ptrName : address;
    row.line = host.line;
    if (name_.empty()) {
        problems_.at(row.line, "a host with no address", "host with no address");
        return false;
    }
    std::string wrong = nameProblem(name_);
    if (!wrong.empty()) {
        bool shown = name_.size() <= objectdb::kLongestName;
        problems_.at(row.line, "host name " + (shown ? "\"" + name_ + "\" " : "") + wrong,
                     "bad host name");
        return false;
    }
    // A name is known by its hash: memory for a few bytes a host, and a
    // name taken for another's is only named by its address.
    if (!names_.insert(std::hash<std::string>()(name_)).second && name_ != address &&
        !address.empty()) {
        if (renamedCount_++ < 10)
            renamed_.push_back("line " + std::to_string(row.line) + ": \"" +
                               objectdb::shown(name_) + "\" named by its address " + address);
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
    return true;
}

void NmapScan::addWarnings(const std::string &source, std::vector<std::string> &warnings) const
{
    if (renamedCount_ == 0)
        return;
    std::string which;
    for (const std::string &each : renamed_)
        which += (which.empty() ? "" : "; ") + each;
    if (renamedCount_ > renamed_.size())
        which += "; and " + std::to_string(renamedCount_ - renamed_.size()) + " more";
    warnings.push_back(
        source + ": " + std::to_string(renamedCount_) + " host" + (renamedCount_ == 1 ? "" : "s") +
        " with a name an earlier host has, named by the address instead (" + which + ")");
}

} // namespace trawldb
