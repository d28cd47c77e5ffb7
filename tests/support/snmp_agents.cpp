/*
 * Builds a network of Linux network namespaces joined by one bridge, and puts on it snmpd agents
 * and threads that answer SNMP with chosen faults. The constructor makes the bridge and then the
 * station, the host from which inStation and get act; addHosts and addHostile then add the others,
 * each through makeHost. The first failure is kept in problem_, and makeHost does nothing once it
 * is set. Messages are written by the ber functions and taken apart by Reader, both for the faulty
 * answers and for get. The destructor ends the agents and threads before it deletes the
 * namespaces.
 */
#include "tests/support/snmp_agents.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

const char *const kSnmpd = "/usr/sbin/snmpd";

// The first ip that can be run, or empty where there is none; ip() would then throw from
// runProcess, so snmpNetworkUnavailable checks this before its first call of ip().
std::string ipProgram()
{
    for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

Result ip(const std::vector<std::string> &arguments)
{
    Run run;
    run.program = ipProgram();
    run.arguments = arguments;
    return runProcess(run);
}

// A UDP socket of the network namespace ns: made while this thread is in
// it, and kept there when the thread goes back.
int socketIn(const std::string &ns)
{
    // setns moves only the calling thread, so the way home is opened through thread-self:
    // /proc/self would give the main thread's namespace. It must be open before the move, or there
    // is no way back.
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int made = -1;
    if (home >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
        made = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (setns(home, CLONE_NEWNET) != 0) {
            // A test thread left in another namespace would reach the wrong
            // network from then on.
            std::abort();
        }
    }
    if (home >= 0)
        close(home);
    if (there >= 0)
        close(there);
    return made;
}

sockaddr_in agentAddress(const std::string &address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(161);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

// Whether a process lists a UDP socket bound to address, port 161, in its
// own namespace's table.
bool listening(pid_t pid, const std::string &address)
{
    in_addr bytes{};
    inet_pton(AF_INET, address.c_str(), &bytes);
    char wanted[16];
    // The kernel prints the address as the 32-bit word it holds in network order, so printing
    // s_addr the same way matches on either byte order. The loopback address becomes 0100007F:00A1
    // on a little-endian host, 00A1 being port 161.
    std::snprintf(wanted, sizeof wanted, "%08X:00A1", bytes.s_addr);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}

// The numbers of a dotted name, so that names compare arc by arc: 1.3.10 comes after 1.3.9, which
// a comparison of the texts would reverse. Each arc must be a number, since std::stoull throws on
// an empty or other text.
std::vector<uint64_t> arcs(const std::string &dotted)
{
    std::vector<uint64_t> numbers;
    std::stringstream text(dotted);
    std::string arc;
    while (std::getline(text, arc, '.'))
        numbers.push_back(std::stoull(arc));
    return numbers;
}

// A BER element read from a message, its content as bytes.
struct Reader {
    const std::string &bytes;
    size_t at = 0;

    // Takes the element at the current position and moves past it; false means the bytes end too
    // soon or the length has a form not taken here. After 82 01 2C the low bits of 82 announce two
    // length bytes, which give 0x012C, or 300. A count of zero, the indefinite form, and more than
    // three length bytes are refused.
    bool read(int &tag, std::string &content)
    {
        if (at + 2 > bytes.size())
            return false;
        tag = static_cast<unsigned char>(bytes[at++]);
        size_t length = static_cast<unsigned char>(bytes[at++]);
        if (length & 0x80) {
            size_t count = length & 0x7f;
            if (count == 0 || count > 3 || at + count > bytes.size())
                return false;
            length = 0;
            while (count-- > 0)
                length = length << 8 | static_cast<unsigned char>(bytes[at++]);
        }
        if (length > bytes.size() - at)
            return false;
        content = bytes.substr(at, length);
        at += length;
        return true;
    }
};

// What an answer needs from a request. The version, community and id stay undecoded so that
// hostileReply can send them back byte for byte.
struct Request {
    std::string version;   // the INTEGER's content
    std::string community; // the OCTET STRING's content
    int type = 0;          // 0xa0 GET, 0xa1 GETNEXT, 0xa5 GETBULK
    std::string id;        // the INTEGER's content
    std::vector<std::string> objects;
};

// Goes down through the nested elements: the message, the PDU in it, then its list of bindings.
// The two elements skipped after the id are not looked at, so a GETBULK's repetition counts play
// no part and hostileReply answers it as one GETNEXT. The values beside the names are ignored, and
// a binding whose name is no OID refuses the whole message.
bool parseRequest(const std::string &message, Request &request)
{
    Reader outer{message};
    int tag = 0;
    std::string body;
    if (!outer.read(tag, body) || tag != 0x30)
        return false;
    Reader fields{body};
    std::string pdu;
    if (!fields.read(tag, request.version) || tag != 0x02 || !fields.read(tag, request.community) ||
        tag != 0x04 || !fields.read(request.type, pdu))
        return false;
    Reader parts{pdu};
    std::string skipped, list;
    if (!parts.read(tag, request.id) || !parts.read(tag, skipped) || !parts.read(tag, skipped) ||
        !parts.read(tag, list) || tag != 0x30)
        return false;
    Reader bindings{list};
    std::string binding;
    while (bindings.read(tag, binding)) {
        Reader inside{binding};
        std::string name;
        if (!inside.read(tag, name) || tag != 0x06)
            return false;
        request.objects.push_back(ber::dotted(name));
    }
    return true;
}

// The objects a hostile responder has, in the agents' order.
const std::vector<std::string> &hostileInstances()
{
    // hostileReply takes the first instance beyond the requested name as the next one, so this
    // list must stay in ascending order of arcs.
    static const std::vector<std::string> instances = {kIpForwarding, kDot1dBaseNumPorts,
                                                       std::string(kHrDeviceType) + ".1",
                                                       std::string(kPrtGeneralPrinterName) + ".1"};
    return instances;
}

// Apart from its fault, each answer says the host routes, bridges and has
// a printer's name, so that an answer taken sets those fields.
std::string hostileValue(Hostile hostile, const std::string &instance)
{
    bool device = instance.rfind(kHrDeviceType, 0) == 0;
    // Types that a reader of the value's bytes alone would take.
    if (instance == kIpForwarding)
        return ber::integer(1, hostile == Hostile::ForwardingCounter ? 0x41 : 0x02);
    if (instance == kDot1dBaseNumPorts)
        return ber::integer(kSwitchPorts, hostile == Hostile::PortsGauge ? 0x42 : 0x02);
    if (device && hostile == Hostile::DeviceTypeText)
        return ber::tlv(0x04, kHrDevicePrinter);
    if (device)
        return ber::oid("1.3.6.1.2.1.25.3.1.3"); // hrDeviceProcessor
    if (hostile == Hostile::NameNumber)
        return ber::integer(1);
    return ber::tlv(0x04, std::string(hostile == Hostile::Oversized ? kOversizedName : 12, 'x'));
}

// A GET is answered for the exact name and every other type as a GETNEXT, one binding out for each
// one in. name starts as the requested object and changes only where a next instance is found, so
// noSuchObject and endOfMibView go back under the name that was asked.
std::string hostileReply(Hostile hostile, const Request &request)
{
    std::string bindings;
    for (const std::string &object : request.objects) {
        std::string name = object;
        std::string value;
        const auto &instances = hostileInstances();
        if (request.type == 0xa0) {
            bool known = std::find(instances.begin(), instances.end(), object) != instances.end();
            value = known ? hostileValue(hostile, object) : ber::tlv(0x80, ""); // noSuchObject
        } else if (hostile == Hostile::EndlessWalk &&
                   (object == kHrDeviceType ||
                    object.rfind(std::string(kHrDeviceType) + ".", 0) == 0)) {
            // Asked for the column itself this gives row 1, for row 1 it gives row 2, and so on
            // without end, so a walk never sees a name outside the column.
            uint64_t row = object == kHrDeviceType ? 1 : arcs(object).back() + 1;
            name = std::string(kHrDeviceType) + "." + std::to_string(row);
            value = hostileValue(hostile, name);
        } else {
            auto after = std::find_if(instances.begin(), instances.end(),
                                      [&](const std::string &i) { return arcs(i) > arcs(object); });
            // An endless walk goes on only while there is no printer's name.
            bool named = after != instances.end() && after->rfind(kPrtGeneralPrinterName, 0) == 0;
            if (after == instances.end() || (named && hostile == Hostile::EndlessWalk)) {
                value = ber::tlv(0x82, ""); // endOfMibView
            } else {
                name = *after;
                value = hostileValue(hostile, name);
            }
        }
        bindings += ber::tlv(0x30, ber::oid(name) + value);
    }
    std::string pdu =
        ber::tlv(0x02, request.id) + ber::integer(0) + ber::integer(0) + ber::tlv(0x30, bindings);
    std::string message =
        ber::tlv(0x30, ber::tlv(0x02, request.version) + ber::tlv(0x04, request.community) +
                           ber::tlv(0xa2, pdu));
    // The lengths are already written, so the outer one now promises three bytes more than the
    // message has.
    if (hostile == Hostile::Malformed)
        message.resize(message.size() - 3);
    return message;
}

// The namespaces a test process left when it was killed before it could
// delete them (its agents went with it): named by its process id, which no
// process has any longer.  Those of a live process are its own.
void deleteLeftNamespaces()
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(kNamespacePrefix, 0) != 0)
            continue;
        std::string digits = name.substr(std::strlen(kNamespacePrefix));
        // After the prefix, 1234n0h2 gives 1234. Nine digits at most keep the number within a
        // 32-bit pid_t.
        digits = digits.substr(0, digits.find_first_not_of("0123456789"));
        if (digits.empty() || digits.size() > 9)
            continue;
        pid_t owner = static_cast<pid_t>(std::stol(digits));
        // Signal 0 sends nothing and only asks whether the process exists. EPERM would mean that
        // it does, so only ESRCH lets the namespace be deleted.
        if (kill(owner, 0) != 0 && errno == ESRCH)
            ip({"netns", "delete", name});
    }
}

// Router and Plain share one configuration: addHosts tells them apart by the kernel's forwarding
// setting. None gives an empty text and is not reached from addHosts, which starts no agent for
// it.
std::string agentConfiguration(Agent agent)
{
    std::ostringstream conf;
    switch (agent) {
    case Agent::Router:
    case Agent::Plain:
        conf << "rocommunity " << kCommunity << "\n";
        break;
    case Agent::Switch:
        conf << "rocommunity " << kCommunity << "\n"
             << "override " << kDot1dBaseNumPorts << " integer " << kSwitchPorts << "\n";
        break;
    case Agent::Printer:
        // The first row of the device table, the first processor's on
        // every host, becomes a printer.
        conf << "rocommunity " << kCommunity << "\n"
             << "override " << kHrDeviceType << ".196608 object_id " << kHrDevicePrinter << "\n";
        break;
    case Agent::OtherCommunity:
        conf << "rocommunity " << kOtherCommunity << "\n";
        break;
    case Agent::V3Only:
        conf << "createUser " << kV3User << " SHA \"" << kV3AuthPassphrase << "\" AES \""
             << kV3PrivPassphrase << "\"\n"
             << "rouser " << kV3User << " priv\n";
        break;
    case Agent::None:
        break;
    }
    return conf.str();
}

} // namespace

namespace ber {

// Up to 127 the length is one byte; 200 becomes 81 C8 and 300 becomes 82 01 2C. Two length bytes
// are the most written, so the content must be shorter than 65536 bytes.
std::string tlv(int tag, const std::string &content)
{
    std::string element(1, static_cast<char>(tag));
    size_t length = content.size();
    if (length < 0x80) {
        element += static_cast<char>(length);
    } else if (length < 0x100) {
        element += '\x81';
        element += static_cast<char>(length);
    } else {
        element += '\x82';
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xff);
    }
    return element + content;
}

// Takes bytes off the low end until only the sign is left, 0 or -1, then adds one byte if the top
// bit would tell the wrong sign. So 128 becomes 02 02 00 80 and -129 becomes 02 02 FF 7F, while
// the content of -1 is only FF.
std::string integer(int64_t value, int tag)
{
    std::string content;
    do {
        content.insert(content.begin(), static_cast<char>(value & 0xff));
        value >>= 8;
    } while (value != 0 && value != -1);
    if (tag == 0x02 && ((content[0] & 0x80) != 0) != (value < 0))
        content.insert(content.begin(), value < 0 ? '\xff' : '\0');
    if (tag != 0x02 && (content[0] & 0x80) != 0)
        content.insert(content.begin(), '\0');
    return tlv(tag, content);
}

// The first two arcs share a byte, 1.3 giving 43 or 0x2B, so dotted must have at least two. Each
// later arc is split into groups of seven bits, with the top bit set on all but the last: 196608
// is 12 * 128 * 128 and becomes 8C 80 00.
std::string oid(const std::string &dotted)
{
    std::vector<uint64_t> numbers = arcs(dotted);
    std::string content(1, static_cast<char>(numbers[0] * 40 + numbers[1]));
    for (size_t i = 2; i < numbers.size(); ++i) {
        std::string arc(1, static_cast<char>(numbers[i] & 0x7f));
        for (uint64_t rest = numbers[i] >> 7; rest != 0; rest >>= 7)
            arc.insert(arc.begin(), static_cast<char>(0x80 | (rest & 0x7f)));
        content += arc;
    }
    return tlv(0x06, content);
}

// The reverse of oid(): 0x2B is 43, so 43 / 40 and 43 % 40 give 1.3, and 8C 80 00 gathers to 12,
// 1536, then 196608. An arc is added only at a byte with its top bit clear, so one cut short at
// the end is dropped.
std::string dotted(const std::string &content)
{
    if (content.empty())
        return "";
    unsigned first = static_cast<unsigned char>(content[0]);
    std::string text = std::to_string(first / 40) + "." + std::to_string(first % 40);
    uint64_t arc = 0;
    for (size_t i = 1; i < content.size(); ++i) {
        arc = arc << 7 | (static_cast<unsigned char>(content[i]) & 0x7f);
        if ((content[i] & 0x80) == 0) {
            text += "." + std::to_string(arc);
            arc = 0;
        }
    }
    return text;
}

} // namespace ber

struct SnmpNetwork::Host {
    std::string ns;
    std::vector<std::string> addresses;
    std::string directory;
    // The process startAgent forked, which ip and then snmpd take over by exec; -1 while there is
    // none to end.
    pid_t agent = -1;
};

// Serves each request to its sockets from a thread of its own until the
// network goes.
struct SnmpNetwork::Responder {
    Hostile hostile;
    int socket = -1;
    int replyFrom = -1; // the socket answers go out by
    int stop[2] = {-1, -1};
    std::thread thread;

    void serve()
    {
        for (;;) {
            pollfd waits[2] = {{socket, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (waits[1].revents != 0)
                return;
            if ((waits[0].revents & POLLIN) == 0)
                continue;
            std::string message(65536, '\0');
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t got = recvfrom(socket, message.data(), message.size(), 0,
                                   reinterpret_cast<sockaddr *>(&from), &size);
            if (got <= 0)
                continue;
            message.resize(static_cast<size_t>(got));
            Request request;
            if (!parseRequest(message, request))
                continue;
            std::string reply = hostileReply(hostile, request);
            sendto(replyFrom, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                   size);
        }
    }
};

std::string snmpNetworkUnavailable()
{
    if (geteuid() != 0)
        return "not root: network namespaces need root";
    if (access(kSnmpd, X_OK) != 0)
        return std::string(kSnmpd) + " is not installed (scripts/install-deps installs snmpd)";
    if (ipProgram().empty())
        return "ip (iproute2) is not installed";
    // Being root is not enough in some containers, so one namespace is made and deleted to find
    // out. Its name carries the process id, so deleteLeftNamespaces can remove it if this process
    // dies in between.
    std::string probe = kNamespacePrefix + std::to_string(getpid()) + "probe";
    Result made = ip({"netns", "add", probe});
    if (made.status != 0)
        return "network namespaces cannot be made here: " + made.err;
    ip({"netns", "delete", probe});
    return "";
}

SnmpNetwork::SnmpNetwork(const std::string &directory) : directory_(directory)
{
    static std::atomic<int> networks{0};
    deleteLeftNamespaces();
    // The counter keeps several networks of one process apart. The letter after the process id
    // also ends the digits that deleteLeftNamespaces reads.
    prefix_ = kNamespacePrefix + std::to_string(getpid()) + "n" + std::to_string(networks++);
    std::string bridge = prefix_ + "br";
    if (ip({"netns", "add", bridge}).status != 0) {
        fail("cannot make the namespace " + bridge);
        return;
    }
    // Noted only once it exists, so the destructor deletes just what was made. The bridge takes
    // place 0, which makes the station, added next, h1: inStation and get rely on that name.
    namespaces_.push_back(bridge);
    Result made = ip({"-n", bridge, "link", "add", "bridge0", "type", "bridge"});
    if (made.status != 0 || ip({"-n", bridge, "link", "set", "bridge0", "up"}).status != 0) {
        fail("cannot make the bridge: " + made.err);
        return;
    }
    station_ = "198.51.100.1";
    makeHost({station_});
}

SnmpNetwork::~SnmpNetwork()
{
    for (auto &host : hosts_) {
        if (host->agent <= 0)
            continue;
        kill(host->agent, SIGTERM);
        int status = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(host->agent, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(host->agent, SIGKILL);
                waitpid(host->agent, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (auto &responder : responders_) {
        // Not joinable where addHostile failed before starting the thread; the descriptors it had
        // opened are still closed below, after any thread that uses them has ended.
        if (responder->thread.joinable()) {
            if (write(responder->stop[1], "x", 1) != 1)
                std::abort(); // the thread would never end
            responder->thread.join();
        }
        for (int fd : {responder->socket, responder->stop[0], responder->stop[1]})
            if (fd >= 0)
                close(fd);
        if (responder->replyFrom != responder->socket && responder->replyFrom >= 0)
            close(responder->replyFrom);
    }
    for (auto ns = namespaces_.rbegin(); ns != namespaces_.rend(); ++ns)
        ip({"netns", "delete", *ns});
}

bool SnmpNetwork::fail(const std::string &what)
{
    if (problem_.empty())
        problem_ = what;
    return false;
}

// A namespace of its own with these addresses on its port of the bridge;
// its name, or empty on a failure.
std::string SnmpNetwork::makeHost(const std::vector<std::string> &addresses)
{
    if (!problem_.empty())
        return "";
    // Numbered by the namespaces made so far, the bridge included: 1 for the station, 2 for the
    // next host.
    std::string ns = prefix_ + "h" + std::to_string(namespaces_.size());
    std::string port = "port" + std::to_string(namespaces_.size());
    std::string bridge = prefix_ + "br";
    if (ip({"netns", "add", ns}).status != 0) {
        fail("cannot make the namespace " + ns);
        return "";
    }
    namespaces_.push_back(ns);
    std::vector<std::vector<std::string>> steps = {{"link", "add", "eth0", "netns", ns, "type",
                                                    "veth", "peer", "name", port, "netns", bridge}};
    for (const std::string &address : addresses)
        steps.push_back({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"});
    steps.push_back({"-n", ns, "link", "set", "eth0", "up"});
    steps.push_back({"-n", ns, "link", "set", "lo", "up"});
    steps.push_back({"-n", bridge, "link", "set", port, "master", "bridge0"});
    steps.push_back({"-n", bridge, "link", "set", port, "up"});
    for (const auto &step : steps) {
        Result done = ip(step);
        if (done.status != 0) {
            std::string command = "ip";
            for (const auto &word : step)
                command += " " + word;
            fail(command + ": " + done.err);
            return "";
        }
    }
    return ns;
}

std::string SnmpNetwork::addHost(Agent agent)
{
    std::vector<std::string> addresses = addHosts(agent, 1);
    return addresses.empty() ? "" : addresses[0];
}

// Makes one host with count addresses and a single agent listening on all of them, not count
// hosts. An empty list means a failure, with its reason in problem_.
std::vector<std::string> SnmpNetwork::addHosts(Agent agent, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("198.51.100." + std::to_string(nextAddress_++));
    auto host = std::make_unique<Host>();
    host->ns = makeHost(addresses);
    host->addresses = addresses;
    host->directory = directory_ + "/" + host->ns;
    // Stored before the agent starts, so the destructor finds the agent even when startAgent gives
    // up on it.
    hosts_.push_back(std::move(host));
    if (!problem_.empty())
        return {};
    const char *forwarding =
        agent == Agent::Router ? "net.ipv4.ip_forward=1" : "net.ipv4.ip_forward=0";
    Result set = ip({"netns", "exec", hosts_.back()->ns, "sysctl", "-q", "-w", forwarding});
    if (set.status != 0) {
        fail(std::string("cannot set ") + forwarding + ": " + set.err);
        return {};
    }
    if (agent != Agent::None && !startAgent(*hosts_.back(), agent))
        return {};
    return addresses;
}

std::string SnmpNetwork::addHostile(Hostile hostile)
{
    std::string address = "198.51.100." + std::to_string(nextAddress_++);
    std::vector<std::string> addresses = {address};
    if (hostile == Hostile::OtherAddress)
        addresses.push_back("198.51.100." + std::to_string(nextAddress_++));
    auto host = std::make_unique<Host>();
    host->ns = makeHost(addresses);
    host->addresses = addresses;
    hosts_.push_back(std::move(host));
    if (!problem_.empty())
        return "";
    auto responder = std::make_unique<Responder>();
    responder->hostile = hostile;
    // The thread stays in the test's namespace; only the socket belongs to the host's, which is
    // enough to receive and answer there.
    responder->socket = socketIn(hosts_.back()->ns);
    sockaddr_in at = agentAddress(address);
    if (responder->socket < 0 ||
        bind(responder->socket, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        pipe2(responder->stop, O_CLOEXEC) != 0) {
        fail("cannot serve " + address + ": " + std::strerror(errno));
        responders_.push_back(std::move(responder));
        return "";
    }
    responder->replyFrom = responder->socket;
    if (hostile == Hostile::OtherAddress) {
        responder->replyFrom = socketIn(hosts_.back()->ns);
        sockaddr_in other = agentAddress(addresses[1]);
        if (responder->replyFrom < 0 ||
            bind(responder->replyFrom, reinterpret_cast<sockaddr *>(&other), sizeof other) != 0) {
            fail("cannot answer from " + addresses[1] + ": " + std::strerror(errno));
            responders_.push_back(std::move(responder));
            return "";
        }
    }
    // responder is moved into the list below, but the object stays where it is, so the thread can
    // hold its plain address. The sockets must be set before the thread starts.
    Responder *serving = responder.get();
    responder->thread = std::thread([serving] { serving->serve(); });
    responders_.push_back(std::move(responder));
    return address;
}

// snmpd in the host's namespace, in the foreground, its state and log in
// the host's directory; waits, a few seconds at most, until it listens on
// every address of the host.
bool SnmpNetwork::startAgent(Host &host, Agent agent)
{
    std::filesystem::create_directories(host.directory + "/state");
    std::string conf = host.directory + "/snmpd.conf";
    writeFile(conf, agentConfiguration(agent));
    std::string log = host.directory + "/log";

    // -f keeps snmpd in the process forked below, -C with -c makes conf the only configuration
    // read, and -Lo logs to standard output, which the child puts on the log file.
    std::vector<std::string> words = {ipProgram(), "netns", "exec", host.ns,
                                      kSnmpd,      "-f",    "-Lo",  "-C",
                                      "-c",        conf,    "-p",   host.directory + "/pid"};
    for (const std::string &address : host.addresses)
        words.push_back("udp:" + address + ":161");
    // Everything the child passes on is built before the fork: responder threads may be running,
    // and a child forked then may not count on allocating memory.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string persistent = "SNMP_PERSISTENT_DIR=" + host.directory + "/state";
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *envp[] = {persistent.data(), path.data(), nullptr};

    pid_t child = fork();
    if (child < 0)
        return fail("cannot start snmpd: " + std::string(std::strerror(errno)));
    if (child == 0) {
        // An agent outlives no test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(127);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    host.agent = child;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            // Already reaped: the destructor must not signal a pid that may belong to another
            // process by then.
            host.agent = -1;
            return fail("snmpd on " + host.addresses[0] + " ended at its start:\n" + readFile(log));
        }
        bool all = std::all_of(host.addresses.begin(), host.addresses.end(),
                               [&](const std::string &a) { return listening(child, a); });
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return fail("snmpd on " + host.addresses[0] + " did not listen within 5 s:\n" +
                        readFile(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Run SnmpNetwork::inStation(Run run) const
{
    // A run of P with arguments A becomes ip netns exec, the station's namespace, P, A; the rest
    // of run, such as input and output, is kept.
    std::vector<std::string> arguments = {"netns", "exec", prefix_ + "h1", run.program};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    run.arguments = arguments;
    run.program = ipProgram();
    return run;
}

// Sends one version 2c request, which is written as 1, and waits up to timeoutMs for one answer.
// The map is empty when nothing came or when the answer could not be read, so the two look alike
// to the caller.
std::map<std::string, SnmpValue> SnmpNetwork::get(const std::string &address,
                                                  const std::vector<std::string> &objects,
                                                  bool next, int timeoutMs) const
{
    std::map<std::string, SnmpValue> answers;
    int fd = socketIn(prefix_ + "h1");
    if (fd < 0)
        return answers;
    std::string bindings;
    for (const std::string &object : objects)
        bindings += ber::tlv(0x30, ber::oid(object) + ber::tlv(0x05, ""));
    static std::atomic<int> ids{0x4e54};
    int id = ids++;
    std::string pdu =
        ber::integer(id) + ber::integer(0) + ber::integer(0) + ber::tlv(0x30, bindings);
    std::string message = ber::tlv(0x30, ber::integer(1) + ber::tlv(0x04, kCommunity) +
                                             ber::tlv(next ? 0xa1 : 0xa0, pdu));
    sockaddr_in to = agentAddress(address);
    sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd wait = {fd, POLLIN, 0};
    std::string reply(65536, '\0');
    ssize_t got = poll(&wait, 1, timeoutMs) == 1 ? recv(fd, reply.data(), reply.size(), 0) : -1;
    close(fd);
    if (got <= 0)
        return answers;
    reply.resize(static_cast<size_t>(got));

    Reader outer{reply};
    int tag = 0;
    std::string body, skipped, pduBody, list;
    if (!outer.read(tag, body))
        return answers;
    Reader fields{body};
    if (!fields.read(tag, skipped) || !fields.read(tag, skipped) || !fields.read(tag, pduBody) ||
        tag != 0xa2)
        return answers;
    Reader parts{pduBody};
    if (!parts.read(tag, skipped) || !parts.read(tag, skipped) || !parts.read(tag, skipped) ||
        !parts.read(tag, list))
        return answers;
    Reader each{list};
    std::string binding;
    while (each.read(tag, binding)) {
        Reader inside{binding};
        std::string name;
        SnmpValue value;
        // Keyed by the name in the answer, which for next is not the one asked for. noSuchObject
        // and endOfMibView arrive as values too, told apart by value.tag.
        if (inside.read(tag, name) && inside.read(value.tag, value.bytes))
            answers[ber::dotted(name)] = value;
    }
    return answers;
}

std::string SnmpNetwork::logOf(const std::string &address) const
{
    // An address of no host gives an empty text, as does a log not yet written.
    for (const auto &host : hosts_)
        if (std::find(host->addresses.begin(), host->addresses.end(), address) !=
            host->addresses.end())
            return readFile(host->directory + "/log");
    return "";
}

} // namespace testsupport
