// trawldb update --snmp: every object with an address asked by its agent
// whether it routes, bridges or prints, and the answers merged in.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "objectdb/text.h"
#include "trawldb/counts.h"
#include "trawldb/database_rows.h"
#include "trawldb/opened.h"
#include "trawldb/report.h"
#include "trawldb/snmp_engine.h"
#include "trawldb/update.h"

namespace trawldb {
namespace {

struct Addressed {
    std::string name;
    std::string address;
};

// The objects that have an address, in the database's order; false when
// the database cannot be read, said why.
bool readAddressed(const std::string &path, std::vector<Addressed> &objects)
{
    OpenedDatabase opened;
    if (!openDatabaseToRewrite(path, opened))
        return false;
    DatabaseRows rows(opened);
    if (!rows.start())
        return false;
    InventoryRow row;
    // The row is reused and its name is a pointer, so both strings are copied out before the next
    // call.
    while (rows.next(row))
        if (!row.address.empty())
            objects.push_back({*row.name, row.address});
    // The loop ends alike at the last row and on a failure; only failed tells a whole list from
    // one cut short.
    return !rows.failed();
}

// Fed only from agents that answered, so trues and falses add up to the answered count.
struct FieldCount {
    size_t trues = 0, falses = 0;
    void add(bool value)
    {
        ++(value ? trues : falses);
    }
    std::string said(const char *field) const
    {
        return std::string(field) + " " + std::to_string(trues) + " true, " +
               std::to_string(falses) + " false";
    }
};

} // namespace

int updateBySnmp(const UpdateSettings &settings)
{
    const LoadSettings &load = settings.load;
    std::string reason = noSnmpReason();
    if (!reason.empty())
        return fail("--snmp is not available: %s", reason.c_str());
    std::string target = objectdb::shown(load.databasePath);
    std::vector<Addressed> objects;
    // This read only gathers names and addresses. setAskedValues reads the database again once the
    // agents are asked, and passes over an object whose address is no longer the one asked.
    if (!readAddressed(load.databasePath, objects))
        return 1;
    if (objects.empty()) {
        if (!load.quiet)
            say("%s: no object has an IP Address: there is no agent to ask", target.c_str());
        return 0;
    }

    // Each address asked once, however many objects have it.
    std::vector<AgentQuestion> questions;
    std::unordered_map<std::string, size_t> byAddress;
    std::vector<size_t> questionOf;
    for (const Addressed &object : objects) {
        // The index offered is the one a new question will take; emplace keeps the older entry for
        // a known address. Addresses A, B, A give two questions and questionOf 0, 1, 0, the shared
        // one shown under the first object's name.
        auto [at, made] = byAddress.emplace(object.address, questions.size());
        if (made)
            questions.push_back({object.address, "\"" + objectdb::shown(object.name) + "\" (" +
                                                     object.address + ")"});
        questionOf.push_back(at->second);
    }
    std::vector<AgentAnswer> answers;
    if (!askAgents(questions, answers, AgentLimits(), reason))
        return fail("cannot ask the agents: %s", reason.c_str());
    for (const AgentAnswer &answer : answers)
        for (const std::string &warning : answer.warnings)
            warn("%s", warning.c_str());

    // The order must be that of the values taken from an answer below, since setAskedValues pairs
    // the two by position.
    const std::vector<std::string> fields = {"isIPRouter", "isBridge", "isPrinter"};
    std::unordered_map<std::string, AskedValues> byName;
    size_t answered = 0, silent = 0, refused = 0;
    FieldCount routers, bridges, printers;
    for (size_t at = 0; at < objects.size(); ++at) {
        const AgentAnswer &answer = answers[questionOf[at]];
        AskedValues &values = byName[objects[at].name];
        values.address = objects[at].address;
        // Minus one marks a value not learned: setAskedValues sets only those of zero or more, so
        // an object whose agent was silent or refused keeps what the database had.
        values.values.assign(fields.size(), -1);
        if (answer.outcome == AgentAnswer::Outcome::Silent) {
            ++silent;
            continue;
        }
        if (answer.outcome == AgentAnswer::Outcome::Refused) {
            ++refused;
            continue;
        }
        ++answered;
        values.values = {answer.router, answer.bridge, answer.printer};
        routers.add(answer.router);
        bridges.add(answer.bridge);
        printers.add(answer.printer);
    }
    // Done even when no agent answered: any of the three fields the database lacks is then still
    // made, false for every object.
    int status = setAskedValues(load, fields, byName);
    if (status != 0 || load.quiet)
        return status;
    // These count objects, not agents: two objects sharing one address that answers add two to
    // answered.
    std::string what = counted(static_cast<int64_t>(objects.size()), "object") +
                       " asked: " + std::to_string(answered) + " answered, " +
                       std::to_string(silent) + " did not";
    if (refused > 0)
        what += ", " + std::to_string(refused) + " refused";
    say("%s: %s; %s; %s; %s", target.c_str(), what.c_str(), routers.said("isIPRouter").c_str(),
        bridges.said("isBridge").c_str(), printers.said("isPrinter").c_str());
    return 0;
}

} // namespace trawldb
