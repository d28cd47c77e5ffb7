// Show that trawldb update --snmp learns routers, switches and printers
// from real agents (Debian's snmpd in network namespaces, one per host),
// keeps what it knew of hosts that do not answer, changes no status, and
// takes nothing from a hostile responder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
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
    std::string wrongType = network.addHostile(Hostile::ForwardingCounter);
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

// What became of an object's question in one update.
enum Outcome : char {
    kAnswered = 'a', // its fields set from the answer
    kSilent = 's',   // no answer, no word
    kWarned = 'w',   // no answer taken, with a warning naming it
    kRefused = 'r',  // an answer refused, with a warning naming it
    kNotAsked = '-', // no address
};

// A network whose test was killed leaves its namespaces behind; the next
// network deletes them, and never one of a test still running.
TEST(SnmpAgents, NamespacesOfAKilledTestAreDeletedAndNoOthers)
{
    SKIP_WITHOUT_NAMESPACES();
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    std::string prefix = testsupport::kNamespacePrefix;
    std::string left = prefix + std::to_string(gone) + "n0br";
    std::string running = prefix + std::to_string(getppid()) + "n0br";
    for (const std::string &name : {left, running})
        ASSERT_EQ(testsupport::shell("ip netns add " + name).status, 0) << name;
    {
        TempDir dir;
        SnmpNetwork network(dir.path(""));
        EXPECT_EQ(network.problem(), "");
    }
    bool leftThere = testsupport::shell("test -e /run/netns/" + left).status == 0;
    bool runningThere = testsupport::shell("test -e /run/netns/" + running).status == 0;
    testsupport::shell("ip netns delete " + left + "; ip netns delete " + running);
    EXPECT_FALSE(leftThere);
    EXPECT_TRUE(runningThere);
}

// The network the update is asked over: each host's name, status and
// address in the inventory, the fields the inventory gives it, and what
// becomes of it in each update.
struct Fields {
    bool router, bridge, printer;
};
struct Row {
    const char *name;
    const char *status;
    Fields loaded; // isIPRouter and isPrinter from the inventory; isBridge is made
    Outcome v2c;
    Fields afterV2c;
    Outcome v3WrongPassphrase; // its fields as after v2c
    Outcome v3;
    Fields afterV3;
    std::string address = ""; // once its host is made
};

const char kV2cSettings[] = "defVersion 2c\n"
                            "defCommunity nt-sesame\n"
                            "timeout 1\n"
                            "retries 0\n";

std::string v3Settings()
{
    return std::string("defVersion 3\n") + "defSecurityName " + testsupport::kV3User + "\n" +
           "defSecurityLevel authPriv\n" + "defAuthType SHA\n" + "defAuthPassphrase " +
           testsupport::kV3AuthPassphrase + "\n" + "defPrivType AES\n" + "defPrivPassphrase " +
           testsupport::kV3PrivPassphrase + "\n" + "timeout 1\n" + "retries 0\n";
}

const char *word(bool value)
{
    return value ? "true" : "false";
}

// What nodeTrawl FIELD status lists when each row has these fields.
std::string listing(const std::vector<Row> &rows, Fields Row::*when, bool Fields::*field)
{
    static const std::map<std::string, int> numbers = {
        {"Unknown", 0}, {"Normal", 1}, {"Marginal", 2}, {"Critical", 3}, {"Testing", 5}};
    std::string lines;
    for (const Row &row : rows)
        if (row.*when.*field)
            lines += std::string(row.name) + "  " + row.status + "  " +
                     std::to_string(numbers.at(row.status)) + " \n";
    return lines;
}

// The update's summary line when the rows' questions end so.
std::string summary(const std::string &database, const std::vector<Row> &rows, Outcome Row::*of,
                    Fields Row::*after)
{
    int asked = 0, answered = 0, silent = 0, refused = 0;
    int yes[3] = {0, 0, 0};
    for (const Row &row : rows) {
        Outcome outcome = row.*of;
        asked += outcome != kNotAsked;
        silent += outcome == kSilent || outcome == kWarned;
        refused += outcome == kRefused;
        if (outcome != kAnswered)
            continue;
        ++answered;
        yes[0] += (row.*after).router;
        yes[1] += (row.*after).bridge;
        yes[2] += (row.*after).printer;
    }
    std::string line = "trawldb: " + database + ": " + std::to_string(asked) +
                       " objects asked: " + std::to_string(answered) + " answered, " +
                       std::to_string(silent) + " did not";
    if (refused > 0)
        line += ", " + std::to_string(refused) + " refused";
    const char *names[] = {"isIPRouter", "isBridge", "isPrinter"};
    for (int i = 0; i < 3; ++i)
        line += std::string(i == 0 ? "; " : "; ") + names[i] + " " + std::to_string(yes[i]) +
                " true, " + std::to_string(answered - yes[i]) + " false";
    return line + "\n";
}

testsupport::Result updateFromStation(const SnmpNetwork &network, const TempDir &dir,
                                      const std::string &settings, const std::string &database)
{
    testsupport::writeFile(dir.path("snmp.conf"), settings);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"update", "--snmp", "--database", database};
    run.unset = {"OBJECTDB_PATH", "HOME"};
    run.environment = {{"SNMPCONFPATH", dir.path("")}, {"SNMP_PERSISTENT_DIR", dir.path("state")}};
    return testsupport::runProcess(network.inStation(run));
}

// An inventory of every host, loaded, then updated over SNMP with v2c,
// with v3 and a wrong passphrase, and with v3: each field listed after
// each update as the agents say, kept where the agent
// did not answer (or answered as no agent may), every status as it was
// loaded, and a warning for each object whose answer was not taken, and
// for no other.
TEST(SnmpAgents, UpdateSetsWhatTheAgentsSayAndKeepsTheRest)
{
    SKIP_WITHOUT_NAMESPACES();
    TempDir dir;
    SnmpNetwork network(dir.path(""));
    const Fields none = {false, false, false};
    // clang-format off
    std::vector<Row> rows = {
        // name              status      loaded (R, B, P)       v2c       after it               v3, wrong  v3         after it
        {"core-rtr",        "Normal",   none,                  kAnswered, {true, false, false},  kWarned,   kWarned,   {true, false, false}},
        {"access-sw",       "Marginal", {true, false, false},  kAnswered, {false, true, false},  kWarned,   kWarned,   {false, true, false}},
        {"lobby-printer",   "Normal",   none,                  kAnswered, {false, false, true},  kWarned,   kWarned,   {false, false, true}},
        {"plain-host",      "Critical", {true, false, true},   kAnswered, none,                  kWarned,   kWarned,   none},
        {"silent-host",     "Unknown",  {true, false, false},  kSilent,   {true, false, false},  kSilent,   kSilent,   {true, false, false}},
        {"other-community", "Normal",   {false, false, true},  kSilent,   {false, false, true},  kWarned,   kWarned,   {false, false, true}},
        {"v3-only",         "Testing",  {true, false, true},   kSilent,   {true, false, true},   kWarned,   kAnswered, none},
        {"malformed",       "Normal",   none,                  kWarned,   none,                  kSilent,   kSilent,   none},
        {"counter-forwards","Normal",   none,                  kRefused,  none,                  kSilent,   kSilent,   none},
        {"gauge-ports",     "Marginal", none,                  kRefused,  none,                  kSilent,   kSilent,   none},
        {"text-device",     "Normal",   none,                  kRefused,  none,                  kSilent,   kSilent,   none},
        {"number-name",     "Normal",   none,                  kRefused,  none,                  kSilent,   kSilent,   none},
        {"oversized-name",  "Marginal", {true, false, false},  kRefused,  {true, false, false},  kSilent,   kSilent,   {true, false, false}},
        {"other-address",   "Normal",   none,                  kWarned,   none,                  kSilent,   kSilent,   none},
        {"endless-devices", "Normal",   none,                  kWarned,   none,                  kSilent,   kSilent,   none},
        {"no-address",      "Normal",   {true, false, true},   kNotAsked, {true, false, true},   kNotAsked, kNotAsked, {true, false, true}},
    };
    // clang-format on
    const Agent agents[] = {Agent::Router, Agent::Switch,         Agent::Printer, Agent::Plain,
                            Agent::None,   Agent::OtherCommunity, Agent::V3Only};
    const Hostile hostiles[] = {Hostile::Malformed,    Hostile::ForwardingCounter,
                                Hostile::PortsGauge,   Hostile::DeviceTypeText,
                                Hostile::NameNumber,   Hostile::Oversized,
                                Hostile::OtherAddress, Hostile::EndlessWalk};
    for (size_t i = 0; i < std::size(agents); ++i)
        rows[i].address = network.addHost(agents[i]);
    for (size_t i = 0; i < std::size(hostiles); ++i)
        rows[std::size(agents) + i].address = network.addHostile(hostiles[i]);
    ASSERT_EQ(network.problem(), "");

    std::string csv = "Selection Name,IP Status,IP Address,isNode,isIPRouter,isPrinter\n";
    for (const Row &row : rows)
        csv += std::string(row.name) + "," + row.status + "," + row.address + ",true," +
               word(row.loaded.router) + "," + word(row.loaded.printer) + "\n";
    std::string database = testsupport::makeDatabase(dir, csv);
    std::string statuses = testsupport::runTool({"isNode", "status"}, database).out;
    ASSERT_EQ(testsupport::runTool({"isIPRouter", "status"}, database).out,
              listing(rows, &Row::loaded, &Fields::router));

    struct Update {
        const char *what;
        std::string settings;
        Outcome Row::*outcome;
        Fields Row::*after;
    };
    std::string wrongPassphrase = v3Settings();
    wrongPassphrase.replace(wrongPassphrase.find(testsupport::kV3AuthPassphrase),
                            std::strlen(testsupport::kV3AuthPassphrase), "nt-not-the-passphrase");
    for (const Update &update : {Update{"v2c", kV2cSettings, &Row::v2c, &Row::afterV2c},
                                 Update{"v3, a wrong passphrase", wrongPassphrase,
                                        &Row::v3WrongPassphrase, &Row::afterV2c},
                                 Update{"v3", v3Settings(), &Row::v3, &Row::afterV3}}) {
        SCOPED_TRACE(update.what);
        testsupport::Result updated = updateFromStation(network, dir, update.settings, database);
        EXPECT_EQ(updated.status, 0);
        EXPECT_EQ(updated.out, "");
        for (const auto &[field, member] :
             {std::pair{"isIPRouter", &Fields::router}, std::pair{"isBridge", &Fields::bridge},
              std::pair{"isPrinter", &Fields::printer}})
            EXPECT_EQ(testsupport::runTool({field, "status"}, database).out,
                      listing(rows, update.after, member))
                << field;
        EXPECT_EQ(testsupport::runTool({"isNode", "status"}, database).out, statuses);

        // Standard error: the warnings, each naming its object, then the
        // summary.
        std::vector<std::string> said = testsupport::lines(updated.err);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back() + "\n", summary(database, rows, update.outcome, update.after));
        said.pop_back();
        for (const Row &row : rows) {
            std::string named =
                "trawldb: warning: \"" + std::string(row.name) + "\" (" + row.address + "): ";
            auto warning = std::find_if(said.begin(), said.end(), [&](const std::string &line) {
                return line.rfind(named, 0) == 0;
            });
            bool warns = row.*update.outcome == kWarned || row.*update.outcome == kRefused;
            EXPECT_EQ(warning != said.end(), warns) << row.name << "\n" << updated.err;
            if (warning != said.end())
                said.erase(warning);
        }
        EXPECT_EQ(said, std::vector<std::string>()) << "lines that name no object";
    }
}

} // namespace
