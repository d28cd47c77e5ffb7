// The client library's ten operations over one object database file.
//
// OVwDbInit opens the file (openForReading: checked, read-only) and holds
// one read transaction until OVwDone, so that a listing sees one state of
// the database however a loader writes meanwhile.  The fields and status
// names are read whole at the start; lists and objects as they are asked
// for, each value checked as it is handed out.  The names and statuses of a
// true list's objects come from the copy beside the list while it is
// current, read forward with the list; otherwise, and for anything asked
// out of the list's order, from each object's own row.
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

#include "objectdb/catalogue.h"
#include "objectdb/database.h"
#include "objectdb/files.h"
#include "objectdb/limits.h"
#include "objectdb/lists.h"
#include "objectdb/location.h"
#include "objectdb/nearest.h"
#include "objectdb/objects.h"
#include "objectdb/open.h"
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
    ObjectCursor objects; // the one cursor every object is found with
    std::map<ObjectIdList *, std::unique_ptr<OwnedList>> lists;
    // The names and statuses of the last true list handed out, read with it
    // while they are current; the objects' own rows otherwise.  The copy
    // reads the list's parts itself, so it outlives the list handed out.
    std::unique_ptr<ListedObjects> listed;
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

// The library's own lines beside the system's reports, which say no more
// than Bad_Field or the open failure: where the database came from, and
// what to try.
void tellWhereTheDatabaseCameFrom(const std::string &path)
{
    if (databaseIsSet())
        std::fprintf(stderr,
                     "%s: %s is the file OBJECTDB_PATH names; without OBJECTDB_PATH the "
                     "library opens %s\n",
                     programName(), shown(path).c_str(), shown(defaultDatabasePath()).c_str());
    else
        std::fprintf(stderr,
                     "%s: OBJECTDB_PATH is not set, so the library looked for its default, %s; set "
                     "OBJECTDB_PATH to the path of an object database (trawldb load makes one)\n",
                     programName(), shown(path).c_str());
}

// The first name asked for that names no field: the system asks for the
// field it lists before any other.
bool fieldUnknown = false;
std::string unknownField;

void tellUnknownField()
{
    std::vector<std::string> booleans;
    for (const Field &field : session->catalog.fields)
        if (field.type == OVW_TYPE_BOOLEAN)
            booleans.push_back(field.name);
    std::vector<std::string> nearest = nearestNames(unknownField, booleans);
    std::string hint =
        nearest.empty() ? "" : " (did you mean " + listedAsAlternatives(nearest, false) + "?)";
    std::fprintf(stderr,
                 "%s: object database %s has no field \"%s\"%s; trawldb fields lists its fields, "
                 "and %s with no argument prints its usage\n",
                 programName(), shown(session->path).c_str(), shown(unknownField).c_str(),
                 hint.c_str(), programName());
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
    Problem problem;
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
    // Room for the whole list at once: growing it would hold the old and
    // the new copy at the same time.
    Problem problem;
    size_t most = 0;
    if (!mostTrueIds(session->db.get(), fieldId, most, problem)) {
        readFailed(problem);
        return;
    }
    ids.reserve(std::min(most, static_cast<size_t>(kMostObjects)));
    TrueRows rows(session->db.get(), fieldId);
    const uint32_t *part = nullptr;
    size_t count = 0;
    while (rows.nextPart(part, count, problem)) {
        if (ids.size() + count > static_cast<size_t>(kMostObjects))
            outOfMemory("more objects in one list than the library holds");
        ids.insert(ids.end(), part, part + count);
    }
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

// Whether the copy beside the last true list has the object; false with
// problem set, for the caller to tell, when it is damaged there.
bool inListed(ObjectId objectId, Problem &problem)
{
    return session->listed && session->listed->find(objectId, problem);
}

// The object's status number; false for none (or none that can be read).
bool statusOf(ObjectId objectId, FieldId fieldId, int32_t &number)
{
    if (fieldId == 0 || fieldId != session->catalog.statusField)
        return false;
    Problem problem;
    if (inListed(objectId, problem)) {
        if (session->listed->status(number, problem))
            return true;
    } else if (!problem && findObject(objectId) && session->objects.status(number, problem)) {
        return true;
    }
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
        if (problem.fault != Fault::OutOfMemory)
            tellWhereTheDatabaseCameFrom(opened->path);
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
    if (binding->fieldId == 0 && fieldUnknown)
        tellUnknownField();
    if (binding->fieldId == 0 || field == nullptr || value.typeCode != field->type)
        return nullptr;

    auto owned = std::make_unique<OwnedList>();
    if (field->type == OVW_TYPE_ENUMERATION) {
        listWithStatus(value.value, owned->ids);
    } else if (value.value == 1) {
        listTrue(field->id, owned->ids);
        session->listed.reset();
        if (session->catalog.listedObjectsCurrent && !owned->ids.empty())
            session->listed = std::make_unique<ListedObjects>(session->db.get(), field->id);
    } else if (value.value == 0) {
        std::vector<ObjectId> trueIds;
        listTrue(field->id, trueIds);
        if (!session->unclean)
            listAllBut(trueIds, owned->ids);
    }
    if (field->type != OVW_TYPE_BOOLEAN || value.value != 1)
        owned->ids.shrink_to_fit();
    owned->list.count = static_cast<int32_t>(owned->ids.size());
    owned->list.objectIds = owned->ids.data();
    ObjectIdList *handed = &owned->list;
    session->lists[handed] = std::move(owned);
    return handed;
}

char *selectionName(ObjectId objectId)
{
    if (!session)
        return nullptr;
    const unsigned char *text = nullptr;
    size_t length = 0;
    Problem problem;
    bool named = false;
    if (inListed(objectId, problem))
        named = session->listed->name(text, length, problem);
    else if (!problem && findObject(objectId))
        named = session->objects.name(text, length, problem);
    if (!named) {
        if (problem)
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
    closing->listed.reset();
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
    // A listing that could not be written is told once; the system's exit
    // status stays what it is.  A reader that has gone is no news.
    int error = 0;
    if (flushStream(stdout, error) == Flushed::Failed)
        std::fprintf(stderr, "%s: cannot write the output%s%s\n", programName(),
                     error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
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
    if (field == nullptr && !fieldUnknown) {
        try {
            unknownField = fieldName;
        } catch (const std::bad_alloc &) {
            outOfMemory();
        }
        fieldUnknown = true;
    }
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
