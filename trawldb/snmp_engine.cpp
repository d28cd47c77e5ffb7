// The agents asked through net-snmp's library, many at once: each agent
// its own session, every session's socket waited on in one loop.
//
// What net-snmp does not check for us, and is checked here: that an answer
// comes from the address it was asked (its UDP sockets take a datagram from
// anyone), that it answers the request outstanding, that each value is of
// the type and the size its object has, and that a walk moves on.
#include "trawldb/snmp_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "objectdb/text.h"
#include "trawldb/report.h"

namespace trawldb {
namespace {

const oid kIpForwarding[] = {1, 3, 6, 1, 2, 1, 4, 1, 0};
const oid kBaseNumPorts[] = {1, 3, 6, 1, 2, 1, 17, 1, 2, 0};
const oid kDeviceType[] = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2};   // hrDeviceType, a column
const oid kPrinterName[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16}; // prtGeneralPrinterName
const oid kDevicePrinter[] = {1, 3, 6, 1, 2, 1, 25, 3, 1, 5};   // hrDevicePrinter
constexpr size_t kLength = sizeof(oid);

// A walk of the device table ends here, however long the agent's.
constexpr size_t kMostRows = 256;
constexpr long kRepetitions = 16;
// Requests to an agent: the first, one more for each question SNMPv1 says
// has no next object, and the walk's (a row each in SNMPv1, else up to
// kRepetitions).
constexpr int kMostRequests = 4 + static_cast<int>(kMostRows);
constexpr int kMostBulkRequests = 4 + static_cast<int>(kMostRows / kRepetitions);
// prtGeneralPrinterName is at most 127 bytes; a name past this is no name.
constexpr size_t kMostNameBytes = 255;
// An SNMP engine ID is 5 to 32 bytes.
constexpr size_t kMostEngineIdBytes = 32;

enum Ask { kForwarding, kPorts, kDevices, kPrinterNames };

// The answers that are ignored, each kind said once for the agent and the
// rest counted: anyone can send a datagram to the manager's socket as fast
// as the network takes it.
enum Ignored { kFromUnknown, kFromElsewhere, kNotSnmp, kNotOutstanding, kIgnoredKinds };
const char *const kIgnoredMore[kIgnoredKinds] = {
    "from an address not known",
    "from another address",
    "that are not well-formed SNMP",
    "to no request outstanding",
};

using Clock = std::chrono::steady_clock;

struct Agent {
    const AgentQuestion *question = nullptr;
    AgentAnswer *answer = nullptr;
    netsnmp_session *session = nullptr;
    sockaddr_storage address{};
    bool discovering = false; // an SNMPv3 engine's ID is asked first
    std::string engineId;
    long requestId = 0;     // the request outstanding, or 0
    std::vector<Ask> asked; // what each variable of the request outstanding is for
    std::vector<std::vector<oid>> askedNames;
    bool bulk = false; // it is a GETBULK of the device table
    int requests = 0;
    size_t rows = 0;
    std::vector<oid> lastDevice; // the walk's place
    bool printerNamed = false, printerDevice = false;
    bool finished = false;
    size_t ignored[kIgnoredKinds] = {}; // past the first of each kind
    bool saidIgnored[kIgnoredKinds] = {};
    Clock::time_point deadline; // past it, the agent has not answered, whatever net-snmp waits for
};

std::string logLine;     // net-snmp's log, a line at a time
std::string openFailure; // why an agent could not be asked at all: snmp.conf's doing, or the host's

// Said once for the agent, however often it does it (each of net-snmp's
// retries may meet the same).
void warnAbout(Agent &agent, const std::string &what)
{
    std::string warning = agent.question->shown + ": " + what;
    std::vector<std::string> &warnings = agent.answer->warnings;
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(warning);
}

void ignore(Agent &agent, Ignored kind, const std::string &what)
{
    if (agent.saidIgnored[kind]) {
        ++agent.ignored[kind];
        return;
    }
    agent.saidIgnored[kind] = true;
    warnAbout(agent, what);
}

// How many answers were ignored past those said, once the agent is done with.
void sayIgnored(Agent &agent)
{
    for (int kind = 0; kind < kIgnoredKinds; ++kind) {
        if (agent.ignored[kind] == 0)
            continue;
        warnAbout(agent, std::to_string(agent.ignored[kind]) + " more answers " +
                             kIgnoredMore[kind] + " were ignored");
        agent.ignored[kind] = 0;
    }
}

void finish(Agent &agent, AgentAnswer::Outcome outcome)
{
    if (agent.finished)
        return;
    agent.finished = true;
    agent.answer->outcome = outcome;
    agent.requestId = 0;
}

void refuse(Agent &agent, const std::string &what)
{
    warnAbout(agent, what + "; its answer is refused");
    finish(agent, AgentAnswer::Outcome::Refused);
}

// net-snmp's own words on standard error pass here, a line at a time, and
// only its warnings and errors are said, escaped.
int logged(int, int, void *message, void *)
{
    const auto *logMessage = static_cast<const snmp_log_message *>(message);
    if (logMessage == nullptr || logMessage->msg == nullptr)
        return 0;
    logLine += logMessage->msg;
    size_t end = 0;
    while ((end = logLine.find('\n')) != std::string::npos) {
        std::string line = logLine.substr(0, end);
        logLine.erase(0, end + 1);
        if (!line.empty() && logMessage->priority <= LOG_WARNING)
            warn("net-snmp: %s", objectdb::shown(line).c_str());
    }
    if (logLine.size() > 4096)
        logLine.clear();
    return 0;
}

bool started = false;
// The session every agent's is made from: net-snmp's defaults, as its own
// command-line tools take them from snmp.conf, with no option given.
netsnmp_session defaults;

// SNMPv3's keys, made from snmp.conf's pass phrases once: net-snmp would
// hash each again for every session it opens, a megabyte each time.
bool makeKeys(std::string &reason)
{
    if (defaults.version != SNMP_VERSION_3)
        return true;
    // The protocols snmp.conf names (defAuthType, defPrivType), else
    // net-snmp's own defaults, as it would take them at each session.
    size_t length = 0;
    const oid *type = nullptr;
    if (defaults.securityAuthProto == nullptr &&
        (type = get_default_authtype(&length)) != nullptr) {
        defaults.securityAuthProto = snmp_duplicate_objid(type, length);
        defaults.securityAuthProtoLen = length;
    }
    if (defaults.securityPrivProto == nullptr &&
        (type = get_default_privtype(&length)) != nullptr) {
        defaults.securityPrivProto = snmp_duplicate_objid(type, length);
        defaults.securityPrivProtoLen = length;
    }
    if (defaults.securityAuthProto == nullptr)
        return true;
    const char *common = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PASSPHRASE);
    const char *auth = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_AUTHPASSPHRASE);
    const char *priv = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRIVPASSPHRASE);
    if (auth == nullptr)
        auth = common;
    if (priv == nullptr)
        priv = common;
    auto make = [&](const char *phrase, u_char *key, size_t &keyLength) {
        if (phrase == nullptr || keyLength != 0)
            return true;
        keyLength = USM_AUTH_KU_LEN;
        std::string text = phrase;
        return generate_Ku(defaults.securityAuthProto,
                           static_cast<u_int>(defaults.securityAuthProtoLen),
                           reinterpret_cast<u_char *>(text.data()), text.size(), key,
                           &keyLength) == SNMPERR_SUCCESS;
    };
    if (!make(auth, defaults.securityAuthKey, defaults.securityAuthKeyLen) ||
        !make(priv, defaults.securityPrivKey, defaults.securityPrivKeyLen)) {
        reason = "snmp.conf's pass phrases make no SNMPv3 key (each is at least 8 characters)";
        return false;
    }
    // The keys are made; without the phrases net-snmp takes them as they are.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PASSPHRASE, nullptr);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_AUTHPASSPHRASE, nullptr);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRIVPASSPHRASE, nullptr);
    return true;
}

bool startLibrary(std::string &reason)
{
    if (started)
        return true;
    // Only numeric names are asked: no MIB file is read, and no index of
    // the MIB directories is made in a directory that is not ours.
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", "", 1);
    // The library's persistent state is an agent's business: nothing of it
    // is read or written.  (Its "don't persist state" also stops snmp.conf
    // from being read, so the two halves are switched off instead.)
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // Nor does it make its directory (/var/lib/snmp, or SNMP_PERSISTENT_DIR)
    // for its certificates' index: a manager's SNMPv3 needs none of it.  A
    // file that is no directory stops it; snmp.conf's persistentDir, the
    // user's own choice, still counts.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null");
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logged, nullptr);
    init_snmp("trawldb");
    started = true;
    std::string program = "trawldb", peer = "localhost";
    char *arguments[] = {program.data(), peer.data(), nullptr};
    int savedIndex = optind, savedErrors = opterr;
    optind = 1;
    opterr = 0;
    int parsed =
        netsnmp_parse_args(2, arguments, &defaults, "", nullptr, NETSNMP_PARSE_ARGS_NOLOGGING);
    optind = savedIndex;
    opterr = savedErrors;
    defaults.peername = nullptr; // each agent's own
    if (defaults.version == SNMP_VERSION_3 &&
        (defaults.securityName == nullptr || defaults.securityNameLen == 0) &&
        netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_SECNAME) == nullptr) {
        reason = "snmp.conf names no SNMPv3 user (defSecurityName); give one, or defVersion 2c "
                 "and defCommunity";
        return false;
    }
    if (parsed < 0) {
        reason = "net-snmp's configuration (snmp.conf) cannot be used";
        return false;
    }
    return makeKeys(reason);
}

bool sameAddress(const sockaddr *from, const sockaddr_storage &asked)
{
    if (from->sa_family != asked.ss_family)
        return false;
    if (from->sa_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(from);
        const auto *b = reinterpret_cast<const sockaddr_in *>(&asked);
        return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
    }
    if (from->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(from);
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(&asked);
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
               a->sin6_port == b->sin6_port;
    }
    return false;
}

std::string addressText(const sockaddr *from)
{
    char text[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    if (from->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(from);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
        return std::string(text) + ":" + std::to_string(port);
    }
    if (from->sa_family == AF_INET6) {
        const auto *in = reinterpret_cast<const sockaddr_in6 *>(from);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
        return "[" + std::string(text) + "]:" + std::to_string(port);
    }
    return "an address of another family";
}

// Each open session's agent.  (Not the session's callback_magic: net-snmp
// puts its own there while it waits for an answer itself.)
std::unordered_map<const netsnmp_session *, Agent *> agentsBySession;

Agent *agentOf(netsnmp_session *session)
{
    auto found = agentsBySession.find(session);
    return found == agentsBySession.end() ? nullptr : found->second;
}

// An SNMPv3 engine's report, which net-snmp cannot take when it is not
// to a user it knows for that engine: in answer to the discovery, the
// engine's ID, with which the session that asks is opened; else why the
// agent would not answer.  Whether net-snmp is to go on with it.
bool takeReport(Agent &agent, netsnmp_pdu *pdu, int result)
{
    if (agent.finished)
        return false;
    if (agent.discovering) {
        if (pdu->reqid != agent.requestId)
            return false;
        if (pdu->securityEngineIDLen == 0 || pdu->securityEngineIDLen > kMostEngineIdBytes) {
            warnAbout(agent, "its SNMPv3 engine gave an ID of " +
                                 std::to_string(pdu->securityEngineIDLen) + " bytes");
            finish(agent, AgentAnswer::Outcome::Refused);
            return false;
        }
        agent.engineId.assign(reinterpret_cast<const char *>(pdu->securityEngineID),
                              pdu->securityEngineIDLen);
        agent.requestId = 0;
        agent.discovering = false; // the session is replaced once net-snmp returns
        return false;
    }
    int kind = result != 0 ? result : snmpv3_get_report_type(pdu);
    if (snmpv3_get_report_type(pdu) == SNMPERR_NOT_IN_TIME_WINDOW ||
        kind == SNMPERR_NOT_IN_TIME_WINDOW)
        return true; // net-snmp sends the request again, in the engine's time
    warnAbout(agent, std::string("its agent did not take the request: ") +
                         snmp_api_errstring(snmpv3_get_report_type(pdu)));
    finish(agent, AgentAnswer::Outcome::Silent);
    return false;
}

// Before net-snmp parses a datagram: one from any other address than the
// agent's is dropped, said.
int beforeParse(netsnmp_session *session, netsnmp_transport *, void *data, int length)
{
    Agent *agent = agentOf(session);
    if (agent == nullptr)
        return 0;
    // The sender, as the transport keeps it: UDP over IPv4 gives an
    // address pair, over IPv6 the sender's own address alone.
    const sockaddr *from = nullptr;
    if (data != nullptr && length == static_cast<int>(sizeof(sockaddr_in6)))
        from = static_cast<const sockaddr *>(data);
    else if (data != nullptr && length >= static_cast<int>(sizeof(netsnmp_indexed_addr_pair)))
        from = &static_cast<netsnmp_indexed_addr_pair *>(data)->remote_addr.sa;
    if (from == nullptr) {
        ignore(*agent, kFromUnknown, "an answer from an address not known was ignored");
        return 0;
    }
    if (!sameAddress(from, agent->address)) {
        ignore(*agent, kFromElsewhere,
               "an answer from " + addressText(from) + ", not from " +
                   addressText(reinterpret_cast<const sockaddr *>(&agent->address)) +
                   ", was ignored");
        return 0;
    }
    return 1;
}

// After net-snmp parses it: what it could not parse, and an answer to no
// request outstanding, are said; net-snmp drops both.
int afterParse(netsnmp_session *session, netsnmp_pdu *pdu, int result)
{
    Agent *agent = agentOf(session);
    if (agent == nullptr)
        return 0;
    if (pdu != nullptr && pdu->command == SNMP_MSG_REPORT)
        return takeReport(*agent, pdu, result) ? 1 : 0;
    if (result != 0) {
        ignore(*agent, kNotSnmp, "an answer that is not well-formed SNMP was ignored");
        return 0;
    }
    if (pdu != nullptr && pdu->command == SNMP_MSG_RESPONSE && pdu->reqid != agent->requestId) {
        ignore(*agent, kNotOutstanding,
               "an answer to no request outstanding (request ID " + std::to_string(pdu->reqid) +
                   ") was ignored");
        return 0;
    }
    return 1;
}

bool within(const oid *name, size_t length, const oid *column, size_t columnLength)
{
    return length > columnLength && snmp_oid_compare(name, columnLength, column, columnLength) == 0;
}

bool isException(const netsnmp_variable_list *value)
{
    return value->type == SNMP_ENDOFMIBVIEW || value->type == SNMP_NOSUCHOBJECT ||
           value->type == SNMP_NOSUCHINSTANCE;
}

std::string typeName(u_char type)
{
    switch (type) {
    case ASN_INTEGER:
        return "an INTEGER";
    case ASN_OCTET_STR:
        return "an OCTET STRING";
    case ASN_OBJECT_ID:
        return "an OBJECT IDENTIFIER";
    case ASN_NULL:
        return "a NULL";
    case ASN_IPADDRESS:
        return "an IpAddress";
    case ASN_COUNTER:
        return "a Counter32";
    case ASN_GAUGE:
        return "a Gauge32";
    case ASN_TIMETICKS:
        return "a TimeTicks";
    case ASN_COUNTER64:
        return "a Counter64";
    default:
        return "of type " + std::to_string(type);
    }
}

long timeoutOf(const netsnmp_session *session)
{
    long timeout = session->timeout > 0 ? session->timeout : 1000000;
    long tries = session->retries > 0 ? session->retries + 1 : 1;
    return timeout * tries;
}

void armDeadline(Agent &agent)
{
    // net-snmp's own timer ends a request first; this is for a request it
    // has given up on without a word (an SNMPv3 report resent to no end).
    agent.deadline = Clock::now() + std::chrono::microseconds(2 * timeoutOf(agent.session)) +
                     std::chrono::seconds(1);
}

int answered(int operation, netsnmp_session *session, int requestId, netsnmp_pdu *pdu, void *);

bool send(Agent &agent, netsnmp_pdu *pdu)
{
    int most = agent.session->version == SNMP_VERSION_1 ? kMostRequests : kMostBulkRequests;
    if (++agent.requests > most) {
        snmp_free_pdu(pdu);
        warnAbout(agent, "stopped after " + std::to_string(most) + " requests");
        return false;
    }
    agent.requestId = pdu->reqid;
    if (snmp_async_send(agent.session, pdu, answered, &agent) == 0) {
        snmp_free_pdu(pdu);
        agent.requestId = 0;
        int error = agent.session->s_snmp_errno != 0 ? agent.session->s_snmp_errno : snmp_errno;
        if (error == SNMPERR_BAD_SENDTO) {
            // The address's doing (no route to it, a broadcast address): the
            // other agents are asked still.
            warnAbout(agent,
                      std::string("no request could be sent to it: ") + snmp_api_errstring(error));
            return false;
        }
        // Not the agent's doing, as a session that will not open.
        openFailure = "cannot ask " + agent.question->address + ": " + snmp_api_errstring(error);
        return false;
    }
    armDeadline(agent);
    return true;
}

// The questions of the first request, or those left of it after an SNMPv1
// agent said one has no next object.
bool askAgain(Agent &agent)
{
    if (agent.asked.empty())
        return true;
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
    agent.bulk = false;
    for (const std::vector<oid> &name : agent.askedNames)
        snmp_add_null_var(pdu, name.data(), name.size());
    return send(agent, pdu);
}

bool askFirst(Agent &agent)
{
    agent.asked = {kForwarding, kPorts, kDevices, kPrinterNames};
    // The objects before each scalar's instance, so that GETNEXT answers
    // with the instance when the agent has it.
    agent.askedNames = {{kIpForwarding, kIpForwarding + 8},
                        {kBaseNumPorts, kBaseNumPorts + 9},
                        {std::begin(kDeviceType), std::end(kDeviceType)},
                        {std::begin(kPrinterName), std::end(kPrinterName)}};
    return askAgain(agent);
}

bool walkOn(Agent &agent)
{
    bool bulk = agent.session->version != SNMP_VERSION_1;
    netsnmp_pdu *pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
    if (bulk) {
        pdu->non_repeaters = 0;
        pdu->max_repetitions = kRepetitions;
    }
    snmp_add_null_var(pdu, agent.lastDevice.data(), agent.lastDevice.size());
    agent.asked = {kDevices};
    agent.askedNames = {agent.lastDevice};
    agent.bulk = bulk;
    return send(agent, pdu);
}

// One device row; false when the agent's answer is refused.
bool takeDevice(Agent &agent, const netsnmp_variable_list *value, bool &more)
{
    more = false;
    if (isException(value) ||
        !within(value->name, value->name_length, kDeviceType, std::size(kDeviceType)))
        return true;
    if (!agent.lastDevice.empty() &&
        snmp_oid_compare(value->name, value->name_length, agent.lastDevice.data(),
                         agent.lastDevice.size()) <= 0) {
        refuse(agent, "its walk of hrDeviceType goes back");
        return false;
    }
    if (value->type != ASN_OBJECT_ID) {
        refuse(agent, "hrDeviceType is " + typeName(value->type) + ", not an OBJECT IDENTIFIER");
        return false;
    }
    agent.lastDevice.assign(value->name, value->name + value->name_length);
    if (snmp_oid_compare(value->val.objid, value->val_len / kLength, kDevicePrinter,
                         std::size(kDevicePrinter)) == 0)
        agent.printerDevice = true;
    if (++agent.rows >= kMostRows) {
        warnAbout(agent, "its walk of hrDeviceType was stopped after " + std::to_string(kMostRows) +
                             " rows");
        return true;
    }
    more = !agent.printerDevice;
    return true;
}

// A scalar's instance asked by GETNEXT: whether the agent has it.
bool scalarIs(const netsnmp_variable_list *value, const oid *name, size_t length)
{
    return !isException(value) &&
           snmp_oid_compare(value->name, value->name_length, name, length) == 0;
}

bool integerOf(Agent &agent, const netsnmp_variable_list *value, const char *object, long &number)
{
    if (value->type != ASN_INTEGER || value->val.integer == nullptr) {
        refuse(agent, std::string(object) + " is " + typeName(value->type) + ", not an INTEGER");
        return false;
    }
    number = *value->val.integer;
    return true;
}

void done(Agent &agent)
{
    agent.answer->printer = agent.printerNamed || agent.printerDevice;
    finish(agent, AgentAnswer::Outcome::Answered);
}

// The agent's answer to the request outstanding.
void take(Agent &agent, netsnmp_pdu *pdu)
{
    if (pdu->errstat == SNMP_ERR_NOSUCHNAME && agent.session->version == SNMP_VERSION_1 &&
        pdu->errindex >= 1 && static_cast<size_t>(pdu->errindex) <= agent.asked.size()) {
        // SNMPv1's end of the agent's objects for one of the questions.
        size_t at = static_cast<size_t>(pdu->errindex) - 1;
        agent.asked.erase(agent.asked.begin() + static_cast<long>(at));
        agent.askedNames.erase(agent.askedNames.begin() + static_cast<long>(at));
        if (agent.asked.empty() || !askAgain(agent)) {
            if (agent.asked.empty())
                done(agent);
            else
                finish(agent, AgentAnswer::Outcome::Silent);
        }
        return;
    }
    if (pdu->errstat != SNMP_ERR_NOERROR) {
        warnAbout(agent, std::string("its agent answered with an error, ") +
                             snmp_errstring(static_cast<int>(pdu->errstat)));
        finish(agent, AgentAnswer::Outcome::Silent);
        return;
    }
    size_t count = 0;
    for (const netsnmp_variable_list *value = pdu->variables; value != nullptr;
         value = value->next_variable)
        ++count;
    bool bulk = agent.bulk;
    if (bulk ? count > static_cast<size_t>(kRepetitions) || count == 0
             : count != agent.asked.size()) {
        refuse(agent, "its answer holds " + std::to_string(count) + " values for " +
                          std::to_string(bulk ? kRepetitions : long(agent.asked.size())) +
                          " asked");
        return;
    }
    bool walk = false;
    const netsnmp_variable_list *value = pdu->variables;
    for (size_t at = 0; value != nullptr; ++at, value = value->next_variable) {
        Ask ask = agent.asked[std::min(at, agent.asked.size() - 1)];
        const std::vector<oid> &name = agent.askedNames[std::min(at, agent.askedNames.size() - 1)];
        if (!isException(value) && at < agent.asked.size() &&
            snmp_oid_compare(value->name, value->name_length, name.data(), name.size()) <= 0) {
            refuse(agent, "its answer does not come after the object asked");
            return;
        }
        long number = 0;
        switch (ask) {
        case kForwarding:
            agent.answer->router = false;
            if (scalarIs(value, kIpForwarding, std::size(kIpForwarding))) {
                if (!integerOf(agent, value, "ipForwarding.0", number))
                    return;
                agent.answer->router = number == 1;
            }
            break;
        case kPorts:
            agent.answer->bridge = false;
            if (scalarIs(value, kBaseNumPorts, std::size(kBaseNumPorts))) {
                if (!integerOf(agent, value, "dot1dBaseNumPorts.0", number))
                    return;
                agent.answer->bridge = number > 0;
            }
            break;
        case kDevices:
            if (!takeDevice(agent, value, walk))
                return;
            // The rest of a GETBULK's rows are past the walk's end.
            if (!walk && bulk)
                while (value->next_variable != nullptr)
                    value = value->next_variable;
            break;
        case kPrinterNames:
            if (isException(value) ||
                !within(value->name, value->name_length, kPrinterName, std::size(kPrinterName)))
                break;
            if (value->type != ASN_OCTET_STR) {
                refuse(agent, "prtGeneralPrinterName is " + typeName(value->type) +
                                  ", not an OCTET STRING");
                return;
            }
            if (value->val_len > kMostNameBytes) {
                refuse(agent, "prtGeneralPrinterName is " + std::to_string(value->val_len) +
                                  " bytes long, past any printer's name");
                return;
            }
            agent.printerNamed = true;
            break;
        }
    }
    if (walk && !agent.printerNamed) {
        if (!walkOn(agent))
            finish(agent, AgentAnswer::Outcome::Silent);
        return;
    }
    done(agent);
}

bool openSession(Agent &agent, bool discovery);
int answered(int operation, netsnmp_session *, int requestId, netsnmp_pdu *pdu, void *magic)
{
    auto *agent = static_cast<Agent *>(magic);
    if (agent == nullptr || agent->finished || requestId != agent->requestId)
        return 1;
    if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        finish(*agent, AgentAnswer::Outcome::Silent);
        return 1;
    }
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr)
        return 1;
    if (pdu->command == SNMP_MSG_RESPONSE)
        take(*agent, pdu);
    return 1;
}

bool openSession(Agent &agent, bool discovery)
{
    const std::string &address = agent.question->address;
    bool six = address.find(':') != std::string::npos;
    std::string peer = six ? "udp6:[" + address + "]" : "udp:" + address;
    netsnmp_session settings = defaults;
    settings.peername = peer.data();
    settings.callback = answered;
    settings.callback_magic = &agent;
    if (discovery) {
        // The engine is asked its ID as RFC 3414 has it: no user, no key.
        settings.version = SNMP_VERSION_3;
        settings.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        settings.flags |= SNMP_FLAGS_DONT_PROBE;
    } else if (!agent.engineId.empty()) {
        settings.securityEngineID =
            reinterpret_cast<u_char *>(const_cast<char *>(agent.engineId.data()));
        settings.securityEngineIDLen = agent.engineId.size();
    }
    netsnmp_session *session =
        snmp_open_ex(&settings, beforeParse, nullptr, afterParse, nullptr, nullptr, nullptr);
    if (session == nullptr) {
        // Not the agent's doing: snmp.conf's, or the machine's.
        openFailure =
            std::string("cannot open an SNMP session for ") + address + ": " +
            snmp_api_errstring(settings.s_snmp_errno != 0 ? settings.s_snmp_errno : snmp_errno);
        return false;
    }
    agent.session = session;
    agentsBySession[session] = &agent;
    // net-snmp clears the flag once the session is open, and would probe
    // for the engine's ID at the first request, waiting for its answer.
    if (discovery)
        session->flags |= SNMP_FLAGS_DONT_PROBE;
    // Where its answers are to come from: the transport's own idea of the
    // peer, port and all.
    netsnmp_transport *transport = snmp_sess_transport(snmp_sess_pointer(session));
    if (transport != nullptr && transport->data != nullptr &&
        transport->data_length >= static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
        const auto *pair = static_cast<const netsnmp_indexed_addr_pair *>(transport->data);
        std::memcpy(&agent.address, &pair->remote_addr, sizeof pair->remote_addr);
    } else if (transport != nullptr && transport->remote != nullptr) {
        // The peer as the transport writes it: the address, then the port.
        const auto *bytes = static_cast<const unsigned char *>(transport->remote);
        if (six && transport->remote_length == 18) {
            auto *in = reinterpret_cast<sockaddr_in6 *>(&agent.address);
            in->sin6_family = AF_INET6;
            std::memcpy(&in->sin6_addr, bytes, 16);
            std::memcpy(&in->sin6_port, bytes + 16, 2);
        } else if (!six && transport->remote_length == 6) {
            auto *in = reinterpret_cast<sockaddr_in *>(&agent.address);
            in->sin_family = AF_INET;
            std::memcpy(&in->sin_addr, bytes, 4);
            std::memcpy(&in->sin_port, bytes + 4, 2);
        }
    }
    return true;
}

void closeSession(Agent &agent)
{
    if (agent.session != nullptr) {
        agentsBySession.erase(agent.session);
        snmp_close(agent.session);
    }
    agent.session = nullptr;
}

// The agent's first request, or its engine's discovery; false when it
// cannot be asked.
bool start(Agent &agent)
{
    agent.discovering = defaults.version == SNMP_VERSION_3 && agent.engineId.empty();
    if (!openSession(agent, agent.discovering))
        return false;
    if (agent.discovering)
        return send(agent, snmp_pdu_create(SNMP_MSG_GET));
    return askFirst(agent);
}

} // namespace

bool askAgents(const std::vector<AgentQuestion> &questions, std::vector<AgentAnswer> &answers,
               const AgentLimits &limits, std::string &reason)
{
    answers.assign(questions.size(), AgentAnswer());
    if (questions.empty())
        return true;
    if (!startLibrary(reason))
        return false;
    std::deque<Agent> agents;
    size_t next = 0, active = 0;
    size_t most = std::max<size_t>(1, limits.inFlight);
    // A socket for each agent asked, and room left for SQLite's files.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        most = std::min<size_t>(most, std::max<rlim_t>(1, files.rlim_cur / 2));
    netsnmp_large_fd_set readable;
    netsnmp_large_fd_set_init(&readable, FD_SETSIZE);
    while (next < questions.size() || active > 0) {
        while (active < most && next < questions.size()) {
            Agent &agent = agents.emplace_back();
            agent.question = &questions[next];
            agent.answer = &answers[next];
            ++next;
            if (!start(agent)) {
                finish(agent, AgentAnswer::Outcome::Silent);
                closeSession(agent);
                if (!openFailure.empty())
                    break;
                continue;
            }
            ++active;
        }
        if (!openFailure.empty()) {
            reason = openFailure;
            break;
        }
        if (active == 0)
            break;
        int descriptors = 0, block = 1;
        timeval wait{};
        NETSNMP_LARGE_FD_ZERO(&readable);
        snmp_select_info2(&descriptors, &readable, &wait, &block);
        if (block != 0) {
            wait.tv_sec = 0;
            wait.tv_usec = 100000;
        }
        int ready = netsnmp_large_fd_set_select(descriptors, &readable, nullptr, nullptr, &wait);
        if (ready > 0)
            snmp_read2(&readable);
        else if (ready == 0)
            snmp_timeout();
        else if (errno != EINTR) {
            reason = std::string("cannot wait for the agents: ") + std::strerror(errno);
            break;
        }
        Clock::time_point now = Clock::now();
        for (Agent &agent : agents) {
            if (agent.session == nullptr)
                continue;
            if (!agent.finished && !agent.discovering && !agent.engineId.empty() &&
                agent.requests > 0 && agent.requestId == 0) {
                // The engine's ID is known: the session that asks replaces
                // the one that discovered it.
                closeSession(agent);
                agent.requests = 0;
                if (!openSession(agent, false) || !askFirst(agent))
                    finish(agent, AgentAnswer::Outcome::Silent);
                if (!openFailure.empty())
                    reason = openFailure;
                continue;
            }
            if (!agent.finished && now > agent.deadline)
                finish(agent, AgentAnswer::Outcome::Silent);
            if (agent.finished) {
                sayIgnored(agent);
                closeSession(agent);
                --active;
            }
        }
        while (!agents.empty() && agents.front().session == nullptr && agents.front().finished)
            agents.pop_front();
    }
    if (reason.empty() && !openFailure.empty())
        reason = openFailure;
    openFailure.clear();
    netsnmp_large_fd_set_cleanup(&readable);
    for (Agent &agent : agents) {
        sayIgnored(agent);
        closeSession(agent);
    }
    return reason.empty();
}

std::string noSnmpReason()
{
    return std::string();
}

} // namespace trawldb
