// The client library's ten operations over one SQLite database file.
//
// OVwDbInit opens the file read-only and starts one read transaction that
// lasts until OVwDone, so a listing sees one state of the database however
// a loader writes meanwhile.  Every statement is prepared once, with bound
// parameters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objectdb/location.h"
#include "objectdb/schema.h"
#include "objectdb/sqlite_handle.h"
#include "platform/ovw.h"

namespace objectdb {
namespace {

enum ErrorCode : int32_t {
    kNoError = 0,
    kFileNotFound = 1,
    kCannotRead = 2,
    kNotADatabase = 3,
    kWrongSchema = 4,
    kDatabaseError = 5,
};

// OVwDone's result when the session did not end cleanly: a read failed (so
// the listing may be incomplete), or ending the transaction or the close
// failed.
constexpr int32_t kCloseFailed = 1;

// While a writer commits, a reader looks again every millisecond, so that it
// takes the first moment the writer lets go, and gives up after two seconds.
constexpr int kBusyRetries = 2000;

int waitForWriter(void *, int retries)
{
    if (retries >= kBusyRetries)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

// Answers lookups by key with one statement that walks the keys in
// ascending order: a listing asks for its objects in that order, so most
// answers are the next row, and the cursor seeks again only for a key
// behind it or more than a few rows ahead.  The statement selects the key
// as its column 0 and takes the lowest key as its last parameter, after
// the group (a field id) where it has one.
class ForwardCursor {
  public:
    explicit ForwardCursor(Statement statement) : statement_(std::move(statement)) {}

    explicit operator bool() const
    {
        return static_cast<bool>(statement_);
    }

    // True when the row for this group and key exists; its columns can
    // then be read from statement().
    bool find(int64_t group, int64_t key)
    {
        if (!positioned_ || group != group_ || key < key_)
            return seek(group, key);
        for (int steps = 0; key_ < key; ++steps) {
            if (steps == kMostSteps)
                return seek(group, key);
            advance();
        }
        return key_ == key;
    }

    sqlite3_stmt *statement() const
    {
        return statement_.get();
    }

    // Whether a read has failed since the cursor was made.
    bool failed() const
    {
        return failed_;
    }

    void close()
    {
        statement_.reset();
        positioned_ = false;
    }

  private:
    static constexpr int kMostSteps = 8;
    static constexpr int64_t kPastTheEnd = INT64_MAX;

    bool seek(int64_t group, int64_t key)
    {
        sqlite3_stmt *walk = statement_.get();
        sqlite3_reset(walk);
        int keyParameter = sqlite3_bind_parameter_count(walk);
        if (keyParameter > 1)
            sqlite3_bind_int64(walk, 1, group);
        sqlite3_bind_int64(walk, keyParameter, key);
        group_ = group;
        positioned_ = true;
        advance();
        return key_ == key;
    }

    void advance()
    {
        int result = sqlite3_step(statement_.get());
        if (result == SQLITE_ROW) {
            key_ = sqlite3_column_int64(statement_.get(), 0);
            return;
        }
        key_ = kPastTheEnd;
        positioned_ = false; // at the end or after an error: seek afresh next time
        if (result != SQLITE_DONE)
            failed_ = true;
    }

    Statement statement_;
    bool failed_ = false;
    bool positioned_ = false;
    int64_t group_ = 0;
    int64_t key_ = 0;
};

struct OwnedList {
    ObjectIdList list{};
    std::vector<ObjectId> ids;
};

struct Connection {
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    // A process may end with the connection open (after a failed query):
    // the handle then goes once its statements are finalized, below.
    ~Connection()
    {
        sqlite3_close_v2(db);
    }

    sqlite3 *db = nullptr;
    Statement fieldId;
    Statement fieldType;
    Statement listBoolean;
    Statement listEnumeration;
    ForwardCursor selectionName{nullptr};
    ForwardCursor enumNumber{nullptr};
    Statement enumName;
    std::map<ObjectIdList *, std::unique_ptr<OwnedList>> lists;
    // The names of enumeration values, handed out until OVwDone.
    std::map<std::pair<FieldId, int32_t>, std::string> enumNames;
    // A read that failed (a damaged file, an I/O error) leaves the listing
    // incomplete: the close then reports the failure.
    bool readFailed = false;
    // OVwDbGetFieldEnumByName follows OVwDbGetFieldEnumByValue for the same
    // object and field: remember the last answer.
    bool haveLastNumber = false;
    ObjectId lastObject = 0;
    FieldId lastField = 0;
    int32_t lastNumber = 0;
};

std::unique_ptr<Connection> connection;
int32_t lastErrorCode = kNoError;
std::string lastErrorText;

int32_t fail(int32_t code, const std::string &path, const std::string &reason)
{
    lastErrorCode = code;
    lastErrorText = "cannot open object database " + path + ": " + reason;
    return -1;
}

// Says what keeps the file from being read, before SQLite is asked.
int32_t checkReadable(const std::string &path)
{
    std::error_code failed;
    auto status = std::filesystem::status(path, failed);
    if (!std::filesystem::exists(status))
        return fail(kFileNotFound, path, "file not found");
    if (std::filesystem::is_directory(status))
        return fail(kCannotRead, path, "is a directory");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        int error = errno;
        return fail(kCannotRead, path,
                    error == EACCES ? "permission denied" : std::strerror(error));
    }
    std::fclose(file);
    return 0;
}

bool prepareAll(Connection &c)
{
    c.fieldId = prepare(c.db, "SELECT id FROM fields WHERE name = ?1");
    c.fieldType = prepare(c.db, "SELECT type FROM fields WHERE id = ?1");
    c.listBoolean = prepare(c.db, "SELECT object_id FROM boolean_values"
                                  " WHERE field_id = ?1 AND value = ?2 ORDER BY object_id");
    c.listEnumeration = prepare(c.db, "SELECT object_id FROM enum_values"
                                      " WHERE field_id = ?1 AND number = ?2 ORDER BY object_id");
    c.selectionName = ForwardCursor(
        prepare(c.db, "SELECT id, selection_name FROM objects WHERE id >= ?1 ORDER BY id"));
    c.enumNumber = ForwardCursor(prepare(c.db, "SELECT object_id, number FROM enum_values"
                                               " WHERE field_id = ?1 AND object_id >= ?2"
                                               " ORDER BY object_id"));
    c.enumName = prepare(c.db, "SELECT name FROM enum_names WHERE field_id = ?1 AND number = ?2");
    return c.fieldId && c.fieldType && c.listBoolean && c.listEnumeration && c.selectionName &&
           c.enumNumber && c.enumName;
}

void finalizeStatements(Connection &c)
{
    c.fieldId.reset();
    c.fieldType.reset();
    c.listBoolean.reset();
    c.listEnumeration.reset();
    c.selectionName.close();
    c.enumNumber.close();
    c.enumName.reset();
}

// Runs a statement that gives at most one row; false when it gives none.
bool stepOnce(Connection &c, sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        c.readFailed = true;
    return result == SQLITE_ROW;
}

// Readies a one-row statement for its next use once this one is done.
struct Reset {
    sqlite3_stmt *statement;
    ~Reset()
    {
        sqlite3_reset(statement);
    }
};

bool lookUpNumber(Connection &c, ObjectId objectId, FieldId fieldId, int32_t &number)
{
    if (!c.enumNumber.find(fieldId, objectId))
        return false;
    number = static_cast<int32_t>(sqlite3_column_int64(c.enumNumber.statement(), 1));
    return true;
}

const char *genericErrorText(int32_t code)
{
    switch (code) {
    case kNoError:
        return "no error";
    case kFileNotFound:
        return "object database file not found";
    case kCannotRead:
        return "object database cannot be read";
    case kNotADatabase:
        return "not an object database";
    case kWrongSchema:
        return "object database of another schema version";
    default:
        return "object database error";
    }
}

} // namespace
} // namespace objectdb

using namespace objectdb;

extern "C" {

int32_t OVwDbInit(void)
{
    if (connection)
        return 0;
    std::string path = databasePath();
    if (checkReadable(path) != 0)
        return -1;

    auto opened = std::make_unique<Connection>();
    int result = sqlite3_open_v2(path.c_str(), &opened->db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        std::string reason =
            opened->db != nullptr ? sqlite3_errmsg(opened->db) : sqlite3_errstr(result);
        return fail(kCannotRead, path, reason);
    }
    sqlite3_busy_handler(opened->db, waitForWriter, nullptr);

    // From here on, a failure leaves the handle to the connection object.
    if (sqlite3_exec(opened->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(kDatabaseError, path, sqlite3_errmsg(opened->db));
    SchemaFault fault = SchemaFault::None;
    std::string problem = schemaProblem(opened->db, &fault);
    if (fault == SchemaFault::Unreadable)
        return fail(kCannotRead, path, problem);
    if (fault != SchemaFault::None)
        return fail(fault == SchemaFault::OtherVersion ? kWrongSchema : kNotADatabase, path,
                    problem);
    if (!prepareAll(*opened))
        return fail(kNotADatabase, path, sqlite3_errmsg(opened->db));

    connection = std::move(opened);
    lastErrorCode = kNoError;
    return 0;
}

int32_t OVwError(void)
{
    return lastErrorCode;
}

const char *OVwErrorMsg(int32_t errorCode)
{
    if (errorCode == lastErrorCode && !lastErrorText.empty())
        return lastErrorText.c_str();
    return genericErrorText(errorCode);
}

FieldId OVwDbFieldNameToFieldId(const char *fieldName)
{
    if (!connection || fieldName == nullptr)
        return 0; // no field has id 0
    Connection &c = *connection;
    sqlite3_stmt *statement = c.fieldId.get();
    Reset reset{statement};
    sqlite3_bind_text(statement, 1, fieldName, -1, SQLITE_STATIC);
    if (!stepOnce(c, statement))
        return 0;
    return static_cast<FieldId>(sqlite3_column_int64(statement, 0));
}

ObjectIdList *OVwDbListObjectsByFieldValue(const FieldBinding *binding)
{
    if (!connection || binding == nullptr || binding->valueRecord == nullptr)
        return nullptr;
    Connection &c = *connection;
    int32_t fieldType = 0;
    {
        sqlite3_stmt *statement = c.fieldType.get();
        Reset reset{statement};
        sqlite3_bind_int64(statement, 1, binding->fieldId);
        if (!stepOnce(c, statement))
            return nullptr;
        fieldType = sqlite3_column_int(statement, 0);
    }
    const FieldValue &value = *binding->valueRecord;
    if (value.typeCode != fieldType)
        return nullptr;

    sqlite3_stmt *statement =
        fieldType == kTypeBoolean ? c.listBoolean.get() : c.listEnumeration.get();
    Reset reset{statement};
    sqlite3_bind_int64(statement, 1, binding->fieldId);
    sqlite3_bind_int64(statement, 2, value.value);
    auto owned = std::make_unique<OwnedList>();
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        owned->ids.push_back(static_cast<ObjectId>(sqlite3_column_int64(statement, 0)));
    if (result != SQLITE_DONE) {
        c.readFailed = true;
        return nullptr;
    }
    owned->ids.shrink_to_fit();
    owned->list.count = static_cast<int32_t>(owned->ids.size());
    owned->list.objectIds = owned->ids.data();
    ObjectIdList *handed = &owned->list;
    c.lists[handed] = std::move(owned);
    return handed;
}

char *OVwDbObjectIdToSelectionName(ObjectId objectId)
{
    if (!connection)
        return nullptr;
    ForwardCursor &cursor = connection->selectionName;
    if (!cursor.find(0, objectId))
        return nullptr;
    const void *text = sqlite3_column_text(cursor.statement(), 1);
    size_t length = static_cast<size_t>(sqlite3_column_bytes(cursor.statement(), 1));
    if (text == nullptr)
        return nullptr;
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

int32_t OVwDbGetFieldEnumByValue(ObjectId objectId, FieldId fieldId)
{
    if (!connection)
        return -1;
    Connection &c = *connection;
    int32_t number = -1;
    c.haveLastNumber = lookUpNumber(c, objectId, fieldId, number);
    c.lastObject = objectId;
    c.lastField = fieldId;
    c.lastNumber = number;
    return c.haveLastNumber ? number : -1;
}

const char *OVwDbGetFieldEnumByName(ObjectId objectId, FieldId fieldId)
{
    if (!connection)
        return nullptr;
    Connection &c = *connection;
    int32_t number = 0;
    if (c.lastObject == objectId && c.lastField == fieldId) {
        if (!c.haveLastNumber)
            return nullptr;
        number = c.lastNumber;
    } else if (!lookUpNumber(c, objectId, fieldId, number)) {
        return nullptr;
    }

    auto key = std::make_pair(fieldId, number);
    auto known = c.enumNames.find(key);
    if (known != c.enumNames.end())
        return known->second.c_str();
    sqlite3_stmt *statement = c.enumName.get();
    Reset reset{statement};
    sqlite3_bind_int64(statement, 1, fieldId);
    sqlite3_bind_int64(statement, 2, number);
    if (!stepOnce(c, statement))
        return nullptr;
    return c.enumNames.emplace(key, columnText(statement, 0)).first->second.c_str();
}

int32_t OVwDbFreeObjectIdList(ObjectIdList *list)
{
    if (!connection || connection->lists.erase(list) == 0)
        return -1;
    return 0;
}

int32_t OVwDone(void)
{
    if (!connection)
        return kCloseFailed;
    std::unique_ptr<Connection> closing = std::move(connection);
    bool readFailed =
        closing->readFailed || closing->selectionName.failed() || closing->enumNumber.failed();
    finalizeStatements(*closing);
    int ended = sqlite3_exec(closing->db, "COMMIT", nullptr, nullptr, nullptr);
    int closed = sqlite3_close(closing->db);
    if (closed == SQLITE_OK)
        closing->db = nullptr; // otherwise it goes with the connection object
    bool clean = !readFailed && ended == SQLITE_OK && closed == SQLITE_OK;
    return clean ? 0 : kCloseFailed;
}

} // extern "C"
