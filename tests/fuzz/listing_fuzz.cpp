// Fuzzes the listing end to end over the scripted client library: the
// arguments and the script come from the input.  Whatever the input, the
// run must not crash and must keep the library's rules, as its call log
// shows: each selection name given back once, and only after it was handed
// out; nothing else given back; the objects taken in list order, each with
// its name, its status number and its status name; after the list is
// released, nothing but the close.  And it must show what the script asks
// for: the open-failure report and "Bad_Field " exactly when the script
// makes the open or the query fail, every printed line naming a handed-out
// object in list order, and the close result (or 1 on a failure) as the
// status.  Which objects pass the filters is left to the system tests.
#include <fuzzer/FuzzedDataProvider.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/arguments.h"
#include "listing/list_nodes.h"
#include "platform/ovw.h"
#include "tests/double/script.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

using ovwdouble::hex;
using Text = std::optional<std::string>;
using Log = std::vector<std::string>;

// What the double answers for one object.
struct Object {
    Text name;
    int32_t statusNumber = 0;
    Text statusName;
};

// The script, as the double will play it.
struct Script {
    int32_t initResult = 0;
    int32_t errorCode = 0;
    Text errorMessage;
    FieldId queryFieldId = 0;
    FieldId statusFieldId = 0;
    bool heapFails = false;
    bool listIsNull = false;
    int32_t count = 0;
    std::vector<ObjectId> ids; // the double pads them with 0 up to count
    std::map<ObjectId, Object> objects;
    int32_t freeListResult = 0;
    int32_t doneResult = 0;
};

std::string textWord(const Text &text)
{
    return text ? hex(*text) : "-";
}

// Rare answers take the top value of their range, so that an input that
// runs short takes the common road.
Text consumeText(FuzzedDataProvider &input, size_t most)
{
    if (input.ConsumeIntegralInRange<int>(0, 7) == 7)
        return std::nullopt;
    return input.ConsumeRandomLengthString(most);
}

ObjectId consumeId(FuzzedDataProvider &input)
{
    // A few ids, so that some come twice; 0 among them; now and then any.
    if (input.ConsumeIntegralInRange<int>(0, 15) == 15)
        return input.ConsumeIntegral<ObjectId>();
    return input.ConsumeIntegralInRange<ObjectId>(0, 8);
}

Script consumeScript(FuzzedDataProvider &input)
{
    Script script;
    script.initResult = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : 0;
    script.errorCode = input.ConsumeIntegral<int32_t>();
    script.errorMessage = consumeText(input, 64);
    script.queryFieldId = input.ConsumeIntegral<FieldId>();
    script.statusFieldId = input.ConsumeBool() ? script.queryFieldId : 22u;
    script.heapFails = input.ConsumeIntegralInRange<int>(0, 31) == 31;
    script.listIsNull = input.ConsumeIntegralInRange<int>(0, 15) == 15;
    script.count = input.ConsumeIntegralInRange<int32_t>(-3, 40);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 15)
        script.count = input.ConsumeIntegral<int32_t>() | INT32_MIN; // any negative
    int32_t given = script.count > 0 ? input.ConsumeIntegralInRange<int32_t>(0, script.count)
                                     : input.ConsumeIntegralInRange<int32_t>(0, 3);
    for (int32_t entry = 0; entry < given; ++entry)
        script.ids.push_back(consumeId(input));
    for (ObjectId id : script.ids) {
        if (id == 0 || script.objects.count(id) != 0)
            continue;
        Object &object = script.objects[id];
        object.name = consumeText(input, 40);
        object.statusNumber = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 9)
                                                  : input.ConsumeIntegral<int32_t>();
        object.statusName = consumeText(input, 16);
    }
    script.freeListResult = input.ConsumeIntegral<int32_t>();
    script.doneResult = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
    return script;
}

std::string scriptText(const Script &script, const ListSettings &settings)
{
    std::string text = "init " + std::to_string(script.initResult) + "\nerror " +
                       std::to_string(script.errorCode) + "\nerrormsg " +
                       textWord(script.errorMessage) + "\n";
    // In a fieldid line the empty name is written "-".
    std::string field = settings.fieldName[0] != '\0' ? hex(settings.fieldName) : "-";
    text += "fieldid " + field + " " + std::to_string(script.queryFieldId) + "\nfieldid " +
            hex("IP Status") + " " + std::to_string(script.statusFieldId) + "\n";
    if (script.heapFails)
        text += "heap fail\n";
    if (script.listIsNull) {
        text += "list -\n";
    } else {
        text += "list " + std::to_string(script.count);
        for (ObjectId id : script.ids)
            text += " " + std::to_string(id);
        text += "\n";
    }
    for (const auto &[id, object] : script.objects) {
        std::string n = std::to_string(id);
        text += "name " + n + " " + textWord(object.name) + "\nstatus " + n + " " +
                std::to_string(object.statusNumber) + "\nstatusname " + n + " " +
                textWord(object.statusName) + "\n";
    }
    text += "freelist " + std::to_string(script.freeListResult) + "\ndone " +
            std::to_string(script.doneResult) + "\n";
    return text;
}

// How the run under test ended.
struct Ending {
    bool exited = false; // through exit(), with exitStatus
    int exitStatus = 0;
    int32_t returned = 0; // listNodes's result otherwise
    std::string out;
    std::string err;
};

struct Finding {
    const std::vector<std::string> *arguments;
    const std::string *script;
    const Log *log;
    const Ending *ending;
};
Finding finding;

[[noreturn]] void report(const std::string &what)
{
    std::fprintf(stderr, "listing fuzz: %s\n", what.c_str());
    for (const std::string &argument : *finding.arguments)
        std::fprintf(stderr, "  argument %s\n", hex(argument).c_str());
    std::fprintf(stderr, "script:\n%s", finding.script->c_str());
    std::fprintf(stderr, "calls:\n");
    for (const std::string &line : *finding.log)
        std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "standard output (hex): %s\nstandard error (hex): %s\n",
                 hex(finding.ending->out).c_str(), hex(finding.ending->err).c_str());
    std::abort();
}

void check(bool condition, const std::string &what)
{
    if (!condition)
        report(what);
}

// C texts end at their first zero byte.
std::string cText(const Text &text)
{
    return text ? std::string(text->c_str()) : std::string("(null)");
}

ObjectId idAt(const Script &script, int32_t position)
{
    auto at = static_cast<size_t>(position);
    return at < script.ids.size() ? script.ids[at] : 0;
}

bool handsOutName(const Script &script, ObjectId id)
{
    auto object = script.objects.find(id);
    return object != script.objects.end() && object->second.name.has_value();
}

// The list's non-zero ids, in list order, as far as its count reaches.
std::vector<ObjectId> listedIds(const Script &script)
{
    std::vector<ObjectId> ids;
    for (int32_t position = 0; position < script.count; ++position)
        if (idAt(script, position) != 0)
            ids.push_back(idAt(script, position));
    return ids;
}

// Checks the calls after the query, and returns the ids whose names were
// handed out, in the order handled.
std::vector<ObjectId> checkWalk(const Script &script, const Log &log)
{
    const std::string status = " " + std::to_string(script.statusFieldId);
    std::vector<ObjectId> expected = listedIds(script);
    std::vector<ObjectId> handed;
    size_t at = 5;
    size_t taken = 0;
    const std::string nameCall = "OVwDbObjectIdToSelectionName ";
    for (; at < log.size() && log[at].rfind(nameCall, 0) == 0; ++taken) {
        std::string n = log[at].substr(nameCall.size());
        check(taken < expected.size() && n == std::to_string(expected[taken]),
              "objects taken out of list order, or one the list does not hold");
        ObjectId id = expected[taken];
        check(at + 2 < log.size() && log[at + 1] == "OVwDbGetFieldEnumByValue " + n + status &&
                  log[at + 2] == "OVwDbGetFieldEnumByName " + n + status,
              "object " + n + ": not its name, status number and status name, in that order");
        at += 3;
        if (handsOutName(script, id)) {
            check(at < log.size() && log[at] == "free name " + n,
                  "object " + n + ": its selection name not released once it was handled");
            handed.push_back(id);
            ++at;
        }
    }
    check(taken == expected.size(),
          "an object of the list passed over, or its calls not begun with its name");
    check(at < log.size(), "the list not released");
    check(log[at].rfind("free ", 0) != 0, "released something it was not handed, or a name twice");
    check(log[at] == "OVwDbFreeObjectIdList handed",
          "after the objects, not the release of the list handed over");
    check(at + 2 == log.size() && log[at + 1] == "OVwDone unreleased=0",
          "after the list is released, not the close alone");
    return handed;
}

// Whether out is lines of the given objects, each at most once and in
// their order, all in one of the two forms.
bool linesInOrder(const std::string &out, const std::vector<std::string> &lines, size_t from,
                  size_t next, std::set<std::pair<size_t, size_t>> &dead)
{
    if (from == out.size())
        return true;
    if (!dead.insert({from, next}).second)
        return false;
    for (size_t object = next; object < lines.size(); ++object) {
        const std::string &line = lines[object];
        if (out.compare(from, line.size(), line) == 0 &&
            linesInOrder(out, lines, from + line.size(), object + 1, dead))
            return true;
    }
    return false;
}

void checkListing(const Script &script, const std::vector<ObjectId> &handed, const Ending &ending)
{
    std::vector<std::string> shortLines;
    std::vector<std::string> longLines;
    for (ObjectId id : handed) {
        const Object &object = script.objects.at(id);
        std::string name = cText(object.name);
        shortLines.push_back(name + " \n");
        longLines.push_back(name + "  " + cText(object.statusName) + "  " +
                            std::to_string(object.statusNumber) + " \n");
    }
    std::set<std::pair<size_t, size_t>> deadShort;
    std::set<std::pair<size_t, size_t>> deadLong;
    check(linesInOrder(ending.out, shortLines, 0, 0, deadShort) ||
              linesInOrder(ending.out, longLines, 0, 0, deadLong),
          "standard output is not lines of handed-out objects, in list order and one form");
    check(ending.err.empty(), "standard error written on a run that succeeded");
    check(!ending.exited, "the process ended before the listing returned");
    check(ending.returned == script.doneResult, "the result is not the close result");
}

void checkRun(const Script &script, const ListSettings &settings, const Log &log,
              const Ending &ending)
{
    check(!log.empty() && log[0] == "OVwDbInit", "the connection not opened first");
    if (script.initResult < 0) {
        check(log ==
                  Log{"OVwDbInit", "OVwError", "OVwErrorMsg " + std::to_string(script.errorCode)},
              "open failure: not the error code and its text alone");
        check(ending.out.empty() &&
                  ending.err ==
                      "nodeTrawl:  Program Aborting !!! \n\nnodeTrawl:  " +
                          cText(script.errorMessage) +
                          "\nnodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n",
              "open failure: not its report alone");
        check(ending.exited && ending.exitStatus == 1, "open failure: exit status not 1");
        return;
    }
    check(log.size() >= 4 && log[1] == "OVwDbFieldNameToFieldId " + hex(settings.fieldName) &&
              log[2] == "OVwDbFieldNameToFieldId " + hex("IP Status") && log[3] == "malloc 16",
          "not the two field names, then the value record");
    if (script.heapFails) {
        check(log.size() == 4, "calls after the heap failed");
        check(ending.out.empty() && ending.err == "nodeTrawl:  out of memory\n",
              "heap failure: not its report alone");
        check(ending.exited && ending.exitStatus == 1, "heap failure: exit status not 1");
        return;
    }
    check(log.size() >= 5 && log[4] == "OVwDbListObjectsByFieldValue field=" +
                                           std::to_string(script.queryFieldId) +
                                           " word0=00000000 type=2 value=00000001 word12=a5a5a5a5",
          "not the query for the field's value true");
    if (script.listIsNull) {
        check(log.size() == 5, "calls after the query failed");
        check(ending.out == "Bad_Field \n" && ending.err.empty(),
              "query failure: not \"Bad_Field \" alone");
        check(ending.exited && ending.exitStatus == 1, "query failure: exit status not 1");
        return;
    }
    checkListing(script, checkWalk(script, log), ending);
}

// A run that fails ends the process from inside: here, it comes back.
bool running = false;
std::jmp_buf processEnd;
int exitStatus = 0;

} // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status)
{
    if (!running)
        __real_exit(status);
    exitStatus = status;
    std::longjmp(processEnd, 1);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> arguments{"nodeTrawl"};
    int given = input.ConsumeIntegralInRange<int>(1, 4);
    for (int n = 0; n < given; ++n)
        arguments.push_back(input.ConsumeBool() ? input.ConsumeRandomLengthString(1100)
                                                : input.PickValueInArray<std::string>(
                                                      {"isNode", "ALL", "IP Status", "status",
                                                       "nostatus", "xnostatusx", "", "core"}));
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static ListSettings settings;
    readArguments(static_cast<int>(arguments.size()), argv.data(), &settings);

    Script script = consumeScript(input);
    // Asked for "IP Status" itself, the query gets the status field's id:
    // its line comes last.
    if (std::string(settings.fieldName) == "IP Status")
        script.queryFieldId = script.statusFieldId;
    std::string text = scriptText(script, settings);

    char *outBytes = nullptr;
    size_t outSize = 0;
    char *errBytes = nullptr;
    size_t errSize = 0;
    FILE *realOut = stdout;
    FILE *realErr = stderr;
    stdout = open_memstream(&outBytes, &outSize);
    stderr = open_memstream(&errBytes, &errSize);

    Ending ending;
    ovwdouble::useScript(text);
    running = true;
    if (setjmp(processEnd) == 0) {
        ending.returned = listNodes(&settings);
    } else {
        ending.exited = true;
        ending.exitStatus = exitStatus;
    }
    running = false;
    Log log = ovwdouble::takeLog();

    std::fclose(stdout);
    std::fclose(stderr);
    stdout = realOut;
    stderr = realErr;
    ending.out.assign(outBytes, outSize);
    ending.err.assign(errBytes, errSize);
    std::free(outBytes);
    std::free(errBytes);

    finding = Finding{&arguments, &text, &log, &ending};
    checkRun(script, settings, log, ending);
    ovwdouble::endRun();
    return 0;
}

} // extern "C"
