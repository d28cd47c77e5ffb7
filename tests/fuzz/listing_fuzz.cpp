// Fuzzes the listing end to end: the arguments and every answer of the
// client library come from the input.  For each input the run must not
// crash, must release every selection name it was handed exactly once and
// nothing else, and must print exactly the lines, reports and exit status
// that the input calls for.
#include <fuzzer/FuzzedDataProvider.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "listing/list_nodes.h"
#include "platform/ovw.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *block);
extern "C" [[noreturn]] void __real_exit(int status);

namespace {

using Text = std::optional<std::string>;

struct Object {
    ObjectId id = 0;
    Text name;
    int32_t statusNumber = 0;
    Text statusName;
};

struct Answers {
    int32_t initResult = 0;
    int32_t errorCode = 0;
    Text errorMessage;
    bool heapFails = false;
    bool listIsNull = false;
    int32_t count = 0;
    std::vector<Object> objects; // one per list entry
    int32_t doneResult = 0;
};

// What the run under test has been handed and has given back.
struct Run {
    const Answers *answers = nullptr;
    const ListSettings *settings = nullptr;
    int fieldIdCalls = 0;
    bool active = false;
    std::jmp_buf ended;
    int exitStatus = 0;
    std::map<void *, ObjectId> namesOut;
    std::vector<void *> heapTaken;
    std::vector<ObjectId> ids;
    ObjectIdList list{};
    bool listReleased = false;
    bool doneCalled = false;
    size_t nextObject = 0;
    std::vector<std::string> keptTexts;
} run;

const char *keep(const Text &text)
{
    if (!text)
        return nullptr;
    run.keptTexts.push_back(*text);
    return run.keptTexts.back().c_str();
}

const Object *objectFor(ObjectId id)
{
    for (const Object &object : run.answers->objects)
        if (object.id == id)
            return &object;
    return nullptr;
}

Text consumeText(FuzzedDataProvider &input, size_t most)
{
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
        return std::nullopt;
    return input.ConsumeRandomLengthString(most);
}

Answers consumeAnswers(FuzzedDataProvider &input)
{
    Answers answers;
    answers.initResult = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : 0;
    answers.errorCode = input.ConsumeIntegral<int32_t>();
    answers.errorMessage = consumeText(input, 64);
    answers.heapFails = input.ConsumeIntegralInRange<int>(0, 31) == 0;
    answers.listIsNull = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    answers.count = input.ConsumeIntegralInRange<int32_t>(-3, 40);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
        answers.count = input.ConsumeIntegral<int32_t>() | INT32_MIN; // any negative
    int32_t entries =
        answers.count > 0 ? answers.count : input.ConsumeIntegralInRange<int32_t>(0, 3);
    for (int32_t entry = 0; entry < entries; ++entry) {
        Object object;
        object.id =
            input.ConsumeIntegralInRange<int>(0, 4) == 0 ? 0 : static_cast<ObjectId>(entry + 1);
        object.name = consumeText(input, 40);
        object.statusNumber = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 9)
                                                  : input.ConsumeIntegral<int32_t>();
        object.statusName = consumeText(input, 16);
        answers.objects.push_back(object);
    }
    answers.doneResult = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
    return answers;
}

// The run as it must look from outside.
struct Expected {
    std::string out;
    std::string err;
    int status = 0;
};

int hostStatus(int32_t status)
{
    return status != 0 && (status & 0xFF) == 0 ? 1 : status;
}

Expected expectedRun(const ListSettings &settings, const Answers &answers)
{
    Expected expected;
    // Texts are handed over as C texts: each ends at its first zero byte.
    auto textOrNull = [](const Text &text) {
        return text ? std::string(text->c_str()) : std::string("(null)");
    };
    if (answers.initResult < 0) {
        expected.err =
            "nodeTrawl:  Program Aborting !!! \n\nnodeTrawl:  " + textOrNull(answers.errorMessage) +
            "\nnodeTrawl:  Ensure NetView/Openview Daemons are running!\n\n";
        expected.status = 1;
        return expected;
    }
    if (answers.heapFails) {
        expected.err = "nodeTrawl:  out of memory\n";
        expected.status = 1;
        return expected;
    }
    if (answers.listIsNull) {
        expected.out = "Bad_Field \n";
        expected.status = 1;
        return expected;
    }
    bool shortForm = std::strstr(settings.statusWord, "nostatus") != nullptr;
    for (int32_t position = 0; position < answers.count; ++position) {
        const Object &object = answers.objects[static_cast<size_t>(position)];
        if (object.id == 0 || !object.name)
            continue;
        std::string name = object.name->c_str();
        auto first = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
        if (first < 48 || first > 122 || object.statusNumber < 0)
            continue;
        if (settings.nodeNameGiven && name.find(settings.nodeName) == std::string::npos)
            continue;
        std::string status = textOrNull(object.statusName);
        expected.out +=
            shortForm ? name + " \n"
                      : name + "  " + status + "  " + std::to_string(object.statusNumber) + " \n";
    }
    expected.status = hostStatus(answers.doneResult);
    return expected;
}

FILE *realStderr = nullptr; // stderr is captured while a run goes on

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(realStderr, "listing fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t size)
{
    if (!run.active)
        return __real_malloc(size);
    if (run.answers->heapFails)
        return nullptr;
    void *block = __real_malloc(size);
    run.heapTaken.push_back(block);
    return block;
}

void __wrap_free(void *block)
{
    if (!run.active) {
        __real_free(block);
        return;
    }
    auto handed = run.namesOut.find(block);
    check(handed != run.namesOut.end(), "released something it was not handed");
    run.namesOut.erase(handed);
    __real_free(block);
}

[[noreturn]] void __wrap_exit(int status)
{
    if (!run.active)
        __real_exit(status);
    run.exitStatus = status;
    std::longjmp(run.ended, 1);
}

int32_t OVwDbInit(void)
{
    return run.answers->initResult;
}

int32_t OVwError(void)
{
    return run.answers->errorCode;
}

const char *OVwErrorMsg(int32_t errorCode)
{
    check(errorCode == run.answers->errorCode, "error code not passed on");
    return keep(run.answers->errorMessage);
}

FieldId OVwDbFieldNameToFieldId(const char *fieldName)
{
    // The requested field first, then "IP Status".
    ++run.fieldIdCalls;
    if (run.fieldIdCalls == 1) {
        check(std::strcmp(fieldName, run.settings->fieldName) == 0, "query field name");
        return 11u;
    }
    check(run.fieldIdCalls == 2 && std::strcmp(fieldName, "IP Status") == 0, "status field name");
    return 22u;
}

ObjectIdList *OVwDbListObjectsByFieldValue(const FieldBinding *binding)
{
    check(binding->fieldId == 11u, "query field id");
    check(binding->valueRecord->word0 == 0 && binding->valueRecord->typeCode == 2 &&
              binding->valueRecord->value == 1,
          "query value record");
    if (run.answers->listIsNull)
        return nullptr;
    run.ids.clear();
    for (const Object &object : run.answers->objects)
        run.ids.push_back(object.id);
    run.ids.push_back(0); // never read, but keeps the address valid when there are none
    run.list.count = run.answers->count;
    run.list.objectIds = run.ids.data();
    return &run.list;
}

char *OVwDbObjectIdToSelectionName(ObjectId objectId)
{
    check(objectId != 0, "asked for the name of id 0");
    check(!run.listReleased, "asked after the list was released");
    const Object *object = objectFor(objectId);
    if (object == nullptr || !object->name)
        return nullptr;
    size_t length = object->name->size();
    auto *copy = static_cast<char *>(__real_malloc(length + 1));
    std::memcpy(copy, object->name->data(), length);
    copy[length] = '\0';
    run.namesOut[copy] = objectId;
    return copy;
}

int32_t OVwDbGetFieldEnumByValue(ObjectId objectId, FieldId fieldId)
{
    check(fieldId == 22u, "status field id");
    const Object *object = objectFor(objectId);
    return object != nullptr ? object->statusNumber : -1;
}

const char *OVwDbGetFieldEnumByName(ObjectId objectId, FieldId fieldId)
{
    check(fieldId == 22u, "status field id");
    const Object *object = objectFor(objectId);
    return object != nullptr ? keep(object->statusName) : nullptr;
}

int32_t OVwDbFreeObjectIdList(ObjectIdList *list)
{
    check(list == &run.list && !run.listReleased, "list released wrongly");
    run.listReleased = true;
    return 0;
}

int32_t OVwDone(void)
{
    check(run.listReleased && !run.doneCalled, "closed out of order");
    run.doneCalled = true;
    return run.answers->doneResult;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> arguments{"nodeTrawl"};
    int given = input.ConsumeIntegralInRange<int>(1, 4);
    for (int n = 0; n < given; ++n)
        arguments.push_back(input.ConsumeBool() ? input.ConsumeRandomLengthString(1100)
                                                : input.PickValueInArray<std::string>(
                                                      {"isNode", "ALL", "status", "nostatus",
                                                       "xnostatusx", "", "core", "a"}));
    Answers answers = consumeAnswers(input);

    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static ListSettings settings;
    readArguments(static_cast<int>(arguments.size()), argv.data(), &settings);

    char *outBytes = nullptr;
    size_t outSize = 0;
    char *errBytes = nullptr;
    size_t errSize = 0;
    FILE *realOut = stdout;
    FILE *realErr = stderr;
    stdout = open_memstream(&outBytes, &outSize);
    stderr = open_memstream(&errBytes, &errSize);

    run = Run();
    run.answers = &answers;
    run.settings = &settings;
    realStderr = realErr;
    // A run that returns ends the process with its status as the host keeps
    // it; one that fails ends it from inside.
    int status = 0;
    run.active = true;
    if (setjmp(run.ended) == 0)
        status = hostStatus(listNodes(&settings));
    else
        status = run.exitStatus;
    run.active = false;

    std::fclose(stdout);
    std::fclose(stderr);
    stdout = realOut;
    stderr = realErr;
    std::string out(outBytes, outSize);
    std::string err(errBytes, errSize);
    std::free(outBytes);
    std::free(errBytes);
    // What the end of the process would take back.
    for (void *block : run.heapTaken)
        __real_free(block);

    Expected expected = expectedRun(settings, answers);
    check(run.namesOut.empty(), "a selection name was not released");
    check(out == expected.out, "standard output");
    check(err == expected.err, "standard error");
    check(status == expected.status, "exit status");
    return 0;
}

} // extern "C"
