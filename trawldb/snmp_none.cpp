// A build without net-snmp asks no agents, and says so.
#include "trawldb/snmp_engine.h"

namespace trawldb {

bool askAgents(const std::vector<AgentQuestion> &, std::vector<AgentAnswer> &, const AgentLimits &,
               std::string &reason)
{
    reason = noSnmpReason();
    return false;
}

std::string noSnmpReason()
{
    return "this build has no SNMP library";
}

} // namespace trawldb
