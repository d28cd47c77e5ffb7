// A small network of real SNMP agents for a test: network namespaces on
// one bridge, a station among them that the test runs its programs in, and
// in each host Debian's snmpd with a configuration the test writes (or no
// agent, or a hostile responder of our own).  Every address is in
// 198.51.100.0/24, which no one routes; every agent is stopped and every
// namespace deleted when the network goes, whatever the test did.
#ifndef NODETRAWL_TESTS_SUPPORT_SNMP_AGENTS_H
#define NODETRAWL_TESTS_SUPPORT_SNMP_AGENTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// What a host of the network answers.
enum class Agent {
    Router,         // forwarding on in its namespace, nothing overriding ipForwarding
    Switch,         // dot1dBaseNumPorts.0 overridden to a positive number
    Printer,        // an hrDeviceType row overridden to hrDevicePrinter
    Plain,          // forwarding off, no override
    None,           // the address is there, no agent listens on it
    OtherCommunity, // v2c, but with a community other than kCommunity
    V3Only,         // SNMPv3 alone, user kV3User at authPriv
};

// What a hostile responder sends back for any request, with the request's
// own id and community, so that it is taken as the agent's answer: apart
// from its one fault, a host that routes, bridges and has a printer's name.
enum class Hostile {
    Malformed,         // a message whose lengths run past its end
    ForwardingCounter, // ipForwarding.0 a Counter32 of 1
    PortsGauge,        // dot1dBaseNumPorts.0 a Gauge32
    DeviceTypeText,    // an hrDeviceType row the printer's OID as an octet string
    NameNumber,        // prtGeneralPrinterName an INTEGER
    Oversized,         // the printer's name kOversizedName bytes long
    OtherAddress,      // the answer sent from another address of the host
    EndlessWalk,       // hrDeviceType rows without end, none a printer, and no name
};
constexpr size_t kOversizedName = 4000;

// Every namespace of such a network is named so, then the process id of
// the test that made it.
constexpr char kNamespacePrefix[] = "ntsnmp";

constexpr char kCommunity[] = "nt-sesame";
constexpr char kOtherCommunity[] = "nt-elsewhere";
constexpr char kV3User[] = "nt-watcher";
constexpr char kV3AuthPassphrase[] = "nt-auth-passphrase";
constexpr char kV3PrivPassphrase[] = "nt-priv-passphrase";

// The objects the agents are asked for.
constexpr char kIpForwarding[] = "1.3.6.1.2.1.4.1.0";
constexpr char kDot1dBaseNumPorts[] = "1.3.6.1.2.1.17.1.2.0";
constexpr char kHrDeviceType[] = "1.3.6.1.2.1.25.3.2.1.2";
constexpr char kHrDevicePrinter[] = "1.3.6.1.2.1.25.3.1.5";
constexpr char kPrtGeneralPrinterName[] = "1.3.6.1.2.1.43.5.1.1.16";
constexpr int kSwitchPorts = 24;

// Why such a network cannot be made here (not root, no snmpd, no
// namespaces), or empty when it can.
std::string snmpNetworkUnavailable();

// One value of an answer: its BER tag and its content bytes.
struct SnmpValue {
    int tag = -1; // -1: the agent did not answer
    std::string bytes;
};

class SnmpNetwork {
  public:
    // Makes the bridge and the station; the hosts come with addHost.
    // directory holds the agents' configurations, state and logs.
    explicit SnmpNetwork(const std::string &directory);
    ~SnmpNetwork();
    SnmpNetwork(const SnmpNetwork &) = delete;
    SnmpNetwork &operator=(const SnmpNetwork &) = delete;

    // Empty when all is well; else what failed, with its output.
    const std::string &problem() const
    {
        return problem_;
    }

    // A new host with this agent, started and answering (or, for None,
    // with its address up); its address.  On a failure problem() says why.
    std::string addHost(Agent agent);
    std::string addHostile(Hostile hostile);
    // count addresses on one host, all served by one snmpd of kind agent.
    std::vector<std::string> addHosts(Agent agent, int count);

    // The run made to happen inside the station's namespace.
    Run inStation(Run run) const;
    const std::string &stationAddress() const
    {
        return station_;
    }

    // A v2c GET (or GETNEXT) from the station, with kCommunity: what the
    // agent at address answers for each object, within timeoutMs.
    std::map<std::string, SnmpValue> get(const std::string &address,
                                         const std::vector<std::string> &objects, bool next = false,
                                         int timeoutMs = 2000) const;

    // The agent's own log, for a failure's message.
    std::string logOf(const std::string &address) const;

  private:
    struct Host;
    struct Responder;
    std::string makeHost(const std::vector<std::string> &addresses);
    bool startAgent(Host &host, Agent agent);
    bool fail(const std::string &what);

    std::string directory_;
    std::string prefix_;
    std::string station_;
    std::vector<std::string> namespaces_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::unique_ptr<Responder>> responders_;
    int nextAddress_ = 10;
    std::string problem_;
};

// The parts of an SNMP message a test needs, in BER: the encoders the
// responder and get() share.
namespace ber {
std::string tlv(int tag, const std::string &content);
std::string integer(int64_t value, int tag = 0x02);
std::string oid(const std::string &dotted);
std::string dotted(const std::string &content); // an OID's content bytes, as text
} // namespace ber

} // namespace testsupport

#endif
