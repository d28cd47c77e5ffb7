// The client library's ten operations over one object database file.
//
// OVwDbInit opens the file (openForReading: checked, read-only) and holds
// one read transaction until OVwDone, so that a listing sees one state of
// the database however a loader writes meanwhile.  The fields and status
// names are read whole at the start; lists and objects as they are asked
// for, each value checked as it is handed out.
//
// A file that turns out damaged on the way (a value that is not as the
// loader writes it, a page that fails its checksum, a read that fails) is
// reported once on standard error; what it damaged is not handed out, and
// OVwDone then reports an unclean session.  Out of memory ends the process
// with status 1 and says so, since no answer of these operations can tell
// it apart from a field the database lacks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "objectdb/database.h"
#include "objectdb/location.h"
#include "objectdb/open.h"
#include "objectdb/rows.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace objectdb {
namespace {

// OVwDone's result when the session did not end cleanly: a read failed or
// found damage (so the listing may be incomplete), or the close failed.
constexpr int32_t kCloseFailed = 1;

struct OwnedList {
    ObjectIdList list{};
    std::vector<ObjectId> ids; // ascending
};

struct Session {
    std::string path;
    Database db; // goes last, after the statements
    Catalog catalog;
    ObjectCursor objects;
    // The objects of the last list of a boolean field's true objects, and
    // where the last object asked for was found.
    ObjectCursor listed;
    ObjectCursor *found = &objects;
    std::map<ObjectIdList *, std::unique_ptr<OwnedList>> lists;
    bool unclean = false;
};

std::unique_ptr<Session> session;
Problem lastProblem;

const char *programName()
{
#if defined(__GLIBC__)
    return program_invocation_short_name;
#elif defined(_WIN32)
    static std::string name = [] {
        std::string path = _pgmptr != nullptr ? _pgmptr : "objectdb";
        path = path.substr(path.find_last_of("\\/") + 1);
        size_t dot = path.rfind('.');
        return dot == std::string::npos ? path : path.substr(0, dot);
    }();
    return name.c_str();
#else
    return "objectdb";
#endif
}

[[noreturn]] void outOfMemory(const char *what = "out of memory")
{
    std::fflush(stdout);
    if (session)
        std::fprintf(stderr, "%s: %s reading object database %s\n", programName(), what,
                     shown(session->path).c_str());
    else
        std::fprintf(stderr, "%s: %s opening the object database\n", programName(), what);
    std::exit(1);
}

// Reports the first problem of a session; the session is unclean from then.
void readFailed(const Problem &problem)
{
    if (problem.fault == Fault::OutOfMemory)
        outOfMemory();
    if (session->unclean)
        return;
    session->unclean = true;
    std::fprintf(stderr, "%s: cannot read object database %s: %s; the listing is incomplete\n",
                 programName(), shown(session->path).c_str(), problem.text.c_str());
}

bool isListed(ObjectId objectId)
{
    for (const auto &entry : session->lists) {
        const std::vector<ObjectId> &ids = entry.second->ids;
        if (std::binary_search(ids.begin(), ids.end(), objectId))
            return true;
    }
    return false;
}

// The object's row, positioned in the cursor; false when it is not there.
// An object that a list of this session holds must be there.
bool findObject(ObjectId objectId)
{
    if (session->found->isAt(objectId))
        return true;
    Problem problem;
    if (session->listed.isOpen()) {
        if (session->listed.find(objectId, problem)) {
            session->found = &session->listed;
            return true;
        }
        if (problem) {
            readFailed(problem);
            return false;
        }
    }
    session->found = &session->objects;
    if (session->objects.find(objectId, problem))
        return true;
    if (!problem && isListed(objectId)) {
        problem = damaged("object " + std::to_string(objectId) + " is listed but missing");
    }
    if (problem)
        readFailed(problem);
    return false;
}

void addToList(std::vector<ObjectId> &ids, ObjectId objectId)
{
    if (ids.size() == static_cast<size_t>(kMostObjects))
        outOfMemory("more objects in one list than the library holds");
    ids.push_back(objectId);
}

// The objects whose boolean field is true: none at all when its rows are
// not whole, since some of what was read may not be where it belongs.
void listTrue(int64_t fieldId, std::vector<ObjectId> &ids)
{
    TrueRows rows(session->db.get(), fieldId);
    Problem problem;
    uint32_t objectId = 0;
    while (rows.next(objectId, problem))
        addToList(ids, objectId);
    if (problem) {
        ids.clear();
        readFailed(problem);
    }
}

// Every object that is not in the true list, or whose status is number:
// one walk over all objects.
void listAllBut(const std::vector<ObjectId> &excluded, std::vector<ObjectId> &ids)
{
    ObjectCursor all(session->db.get());
    Problem problem;
    auto next = excluded.begin();
    while (all.next(problem)) {
        while (next != excluded.end() && *next < all.id())
            ++next;
        if (next == excluded.end() || *next != all.id())
            addToList(ids, all.id());
    }
    if (problem)
        readFailed(problem);
}

void listWithStatus(int32_t number, std::vector<ObjectId> &ids)
{
    ObjectCursor all(session->db.get());
    Problem problem;
    int32_t status = 0;
    while (all.next(problem)) {
        if (all.status(status, problem) && status == number)
            addToList(ids, all.id());
        if (problem)
            break;
    }
    if (problem)
        readFailed(problem);
}

// The object's status number; false for none (or none that can be read).
bool statusOf(ObjectId objectId, FieldId fieldId, int32_t &number)
{
    if (fieldId == 0 || fieldId != session->catalog.statusField || !findObject(objectId))
        return false;
    Problem problem;
    if (session->found->status(number, problem))
        return true;
    if (problem)
        readFailed(problem);
    return false;
}

int32_t initialize()
{
    if (session)
        return 0;
    // The heap running out ends the process with its report, even where no
    // memory is left for an exception to be thrown.
    programName(); // made now, while there is memory
    if (std::get_new_handler() == nullptr)
        std::set_new_handler([] { outOfMemory(); });
    auto opened = std::make_unique<Session>();
    opened->path = databasePath();
    Problem problem;
    if (openForReading(opened->path, opened->db, problem) &&
        !readCatalog(opened->db.get(), opened->catalog, problem) &&
        problem.fault != Fault::OutOfMemory)
        problem.fault = Fault::Damaged;
    if (problem) {
        problem.text = openFailureText(opened->path, problem);
        lastProblem = problem;
        return -1;
    }
    opened->objects = ObjectCursor(opened->db.get());
    session = std::move(opened);
    lastProblem = Problem();
    return 0;
}

ObjectIdList *listObjects(const FieldBinding *binding)
{
    if (!session || binding == nullptr || binding->valueRecord == nullptr)
        return nullptr;
    const Field *field = session->catalog.byId(binding->fieldId);
    const FieldValue &value = *binding->valueRecord;
    if (binding->fieldId == 0 || field == nullptr || value.typeCode != field->type)
        return nullptr;

    auto owned = std::make_unique<OwnedList>();
    if (field->type == OVW_TYPE_ENUMERATION) {
        listWithStatus(value.value, owned->ids);
    } else if (value.value == 1) {
        listTrue(field->id, owned->ids);
        // Objects far apart are found faster with the field's own rows, in
        // step with them; close together, by walking the objects.
        const std::vector<ObjectId> &ids = owned->ids;
        bool sparse = ids.size() > 1 && (ids.back() - ids.front()) / 2 > ids.size();
        session->listed = sparse ? ObjectCursor(session->db.get(), field->id) : ObjectCursor();
        session->found = &session->objects;
    } else if (value.value == 0) {
        std::vector<ObjectId> trueIds;
        listTrue(field->id, trueIds);
        if (!session->unclean)
            listAllBut(trueIds, owned->ids);
    }
    owned->ids.shrink_to_fit();
    owned->list.count = static_cast<int32_t>(owned->ids.size());
    owned->list.objectIds = owned->ids.data();
    ObjectIdList *handed = &owned->list;
    session->lists[handed] = std::move(owned);
    return handed;
}

char *selectionName(ObjectId objectId)
{
    if (!session || !findObject(objectId))
        return nullptr;
    const unsigned char *text = nullptr;
    size_t length = 0;
    Problem problem;
    if (!session->found->name(text, length, problem)) {
        readFailed(problem);
        return nullptr;
    }
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        outOfMemory();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

int32_t close()
{
    if (!session)
        return kCloseFailed;
    std::unique_ptr<Session> closing = std::move(session);
    closing->objects.close();
    closing->listed.close();
    closing->lists.clear();
    // After a failed read, which has been told, the read is only let go:
    // SQLite may have ended it itself, or may give that failure again.
    int ended = SQLITE_OK;
    if (closing->unclean) {
        if (sqlite3_get_autocommit(closing->db.get()) == 0)
            sqlite3_exec(closing->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        ended = sqlite3_exec(closing->db.get(), "COMMIT", nullptr, nullptr, nullptr);
    }
    if (ended != SQLITE_OK)
        std::fprintf(stderr, "%s: cannot end the read of object database %s: %s\n", programName(),
                     shown(closing->path).c_str(), errorText(closing->db.get(), ended).c_str());
    int closed = closing->db.close();
    if (closed != SQLITE_OK)
        std::fprintf(stderr, "%s: cannot close object database %s: %s\n", programName(),
                     shown(closing->path).c_str(), errorText(closing->db.get(), closed).c_str());
    bool clean = !closing->unclean && ended == SQLITE_OK && closed == SQLITE_OK;
    return clean ? 0 : kCloseFailed;
}

} // namespace
} // namespace objectdb

using namespace objectdb;

extern "C" {

int32_t OVwDbInit(void)
{
    return initialize();
}

int32_t OVwError(void)
{
    return static_cast<int32_t>(lastProblem.fault);
}

const char *OVwErrorMsg(int32_t errorCode)
{
    if (errorCode == static_cast<int32_t>(lastProblem.fault) && !lastProblem.text.empty())
        return lastProblem.text.c_str();
    return faultText(static_cast<Fault>(errorCode));
}

FieldId OVwDbFieldNameToFieldId(const char *fieldName)
{
    if (!session || fieldName == nullptr)
        return 0; // no field has id 0
    const Field *field = session->catalog.byName(fieldName);
    return field != nullptr ? static_cast<FieldId>(field->id) : 0;
}

ObjectIdList *OVwDbListObjectsByFieldValue(const FieldBinding *binding)
{
    return listObjects(binding);
}

char *OVwDbObjectIdToSelectionName(ObjectId objectId)
{
    return selectionName(objectId);
}

int32_t OVwDbGetFieldEnumByValue(ObjectId objectId, FieldId fieldId)
{
    int32_t number = 0;
    return session && statusOf(objectId, fieldId, number) ? number : -1;
}

const char *OVwDbGetFieldEnumByName(ObjectId objectId, FieldId fieldId)
{
    int32_t number = 0;
    if (!session || !statusOf(objectId, fieldId, number))
        return nullptr;
    return session->catalog.statusName(number);
}

int32_t OVwDbFreeObjectIdList(ObjectIdList *list)
{
    if (!session || session->lists.erase(list) == 0)
        return -1;
    return 0;
}

int32_t OVwDone(void)
{
    return close();
}

} // extern "C"
