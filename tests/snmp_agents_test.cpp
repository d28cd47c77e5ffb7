// Show that trawldb update --snmp learns routers, switches and printers
// from real agents (Debian's snmpd in network namespaces, one per host),
// keeps what it knew of hosts that do not answer, changes no status, and
// takes nothing from a hostile responder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/database_run.h"
#include "tests/support/snmp_agents.h"

namespace {

using testsupport::Agent;
using testsupport::Hostile;
using testsupport::SnmpNetwork;
using testsupport::SnmpValue;
using testsupport::TempDir;

#define SKIP_WITHOUT_NAMESPACES()                                                                  \
    do {                                                                                           \
        std::string why = testsupport::snmpNetworkUnavailable();                                   \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << "no real agents: " << why;                                             \
    } while (false)

// The agents are what the tests below take them for: each answers the
// station as it was made to, before any trawldb is run against it.
TEST(SnmpAgents, AnswerAsTheyAreMade)
{
    SKIP_WITHOUT_NAMESPACES();
    TempDir dir;
    SnmpNetwork network(dir.path(""));
    std::string router = network.addHost(Agent::Router);
    std::string bridge = network.addHost(Agent::Switch);
    std::string printer = network.addHost(Agent::Printer);
    std::string plain = network.addHost(Agent::Plain);
    std::string silent = network.addHost(Agent::None);
    std::string other = network.addHost(Agent::OtherCommunity);
    std::string v3 = network.addHost(Agent::V3Only);
    std::string malformed = network.addHostile(Hostile::Malformed);
    std::string wrongType = network.addHostile(Hostile::WrongType);
    ASSERT_EQ(network.problem(), "");

    const std::vector<std::string> scalars = {testsupport::kIpForwarding,
                                              testsupport::kDot1dBaseNumPorts};
    const std::string forwarding = testsupport::kIpForwarding;
    const std::string ports = testsupport::kDot1dBaseNumPorts;
    auto integer = [](int64_t value) { return testsupport::ber::integer(value).substr(2); };
    auto is = [](const SnmpValue &value, int tag, const std::string &bytes) {
        return value.tag == tag && value.bytes == bytes;
    };

    struct Case {
        std::string address;
        int forwarding; // ipForwarding: 1 forwarding, 2 not
        bool bridge;    // dot1dBaseNumPorts.0 answered as kSwitchPorts
    };
    for (const Case &c : {Case{router, 1, false}, Case{bridge, 2, true}, Case{printer, 2, false},
                          Case{plain, 2, false}}) {
        auto answers = network.get(c.address, scalars);
        EXPECT_TRUE(is(answers[forwarding], 0x02, integer(c.forwarding)))
            << c.address << "\n"
            << network.logOf(c.address);
        if (c.bridge)
            EXPECT_TRUE(is(answers[ports], 0x02, integer(testsupport::kSwitchPorts)));
        else
            EXPECT_EQ(answers[ports].tag, 0x80) << c.address; // noSuchObject
        // The first device row, and no printer name anywhere.
        auto device = network.get(c.address, {testsupport::kHrDeviceType}, true);
        ASSERT_EQ(device.size(), 1u) << c.address;
        bool isPrinter = device.begin()->second.bytes ==
                         testsupport::ber::oid(testsupport::kHrDevicePrinter).substr(2);
        EXPECT_EQ(isPrinter, c.address == printer) << c.address;
        auto name = network.get(c.address, {testsupport::kPrtGeneralPrinterName}, true);
        ASSERT_EQ(name.size(), 1u);
        EXPECT_NE(name.begin()->first.rfind(testsupport::kPrtGeneralPrinterName, 0), 0u)
            << c.address;
    }
    for (const std::string &address : {silent, other, v3, malformed})
        EXPECT_TRUE(network.get(address, scalars, false, 300).empty()) << address;
    auto wrong = network.get(wrongType, scalars);
    EXPECT_TRUE(is(wrong[forwarding], 0x41, integer(1)));
}

} // namespace
