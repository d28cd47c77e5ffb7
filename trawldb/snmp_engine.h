// What each object's SNMP agent says of its device: whether it forwards IP
// datagrams, bridges, or prints.  The agents are asked at once, a bounded
// number in flight, through net-snmp's library, with the credentials,
// version, timeout and retries of net-snmp's own configuration (snmp.conf).
#ifndef NODETRAWL_TRAWLDB_SNMP_ENGINE_H
#define NODETRAWL_TRAWLDB_SNMP_ENGINE_H

#include <cstddef>
#include <string>
#include <vector>

namespace trawldb {

struct AgentQuestion {
    std::string address; // as inet_ntop writes it
    std::string shown;   // the object, as a warning names it
};

struct AgentAnswer {
    enum class Outcome {
        Silent,   // no answer, or none that could be taken
        Answered, // the three below are what the agent says
        Refused,  // it answered, but with what no agent may say
    };
    Outcome outcome = Outcome::Silent;
    bool router = false, bridge = false, printer = false;
    std::vector<std::string> warnings; // each naming the object
};

struct AgentLimits {
    size_t inFlight = 64; // agents asked at once
};

// Asks each agent, answers in the questions' order; false when none can be
// asked at all (no SNMP library in this build, or net-snmp cannot start), with
// why.
bool askAgents(const std::vector<AgentQuestion> &questions, std::vector<AgentAnswer> &answers,
               const AgentLimits &limits, std::string &reason);

// Empty when this build asks agents; else why not.
std::string noSnmpReason();

} // namespace trawldb

#endif
