/*
 * Answers the OVw database calls from a small text script and logs each call as one line, so a
 * test can check what the system asked for and in what order. A run begins with useScript, or with
 * OVwDbInit when the script and log paths come from the environment; takeLog hands over the lines
 * and endRun releases what is left. One State object holds the script, the log and the memory
 * handed out. The wrapped malloc and free share it, and InDouble keeps the double's own
 * allocations out of the log.
 */
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ovw.h"
#include "tests/double/script.h"

// The system's own objects are linked with --wrap=malloc and --wrap=free,
// so that the double sees every allocation and release they make.
extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *block);

namespace ovwdouble {
namespace {

using Text = std::optional<std::string>;

// What one run answers. An empty Text makes the call return a null pointer, which differs from an
// empty string; the initial values apply where the script has no line for a key.
struct Script {
    int32_t initResult = 0;
    int32_t errorCode = 0;
    Text errorMessage = std::string("no message");
    std::map<std::string, FieldId> fieldIds;
    bool listIsNull = false;
    int32_t listCount = 0;
    std::vector<ObjectId> listIds;
    std::map<ObjectId, Text> names;
    std::map<ObjectId, int32_t> statusNumbers;
    std::map<ObjectId, Text> statusNames;
    int32_t freeListResult = 0;
    int32_t doneResult = 0;
    bool heapFails = false;
};

// Where the C++ runtime is linked statically (the Windows build), the
// double's own allocations reach the wrapped malloc too: they pass straight
// through, as does anything taken before the run starts.
bool runStarted = false;
int doubleDepth = 0;
struct InDouble {
    InDouble()
    {
        ++doubleDepth;
    }
    ~InDouble()
    {
        --doubleDepth;
    }
    InDouble(const InDouble &) = delete;
    InDouble &operator=(const InDouble &) = delete;
};

// True for allocations that must be neither logged nor failed: those outside a run and those made
// while an InDouble is alive.
bool passThrough()
{
    return !runStarted || doubleDepth > 0;
}

struct State {
    Script script;
    std::vector<std::string> log;
    std::FILE *logFile = nullptr;
    std::map<void *, ObjectId> namesOut; // handed over, not yet released
    std::set<void *> heapTaken;          // the system's own, not yet released
    std::unique_ptr<ObjectIdList> list;
    // Backs list->objectIds, so it must live as long as list and not be resized after the pointer
    // is taken.
    std::vector<ObjectId> listStorage;
    // Each string has its own heap object because short strings may store their bytes inline:
    // growing a vector of plain strings would move them and break pointers already returned.
    std::vector<std::unique_ptr<std::string>> keptTexts;
};

// Turns "6162" into "ab". A last digit without a partner is ignored, and a pair that does not
// start with a hex digit makes stoi throw.
std::string unhex(const std::string &digits)
{
    std::string bytes;
    for (size_t at = 0; at + 1 < digits.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16)));
    return bytes;
}

// A lone "-" stands for null; a missing word gives an empty string instead.
Text readText(std::istream &in)
{
    std::string word;
    in >> word;
    if (word == "-")
        return std::nullopt;
    return unhex(word);
}

// Reads through long long so that both -1 and 4294967295 fit before the cast. A missing number
// gives 0.
template <typename Number> Number readNumber(std::istream &in)
{
    long long number = 0;
    in >> number;
    return static_cast<Number>(number);
}

// Reads one key per line: "name 7 6162" makes object 7 answer "ab". Repeating a key overwrites the
// earlier value, except that list ids are appended. Blank lines are skipped, and an unknown key
// aborts so that a misspelt script cannot quietly test something else.
Script parse(const std::string &text)
{
    Script script;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "init") {
            script.initResult = readNumber<int32_t>(in);
        } else if (key == "error") {
            script.errorCode = readNumber<int32_t>(in);
        } else if (key == "errormsg") {
            script.errorMessage = readText(in);
        } else if (key == "fieldid") {
            Text name = readText(in);
            script.fieldIds[name.value_or("")] = readNumber<FieldId>(in);
        } else if (key == "list") {
            std::string first;
            in >> first;
            script.listIsNull = first == "-";
            if (!script.listIsNull) {
                // The count is kept apart from the ids, so a script can make them disagree: "list
                // 3 5 6" reports three objects but names two.
                script.listCount = static_cast<int32_t>(std::stoll(first));
                long long id = 0;
                while (in >> id)
                    script.listIds.push_back(static_cast<ObjectId>(id));
            }
        } else if (key == "name") {
            auto id = readNumber<ObjectId>(in);
            script.names[id] = readText(in);
        } else if (key == "status") {
            auto id = readNumber<ObjectId>(in);
            script.statusNumbers[id] = readNumber<int32_t>(in);
        } else if (key == "statusname") {
            auto id = readNumber<ObjectId>(in);
            script.statusNames[id] = readText(in);
        } else if (key == "freelist") {
            script.freeListResult = readNumber<int32_t>(in);
        } else if (key == "done") {
            script.doneResult = readNumber<int32_t>(in);
        } else if (key == "heap") {
            script.heapFails = true;
        } else if (!key.empty()) {
            std::fprintf(stderr, "test double: unknown script line: %s\n", line.c_str());
            std::abort();
        }
    }
    return script;
}

// Run with standard output closed, a plain open would give the log the
// lowest free descriptor, 1, and the listing would be written into it.
std::FILE *openLog(const char *path)
{
    std::FILE *file = std::fopen(path, "ab");
#ifndef _WIN32
    if (file != nullptr && fileno(file) <= 2) {
        // Asks for the lowest free descriptor from 3 upwards. The duplicate shares the open file,
        // so closing the first one gives the low number back without losing the log.
        int above = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
        std::fclose(file);
        file = above >= 0 ? fdopen(above, "ab") : nullptr;
    }
#endif
    return file;
}

// Built on first use and never deleted, so it still works for calls made during program exit.
// Callers hold an InDouble: an allocation made here would otherwise come back through the wrapped
// malloc while the static is still being initialised.
State &state()
{
    static State *current = [] {
        auto *fresh = new State;
        if (const char *path = std::getenv("NODETRAWL_DOUBLE_SCRIPT")) {
            std::ifstream file(path, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            fresh->script = parse(text.str());
        }
        if (const char *path = std::getenv("NODETRAWL_DOUBLE_LOG")) {
            // The log is unbuffered, so lines already recorded survive if the program crashes or
            // aborts.
            fresh->logFile = openLog(path);
            if (fresh->logFile != nullptr)
                std::setvbuf(fresh->logFile, nullptr, _IONBF, 0);
        }
        return fresh;
    }();
    return *current;
}

void record(const std::string &line)
{
    State &s = state();
    s.log.push_back(line);
    if (s.logFile != nullptr)
        std::fprintf(s.logFile, "%s\n", line.c_str());
}

// The returned pointer stays valid until endRun replaces the State.
const char *keep(const Text &text)
{
    if (!text)
        return nullptr;
    State &s = state();
    s.keptTexts.push_back(std::make_unique<std::string>(*text));
    return s.keptTexts.back()->c_str();
}

// The parameter type decides how a word is logged: with all bits set it reads 4294967295 here and
// -1 from i32.
std::string u32(uint32_t word)
{
    return std::to_string(word);
}

std::string i32(int32_t word)
{
    return std::to_string(word);
}

} // namespace

// The reverse of unhex. The loop variable is unsigned because a signed byte such as 0xE9 could be
// negative and index before the table; here it gives 14 and 9, so "e9".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

void useScript(const std::string &script)
{
    // Must come first: it frees the previous run's blocks and resets the State, which would
    // otherwise wipe the new script. Log lines not yet taken are lost.
    endRun();
    InDouble inDouble;
    state().script = parse(script);
    runStarted = true;
}

// Also stops recording, so what the test does afterwards leaves no lines. Outstanding blocks stay
// listed until endRun.
std::vector<std::string> takeLog()
{
    InDouble inDouble;
    std::vector<std::string> log;
    log.swap(state().log);
    runStarted = false;
    return log;
}

void endRun()
{
    InDouble inDouble;
    State &s = state();
    // Both kinds of block came from __real_malloc, so they go straight back to its counterpart
    // without being logged as releases by the system.
    for (const auto &[name, id] : s.namesOut)
        __real_free(name);
    for (void *block : s.heapTaken)
        __real_free(block);
    // Carried across the reset, since a fresh State has a null logFile and later runs would no
    // longer reach the file.
    std::FILE *logFile = s.logFile;
    s = State();
    s.logFile = logFile;
    runStarted = false;
}

} // namespace ovwdouble

using namespace ovwdouble;

extern "C" {

void *__wrap_malloc(size_t size)
{
    if (passThrough())
        return __real_malloc(size);
    // Raised only after the passThrough test, which would otherwise always be true. From here on,
    // building the log line and growing the set pass straight through.
    InDouble inDouble;
    // Recorded before the scripted failure, so a refused request still shows in the log.
    record("malloc " + std::to_string(size));
    if (state().script.heapFails)
        return nullptr;
    void *block = __real_malloc(size);
    // Poisoned, so that a word the system never writes shows as a5a5a5a5.
    if (block != nullptr) {
        std::memset(block, 0xA5, size);
        state().heapTaken.insert(block);
    }
    return block;
}

// Logs null, a name from OVwDbObjectIdToSelectionName with its object id, or "unknown" for
// everything else, including blocks from the wrapped malloc.
void __wrap_free(void *block)
{
    if (passThrough()) {
        __real_free(block);
        return;
    }
    InDouble inDouble;
    State &s = state();
    if (block == nullptr) {
        record("free null");
        return;
    }
    auto handed = s.namesOut.find(block);
    if (handed == s.namesOut.end()) {
        record("free unknown");
        // Without this endRun would free the block a second time. Erasing a block that was taken
        // before the run does nothing.
        s.heapTaken.erase(block);
    } else {
        record("free name " + u32(handed->second));
        s.namesOut.erase(handed);
    }
    __real_free(block);
}

int32_t OVwDbInit(void)
{
    InDouble inDouble;
    record("OVwDbInit");
    // Starts the run for a program driven by the environment variables; its earlier allocations
    // are not logged.
    runStarted = true;
    return state().script.initResult;
}

int32_t OVwError(void)
{
    InDouble inDouble;
    record("OVwError");
    return state().script.errorCode;
}

const char *OVwErrorMsg(int32_t errorCode)
{
    InDouble inDouble;
    record("OVwErrorMsg " + i32(errorCode));
    return keep(state().script.errorMessage);
}

FieldId OVwDbFieldNameToFieldId(const char *fieldName)
{
    InDouble inDouble;
    std::string name = fieldName != nullptr ? fieldName : "";
    // Written in hex so that a name with spaces or line breaks still fills exactly one log line. A
    // null name is logged and looked up as an empty one.
    record("OVwDbFieldNameToFieldId " + hex(name));
    auto known = state().script.fieldIds.find(name);
    return known != state().script.fieldIds.end() ? known->second : 0xFFFFFFFFu;
}

ObjectIdList *OVwDbListObjectsByFieldValue(const FieldBinding *binding)
{
    InDouble inDouble;
    const FieldValue *value = binding->valueRecord;
    char words[96];
    // At most 63 characters with a 32-bit int, so the buffer has room to spare.
    std::snprintf(words, sizeof words, " word0=%08x type=%d value=%08x word12=%08x",
                  static_cast<uint32_t>(value->word0), value->typeCode,
                  static_cast<uint32_t>(value->value), static_cast<uint32_t>(value->word12));
    record("OVwDbListObjectsByFieldValue field=" + u32(binding->fieldId) + words);
    State &s = state();
    if (s.script.listIsNull)
        return nullptr;
    s.listStorage = s.script.listIds;
    // Pads with zero ids so that reading up to the reported count stays in bounds: count 3 with
    // ids 5 and 6 gives 5, 6, 0. The sign test keeps a negative count from turning into a huge
    // size.
    if (s.script.listCount > 0 && s.listStorage.size() < static_cast<size_t>(s.script.listCount))
        s.listStorage.resize(static_cast<size_t>(s.script.listCount), 0);
    // Keeps objectIds non-null even for an empty list, as data() of an empty vector may be null.
    if (s.listStorage.empty())
        s.listStorage.push_back(0);
    s.list = std::make_unique<ObjectIdList>();
    s.list->count = s.script.listCount;
    s.list->objectIds = s.listStorage.data();
    return s.list.get();
}

char *OVwDbObjectIdToSelectionName(ObjectId objectId)
{
    InDouble inDouble;
    record("OVwDbObjectIdToSelectionName " + u32(objectId));
    State &s = state();
    auto scripted = s.script.names.find(objectId);
    if (scripted == s.script.names.end() || !scripted->second)
        return nullptr;
    const std::string &name = *scripted->second;
    // The caller owns the copy and releases it with free, where __wrap_free recognises it through
    // namesOut.
    auto *copy = static_cast<char *>(__real_malloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    s.namesOut[copy] = objectId;
    return copy;
}

// The field id is only logged; the answer depends on the object alone, and is 0 for one the script
// does not list.
int32_t OVwDbGetFieldEnumByValue(ObjectId objectId, FieldId fieldId)
{
    InDouble inDouble;
    record("OVwDbGetFieldEnumByValue " + u32(objectId) + " " + u32(fieldId));
    auto scripted = state().script.statusNumbers.find(objectId);
    return scripted != state().script.statusNumbers.end() ? scripted->second : 0;
}

const char *OVwDbGetFieldEnumByName(ObjectId objectId, FieldId fieldId)
{
    InDouble inDouble;
    record("OVwDbGetFieldEnumByName " + u32(objectId) + " " + u32(fieldId));
    auto scripted = state().script.statusNames.find(objectId);
    if (scripted == state().script.statusNames.end())
        return nullptr;
    return keep(scripted->second);
}

// Releases nothing: it only logs whether the pointer is the list most recently handed out. The
// storage lasts until the next list call that returns one, or endRun.
int32_t OVwDbFreeObjectIdList(ObjectIdList *list)
{
    InDouble inDouble;
    State &s = state();
    record(std::string("OVwDbFreeObjectIdList ") +
           (list != nullptr && list == s.list.get() ? "handed" : "foreign"));
    return s.script.freeListResult;
}

int32_t OVwDone(void)
{
    InDouble inDouble;
    State &s = state();
    // Counts names only, not malloc blocks: three names handed out and two freed give
    // unreleased=1. The run stays open, so later releases are still logged.
    record("OVwDone unreleased=" + std::to_string(s.namesOut.size()));
    return s.script.doneResult;
}

} // extern "C"
