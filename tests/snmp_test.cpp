// Show that trawldb update --snmp sets isIPRouter, isBridge and isPrinter
// from what each object's agent says, keeps them for an agent that does not
// answer, refuses what no agent may say, never touches a status, and takes
// its settings from snmp.conf alone.  The agents are small responders on
// loopback addresses (127.0.0.0/8 is all this host's), and net-snmp's own
// snmpd for SNMPv3.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/database_run.h"
#include "trawldb/snmp_engine.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#endif

namespace {

using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// update's help names --snmp, or says it is not available in this build.
TEST(SnmpHelp, NamesTheOption)
{
    Result help = runLoader({"update", "--help"});
    EXPECT_EQ(help.status, 0);
    // The line is looked for with its leading spaces and its newline, so a change of indentation
    // or wording in the help fails here, while text added elsewhere in the help does not.
    EXPECT_NE(help.out.find("       trawldb update [-q] --snmp [--database DATABASE]\n"),
              std::string::npos)
        << help.out;
#ifdef _WIN32
    const char line[] = "      --snmp             not available: this build has no SNMP library\n";
#else
    const char line[] =
        "      --snmp             ask each object's SNMP agent (snmp.conf's settings)\n";
#endif
    EXPECT_NE(help.out.find(line), std::string::npos) << help.out;
}

#ifdef _WIN32

// The object does have an address, so the refusal can come only from the build and not from an
// inventory with nobody to ask. The status is 1, a run that failed, not the 2 of a usage error.
TEST(SnmpOnWindows, IsSaidToBeUnavailable)
{
    TempDir dir;
    std::string db = testsupport::makeDatabase(dir, "Selection Name,IP Address,isNode\n"
                                                    "a,10.0.0.1,true\n");
    Result update = runLoader({"update", "--snmp", "--database", db});
    EXPECT_EQ(update.status, 1);
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(update.err, "trawldb: --snmp is not available: this build has no SNMP library\n");
}

#else

// --- Just enough BER for an agent's side of SNMPv1 and v2c ---

using Oid = std::vector<uint32_t>;

// A length below 128 is its own byte; above that a first byte of 0x80 plus a count says how many
// length bytes follow. So 9 gives 09, 200 gives 81 C8 and 4000 gives 82 0F A0. Two length bytes
// are the most written here, which bounds the content at 65535 bytes.
std::string berLength(size_t length)
{
    if (length < 0x80)
        return std::string(1, static_cast<char>(length));
    if (length < 0x100)
        return std::string("\x81") + static_cast<char>(length);
    return std::string("\x82") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
}

// Content is passed in already encoded, so nested elements are built from the inside out: the
// length can be written only once the content's size is known.
std::string tlv(unsigned char tag, const std::string &content)
{
    return std::string(1, static_cast<char>(tag)) + berLength(content.size()) + content;
}

// Writes the value as eight big-endian bytes and then drops leading bytes that only repeat the
// sign. 24 ends as 18. 128 ends as 00 80: the last 00 stays, because without it the high bit of 80
// would read as a minus sign. At least one byte is kept, so 0 is 00.
std::string integerContent(long value)
{
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xff);
    // Minimal two's complement.
    while (bytes.size() > 1 &&
           ((bytes[0] == 0 && (bytes[1] & 0x80) == 0) ||
            (static_cast<unsigned char>(bytes[0]) == 0xff && (bytes[1] & 0x80) != 0)))
        bytes.erase(0, 1);
    return bytes;
}

// The first two numbers share one byte, 40 times the first plus the second, so 1.3 becomes 43
// (2B); the name must therefore have at least two numbers. The others are written seven bits at a
// time, low bits first and each further piece put in front, with the high bit set on all bytes but
// the last: 768 is 6 times 128 plus 0, hence 86 00.
std::string oidContent(const Oid &name)
{
    std::string bytes(1, static_cast<char>(name[0] * 40 + name[1]));
    for (size_t at = 2; at < name.size(); ++at) {
        std::string piece;
        uint32_t value = name[at];
        piece += static_cast<char>(value & 0x7f);
        while ((value >>= 7) != 0)
            piece.insert(piece.begin(), static_cast<char>(0x80 | (value & 0x7f)));
        bytes += piece;
    }
    return bytes;
}

// A value as it goes on the wire, less its length: tlv() adds that when the value is bound to a
// name. Keeping the tag apart from the content lets a test give a right number under a wrong type.
struct Value {
    unsigned char tag;
    std::string content;
};

Value integer(long value)
{
    return {0x02, integerContent(value)};
}
Value text(const std::string &value)
{
    return {0x04, value};
}
Value objectId(const Oid &value)
{
    return {0x06, oidContent(value)};
}

// One element read from a request; false at its end or where it is wrong.
struct Reader {
    // Borrowed from the packet, not copied: a Reader, and those that next() hands out, are good
    // only while the packet's string lives.
    const unsigned char *at;
    size_t left;

    // Takes one element off the front: its tag and a Reader over its content go to the caller, and
    // this Reader moves past it. On failure its own position does not move, though the tag may
    // already be overwritten. The content Reader is bounded by the element, so reading inside it
    // cannot run into what follows.
    bool next(unsigned char &tag, Reader &content)
    {
        if (left < 2)
            return false;
        tag = at[0];
        size_t length = at[1], header = 2;
        // The long form of a length. A count of 0 is the indefinite form, which SNMP does not use,
        // and more than two bytes would be a length no datagram can have; both are refused. The
        // check of what is left comes before the length bytes are read.
        if (length & 0x80) {
            size_t bytes = length & 0x7f;
            if (bytes == 0 || bytes > 2 || left < 2 + bytes)
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = (length << 8) | at[2 + i];
            header += bytes;
        }
        // At this point at least header bytes are left, so the subtraction cannot wrap; comparing
        // this way round also avoids adding a length taken from the packet.
        if (left - header < length)
            return false;
        content = {at + header, length};
        at += header + length;
        left -= header + length;
        return true;
    }
    long number() const
    {
        // Starting from all ones when the first byte has its high bit set carries the sign through
        // the shifts: FF gives -1, while 00 80 gives 128. Empty content gives 0.
        long value = left > 0 && (at[0] & 0x80) ? -1 : 0;
        for (size_t i = 0; i < left; ++i)
            value = (value << 8) | at[i];
        return value;
    }
    // The reverse of oidContent(): 43 splits into 1 and 3, and 86 00 gathers 6 and then 6 times
    // 128 plus 0, which is 768. A number is added when a byte without the high bit ends it. Empty
    // content gives an empty name.
    Oid name() const
    {
        Oid name;
        if (left == 0)
            return name;
        name.push_back(at[0] / 40);
        name.push_back(at[0] % 40);
        uint32_t value = 0;
        for (size_t i = 1; i < left; ++i) {
            value = (value << 7) | (at[i] & 0x7f);
            if ((at[i] & 0x80) == 0) {
                name.push_back(value);
                value = 0;
            }
        }
        return name;
    }
};

// What answer() needs of a request. nonRepeaters and repetitions mean something for GETBULK alone;
// in GET and GETNEXT the same two places hold the error status and error index, and answer() does
// not use them there.
struct Request {
    long version = 0;
    std::string community;
    unsigned char command = 0;
    long id = 0, nonRepeaters = 0, repetitions = 0;
    std::vector<Oid> names;
};

// Walks down the message: a sequence of version, community and PDU, the PDU holding three integers
// and the list of bindings. Names are appended, so the Request must be a fresh one. An SNMPv3
// message has a sequence where the community is expected, so it gives false, and answer() then
// sends nothing.
bool parseRequest(const std::string &packet, Request &request)
{
    Reader whole{reinterpret_cast<const unsigned char *>(packet.data()), packet.size()};
    Reader message, field, pdu, list, binding;
    unsigned char tag = 0;
    if (!whole.next(tag, message) || tag != 0x30 || !message.next(tag, field) || tag != 0x02)
        return false;
    request.version = field.number();
    if (!message.next(tag, field) || tag != 0x04)
        return false;
    request.community.assign(reinterpret_cast<const char *>(field.at), field.left);
    // Any tag is taken as the command. answer() treats 0xa0 as GET and 0xa5 as GETBULK, and steps
    // once from each name for anything else, as GETNEXT does.
    if (!message.next(request.command, pdu))
        return false;
    long numbers[3];
    for (long &number : numbers) {
        if (!pdu.next(tag, field) || tag != 0x02)
            return false;
        number = field.number();
    }
    request.id = numbers[0];
    request.nonRepeaters = numbers[1];
    request.repetitions = numbers[2];
    if (!pdu.next(tag, list) || tag != 0x30)
        return false;
    while (list.next(tag, binding)) {
        // Only the name of a binding is read. The value beside it is a placeholder in a request,
        // and the next turn of the loop passes over it with the rest of the binding.
        if (tag != 0x30 || !binding.next(tag, field) || tag != 0x06)
            return false;
        request.names.push_back(field.name());
    }
    return true;
}

// --- The agents ---

const Oid kForwarding = {1, 3, 6, 1, 2, 1, 4, 1, 0};
const Oid kDefaultTtl = {1, 3, 6, 1, 2, 1, 4, 2, 0};
// A full name with its .0, since it is a single value. The column names below lack their last
// number, which row() adds.
const Oid kBasePorts = {1, 3, 6, 1, 2, 1, 17, 1, 2, 0};
const Oid kDeviceType = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2};
// The column right after kDeviceType. A walk that runs off the last device type lands on its first
// row, and so sees that the column has ended.
const Oid kDeviceDescr = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};
const Oid kPrinterName = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16};
// Does for the printer names what kDeviceDescr does for the device types: it is the next object
// once the names run out.
const Oid kPrinterOther = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17};
// This and the two below are values that a kDeviceType row may hold, not objects to ask for. Of
// the three, kPrinter is the one the tests expect to set isPrinter.
const Oid kProcessor = {1, 3, 6, 1, 2, 1, 25, 3, 1, 3};
const Oid kNetwork = {1, 3, 6, 1, 2, 1, 25, 3, 1, 4};
const Oid kPrinter = {1, 3, 6, 1, 2, 1, 25, 3, 1, 5};

Oid row(const Oid &column, uint32_t index)
{
    Oid name = column;
    name.push_back(index);
    return name;
}

// Answers to other requests a flooding agent sends before each true one:
// few enough that the socket's buffer keeps every one.
constexpr long kFlood = 100;

// Endless and Backward take effect in after(), and there only for names in the device type column,
// so such an agent's other objects are answered from its map as usual. The other manners that
// differ from Answers take effect in answer().
enum class Manner {
    Answers,
    Silent,      // reads, never answers
    Malformed,   // answers with bytes that are not SNMP
    OtherSource, // answers from another address of this host
    OtherId,     // answers a request it was not asked
    Flood,       // answers many requests it was not asked, then the one it was
    Endless,     // its device table never ends
    Backward,    // its walk gives the object asked again
};

struct Agent {
    int last = 0; // 127.0.0.last, or for 0 ::1
    Manner manner = Manner::Answers;
    // The map's order is SNMP's own: vectors compare number by number, and a name sorts before the
    // longer names it begins. after() relies on this to find the next object with upper_bound().
    std::map<Oid, Value> objects;
};

// Agents on their addresses, all on one port, answered by a thread.
class Responders {
  public:
    // Binds a socket for each agent, and two more as wrong sources, before the serving thread
    // starts. The agents must share one port number because the snmp.conf of a test names a single
    // defaultPort, so a port is kept only if it is free on all the addresses at once.
    explicit Responders(std::vector<Agent> agents, int otherSource = 99)
        : agents_(std::move(agents))
    {
        // The counters are arrays of fixed size, as atomics cannot be moved by a growing vector. A
        // longer list is cut, so that no index runs past them, and the test is marked failed; a
        // fatal ASSERT cannot be used in a constructor.
        if (agents_.size() > kMostAgents) {
            ADD_FAILURE() << "a test of more agents than the responders count: " << agents_.size();
            agents_.resize(kMostAgents);
        }
        // Ends with the first port that could be bound everywhere. After fifty failures port_ is
        // still 0, which the tests can check through port().
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            int port = 20000 + static_cast<int>((::getpid() * 7919 + attempt * 104729) % 40000);
            std::vector<int> sockets;
            bool bound = true;
            for (const Agent &agent : agents_) {
                int socket = bindTo(agent.last, port);
                if (socket < 0) {
                    bound = false;
                    break;
                }
                sockets.push_back(socket);
            }
            int other = bound ? bindTo(otherSource, port) : -1;
            // Over IPv6 loopback has one address: the other source is
            // another port of it.
            int otherSix = other >= 0 ? bindTo(0, port + 1) : -1;
            // One taken address spoils the whole attempt. What was bound so far is closed here,
            // since the next attempt binds the same agents at another port and the descriptors
            // would otherwise be lost. A failed otherSix leaves nothing of its own to close.
            if (!bound || other < 0 || otherSix < 0) {
                for (int socket : sockets)
                    ::close(socket);
                if (other >= 0)
                    ::close(other);
                continue;
            }
            sockets_ = sockets;
            other_ = other;
            otherSix_ = otherSix;
            port_ = port;
        }
        // Started last, when the sockets are in place, because serve() reads them without a lock.
        // It is started even when no port was found: it then polls an empty set, and the
        // destructor can join it in either case.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before a socket is closed, so that it cannot poll or answer on a
    // descriptor already closed, or reused by something else. serve() sees stop_ within about 20
    // milliseconds when idle.
    ~Responders()
    {
        stop_ = true;
        thread_.join();
        for (int socket : sockets_)
            ::close(socket);
        if (other_ >= 0)
            ::close(other_);
        if (otherSix_ >= 0)
            ::close(otherSix_);
    }
    int port() const
    {
        return port_;
    }
    // When the agent's first request came, in steady-clock microseconds (0: none yet).
    long long firstAsked(size_t agent) const
    {
        return firstAsked_[agent];
    }
    // Counts datagrams read at this agent's address, also those left unanswered because the agent
    // is silent or the request did not parse. Retries would be counted as well.
    int requests(size_t agent) const
    {
        return counts_[agent];
    }

  private:
    // 127.0.0.last, or for 0 ::1.
    static int bindTo(int last, int port)
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (last == 0) {
            auto *six = reinterpret_cast<sockaddr_in6 *>(&address);
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(static_cast<uint16_t>(port));
            six->sin6_addr = in6addr_loopback;
            length = sizeof *six;
        } else {
            auto *four = reinterpret_cast<sockaddr_in *>(&address);
            four->sin_family = AF_INET;
            four->sin_port = htons(static_cast<uint16_t>(port));
            // The number becomes the last byte of the address: 0x7f000000 with 99 is 127.0.0.99.
            // It must therefore lie between 1 and 255.
            four->sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(last));
            length = sizeof *four;
        }
        // Closed on exec, so that the trawldb started by a test does not inherit the agents'
        // sockets and hold their ports. If socket() itself fails, bind() fails on the -1 too, so
        // the one check below covers both.
        int socket = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(socket, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    }

    // Runs in the thread. The poll list is built once, in the order of sockets_, so a position in
    // it is also the agent's index in agents_, counts_ and firstAsked_.
    void serve()
    {
        std::vector<pollfd> polled;
        for (int socket : sockets_)
            polled.push_back({socket, POLLIN, 0});
        while (!stop_) {
            // The 20 milliseconds limit how long a raised stop_ goes unseen. A timeout and an
            // interrupted poll are treated alike: look at stop_ and poll again.
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (size_t at = 0; at < polled.size(); ++at)
                if (polled[at].revents & POLLIN)
                    answer(at);
        }
    }

    // The object after name, as GETNEXT finds it, for this agent.
    std::optional<std::pair<Oid, Value>> after(const Agent &agent, const Oid &name) const
    {
        // True for the column itself and for its rows. The size is tested first because this form
        // of std::equal reads as many numbers of name as kDeviceType has.
        bool inDevices = name.size() >= kDeviceType.size() &&
                         std::equal(kDeviceType.begin(), kDeviceType.end(), name.begin());
        if (agent.manner == Manner::Endless && inDevices) {
            // Asked from the column itself it gives row 1, asked from row 1 it gives row 2, and so
            // on. The agent offers no end, so the asker has to stop by itself.
            uint32_t index = name.size() > kDeviceType.size() ? name.back() + 1 : 1;
            return std::make_pair(row(kDeviceType, index), objectId(kProcessor));
        }
        // Gives back the name it was asked from, where GETNEXT must give a later one. A walk that
        // trusted this would ask the same question for ever.
        if (agent.manner == Manner::Backward && inDevices)
            return std::make_pair(name, objectId(kProcessor));
        // upper_bound() is strictly after name, whether or not name is itself an object: from
        // kDeviceType it finds row 768, and from row 768 the next row. Nothing is returned past
        // the last object, and answer() turns that into the end of the view or an SNMPv1 error.
        auto found = agent.objects.upper_bound(name);
        if (found == agent.objects.end())
            return std::nullopt;
        return *found;
    }

    // Reads one datagram and answers it as the agent's manner says. The bindings are built first
    // and then wrapped with an ID, so the same bindings can go out under several IDs.
    void answer(size_t at)
    {
        // Large enough for any UDP datagram, so a request is not cut short.
        char buffer[65536];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = ::recvfrom(sockets_[at], buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (got <= 0)
            return;
        // Counted before the manner or the content is looked at, so that silent agents show when
        // they were asked as well. The time is taken at the first datagram and left alone
        // afterwards.
        if (counts_[at]++ == 0)
            firstAsked_[at] = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        const Agent &agent = agents_[at];
        Request request;
        // The datagram has been read by now even when it is not answered; left in the socket, it
        // would make every poll return at once.
        if (agent.manner == Manner::Silent ||
            !parseRequest(std::string(buffer, static_cast<size_t>(got)), request))
            return;
        std::string bindings;
        long error = 0, errorIndex = 0;
        auto bind = [&](const Oid &name, const Value &value) {
            bindings += tlv(0x30, tlv(0x06, oidContent(name)) + tlv(value.tag, value.content));
        };
        for (size_t i = 0; i < request.names.size(); ++i) {
            const Oid &name = request.names[i];
            if (request.command == 0xa0) {
                auto found = agent.objects.find(name);
                // Tag 0x80 is noSuchObject: in v2c a missing object is marked in its own binding,
                // and the other objects of the request still get their values.
                if (found == agent.objects.end())
                    bind(name, {0x80, ""});
                else
                    bind(name, found->second);
                continue;
            }
            // In a GETBULK the first nonRepeaters names are stepped once and the later ones up to
            // repetitions times. With nonRepeaters 2 and repetitions 10, the names at 0 and 1 give
            // one object each, and the name at 2 gives up to ten. For any other command each name
            // gives one.
            long times = request.command == 0xa5 && static_cast<long>(i) >= request.nonRepeaters
                             ? request.repetitions
                             : 1;
            Oid place = name;
            for (long time = 0; time < times; ++time) {
                auto next = after(agent, place);
                // The test of error keeps the first failure: a later name that also runs past the
                // end does not change the index. Indexes count from 1, so a failure of the first
                // name is reported as 1, and 0 means no error.
                if (!next && request.version == 0 && error == 0) {
                    // SNMPv1's noSuchName, on the first variable past the end.
                    error = 2;
                    errorIndex = static_cast<long>(i) + 1;
                }
                if (!next) {
                    // Tag 0x82 is endOfMibView, bound to the last name reached. The break ends
                    // this name's repetitions; the names after it are still answered.
                    bind(place, {0x82, ""});
                    break;
                }
                bind(next->first, next->second);
                // The next repetition starts from the object just given, which is what turns
                // repeated steps into a walk down the table.
                place = next->first;
            }
        }
        // Exclusive or with a constant other than 0 always changes the ID, so this can never match
        // the request by chance.
        long id = agent.manner == Manner::OtherId ? request.id ^ 0x5a5a : request.id;
        // An SNMPv1 error applies to the whole request: the values gathered so far are dropped,
        // and the names asked go back with NULL values (tag 0x05), in their order, so that the
        // index still points at the right one.
        if (error != 0) {
            bindings.clear();
            for (const Oid &name : request.names)
                bind(name, {0x05, ""});
        }
        // Version and community are copied from the request, and tag 0xa2 marks a response. The ID
        // is a parameter so that Flood can send the same content under IDs of its own.
        auto replyTo = [&](long to) {
            std::string pdu = tlv(0x02, integerContent(to)) + tlv(0x02, integerContent(error)) +
                              tlv(0x02, integerContent(errorIndex)) + tlv(0x30, bindings);
            return tlv(0x30, tlv(0x02, integerContent(request.version)) +
                                 tlv(0x04, request.community) + tlv(0xa2, pdu));
        };
        std::string reply = replyTo(id);
        // The outer length claims 0x7fffffff bytes, 2147483647, in a datagram of 17: eight made-up
        // bytes and nine of the true reply. An asker has to check the length against what it
        // received.
        if (agent.manner == Manner::Malformed)
            reply = std::string("\x30\x84\x7f\xff\xff\xff\x02\x01", 8) + reply.substr(2, 9);
        // The sending socket decides the source address that the asker sees. For IPv4 the wrong
        // source is another address at the same port; for ::1 it is the same address at the next
        // port.
        int socket = agent.manner != Manner::OtherSource ? sockets_[at]
                     : agent.last == 0 ? otherSix_
                                       : other_;
        // The numbers 1 to kFlood each change the ID in a different way, so none of these replies
        // carries the true ID and no two carry the same. The true reply goes last, to show that it
        // is still taken after the others.
        for (long other = 1; agent.manner == Manner::Flood && other <= kFlood; ++other) {
            std::string flood = replyTo(id ^ other);
            ::sendto(socket, flood.data(), flood.size(), 0, reinterpret_cast<sockaddr *>(&from),
                     fromLength);
        }
        ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                 fromLength);
    }

    std::vector<Agent> agents_;
    std::vector<int> sockets_;
    int other_ = -1;
    int otherSix_ = -1;
    int port_ = 0;
    // Atomic, like the counters below, because the test's thread and the serving thread use it at
    // the same time without a lock.
    std::atomic<bool> stop_{false};
    static constexpr size_t kMostAgents = 64;
    std::atomic<int> counts_[kMostAgents] = {};
    std::atomic<long long> firstAsked_[kMostAgents] = {};
    std::thread thread_;
};

// An agent's objects, each kind of device's own.
std::map<Oid, Value> objects(bool router, std::optional<long> ports,
                             const std::vector<Oid> &devices,
                             std::optional<std::string> printerName = std::nullopt)
{
    std::map<Oid, Value> mib;
    mib[{1, 3, 6, 1, 2, 1, 1, 1, 0}] = text("a device");
    // In ipForwarding 1 is forwarding and 2 is not, so a host that is no router still has the
    // object, with the value 2.
    mib[kForwarding] = integer(router ? 1 : 2);
    mib[kDefaultTtl] = integer(64);
    // No value leaves the object out altogether, while 0 gives a bridge of no ports. Both are
    // expected to end as isBridge false, but they reach the update as different answers.
    if (ports)
        mib[kBasePorts] = integer(*ports);
    // Present on every kind of device, also one without kBasePorts, so a GETNEXT in that place
    // finds another bridge object and not the port count. Taking whatever comes next for the port
    // count would be wrong.
    mib[{1, 3, 6, 1, 2, 1, 17, 1, 4, 1, 1, 1}] = integer(1);
    for (size_t at = 0; at < devices.size(); ++at) {
        // Rows start at 768, not 1, so the walk has to follow the names it is given and cannot
        // count rows from 1. An index of 768 also needs two bytes in the encoding.
        mib[row(kDeviceType, static_cast<uint32_t>(768 + at))] = objectId(devices[at]);
        mib[row(kDeviceDescr, static_cast<uint32_t>(768 + at))] = text("device");
    }
    // An empty name still makes a row. The tests expect the presence of the row, not its text, to
    // mark a printer.
    if (printerName) {
        mib[row(kPrinterName, 1)] = text(*printerName);
        mib[row(kPrinterOther, 1)] = integer(0);
    }
    // Sorts after all the others, so a walk past the printer names ends on a foreign object and
    // not at the end of the view. The SNMPv1 test removes it to get the other ending.
    mib[{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0}] = text("engine");
    return mib;
}

// --- The runs ---

struct Station {
    TempDir dir;
    std::string db;

    // snmp.conf in the test's directory, found through SNMPCONFPATH, with
    // HOME there too, so that no file of the machine's or the user's is read.
    // files, when given, is the most files the run may have open.
    Result update(const std::string &conf, std::vector<std::string> more = {}, int files = 0) const
    {
        writeFile(dir.path("snmp.conf"), conf);
        testsupport::Run run;
        run.program = TRAWLDB_EXE;
        run.arguments = {"update", "--snmp", "--database", db};
        run.arguments.insert(run.arguments.end(), more.begin(), more.end());
        // Runs the program through bash, which lowers the limit for itself and then becomes the
        // program by exec, so the status is the program's own. The word bash after the script
        // fills $0; without it the program's path would be taken for $0 and be missing from the
        // arguments. The test's own process keeps its limit.
        if (files > 0) {
            run.arguments.insert(run.arguments.begin(), run.program);
            run.arguments.insert(
                run.arguments.begin(),
                {"-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "bash"});
            run.program = "/bin/bash";
        }
        std::string home = dir.path("");
        home.pop_back();
        run.environment["SNMPCONFPATH"] = home;
        run.environment["HOME"] = home;
        // Where net-snmp would keep its state: it is to make nothing there.
        run.environment["SNMP_PERSISTENT_DIR"] = dir.path("net-snmp");
        // Variables set by whoever runs the tests would otherwise reach the program and could
        // change which database or MIB files it reads.
        run.unset = {"OBJECTDB_PATH", "MIBS", "MIBDIRS"};
        return testsupport::runProcess(run);
    }
    std::string exported() const
    {
        Result out = runLoader({"export", db});
        EXPECT_EQ(out.status, 0) << out.err;
        return out.out;
    }
};

// One second and no retry keep a silent agent cheap, and they make request counts exact: a request
// is sent once or not at all.
std::string v2c(int port)
{
    return "defVersion 2c\ndefCommunity public\ndefaultPort " + std::to_string(port) +
           "\ntimeout 1\nretries 0\n";
}

struct Device {
    const char *what;
    Agent agent;
    // The object's line in the export after the update: it starts as
    // "NAME,127.0.0.N,Marginal,true,true" (isNode, isPrinter), without
    // isIPRouter and isBridge, which the update makes.
    std::string line;
    // Compared word for word after PORT, NEXT and ID have been filled in or masked. Empty means
    // that standard error must hold nothing but the summary.
    std::string warning; // PORT for the port
    std::string counts;  // the summary after "DB: 1 object asked: "
};

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on after the text just put in, so a replacement that contains the text
    // looked for cannot loop for ever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The true and false counts cover objects that answered, so with none answered both are 0, even
// though the object keeps an isPrinter of true.
const char kSilent[] = "0 answered, 1 did not; isIPRouter 0 true, 0 false; isBridge 0 true, 0 "
                       "false; isPrinter 0 true, 0 false";
// A refused answer is counted by itself and not among those that did not answer, which stay at 0
// here.
const char kRefused[] = "0 answered, 0 did not, 1 refused; isIPRouter 0 true, 0 false; isBridge "
                        "0 true, 0 false; isPrinter 0 true, 0 false";

// The list has count entries with last as the final one: 60 with kPrinter is 59 processors and
// then a printer. count must be at least 1, as an empty vector has no back().
std::vector<Oid> manyDevices(size_t count, const Oid &last)
{
    std::vector<Oid> devices(count, kProcessor);
    devices.back() = last;
    return devices;
}

// The object starts with isPrinter true and the other two fields unset. A kept object therefore
// ends its line in true,false,false, in the order isPrinter, isIPRouter, isBridge. Agents whose
// answers must not be used mostly claim values that would change this line, so that a taken answer
// would show.
std::vector<Device> devices()
{
    std::string big(4000, 'P');
    std::map<Oid, Value> wrongType = objects(true, std::nullopt, {kProcessor});
    wrongType[kForwarding] = text("1");
    std::map<Oid, Value> wrongPorts = objects(false, 24, {kProcessor});
    // The number is the same 24 that makes a switch elsewhere; the type alone is wrong. This shows
    // that the tag is checked and not just the value.
    wrongPorts[kBasePorts] = {0x41, integerContent(24)}; // a Counter32
    std::map<Oid, Value> wrongDevice = objects(false, std::nullopt, {kProcessor});
    wrongDevice[row(kDeviceType, 768)] = text("printer");
    // Built with a name first, so that the row and the object after it exist; then the row's value
    // is replaced by a number.
    std::map<Oid, Value> wrongName = objects(false, std::nullopt, {}, "x");
    wrongName[row(kPrinterName, 1)] = integer(5);
    std::vector<Device> all;
    auto add = [&all](const char *what, Agent agent, std::string line, std::string warning,
                      std::string counts) {
        Device device;
        device.what = what;
        device.agent = std::move(agent);
        device.line = std::move(line);
        device.warning = std::move(warning);
        device.counts = std::move(counts);
        all.push_back(std::move(device));
    };
    add("a router", Agent{2, Manner::Answers, objects(true, std::nullopt, {kProcessor, kNetwork})},
        "dev,127.0.0.2,Marginal,true,false,true,false", "",
        "1 answered, 0 did not; isIPRouter 1 true, 0 false; isBridge 0 true, 1 false; "
        "isPrinter 0 true, 1 false");
    add("a switch", Agent{2, Manner::Answers, objects(false, 24, {kProcessor})},
        "dev,127.0.0.2,Marginal,true,false,false,true", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 1 true, 0 false; "
        "isPrinter 0 true, 1 false");
    add("a bridge of no ports", Agent{2, Manner::Answers, objects(false, 0, {kProcessor})},
        "dev,127.0.0.2,Marginal,true,false,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 0 true, 1 false");
    add("a printer by its device type",
        Agent{2, Manner::Answers, objects(false, std::nullopt, {kProcessor, kNetwork, kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 1 true, 0 false");
    // The printer is the last of 60 rows, so a walk that gave up after the first few would miss
    // it. 60 is still below the 256 rows at which the endless table is stopped.
    add("a printer far down a long device table",
        Agent{2, Manner::Answers, objects(false, std::nullopt, manyDevices(60, kPrinter))},
        "dev,127.0.0.2,Marginal,true,true,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 1 true, 0 false");
    add("a printer by its name",
        Agent{2, Manner::Answers, objects(false, std::nullopt, {kProcessor}, "Lobby")},
        "dev,127.0.0.2,Marginal,true,true,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 1 true, 0 false");
    add("a printer by an empty name",
        Agent{2, Manner::Answers, objects(false, std::nullopt, {}, "")},
        "dev,127.0.0.2,Marginal,true,true,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 1 true, 0 false");
    add("a plain host",
        Agent{2, Manner::Answers, objects(false, std::nullopt, {kProcessor, kNetwork})},
        "dev,127.0.0.2,Marginal,true,false,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 0 true, 1 false");
    // Having none of the objects is an answer: the three fields become false, and the isPrinter
    // that was loaded as true is cleared. A silent agent, in contrast, leaves it as it was.
    add("an agent with none of the objects", Agent{2, Manner::Answers, {}},
        "dev,127.0.0.2,Marginal,true,false,false,false", "",
        "1 answered, 0 did not; isIPRouter 0 true, 1 false; isBridge 0 true, 1 false; "
        "isPrinter 0 true, 1 false");
    add("a silent agent", Agent{2, Manner::Silent, objects(true, 24, {kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,false,false", "", kSilent);
    // The 3 is a mark for the test below, which then starts no agent and gives the object the
    // address 127.0.0.4. The result is the same as for an agent that listens but says nothing.
    add("no agent at all", Agent{3, Manner::Silent, {}},
        "dev,127.0.0.4,Marginal,true,true,false,false", "", kSilent);
    add("a malformed answer", Agent{2, Manner::Malformed, objects(true, 24, {kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): an answer that is not well-formed SNMP was ignored", kSilent);
    add("an answer from another address",
        Agent{2, Manner::OtherSource, objects(true, 24, {kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): an answer from 127.0.0.99:PORT, not from 127.0.0.2:PORT, was "
        "ignored",
        kSilent);
    add("a router over IPv6", Agent{0, Manner::Answers, objects(true, std::nullopt, {kProcessor})},
        "dev,::1,Marginal,true,false,true,false", "",
        "1 answered, 0 did not; isIPRouter 1 true, 0 false; isBridge 0 true, 1 false; "
        "isPrinter 0 true, 1 false");
    add("an answer from another port over IPv6",
        Agent{0, Manner::OtherSource, objects(true, 24, {kPrinter})},
        "dev,::1,Marginal,true,true,false,false",
        "\"dev\" (::1): an answer from [::1]:NEXT, not from [::1]:PORT, was ignored", kSilent);
    add("an answer to another request", Agent{2, Manner::OtherId, objects(true, 24, {kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): an answer to no request outstanding (request ID ID) was ignored",
        kSilent);
    // Of the 100 wrong replies the first is named and the other 99 are summed up in one line, so a
    // flood of replies does not become a flood of warnings. The true reply that follows still sets
    // the fields.
    add("a flood of answers to other requests",
        Agent{2, Manner::Flood, objects(true, 24, {kPrinter})},
        "dev,127.0.0.2,Marginal,true,true,true,true",
        "\"dev\" (127.0.0.2): an answer to no request outstanding (request ID ID) was ignored\n"
        "trawldb: warning: \"dev\" (127.0.0.2): 99 more answers to no request outstanding were "
        "ignored",
        "1 answered, 0 did not; isIPRouter 1 true, 0 false; isBridge 1 true, 0 false; "
        "isPrinter 1 true, 0 false");
    add("ipForwarding as a string", Agent{2, Manner::Answers, wrongType},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): ipForwarding.0 is an OCTET STRING, not an INTEGER; its answer is "
        "refused",
        kRefused);
    add("dot1dBaseNumPorts as a counter", Agent{2, Manner::Answers, wrongPorts},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): dot1dBaseNumPorts.0 is a Counter32, not an INTEGER; its answer is "
        "refused",
        kRefused);
    add("hrDeviceType as a string", Agent{2, Manner::Answers, wrongDevice},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): hrDeviceType is an OCTET STRING, not an OBJECT IDENTIFIER; its "
        "answer is refused",
        kRefused);
    add("prtGeneralPrinterName as a number", Agent{2, Manner::Answers, wrongName},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): prtGeneralPrinterName is an INTEGER, not an OCTET STRING; its "
        "answer is refused",
        kRefused);
    add("an oversized printer name",
        Agent{2, Manner::Answers, objects(true, 24, {kProcessor}, big)},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): prtGeneralPrinterName is 4000 bytes long, past any printer's name; "
        "its answer is refused",
        kRefused);
    // Stopping the walk is a warning, not a refusal: the router and bridge answers are taken, and
    // isPrinter becomes false because none of the rows read was a printer.
    add("an endless device table", Agent{2, Manner::Endless, objects(true, 3, {})},
        "dev,127.0.0.2,Marginal,true,false,true,true",
        "\"dev\" (127.0.0.2): its walk of hrDeviceType was stopped after 256 rows",
        "1 answered, 0 did not; isIPRouter 1 true, 0 false; isBridge 1 true, 0 false; "
        "isPrinter 0 true, 1 false");
    // Unlike the endless table, this answer breaks the order that GETNEXT promises, so all of it
    // is refused and the good ipForwarding and port count are not used either.
    add("a walk that goes back", Agent{2, Manner::Backward, objects(true, 3, {kProcessor})},
        "dev,127.0.0.2,Marginal,true,true,false,false",
        "\"dev\" (127.0.0.2): its answer does not come after the object asked; its answer is "
        "refused",
        kRefused);
    return all;
}

class SnmpDevice : public testing::TestWithParam<Device> {};

TEST_P(SnmpDevice, SetsItsFieldsOrKeepsThem)
{
    const Device &device = GetParam();
    std::vector<Agent> agents;
    // With no agent to serve, Responders still finds a port, so the settings name a real port that
    // nothing answers on at the object's address.
    if (device.agent.last != 3)
        agents.push_back(device.agent);
    Responders responders(agents);
    ASSERT_NE(responders.port(), 0);
    Station station;
    std::string address = device.agent.last == 3 ? "127.0.0.4"
                          : device.agent.last == 0 ? "::1"
                                                   : "127.0.0.2";
    station.db = testsupport::makeDatabase(station.dir,
                                           "Selection Name,IP Status,IP Address,isNode,isPrinter\n"
                                           "dev,Marginal," +
                                               address +
                                               ",true,true\n"
                                               "no-address,Critical,,true,true\n");
    Result update = station.update(v2c(responders.port()));
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.out, "");
    std::string warning = replaced(device.warning, "PORT", std::to_string(responders.port()));
    warning = replaced(warning, "NEXT", std::to_string(responders.port() + 1));
    std::string said = update.err;
    // The 12 is the length of "(request ID ", so just the digits up to the closing bracket are
    // replaced. If the text is missing, said stays as it is and the comparison below shows the
    // difference.
    if (warning.find("request ID ID") != std::string::npos) {
        // The request ID is net-snmp's choice: only its place is known.
        size_t from = said.find("(request ID ");
        size_t to = said.find(')', from + 1);
        if (from != std::string::npos && to != std::string::npos)
            said.replace(from + 12, to - from - 12, "ID");
    }
    // The whole of standard error is compared, so a warning too many fails as surely as one
    // missing. One object is counted although two are loaded, since the second has no address.
    EXPECT_EQ(said, (warning.empty() ? "" : "trawldb: warning: " + warning + "\n") +
                        "trawldb: " + station.db + ": 1 object asked: " + device.counts + "\n");
    // Statuses stay; the object with no address is not asked, and keeps its fields.
    EXPECT_EQ(station.exported(),
              "Selection Name,IP Address,IP Status,isNode,isPrinter,isIPRouter,isBridge\n" +
                  device.line + "\nno-address,,Critical,true,true,false,false\n");
}

// The case descriptions hold spaces and commas, which a gtest name may not, so testName() makes
// the names from them.
INSTANTIATE_TEST_SUITE_P(Cases, SnmpDevice, testing::ValuesIn(devices()),
                         [](const testing::TestParamInfo<Device> &tested) {
                             return testsupport::testName(tested.param.what);
                         });

// Every kind at once, each at its own address: the summary counts them,
// the warnings come in the database's order, and each field as nodeTrawl
// lists it.
TEST(Snmp, AsksEveryAgentAtOnce)
{
    std::string big(300, 'n');
    std::map<Oid, Value> wrongType = objects(true, std::nullopt, {kProcessor});
    wrongType[kForwarding] = text("1");
    Responders responders({
        {2, Manner::Answers, objects(true, std::nullopt, {kProcessor})},
        {3, Manner::Answers, objects(false, 48, {kProcessor})},
        {4, Manner::Answers, objects(false, std::nullopt, {kProcessor, kPrinter})},
        {5, Manner::Answers, objects(false, std::nullopt, {}, "Lobby")},
        {6, Manner::Answers, objects(false, std::nullopt, {kProcessor})},
        {7, Manner::Silent, {}},
        {8, Manner::Answers, wrongType},
        {9, Manner::Answers, objects(false, std::nullopt, {}, big)},
    });
    ASSERT_NE(responders.port(), 0);
    Station station;
    // Fields are loaded to disagree with the agents where that shows something: web starts with
    // all three true and must lose them, core-rtr loses two and gains one. quiet, liar and
    // no-address must keep what they have.
    station.db = testsupport::makeDatabase(
        station.dir, "Selection Name,IP Status,IP Address,isNode,isIPRouter,isBridge,isPrinter\n"
                     "core-rtr,Normal,127.0.0.2,true,false,true,true\n"
                     "edge-sw,Normal,127.0.0.3,true,false,false,false\n"
                     "Drucker 3. Stock,Marginal,127.0.0.4,true,false,false,false\n"
                     "lobby,,127.0.0.5,true,false,false,false\n"
                     "web,Critical,127.0.0.6,true,true,true,true\n"
                     "quiet,Normal,127.0.0.7,true,true,true,true\n"
                     "liar,Normal,127.0.0.8,true,false,true,false\n"
                     "long-name,Normal,127.0.0.9,true,false,false,false\n"
                     "no-address,Normal,,true,true,true,true\n");
    Result update = station.update(v2c(responders.port()));
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.err,
              "trawldb: warning: \"liar\" (127.0.0.8): ipForwarding.0 is an OCTET STRING, not an "
              "INTEGER; its answer is refused\n"
              "trawldb: warning: \"long-name\" (127.0.0.9): prtGeneralPrinterName is 300 bytes "
              "long, past any printer's name; its answer is refused\n"
              "trawldb: " +
                  station.db +
                  ": 8 objects asked: 5 answered, 1 did not, 2 refused; isIPRouter 1 true, 4 "
                  "false; isBridge 1 true, 4 false; isPrinter 2 true, 3 false\n");
    EXPECT_EQ(runTool({"isIPRouter", "status"}, station.db).out,
              "core-rtr  Normal  1 \nquiet  Normal  1 \nno-address  Normal  1 \n");
    // liar is listed because it was loaded as a bridge: one value of the wrong type has its whole
    // answer refused, the missing port count included.
    EXPECT_EQ(runTool({"isBridge", "status"}, station.db).out,
              "edge-sw  Normal  1 \nquiet  Normal  1 \nliar  Normal  1 \nno-address  Normal  1 \n");
    // lobby became a printer by its name and is counted in the summary, but it has no status, so
    // the listing of statuses leaves it out.
    EXPECT_EQ(runTool({"isPrinter", "status"}, station.db).out,
              "Drucker 3. Stock  Marginal  2 \nquiet  Normal  1 \nno-address  Normal  1 \n");
    EXPECT_EQ(runTool({"isNode", "status"}, station.db).out,
              "core-rtr  Normal  1 \nedge-sw  Normal  1 \nDrucker 3. Stock  Marginal  2 \n"
              "web  Critical  3 \nquiet  Normal  1 \nliar  Normal  1 \nlong-name  Normal  1 \n"
              "no-address  Normal  1 \n");
}

// Objects of one address are asked once, and each takes the answer.
TEST(Snmp, AsksAnAddressOnce)
{
    Responders responders({{2, Manner::Answers, objects(true, 8, {kPrinter})}});
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "a,Normal,127.0.0.2,true\n"
                                               "b,Normal,127.0.0.2,true\n");
    Result update = station.update(v2c(responders.port()));
    // The summary counts objects, not addresses: two asked and two answered.
    EXPECT_EQ(update.err, "trawldb: " + station.db +
                              ": 2 objects asked: 2 answered, 0 did not; isIPRouter 2 true, 0 "
                              "false; isBridge 2 true, 0 false; isPrinter 2 true, 0 false\n");
    // One datagram served both objects. It was enough for the single values and the walks
    // together, as the only device row is already the printer.
    EXPECT_EQ(responders.requests(0), 1);
    EXPECT_EQ(station.exported(), "Selection Name,IP Address,IP Status,isNode,isIPRouter,isBridge,"
                                  "isPrinter\n"
                                  "a,127.0.0.2,Normal,true,true,true,true\n"
                                  "b,127.0.0.2,Normal,true,true,true,true\n");
}

// No more agents are asked at once than the bound: with two in flight and
// four that never answer, the last two are first asked once the first two
// have timed out.  (The engine in this process: the bound is not the
// command's to choose.)
TEST(Snmp, AsksTheOthersWhereOneCannotBeSentTo)
{
    // No datagram goes to the broadcast address from a socket that has not
    // asked for it: sendto fails, as it does where there is no route.
    Responders responders({{2, Manner::Answers, objects(true, 8, {kPrinter})}});
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "all,Normal,255.255.255.255,true\n"
                                               "a,Normal,127.0.0.2,true\n");
    Result update = station.update(v2c(responders.port()));
    EXPECT_EQ(update.status, 0);
    // A failure to send is a warning, and the object counts among those that did not answer; it
    // does not end the run. The object that fails comes first in the database, so the other one is
    // asked in spite of it.
    EXPECT_EQ(update.err, "trawldb: warning: \"all\" (255.255.255.255): no request could be sent "
                          "to it: Failure in sendto\n"
                          "trawldb: " +
                              station.db +
                              ": 2 objects asked: 1 answered, 1 did not; isIPRouter 1 true, 0 "
                              "false; isBridge 1 true, 0 false; isPrinter 1 true, 0 false\n");
    EXPECT_EQ(station.exported(), "Selection Name,IP Address,IP Status,isNode,isIPRouter,isBridge,"
                                  "isPrinter\n"
                                  "all,255.255.255.255,Normal,true,false,false,false\n"
                                  "a,127.0.0.2,Normal,true,true,true,true\n");
}

// The agents stay silent so that a place is freed by a timeout alone. The time between the first
// requests then shows whether the third and fourth agents had to wait for it.
TEST(Snmp, AsksNoMoreAtOnceThanTheBound)
{
    Responders responders({{2, Manner::Silent, {}},
                           {3, Manner::Silent, {}},
                           {4, Manner::Silent, {}},
                           {5, Manner::Silent, {}}});
    TempDir dir;
    writeFile(dir.path("snmp.conf"), v2c(responders.port()));
    std::string home = dir.path("");
    home.pop_back();
    // The engine runs in this process, so its settings have to come through this process's own
    // environment. They are taken out again afterwards so that later tests do not see them.
    testsupport::setEnvironment("SNMPCONFPATH", home);
    testsupport::setEnvironment("SNMP_PERSISTENT_DIR", dir.path("net-snmp"));
    std::vector<trawldb::AgentQuestion> questions;
    for (int last = 2; last <= 5; ++last)
        questions.push_back({"127.0.0." + std::to_string(last), std::to_string(last)});
    std::vector<trawldb::AgentAnswer> answers;
    trawldb::AgentLimits limits;
    limits.inFlight = 2;
    std::string reason;
    ASSERT_TRUE(trawldb::askAgents(questions, answers, limits, reason)) << reason;
    testsupport::unsetEnvironment("SNMPCONFPATH");
    testsupport::unsetEnvironment("SNMP_PERSISTENT_DIR");
    for (const trawldb::AgentAnswer &answer : answers)
        EXPECT_EQ(answer.outcome, trawldb::AgentAnswer::Outcome::Silent);
    // The earlier of the first two, since either may have been reached first.
    long long first = std::min(responders.firstAsked(0), responders.firstAsked(1));
    for (size_t later : {2, 3}) {
        // A time of 0 means the agent was never asked. Left unchecked, it would make the
        // difference below negative and hide the real reason for the failure.
        ASSERT_NE(responders.firstAsked(later), 0);
        // timeout 1: a second, less what a clock's grain may take.
        EXPECT_GE(responders.firstAsked(later) - first, 900000) << later;
    }
}

// A process that may open few files asks fewer agents at once, each on a
// socket of its own, and still asks them all.
TEST(Snmp, AsksFewerAtOnceWhereFewFilesMayBeOpen)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "ulimit is a POSIX shell's";
    std::vector<Agent> agents;
    std::string csv = "Selection Name,IP Status,IP Address,isNode\n";
    for (int last = 10; last < 50; ++last) {
        agents.push_back({last, Manner::Answers, objects(true, 8, {kPrinter})});
        csv +=
            "host-" + std::to_string(last) + ",Normal,127.0.0." + std::to_string(last) + ",true\n";
    }
    Responders responders(agents);
    Station station;
    station.db = testsupport::makeDatabase(station.dir, csv);
    Result update = station.update(v2c(responders.port()), {}, 32);
    EXPECT_EQ(update.status, 0) << update.err;
    // All 40 must answer and no warning may appear: running short of descriptors has to lead to
    // waiting, not to objects counted as silent.
    EXPECT_EQ(update.err, "trawldb: " + station.db +
                              ": 40 objects asked: 40 answered, 0 did not; isIPRouter 40 true, 0 "
                              "false; isBridge 40 true, 0 false; isPrinter 40 true, 0 false\n");
}

// SNMPv1 has no GETBULK and no exceptions: a walk is GETNEXT after GETNEXT,
// and an object past the agent's last is an error on its variable.
TEST(Snmp, AsksAnSnmpV1AgentAsWell)
{
    // Nothing past the printer names: GETNEXT there is SNMPv1's noSuchName.
    std::map<Oid, Value> mib = objects(false, 2, manyDevices(20, kPrinter));
    mib.erase(std::prev(mib.end()));
    Responders responders({{2, Manner::Answers, mib}});
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "old,Normal,127.0.0.2,true\n");
    Result update = station.update("defVersion 1\ndefCommunity public\ndefaultPort " +
                                   std::to_string(responders.port()) + "\ntimeout 1\nretries 0\n");
    EXPECT_EQ(update.err, "trawldb: " + station.db +
                              ": 1 object asked: 1 answered, 0 did not; isIPRouter 0 true, 1 "
                              "false; isBridge 1 true, 0 false; isPrinter 1 true, 0 false\n");
    // The first request, once more without the printer names, then a
    // GETNEXT for each device.
    EXPECT_EQ(responders.requests(0), 2 + 19);
}

TEST(Snmp, WithNoAddressChangesNothing)
{
    Station station;
    station.db = testsupport::makeDatabase(station.dir, "Selection Name,IP Status,isNode\n"
                                                        "a,Normal,true\n");
    // The file's bytes are compared, not an export, so even a rewrite with the same content in
    // another form would show.
    std::string before = readFile(station.db);
    // The port is never used, as there is no address to send to; no agent is started either.
    Result update = station.update(v2c(16161));
    EXPECT_EQ(update.status, 0);
    EXPECT_EQ(update.err, "trawldb: " + station.db +
                              ": no object has an IP Address: there is no agent to ask\n");
    EXPECT_EQ(readFile(station.db), before);
}

// snmp.conf that cannot ask any agent is said so, and nothing is written.
struct BadConf {
    const char *what;
    std::string conf;
    std::string said;
};

class SnmpBadConf : public testing::TestWithParam<BadConf> {};

TEST_P(SnmpBadConf, ChangesNothing)
{
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "a,Normal,127.0.0.2,true\n");
    std::string before = readFile(station.db);
    Result update = station.update(GetParam().conf);
    // Settings that cannot work end the run with status 1, whereas agents that do not answer leave
    // it at 0.
    EXPECT_EQ(update.status, 1);
    EXPECT_EQ(update.err, GetParam().said);
    EXPECT_EQ(readFile(station.db), before);
}

// In the first case the file is there but empty, and without a defVersion net-snmp uses version 3,
// so it is the user that is missed. In the second the pass phrase has five characters and the
// least is eight; net-snmp's own message comes first, as a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnmpBadConf,
    testing::Values(
        BadConf{"NoFileAtAll", "",
                "trawldb: cannot ask the agents: snmp.conf names no SNMPv3 user "
                "(defSecurityName); give one, or defVersion 2c and defCommunity\n"},
        BadConf{"AShortPassPhrase",
                "defVersion 3\ndefSecurityName nms\ndefSecurityLevel authNoPriv\n"
                "defAuthPassphrase short\n",
                "trawldb: warning: net-snmp: Error: passphrase chosen is below the length "
                "requirements of the USM (min=8).\n"
                "trawldb: cannot ask the agents: snmp.conf's pass phrases make no SNMPv3 key "
                "(each is at least 8 characters)\n"}),
    [](const testing::TestParamInfo<BadConf> &tested) { return std::string(tested.param.what); });

// The quiet run says only the warnings.
TEST(Snmp, QuietSaysOnlyWarnings)
{
    Responders responders({{2, Manner::Answers, objects(true, std::nullopt, {}, "x")}});
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "a,Normal,127.0.0.2,true\n");
    Result update = station.update(v2c(responders.port()), {"-q"});
    EXPECT_EQ(update.status, 0);
    // Nothing went wrong in this run, so the summary is all there would have been to print, and -q
    // drops it. The export below shows that the update was made all the same.
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(station.exported(), "Selection Name,IP Address,IP Status,isNode,isIPRouter,isBridge,"
                                  "isPrinter\n"
                                  "a,127.0.0.2,Normal,true,true,false,true\n");
}

// net-snmp's own words reach standard error as warnings, escaped.
TEST(Snmp, SaysNetSnmpsWordsEscaped)
{
    Responders responders({{2, Manner::Answers, objects(true, std::nullopt, {})}});
    Station station;
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "a,Normal,127.0.0.2,true\n");
    Result update = station.update(v2c(responders.port()) + "noSuchToken\x1b[2J 1\n");
    EXPECT_EQ(update.status, 0);
    std::string conf = station.dir.path("snmp.conf");
    EXPECT_NE(update.err.find("trawldb: warning: net-snmp: " + conf +
                              ": line 6: Warning: Unknown token: noSuchToken\\x1b[2J.\n"),
              std::string::npos)
        << update.err;
    EXPECT_EQ(update.err.find('\x1b'), std::string::npos);
}

struct Misuse {
    const char *what;
    std::vector<std::string> arguments;
    std::string said;
};

class SnmpMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(SnmpMisuse, IsAUsageError)
{
    Result update = runLoader(GetParam().arguments);
    EXPECT_EQ(update.status, 2);
    EXPECT_EQ(update.out, "");
    // Only the first line is compared, whatever the usage error prints after it. If there is no
    // newline, find() gives npos, npos + 1 is 0, and the empty text fails the comparison.
    EXPECT_EQ(update.err.substr(0, update.err.find('\n') + 1), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnmpMisuse,
    testing::Values(
        Misuse{"WithNmap",
               {"update", "--snmp", "--nmap", "scan.xml"},
               "trawldb: --snmp asks the agents: it goes without --nmap\n"},
        Misuse{"WithAdd",
               {"update", "--snmp", "--add"},
               "trawldb: --snmp adds no objects: it goes without --add\n"},
        Misuse{"WithRemoveMissing",
               {"update", "--snmp", "--remove-missing"},
               "trawldb: --snmp removes no objects: it goes without --remove-missing\n"},
        Misuse{"WithAnInput",
               {"update", "--snmp", "inventory.csv"},
               "trawldb: --snmp reads no input: \"inventory.csv\" is not for it (name the "
               "database with --database)\n"},
        Misuse{"WithACsvOption",
               {"update", "--snmp", "--delimiter", ";"},
               "trawldb: --delimiter is for CSV: --snmp reads no input\n"}),
    [](const testing::TestParamInfo<Misuse> &tested) { return std::string(tested.param.what); });

// --- SNMPv3, against net-snmp's own agent ---

// snmpd on 127.0.0.N, its state in the test's directory; stopped when the
// object goes.
class Snmpd {
  public:
    // Starts snmpd in a child and waits until it has spoken or about five seconds are over. It
    // runs in the foreground, so that pid_ is the agent itself and can be signalled and waited
    // for. If exec fails the child leaves with 127, and ready() stays false.
    Snmpd(const TempDir &dir, int last, int port, const std::string &conf)
    {
        std::string path = dir.path("snmpd.conf");
        writeFile(path, conf);
        std::string log = dir.path("snmpd.log");
        ::mkdir(dir.path("snmpd-state").c_str(), 0700);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Standard output and standard error both go to the log, which the parent reads to
            // learn that the agent is up and whether it could open its port.
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("SNMP_PERSISTENT_DIR", dir.path("snmpd-state").c_str(), 1);
            ::setenv("MIBS", "", 1);
            ::setenv("MIBDIRS", "", 1);
            ::setenv("SNMPCONFPATH", dir.path("snmpd-state").c_str(), 1);
            std::string address =
                "udp:127.0.0." + std::to_string(last) + ":" + std::to_string(port);
            ::execl("/usr/sbin/snmpd", "snmpd", "-f", "-Lo", "-C", "-c", path.c_str(), "-I",
                    "-hr_device,hr_system,hr_storage,hr_filesys,hr_swrun,smux", address.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Ready once it says so.
        for (int wait = 0; wait < 100 && !ready_; ++wait) {
            if (readFile(log).find("NET-SNMP version") != std::string::npos)
                ready_ = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        log_ = log;
    }
    ~Snmpd()
    {
        // pid_ is -1 if fork() failed, and kill() with -1 would signal every process this user may
        // signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Gives the agent about two seconds, 100 waits of 20 milliseconds, to end by itself before
        // it is killed. Either way it is waited for, so that no zombie is left and its port is
        // free again.
        for (int wait = 0; wait < 100; ++wait) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Says that the version line was seen, not that the port was opened; the test also looks
    // through the log for "Error opening".
    bool ready() const
    {
        return ready_;
    }
    std::string log() const
    {
        return readFile(log_);
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string log_;
};

struct Credentials {
    const char *what;
    std::string conf; // snmp.conf after defVersion 3 and the port
    std::string line; // the object's line in the export
    std::string said; // PORT and DB for those
};

class SnmpV3 : public testing::TestWithParam<Credentials> {};

TEST_P(SnmpV3, AsksNetSnmpsAgent)
{
    if (::access("/usr/sbin/snmpd", X_OK) != 0)
        GTEST_SKIP() << "no snmpd here (scripts/install-deps installs it)";
    Station station;
    int port = 0;
    std::unique_ptr<Snmpd> agent;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port lies between 20000 and 59999 and comes from the process ID, so tests running
        // side by side seldom choose the same one. With process ID 1000 the first attempt takes
        // 51000 and the second 58717.
        port = 20000 + static_cast<int>((::getpid() * 31 + attempt * 7717) % 40000);
        // The two overrides fix the values that the update reads, so the result does not depend on
        // whether the machine running the test forwards packets or is a bridge. The user may read
        // only with both authentication and privacy.
        agent = std::make_unique<Snmpd>(station.dir, 10, port,
                                        "createUser alice SHA \"alice-auth-1\" AES "
                                        "\"alice-priv-1\"\n"
                                        "rouser alice priv\n"
                                        "override 1.3.6.1.2.1.4.1.0 integer 1\n"
                                        "override 1.3.6.1.2.1.17.1.2.0 integer 12\n");
        if (agent->ready() && agent->log().find("Error opening") == std::string::npos)
            break;
        // Stops the failed agent before the next one starts, as both use the same configuration,
        // log and state directory. It also leaves the pointer empty after the fifth failure, which
        // the ASSERT below relies on.
        agent.reset();
    }
    ASSERT_TRUE(agent) << "snmpd would not start";
    station.db =
        testsupport::makeDatabase(station.dir, "Selection Name,IP Status,IP Address,isNode\n"
                                               "v3-router,Normal,127.0.0.10,true\n");
    Result update = station.update("defVersion 3\ndefaultPort " + std::to_string(port) +
                                   "\ntimeout 1\nretries 1\n" + GetParam().conf);
    // Zero for the unknown user as well: an agent that turns the request down is reported in a
    // warning, but the run has done its work.
    EXPECT_EQ(update.status, 0);
    EXPECT_EQ(update.err, replaced(GetParam().said, "DB", station.db)) << agent->log();
    EXPECT_EQ(station.exported(), "Selection Name,IP Address,IP Status,isNode,isIPRouter,isBridge,"
                                  "isPrinter\n" +
                                      GetParam().line + "\n");
    // Nothing of net-snmp's is left in the test's directory, where HOME and
    // SNMP_PERSISTENT_DIR are.
    EXPECT_EQ(testsupport::entriesOf(station.dir.path("")),
              (std::vector<std::string>{"objects.db", "objects.db.csv", "snmp.conf", "snmpd-state",
                                        "snmpd.conf", "snmpd.log"}));
}

// For the unknown user the object counts as one that did not answer, and its fields are made with
// the value false. The pass phrases are the right ones in both cases, so the user name alone makes
// the difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnmpV3,
    testing::Values(
        Credentials{"authPriv",
                    "defSecurityName alice\ndefSecurityLevel authPriv\ndefAuthType SHA\n"
                    "defAuthPassphrase alice-auth-1\ndefPrivType AES\n"
                    "defPrivPassphrase alice-priv-1\n",
                    "v3-router,127.0.0.10,Normal,true,true,true,false",
                    "trawldb: DB: 1 object asked: 1 answered, 0 did not; isIPRouter 1 true, 0 "
                    "false; isBridge 1 true, 0 false; isPrinter 0 true, 1 false\n"},
        Credentials{"anUnknownUser",
                    "defSecurityName mallory\ndefSecurityLevel authPriv\ndefAuthType SHA\n"
                    "defAuthPassphrase alice-auth-1\ndefPrivType AES\n"
                    "defPrivPassphrase alice-priv-1\n",
                    "v3-router,127.0.0.10,Normal,true,false,false,false",
                    "trawldb: warning: \"v3-router\" (127.0.0.10): its agent did not take the "
                    "request: Unknown user name\n"
                    "trawldb: DB: 1 object asked: 0 answered, 1 did not; isIPRouter 0 true, 0 "
                    "false; isBridge 0 true, 0 false; isPrinter 0 true, 0 false\n"}),
    [](const testing::TestParamInfo<Credentials> &tested) {
        return std::string(tested.param.what);
    });

#endif

} // namespace
