#include "trawldb/edit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "objectdb/catalogue.h"
#include "objectdb/database.h"
#include "objectdb/files.h"
#include "objectdb/header.h"
#include "objectdb/limits.h"
#include "objectdb/open.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/cells.h"
#include "trawldb/replace.h"
#include "trawldb/report.h"
#include "trawldb/statuses.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "objectdb/guard.h"
#endif

namespace trawldb {
namespace {

using objectdb::Fault;
using objectdb::Problem;
using objectdb::problemOf;
using objectdb::Statement;

// How long a change waits for another writer to finish before it gives up.
constexpr int kWaitForWriterMs = 2000;
// The most parts a full part is spread over; a list with more full parts
// in a row than that (one a load before room was left wrote, say) is
// packed again from the part on, once, with room in each part.
constexpr int64_t kMostPartsSpread = 8;

const char kAddressField[] = "IP Address";

struct Assignment {
    std::string field;
    bool isStatus = false;
    bool isAddress = false;
    std::string address;    // the address's, as the loader writes it: empty for none
    bool value = false;     // a boolean field's
    bool hasStatus = false; // the status's: none when false
    int32_t status = 0;
};

std::string quoted(const std::string &text)
{
    return "\"" + objectdb::shown(text) + "\"";
}

// FIELD=VALUE, split at its last "=": no value a field takes holds one.
bool parseAssignment(const std::string &text, Assignment &assignment, std::string &wrong)
{
    size_t equals = text.rfind('=');
    if (equals == std::string::npos) {
        wrong = quoted(text) + " is not FIELD=VALUE";
        return false;
    }
    assignment.field = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    const std::string &field = assignment.field;
    if (field.empty()) {
        wrong = quoted(text) + " names no field";
        return false;
    }
    if (sameName(field, OVW_STATUS_FIELD_NAME)) {
        assignment.field = OVW_STATUS_FIELD_NAME;
        assignment.isStatus = true;
        int number = value.empty() ? -1 : statusNumber(value);
        if (!value.empty() && number < 0) {
            wrong = quoted(text) + ": " + quoted(value) + " is no IP Status (" + statusList() +
                    ", or nothing for none)";
            return false;
        }
        assignment.hasStatus = number >= 0;
        assignment.status = number;
        return true;
    }
    if (sameName(field, kSelectionName)) {
        wrong = quoted(text) + ": a selection name is changed by remove, then add";
        return false;
    }
    if (sameName(field, kAddressField)) {
        assignment.field = kAddressField;
        assignment.isAddress = true;
        if (!value.empty() && !canonicalAddress(value, false, assignment.address)) {
            wrong = quoted(text) + ": " + quoted(value) +
                    " is not an IPv4 or IPv6 address (or nothing for none)";
            return false;
        }
        return true;
    }
    std::string problem = nameProblem(field);
    if (!problem.empty()) {
        wrong = "field " + quoted(field) + " " + problem;
        return false;
    }
    if (!parseBoolean(value, assignment.value)) {
        wrong = quoted(text) + ": " + quoted(value) + " is not a boolean (true or false)";
        return false;
    }
    return true;
}

// An id or status as the lists keep it, appended.
void appendHex(uint32_t value, std::string &to)
{
    char digits[objectdb::kIdDigits];
    objectdb::writeHex(value, digits);
    to.append(digits, sizeof digits);
}

// The id of kIdDigits hex digits at text, 0 for digits that are not.
uint32_t idAt(const unsigned char *text)
{
    uint32_t id = 0;
    for (size_t digit = 0; digit < objectdb::kIdDigits; ++digit) {
        unsigned char c = text[digit];
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0)
            return 0;
        id = id << 4 | static_cast<uint32_t>(value);
    }
    return id;
}

bool parseIds(const unsigned char *text, size_t length, std::vector<uint32_t> &ids)
{
    ids.clear();
    if (length % objectdb::kIdDigits != 0 || length / objectdb::kIdDigits > objectdb::kIdsInAPart)
        return false;
    for (size_t at = 0; at < length; at += objectdb::kIdDigits) {
        uint32_t id = idAt(text + at);
        if (id == 0 || (!ids.empty() && id <= ids.back()))
            return false;
        ids.push_back(id);
    }
    return true;
}

// A part's first and last ids, read without the rest: false where they
// cannot be a part's.
bool idsAround(const unsigned char *text, size_t length, uint32_t &first, uint32_t &last)
{
    if (length == 0 || length % objectdb::kIdDigits != 0 ||
        length / objectdb::kIdDigits > objectdb::kIdsInAPart)
        return false;
    first = idAt(text);
    last = idAt(text + length - objectdb::kIdDigits);
    return first != 0 && last != 0 && (first < last || length == objectdb::kIdDigits);
}

// Whether a part's copy holds only what the table's check on statuses
// allows: hex digits, and kNoStatus's dashes.
bool areStatuses(const std::string &text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    return true;
}

// The scan's addresses, each with the first object the database gives it:
// a table open addressed over a power of two, four times the addresses, in
// which nearly every address of the database's that the scan lacks is
// found missing at its first slot.
class ScannedAddresses {
  public:
    explicit ScannedAddresses(const std::vector<ScannedHost> &hosts)
    {
        size_t wanted = 0;
        for (const ScannedHost &host : hosts)
            wanted += host.address.empty() ? 0 : 1;
        size_t capacity = 16;
        while (capacity < wanted * 4)
            capacity *= 2;
        slots_.assign(capacity, Slot());
        mask_ = capacity - 1;
        for (const ScannedHost &host : hosts) {
            if (host.address.empty())
                continue;
            uint64_t hash = hashOf(host.address);
            Slot &slot = slotOf(host.address, hash);
            if (slot.entry != 0)
                continue;
            entries_.push_back(Entry{host.address, 0});
            if (entries_.size() == 1 || host.address < lowest_)
                lowest_ = host.address;
            if (host.address > highest_)
                highest_ = host.address;
            slot.tag = static_cast<uint32_t>(hash >> 32);
            slot.entry = static_cast<uint32_t>(entries_.size());
        }
    }

    size_t size() const
    {
        return entries_.size();
    }
    // The first and last of the addresses, in the database's order of text.
    std::string_view lowest() const
    {
        return lowest_;
    }
    std::string_view highest() const
    {
        return highest_;
    }

    // An object of the database's with this address, in the order of
    // their ids: the first that has it is the address's.
    void meet(std::string_view address, int64_t object)
    {
        Slot &slot = slotOf(address, hashOf(address));
        if (slot.entry != 0 && entries_[slot.entry - 1].object == 0) {
            entries_[slot.entry - 1].object = object;
            ++found_;
        }
    }
    bool allFound() const
    {
        return found_ == entries_.size();
    }

    // A row of the walk of the addresses' index, in the index's order:
    // true where the walk is to stop, every address found, or the walk
    // longer than looking each address up would be (a look-up costs about
    // as much as eight steps of the walk).
    bool walked(std::string_view address, int64_t object)
    {
        meet(address, object);
        if (allFound())
            return true;
        if (++walked_ <= 8 * entries_.size() + 64)
            return false;
        stopped_ = true;
        return true;
    }

    // The addresses the walk did not settle, each to be looked up: where
    // it stopped short, those it had not met.
    std::vector<std::string_view> unsettled() const
    {
        std::vector<std::string_view> left;
        if (stopped_)
            for (const Entry &entry : entries_)
                if (entry.object == 0)
                    left.push_back(entry.address);
        return left;
    }

    // The address's first object, 0 for none.
    int64_t firstObject(std::string_view address)
    {
        const Slot &slot = slotOf(address, hashOf(address));
        return slot.entry == 0 ? 0 : entries_[slot.entry - 1].object;
    }

  private:
    struct Slot {
        uint32_t tag = 0;   // the hash's high bits
        uint32_t entry = 0; // 1 + the entry's index; 0 for an empty slot
    };
    struct Entry {
        std::string_view address;
        int64_t object = 0;
    };

    static uint64_t hashOf(std::string_view text)
    {
        uint64_t hash = 0x9E3779B97F4A7C15u ^ text.size();
        size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, text.data() + at, 8);
            hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDu;
            hash ^= hash >> 29;
        }
        uint64_t tail = 0;
        for (; at < text.size(); ++at)
            tail = tail << 8 | static_cast<unsigned char>(text[at]);
        hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53u;
        return hash ^ hash >> 32;
    }

    // The slot that holds the address, else the empty one where it would go.
    Slot &slotOf(std::string_view address, uint64_t hash)
    {
        uint32_t tag = static_cast<uint32_t>(hash >> 32);
        for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
            Slot &slot = slots_[at];
            if (slot.entry == 0 || (slot.tag == tag && entries_[slot.entry - 1].address == address))
                return slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::string_view lowest_, highest_;
    size_t mask_ = 0;
    size_t found_ = 0;
    size_t walked_ = 0;
    bool stopped_ = false;
};

// The status each matched object is to take, by id, ascending; which of
// them moved.
struct NewStatuses {
    const std::vector<std::pair<uint32_t, int32_t>> &statuses;
    std::vector<bool> moved;
};

// Ids at most this far apart are changed in one walk of the rows between:
// a row stepped over costs less than a statement run for one.
constexpr uint32_t kNearIds = 16;

// trawldb_new_status(id, ip_status): the status the object is to take
// where it is matched and that is not the one it has, else null.
const char kNewStatusFunction[] = "trawldb_new_status";
void newStatus(sqlite3_context *context, int, sqlite3_value **values)
{
    auto *changes = static_cast<NewStatuses *>(sqlite3_user_data(context));
    int64_t id = sqlite3_value_int64(values[0]);
    auto found = std::lower_bound(changes->statuses.begin(), changes->statuses.end(), id,
                                  [](const std::pair<uint32_t, int32_t> &each, int64_t wanted) {
                                      return each.first < wanted;
                                  });
    if (found == changes->statuses.end() || found->first != id ||
        (sqlite3_value_type(values[1]) == SQLITE_INTEGER &&
         sqlite3_value_int64(values[1]) == found->second)) {
        sqlite3_result_null(context);
        return;
    }
    changes->moved[static_cast<size_t>(found - changes->statuses.begin())] = true;
    sqlite3_result_int(context, found->second);
}

// What the walk of the addresses' index calls for each row:
// trawldb_first_object(object_id, address), true where the walk stops.
const char kFirstObjectFunction[] = "trawldb_first_object";
void firstObject(sqlite3_context *context, int, sqlite3_value **values)
{
    auto *addresses = static_cast<ScannedAddresses *>(sqlite3_user_data(context));
    const unsigned char *text = sqlite3_value_text(values[1]);
    size_t length = static_cast<size_t>(sqlite3_value_bytes(values[1]));
    bool stop = text != nullptr &&
                addresses->walked(std::string_view(reinterpret_cast<const char *>(text), length),
                                  sqlite3_value_int64(values[0]));
    sqlite3_result_int(context, stop ? 1 : 0);
}

// The change, made on one connection in one transaction.
class Editor {
  public:
    explicit Editor(sqlite3 *db) : db_(db) {}

    bool prepareAll()
    {
        return made(readPart_, "SELECT ids FROM boolean_lists WHERE field_id = ?1 AND part = ?2") &&
               made(lastPart_, "SELECT max(part) FROM boolean_lists WHERE field_id = ?1") &&
               made(updatePart_,
                    "UPDATE boolean_lists SET ids = ?3 WHERE field_id = ?1 AND part = ?2") &&
               made(updateCopy_,
                    "UPDATE listed_objects SET names = ?2, statuses = ?3 WHERE key = ?1") &&
               made(deleteParts_, "DELETE FROM boolean_lists WHERE field_id = ?1 AND part >= ?2") &&
               made(deleteCopies_, "DELETE FROM listed_objects WHERE key >= ?1 AND key < ?2") &&
               made(insertPart_,
                    "INSERT INTO boolean_lists (field_id, part, ids) VALUES (?1, ?2, ?3)") &&
               made(insertCopy_, "INSERT INTO listed_objects (key, field_id, part, names, "
                                 "statuses) VALUES (?1, ?2, ?3, ?4, ?5)") &&
               made(objectById_, "SELECT selection_name, ip_status FROM objects WHERE id = ?1") &&
               made(readCopy_, "SELECT names, statuses FROM listed_objects WHERE key = ?1") &&
               made(objectByName_, "SELECT id FROM objects WHERE selection_name = ?1");
    }

    // The object's id, 0 when there is none of that name.
    bool findObject(const std::string &name, int64_t &id)
    {
        sqlite3_stmt *find = objectByName_.get();
        sqlite3_bind_text(find, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        int result = sqlite3_step(find);
        id = result == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
        if (result == SQLITE_ROW)
            result = sqlite3_step(find);
        sqlite3_reset(find);
        return result == SQLITE_DONE || failed(result);
    }

    // Puts the object in the field's list (want 1), takes it out (0) or
    // leaves it as it is (-1); with refresh, rewrites the copy of the part
    // it is in, whose status moved.
    bool change(int64_t fieldId, uint32_t objectId, int want, bool refresh)
    {
        int64_t last = 0;
        if (!lastPartOf(fieldId, last))
            return false;
        int64_t part = 0;
        std::vector<uint32_t> ids;
        if (!findPart(fieldId, objectId, last, part, ids))
            return false;
        bool listed = std::binary_search(ids.begin(), ids.end(), objectId);
        if (listed == (want < 0 ? listed : want == 1) && !(listed && refresh))
            return true;
        std::vector<Entry> entries;
        if (!entriesOf(fieldId, part, ids, entries))
            return false;
        auto at = std::lower_bound(entries.begin(), entries.end(), objectId,
                                   [](const Entry &entry, uint32_t id) { return entry.id < id; });
        bool there = at != entries.end() && at->id == objectId;
        bool inList = want < 0 ? there : want == 1;
        if (there == inList && !(there && refresh))
            return true;
        if (inList) {
            Entry entry;
            if (!lookUp(objectId, entry))
                return false;
            if (there)
                *at = std::move(entry);
            else
                entries.insert(at, std::move(entry));
        } else {
            entries.erase(at);
        }
        return spread(fieldId, part, last, std::move(entries));
    }

    // Whether the copy was current before the change: then a part's names
    // and statuses are read from its copy rather than from each object.
    void trustCopy(bool trusted)
    {
        copyTrusted_ = trusted;
    }

    // A new boolean field, false for every object.
    bool makeField(const std::string &name, int type, int64_t &id)
    {
        Statement top;
        if (!made(top, "SELECT coalesce(max(id), 0) + 1 FROM fields"))
            return false;
        int result = sqlite3_step(top.get());
        if (result != SQLITE_ROW)
            return failed(result);
        id = sqlite3_column_int64(top.get(), 0);
        Statement insert;
        if (!made(insert, "INSERT INTO fields (id, name, type) VALUES (?1, ?2, ?3)"))
            return false;
        sqlite3_bind_int64(insert.get(), 1, id);
        sqlite3_bind_text(insert.get(), 2, name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert.get(), 3, type);
        if (!ran(insert.get()))
            return false;
        if (type == OVW_TYPE_BOOLEAN)
            return insertRow(id, 0, std::vector<Entry>());
        Statement name_;
        if (!made(name_, "INSERT INTO enum_names (field_id, number, name) VALUES (?1, ?2, ?3)"))
            return false;
        for (const Status &status : kStatuses) {
            sqlite3_bind_int64(name_.get(), 1, id);
            sqlite3_bind_int(name_.get(), 2, status.number);
            sqlite3_bind_text(name_.get(), 3, status.name, -1, SQLITE_STATIC);
            if (!ran(name_.get()))
                return false;
        }
        return true;
    }

    bool run(const std::string &sql)
    {
        int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        return result == SQLITE_OK || failed(result);
    }

    // Finalizes the statements, before the connection closes.
    void close()
    {
        for (Statement *statement :
             {&readPart_, &lastPart_, &updatePart_, &updateCopy_, &deleteParts_, &deleteCopies_,
              &insertPart_, &insertCopy_, &objectById_, &objectByName_, &readCopy_})
            statement->reset();
    }

    // What went wrong: SQLite's words, or the list's.
    const Problem &problem() const
    {
        return problem_;
    }

  private:
    bool failed(int result)
    {
        if (!problem_)
            problem_ = objectdb::sqliteProblem(db_, result);
        return false;
    }
    bool notAsWritten(const std::string &what)
    {
        if (!problem_)
            problem_ = objectdb::damaged(what);
        return false;
    }
    bool made(Statement &statement, const char *sql)
    {
        statement = objectdb::prepare(db_, sql);
        return statement || failed(sqlite3_extended_errcode(db_));
    }
    bool ran(sqlite3_stmt *statement)
    {
        return objectdb::runOnce(statement) || failed(sqlite3_extended_errcode(db_));
    }

    bool lastPartOf(int64_t field, int64_t &last)
    {
        sqlite3_stmt *query = lastPart_.get();
        sqlite3_bind_int64(query, 1, field);
        int result = sqlite3_step(query);
        bool found = result == SQLITE_ROW && sqlite3_column_type(query, 0) == SQLITE_INTEGER;
        last = found ? sqlite3_column_int64(query, 0) : 0;
        sqlite3_reset(query);
        if (result != SQLITE_ROW)
            return failed(result);
        if (!found || last < 0 || last > objectdb::kMostObjects)
            return notAsWritten("a boolean field's list is not as written");
        return true;
    }

    bool readIds(int64_t field, int64_t part, std::vector<uint32_t> &ids)
    {
        sqlite3_stmt *query = readPart_.get();
        sqlite3_bind_int64(query, 1, field);
        sqlite3_bind_int64(query, 2, part);
        int result = sqlite3_step(query);
        bool whole = result == SQLITE_ROW && sqlite3_column_type(query, 0) == SQLITE_TEXT &&
                     parseIds(sqlite3_column_text(query, 0),
                              static_cast<size_t>(sqlite3_column_bytes(query, 0)), ids);
        sqlite3_reset(query);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            return failed(result);
        if (!whole)
            return notAsWritten("a boolean field's list is not as written");
        return true;
    }

    // The part the object is in, or would go in: the last whose first id is
    // not above it, found by halves, each part read once at most.  A list
    // with no true object has only its end row, part 0.
    bool findPart(int64_t field, uint32_t objectId, int64_t last, int64_t &part,
                  std::vector<uint32_t> &ids)
    {
        part = 0;
        ids.clear();
        if (last == 0)
            return readIds(field, 0, ids) &&
                   (ids.empty() || notAsWritten("a boolean field's list is not as written"));
        int64_t low = 0, high = last - 1;
        std::vector<uint32_t> probe;
        bool haveIds = false;
        while (low <= high) {
            int64_t middle = low + (high - low) / 2;
            if (!readIds(field, middle, probe))
                return false;
            if (probe.empty())
                return notAsWritten("a boolean field's list is not as written");
            if (probe.front() <= objectId || middle == 0) {
                part = middle;
                ids = probe;
                haveIds = true;
                if (probe.front() > objectId)
                    break;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        return haveIds || readIds(field, part, ids);
    }

    // An object as a part of the list and its copy hold it.
    struct Entry {
        uint32_t id = 0;
        std::string name;
        std::string status; // kIdDigits hex digits, or kNoStatus
    };

    bool lookUp(uint32_t id, Entry &entry)
    {
        sqlite3_stmt *query = objectById_.get();
        sqlite3_bind_int64(query, 1, id);
        int result = sqlite3_step(query);
        if (result != SQLITE_ROW) {
            sqlite3_reset(query);
            return result == SQLITE_DONE ? notAsWritten("a list holds an object there is not")
                                         : failed(result);
        }
        entry.id = id;
        entry.name.assign(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(query, 0)));
        entry.status.clear();
        if (sqlite3_column_type(query, 1) == SQLITE_NULL)
            entry.status = objectdb::kNoStatus;
        else
            appendHex(static_cast<uint32_t>(sqlite3_column_int64(query, 1)), entry.status);
        sqlite3_reset(query);
        return true;
    }

    // The part's objects with their names and statuses: from its copy,
    // where that is current and holds as many as the part, else from each
    // object's own row.
    bool entriesOf(int64_t field, int64_t part, const std::vector<uint32_t> &ids,
                   std::vector<Entry> &entries)
    {
        entries.clear();
        if (ids.empty())
            return true;
        if (copyTrusted_) {
            sqlite3_stmt *query = readCopy_.get();
            sqlite3_bind_int64(query, 1, objectdb::copyKey(field, part));
            int result = sqlite3_step(query);
            if (result == SQLITE_ROW && sqlite3_column_type(query, 0) == SQLITE_TEXT &&
                sqlite3_column_type(query, 1) == SQLITE_TEXT) {
                const char *names = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
                size_t length = static_cast<size_t>(sqlite3_column_bytes(query, 0));
                const char *statuses =
                    reinterpret_cast<const char *>(sqlite3_column_text(query, 1));
                size_t statusBytes = static_cast<size_t>(sqlite3_column_bytes(query, 1));
                size_t at = 0;
                if (statusBytes == ids.size() * objectdb::kIdDigits) {
                    for (size_t n = 0; n < ids.size(); ++n) {
                        const void *end = std::memchr(names + at, '\n', length - at);
                        if (end == nullptr)
                            break;
                        size_t stop = static_cast<size_t>(static_cast<const char *>(end) - names);
                        entries.push_back(Entry{
                            ids[n], std::string(names + at, stop - at),
                            std::string(statuses + n * objectdb::kIdDigits, objectdb::kIdDigits)});
                        at = stop + 1;
                    }
                }
                if (entries.size() != ids.size() || at != length)
                    entries.clear();
            }
            sqlite3_reset(query);
            if (result != SQLITE_ROW && result != SQLITE_DONE)
                return failed(result);
            if (!entries.empty())
                return true;
        }
        for (uint32_t id : ids) {
            entries.emplace_back();
            if (!lookUp(id, entries.back()))
                return false;
        }
        return true;
    }

    using Entries = std::vector<Entry>::const_iterator;

    static void packed(Entries first, Entries end, std::string &ids, std::string &names,
                       std::string &statuses)
    {
        for (Entries entry = first; entry != end; ++entry) {
            appendHex(entry->id, ids);
            names.append(entry->name).push_back('\n');
            statuses += entry->status;
        }
    }

    bool writePart(int64_t field, int64_t part, Entries first, Entries end)
    {
        std::string text, names, statuses;
        packed(first, end, text, names, statuses);
        sqlite3_stmt *list = updatePart_.get();
        sqlite3_bind_int64(list, 1, field);
        sqlite3_bind_int64(list, 2, part);
        sqlite3_bind_text(list, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_stmt *copy = updateCopy_.get();
        sqlite3_bind_int64(copy, 1, objectdb::copyKey(field, part));
        sqlite3_bind_text(copy, 2, names.data(), static_cast<int>(names.size()), SQLITE_STATIC);
        sqlite3_bind_text(copy, 3, statuses.data(), static_cast<int>(statuses.size()),
                          SQLITE_STATIC);
        if (!ran(list) || !ran(copy))
            return false;
        if (sqlite3_changes(db_) != 1)
            return notAsWritten("a part of the copy is missing");
        return true;
    }

    bool insertRow(int64_t field, int64_t part, const std::vector<Entry> &entries)
    {
        std::string text, names, statuses;
        packed(entries.begin(), entries.end(), text, names, statuses);
        sqlite3_stmt *list = insertPart_.get();
        sqlite3_bind_int64(list, 1, field);
        sqlite3_bind_int64(list, 2, part);
        sqlite3_bind_text(list, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        if (!ran(list))
            return false;
        if (entries.empty())
            return true; // the end row, which has no copy
        sqlite3_stmt *copy = insertCopy_.get();
        sqlite3_bind_int64(copy, 1, objectdb::copyKey(field, part));
        sqlite3_bind_int64(copy, 2, field);
        sqlite3_bind_int64(copy, 3, part);
        sqlite3_bind_text(copy, 4, names.data(), static_cast<int>(names.size()), SQLITE_STATIC);
        sqlite3_bind_text(copy, 5, statuses.data(), static_cast<int>(statuses.size()),
                          SQLITE_STATIC);
        return ran(copy);
    }

    // Where entries, in order, start each of count parts, spread evenly, none
    // of them empty or past a part's bounds; false when they do not go into
    // count parts so.
    static bool split(const std::vector<Entry> &entries, size_t count, std::vector<size_t> &starts)
    {
        starts.clear();
        size_t at = 0;
        for (size_t made = 0; made < count; ++made) {
            size_t parts = count - made;
            size_t most =
                std::min((entries.size() - at + parts - 1) / parts, objectdb::kIdsInAPart);
            size_t taken = 0, names = 0;
            while (taken < most &&
                   names + entries[at + taken].name.size() + 1 <= objectdb::kNamesInAPart)
                names += entries[at + taken++].name.size() + 1;
            if (taken == 0)
                return false;
            starts.push_back(at);
            at += taken;
        }
        return at == entries.size();
    }

    // The field's list from this part on, its objects changed to entries:
    // the part written again where they fit it, else spread over it and as
    // few of the parts after it as take them all, each written again in
    // place, so that a change costs the same wherever the list is long.
    // Where that reaches the end row or kMostPartsSpread, or the part is the
    // end row, the list from the part on is packed again with room in each
    // part, and its end row after them.
    bool spread(int64_t field, int64_t part, int64_t last, std::vector<Entry> entries)
    {
        std::vector<uint32_t> ids;
        std::vector<Entry> more;
        std::vector<size_t> starts;
        int64_t end = part + 1; // the parts from part to before end, in entries
        while (part < last) {
            if (end - part <= kMostPartsSpread &&
                split(entries, static_cast<size_t>(end - part), starts)) {
                for (size_t at = 0; at < starts.size(); ++at) {
                    auto first = entries.cbegin() + static_cast<std::ptrdiff_t>(starts[at]);
                    auto stop = at + 1 < starts.size()
                                    ? entries.cbegin() + static_cast<std::ptrdiff_t>(starts[at + 1])
                                    : entries.cend();
                    if (!writePart(field, part + static_cast<int64_t>(at), first, stop))
                        return false;
                }
                return true;
            }
            if (end == last)
                break;
            if (!readIds(field, end, ids) || !entriesOf(field, end, ids, more))
                return false;
            if (more.empty() || (!entries.empty() && more.front().id <= entries.back().id))
                return notAsWritten("a boolean field's list is not as written");
            std::move(more.begin(), more.end(), std::back_inserter(entries));
            ++end;
        }
        sqlite3_bind_int64(deleteParts_.get(), 1, field);
        sqlite3_bind_int64(deleteParts_.get(), 2, part);
        sqlite3_bind_int64(deleteCopies_.get(), 1, objectdb::copyKey(field, part));
        sqlite3_bind_int64(deleteCopies_.get(), 2, objectdb::copyKey(field + 1, 0));
        if (!ran(deleteParts_.get()) || !ran(deleteCopies_.get()))
            return false;
        std::vector<Entry> chunk;
        size_t names = 0;
        int64_t number = part;
        for (Entry &entry : entries) {
            if (!chunk.empty() &&
                (chunk.size() == objectdb::kIdsInAWrittenPart ||
                 names + entry.name.size() + 1 > objectdb::kNamesInAWrittenPart)) {
                if (!insertRow(field, number++, chunk))
                    return false;
                chunk.clear();
                names = 0;
            }
            names += entry.name.size() + 1;
            chunk.push_back(std::move(entry));
        }
        if (!chunk.empty() && !insertRow(field, number++, chunk))
            return false;
        return insertRow(field, number, std::vector<Entry>());
    }

    sqlite3 *db_;
    Problem problem_;
    bool copyTrusted_ = false;
    Statement readPart_, lastPart_, updatePart_, updateCopy_, deleteParts_, deleteCopies_,
        insertPart_, insertCopy_, objectById_, objectByName_, readCopy_;
};

// What a first read of the file says of it, as a reader says it.
Problem openProblem(sqlite3 *db, int result)
{
    switch (result & 0xFF) {
    case SQLITE_NOTADB:
        return problemOf(Fault::NotOurs, "not a SQLite database");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return problemOf(Fault::CannotRead,
                         "another program is writing it, and did not finish within " +
                             std::to_string(kWaitForWriterMs / 1000) + " seconds");
    case SQLITE_CORRUPT:
        return problemOf(Fault::Damaged, "damaged: " + objectdb::errorText(db, result));
    case SQLITE_READONLY:
        return problemOf(Fault::CannotRead, "permission denied: it can be read, not written");
    default:
        break;
    }
    if (result == SQLITE_IOERR_DATA)
        return problemOf(Fault::Damaged, "damaged: a page does not match its checksum");
    return objectdb::sqliteProblem(db, result);
}

int readNumber(sqlite3 *db, const char *sql, int &result)
{
    Statement statement = objectdb::prepare(db, sql);
    result = statement ? sqlite3_step(statement.get()) : sqlite3_errcode(db);
    return result == SQLITE_ROW ? sqlite3_column_int(statement.get(), 0) : 0;
}

// A database open for writing, and on POSIX hosts the directory it is in,
// held, through which SQLite reaches it and its journal while it is open.
struct Writing {
    objectdb::Database db;
#ifndef _WIN32
    int parent = -1;
    bool watched = false;
#endif
    Writing() = default;
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;
    ~Writing()
    {
        db = objectdb::Database();
#ifndef _WIN32
        if (watched) {
            objectdb::guard::stopWatchingOpens();
            objectdb::guard::stopWatchingDirectory(parent);
        }
        if (parent >= 0)
            close(parent);
#endif
    }
};

// Opened for writing, in the writer's transaction (BEGIN IMMEDIATE), and
// checked as a reader checks it: only an object database of this schema,
// with exactly its tables; what lies beside it as the library's reader
// takes it (no journal of another user's, no link, no write-ahead log).
bool openForWriting(const std::string &path, Writing &writing, Problem &problem)
{
    const char *vfs = objectdb::checksumVfs();
    if (vfs == nullptr) {
        problem = problemOf(Fault::CannotRead, "cannot register the page checksum shim");
        return false;
    }
    std::string opened = objectdb::literalPath(path);
#ifndef _WIN32
    namespace guard = objectdb::guard;
    // The file the links lead to, as a load finds it; then the directory it
    // is in, held, so that the journal SQLite makes is beside the very file
    // it writes, whatever the names come to name meanwhile.
    std::string resolved;
    if (!resolveTarget(path, resolved, problem))
        return false;
    size_t slash = resolved.find_last_of('/');
    std::string directory = slash == 0 ? "/" : resolved.substr(0, slash);
    std::string name = resolved.substr(slash + 1);
    writing.parent = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int parent = writing.parent;
    struct stat where, file;
    if (parent < 0 || fstat(parent, &where) != 0) {
        problem = problemOf(Fault::CannotRead, directory + ": " + std::strerror(errno));
        return false;
    }
    if (fstatat(parent, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        (where.st_mode & S_ISVTX) && file.st_uid != geteuid()) {
        problem = problemOf(Fault::CannotRead,
                            "belongs to another user, in a directory with the sticky bit");
        return false;
    }
    writing.watched = true;
    if (!guard::watchDirectory(parent, directory) || !guard::watchOpens(guard::Mode::Reader)) {
        problem = problemOf(Fault::CannotRead, "cannot watch what SQLite opens");
        return false;
    }
    opened = guard::pathInDirectory(parent, name);
#else
    // Where no watch sees what SQLite opens, the file is looked at by its
    // path first, as the library's reader looks at it there.
    objectdb::FileInfo info = objectdb::fileInfo(path);
    if (info.kind != objectdb::FileKind::Regular) {
        problem = problemOf(Fault::CannotRead,
                            info.kind == objectdb::FileKind::Missing     ? "file not found"
                            : info.kind == objectdb::FileKind::Directory ? "is a directory"
                                                                         : "is not a regular file");
        return false;
    }
    if (std::FILE *file = objectdb::openFile(path, "rb")) {
        unsigned char start[objectdb::kLookedAt] = {};
        size_t got = std::fread(start, 1, sizeof start, file);
        std::fclose(file);
        problem = objectdb::headerProblem(objectdb::headerVerdict(start, got));
        if (problem)
            return false;
    }
    if (objectdb::fileInfo(path + "-wal").kind != objectdb::FileKind::Missing) {
        problem = problemOf(Fault::CannotRead,
                            objectdb::shown(path) +
                                "-wal is a write-ahead log beside the database, which a reader "
                                "cannot read without writing beside it");
        return false;
    }
#endif
    sqlite3 *connection = nullptr;
    int result =
        sqlite3_open_v2(opened.c_str(), &connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, vfs);
    objectdb::Database db(connection);
    auto refused = [&](int code) {
#ifndef _WIN32
        if (guard::refusal()) {
            // Named by the directory's path, not by the descriptor SQLite
            // reached it through.
            problem = guard::refusal();
            std::string held = "/fd/" + std::to_string(parent) + "/";
            for (size_t at; (at = problem.text.find("/proc/")) != std::string::npos;) {
                size_t end = problem.text.find(held, at);
                if (end == std::string::npos)
                    break;
                problem.text.replace(at, end + held.size() - at, directory + "/");
            }
            return false;
        }
#endif
        problem = openProblem(db.get(), code);
        return false;
    };
    if (result != SQLITE_OK)
        return refused(result);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(db.get(), kWaitForWriterMs);
    // A rollback journal: the change counter moves on by exactly one with
    // the commit, which is what the copy's mark is written for.
    result = sqlite3_exec(db.get(),
                          "PRAGMA temp_store = MEMORY; PRAGMA locking_mode = NORMAL;"
                          " PRAGMA journal_mode = DELETE; BEGIN IMMEDIATE",
                          nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return refused(result);
    int version = readNumber(db.get(), "PRAGMA user_version", result);
    if (result != SQLITE_ROW)
        return refused(result);
    if (version != objectdb::kSchemaVersion) {
        problem = problemOf(Fault::OtherVersion, "schema version " + std::to_string(version) +
                                                     ", and this trawldb changes only version " +
                                                     std::to_string(objectdb::kSchemaVersion) +
                                                     " (trawldb upgrade brings it there)");
        return false;
    }
    int reserved = -1;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    if (reserved != objectdb::kChecksumBytes) {
        problem = problemOf(Fault::NotOurs, "not an object database (no page checksums)");
        return false;
    }
    if (!objectdb::hasExactSchema(db.get(), version, problem)) {
        if (problem.code != SQLITE_OK)
            return refused(problem.code);
        return false;
    }
    writing.db = std::move(db);
    return true;
}

const char *verb(EditKind kind)
{
    return kind == EditKind::Set ? "set" : kind == EditKind::Add ? "add" : "remove";
}

// The object's address set to address, or removed for an empty one.
bool setAddress(sqlite3 *db, int64_t objectId, const std::string &address)
{
    Statement clear = objectdb::prepare(db, "DELETE FROM object_addresses WHERE object_id = ?1");
    if (!clear)
        return false;
    sqlite3_bind_int64(clear.get(), 1, objectId);
    if (!objectdb::runOnce(clear.get()))
        return false;
    if (address.empty())
        return true;
    Statement insert =
        objectdb::prepare(db, "INSERT INTO object_addresses (object_id, address) VALUES (?1, ?2)");
    if (!insert)
        return false;
    sqlite3_bind_int64(insert.get(), 1, objectId);
    sqlite3_bind_text(insert.get(), 2, address.c_str(), -1, SQLITE_STATIC);
    return objectdb::runOnce(insert.get());
}

} // namespace

int editDatabase(EditKind kind, const std::string &databasePath,
                 const std::vector<std::string> &operands, bool quiet)
{
    // Everything the operands say is checked before the file is opened.
    std::vector<std::string> names;
    std::vector<Assignment> assignments;
    size_t firstAssignment = kind == EditKind::Remove ? operands.size() : 1;
    for (size_t at = 0; at < operands.size(); ++at) {
        if (at < firstAssignment) {
            const std::string &name = operands[at];
            std::string problem = name.empty() ? "is empty" : nameProblem(name);
            if (!problem.empty())
                return fail("%s: selection name %s %s", verb(kind), quoted(name).c_str(),
                            problem.c_str());
            if (std::find(names.begin(), names.end(), name) != names.end())
                return fail("%s: %s is named twice", verb(kind), quoted(name).c_str());
            names.push_back(name);
            continue;
        }
        Assignment assignment;
        std::string wrong;
        if (!parseAssignment(operands[at], assignment, wrong))
            return fail("%s: %s", verb(kind), wrong.c_str());
        for (const Assignment &before : assignments)
            if (before.field == assignment.field)
                return fail("%s: field %s is given twice", verb(kind),
                            quoted(assignment.field).c_str());
        assignments.push_back(assignment);
    }

    std::string shownPath = objectdb::shown(databasePath);
    Writing writing;
    Problem problem;
    if (!openForWriting(databasePath, writing, problem))
        return fail("cannot change %s: %s", shownPath.c_str(), problem.text.c_str());
    sqlite3 *db = writing.db.get();
    objectdb::Catalog catalog;
    if (!objectdb::readCatalog(db, catalog, problem))
        return fail("cannot change %s: %s", shownPath.c_str(), problem.text.c_str());
    bool wasCurrent = catalog.listedObjectsCurrent;
    objectdb::FileStamp stamp;
    if (!objectdb::readFileStamp(db, stamp))
        return fail("cannot change %s: cannot read the file's change counter", shownPath.c_str());

    Editor editor(db);
    auto sqliteFailed = [&] {
        return fail("cannot change %s: %s", shownPath.c_str(), editor.problem().text.c_str());
    };
    if (!editor.prepareAll())
        return sqliteFailed();
    editor.trustCopy(wasCurrent);

    // The objects named, each found or, for add, each new.
    std::vector<int64_t> ids;
    for (const std::string &name : names) {
        int64_t id = 0;
        if (!editor.findObject(name, id))
            return sqliteFailed();
        if (kind == EditKind::Add && id != 0)
            return fail("add: %s is already in %s", quoted(name).c_str(), shownPath.c_str());
        if (kind != EditKind::Add && id == 0)
            return fail("%s: no object %s in %s", verb(kind), quoted(name).c_str(),
                        shownPath.c_str());
        ids.push_back(id);
    }
    bool statusChanged = false;
    const Assignment *statusGiven = nullptr;
    for (const Assignment &assignment : assignments)
        if (assignment.isStatus) {
            statusGiven = &assignment;
            if (assignment.hasStatus && catalog.statusField != 0 &&
                catalog.statusName(assignment.status) == nullptr)
                return fail("%s: %s names no IP Status %d", verb(kind), shownPath.c_str(),
                            assignment.status);
        }

    // The boolean fields the change names, made where the database lacks
    // them; and IP Status likewise.
    std::vector<std::pair<int64_t, bool>> booleans; // field id, value
    size_t fieldCount = catalog.fields.size();
    for (const Assignment &assignment : assignments) {
        if (assignment.isAddress)
            continue;
        const objectdb::Field *field = catalog.byName(assignment.field.c_str());
        int64_t id = field != nullptr ? field->id : 0;
        if (id == 0 && (assignment.isStatus ? statusGiven->hasStatus : true)) {
            if (fieldCount == static_cast<size_t>(objectdb::kMostFields))
                return fail("%s: %s holds as many fields as an object database can", verb(kind),
                            shownPath.c_str());
            if (!editor.makeField(assignment.field,
                                  assignment.isStatus ? OVW_TYPE_ENUMERATION : OVW_TYPE_BOOLEAN,
                                  id))
                return sqliteFailed();
            ++fieldCount;
            if (!assignment.isStatus)
                catalog.fields.push_back(objectdb::Field{id, assignment.field, OVW_TYPE_BOOLEAN});
        }
        if (!assignment.isStatus)
            booleans.emplace_back(id, assignment.value);
    }

    if (kind == EditKind::Add) {
        // The objects are counted only where the highest id leaves room for
        // too many: a count reads every row.
        int64_t highest = 0, count = 0;
        Statement top = objectdb::prepare(db, "SELECT coalesce(max(id), 0) FROM objects");
        Statement all = objectdb::prepare(db, "SELECT count(*) FROM objects");
        if (!top || !all || sqlite3_step(top.get()) != SQLITE_ROW ||
            ((highest = sqlite3_column_int64(top.get(), 0)) >= objectdb::kMostObjects &&
             sqlite3_step(all.get()) != SQLITE_ROW))
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_errcode(db)).c_str());
        if (highest >= objectdb::kMostObjects)
            count = sqlite3_column_int64(all.get(), 0);
        ids[0] = highest + 1;
        if (ids[0] > objectdb::kHighestObjectId || count >= objectdb::kMostObjects)
            return fail("add: %s holds as many objects as an object database can",
                        shownPath.c_str());
        Statement insert = objectdb::prepare(
            db, "INSERT INTO objects (id, selection_name, ip_status) VALUES (?1, ?2, ?3)");
        if (!insert)
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_errcode(db)).c_str());
        sqlite3_bind_int64(insert.get(), 1, ids[0]);
        sqlite3_bind_text(insert.get(), 2, names[0].c_str(), -1, SQLITE_STATIC);
        if (statusGiven != nullptr && statusGiven->hasStatus)
            sqlite3_bind_int(insert.get(), 3, statusGiven->status);
        if (!objectdb::runOnce(insert.get()))
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_extended_errcode(db)).c_str());
    } else if (statusGiven != nullptr) {
        Statement update = objectdb::prepare(db, "UPDATE objects SET ip_status = ?2 WHERE id = ?1");
        if (!update)
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_errcode(db)).c_str());
        sqlite3_bind_int64(update.get(), 1, ids[0]);
        if (statusGiven->hasStatus)
            sqlite3_bind_int(update.get(), 2, statusGiven->status);
        if (!objectdb::runOnce(update.get()))
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_extended_errcode(db)).c_str());
        statusChanged = true;
    }

    // The address: the object's one row of object_addresses, or none.
    for (const Assignment &assignment : assignments) {
        if (!assignment.isAddress)
            continue;
        if (!setAddress(db, ids[0], assignment.address))
            return fail("cannot change %s: %s", shownPath.c_str(),
                        objectdb::errorText(db, sqlite3_extended_errcode(db)).c_str());
    }

    // Every boolean field's list, for each object: in it or not, as the
    // change says (removed objects in none), and its part's copy written
    // again where its status moved.
    for (const objectdb::Field &field : catalog.fields) {
        if (field.type != OVW_TYPE_BOOLEAN)
            continue;
        for (int64_t id : ids) {
            // A new object is in no list but those given true; a set leaves
            // the lists it is not given as they are.
            int want = kind == EditKind::Set ? -1 : 0;
            for (const auto &[fieldId, value] : booleans)
                if (fieldId == field.id)
                    want = value ? 1 : 0;
            if (kind == EditKind::Remove)
                want = 0;
            if ((want < 0 && !statusChanged) || (kind == EditKind::Add && want == 0))
                continue;
            if (!editor.change(field.id, static_cast<uint32_t>(id), want, statusChanged))
                return sqliteFailed();
        }
    }

    if (kind == EditKind::Remove) {
        Statement remove = objectdb::prepare(db, "DELETE FROM objects WHERE id = ?1");
        if (!remove)
            return sqliteFailed();
        for (int64_t id : ids) {
            sqlite3_bind_int64(remove.get(), 1, id);
            if (!setAddress(db, id, "") || !objectdb::runOnce(remove.get()))
                return fail("cannot change %s: %s", shownPath.c_str(),
                            objectdb::errorText(db, sqlite3_extended_errcode(db)).c_str());
        }
    }

    // The mark: what the header will hold once this transaction commits,
    // where the copy was current before it.
    if (!editor.run("DELETE FROM listed_objects_current"))
        return sqliteFailed();
    if (wasCurrent && !editor.run("INSERT INTO listed_objects_current VALUES (" +
                                  std::to_string(static_cast<uint32_t>(stamp.changeCounter + 1)) +
                                  ", " + std::to_string(stamp.schemaCookie) + ")"))
        return sqliteFailed();
    editor.close();
    if (!editor.run("COMMIT"))
        return sqliteFailed();
    objectdb::FileStamp after;
    bool marked = wasCurrent && objectdb::readFileStamp(db, after) &&
                  after.changeCounter == static_cast<uint32_t>(stamp.changeCounter + 1) &&
                  after.schemaCookie == stamp.schemaCookie;
    if (writing.db.close() != SQLITE_OK)
        return fail("cannot change %s: %s", shownPath.c_str(),
                    objectdb::errorText(db, sqlite3_errcode(db)).c_str());
    if (!marked)
        warn("%s was changed with SQL since its load: listings read each object's own row "
             "until the next load",
             shownPath.c_str());
    if (!quiet) {
        if (kind == EditKind::Remove)
            say("removed %zu object%s from %s", ids.size(), ids.size() == 1 ? "" : "s",
                shownPath.c_str());
        else
            say("%s %s %s %s", kind == EditKind::Add ? "added" : "changed",
                quoted(names[0]).c_str(), kind == EditKind::Add ? "to" : "in", shownPath.c_str());
    }
    return 0;
}

int setStatusesInPlace(const std::string &databasePath, const std::vector<ScannedHost> &hosts,
                       bool add, StatusMerge &merge)
{
    std::string shownPath = objectdb::shown(databasePath);
    Writing writing;
    Problem problem;
    if (!openForWriting(databasePath, writing, problem)) {
        // A database of another schema is written anew, in this one, where
        // the merge's reader can read it.
        if (problem.fault == Fault::OtherVersion)
            return 0;
        return fail("cannot change %s: %s", shownPath.c_str(), problem.text.c_str());
    }
    sqlite3 *db = writing.db.get();
    auto sqliteFailed = [&] {
        return fail("cannot change %s: %s", shownPath.c_str(),
                    objectdb::errorText(db, sqlite3_extended_errcode(db)).c_str());
    };
    auto damaged = [&](const char *what) {
        return fail("cannot change %s: damaged: %s", shownPath.c_str(), what);
    };
    objectdb::Catalog catalog;
    if (!objectdb::readCatalog(db, catalog, problem))
        return fail("cannot change %s: %s", shownPath.c_str(), problem.text.c_str());
    objectdb::FileStamp stamp;
    if (!objectdb::readFileStamp(db, stamp))
        return fail("cannot change %s: cannot read the file's change counter", shownPath.c_str());
    // A database whose statuses cannot take Normal and Critical as they
    // stand is written anew, with every status name a load gives.
    if (!catalog.listedObjectsCurrent || catalog.statusField == 0 ||
        catalog.statusName(1) == nullptr || catalog.statusName(3) == nullptr)
        return 0;

    // Each scanned address's first object (its lowest id, as a merge written
    // anew takes it), from the index of the addresses: those between the
    // scan's first and last walked in the index's order (by address, then
    // id, so that an address's first object is met first), each looked up
    // in the scan's, for as long as that costs less than an index look-up of
    // each address; then each address the walk did not reach looked up.
    ScannedAddresses byAddress(hosts);
    if (byAddress.size() > 0 &&
        sqlite3_create_function_v2(db, kFirstObjectFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   &byAddress, firstObject, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailed();
    Statement addresses =
        byAddress.size() == 0
            ? Statement()
            : objectdb::prepare(db, "SELECT 1 FROM object_addresses WHERE address BETWEEN ?1 AND "
                                    "?2 AND trawldb_first_object(object_id, address)");
    Statement firstOf = objectdb::prepare(
        db, "SELECT object_id FROM object_addresses WHERE address = ?1 ORDER BY object_id LIMIT 1");
    if ((byAddress.size() > 0 && !addresses) || !firstOf)
        return sqliteFailed();
    int result = SQLITE_DONE;
    if (addresses) {
        sqlite3_bind_text(addresses.get(), 1, byAddress.lowest().data(),
                          static_cast<int>(byAddress.lowest().size()), SQLITE_STATIC);
        sqlite3_bind_text(addresses.get(), 2, byAddress.highest().data(),
                          static_cast<int>(byAddress.highest().size()), SQLITE_STATIC);
        result = sqlite3_step(addresses.get());
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            return sqliteFailed();
        addresses.reset();
    }
    for (std::string_view address : byAddress.unsettled()) {
        sqlite3_bind_text(firstOf.get(), 1, address.data(), static_cast<int>(address.size()),
                          SQLITE_STATIC);
        result = sqlite3_step(firstOf.get());
        if (result == SQLITE_ROW)
            byAddress.meet(address, sqlite3_column_int64(firstOf.get(), 0));
        sqlite3_reset(firstOf.get());
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            return sqliteFailed();
    }
    firstOf.reset();
    Statement byName = objectdb::prepare(db, "SELECT id FROM objects WHERE selection_name = ?1");
    if (!byName)
        return sqliteFailed();
    // Each object's status: the last host's that matches it.
    std::vector<std::pair<uint32_t, int32_t>> statuses;
    statuses.reserve(hosts.size());
    for (const ScannedHost &host : hosts) {
        int64_t id = host.address.empty() ? 0 : byAddress.firstObject(host.address);
        if (id == 0) {
            sqlite3_bind_text(byName.get(), 1, host.name.data(), static_cast<int>(host.name.size()),
                              SQLITE_STATIC);
            result = sqlite3_step(byName.get());
            if (result == SQLITE_ROW)
                id = sqlite3_column_int64(byName.get(), 0);
            sqlite3_reset(byName.get());
            if (result != SQLITE_ROW && result != SQLITE_DONE)
                return sqliteFailed();
        }
        if (id == 0) {
            ++merge.unmatched;
            if (host.status == 1)
                ++merge.unmatchedUp;
            continue;
        }
        statuses.emplace_back(static_cast<uint32_t>(id), host.status);
    }
    // A host to add takes the merge written anew.
    if (add && merge.unmatchedUp > 0) {
        merge = StatusMerge();
        return 0;
    }
    std::stable_sort(statuses.begin(), statuses.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t at = 0; at < statuses.size(); ++at) {
        if (kept > 0 && statuses[kept - 1].first == statuses[at].first)
            --kept;
        statuses[kept++] = statuses[at];
    }
    statuses.resize(kept);
    merge.updated = statuses.size();
    Statement count = objectdb::prepare(db, "SELECT count(*) FROM objects");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
        return sqliteFailed();
    merge.objects = static_cast<size_t>(sqlite3_column_int64(count.get(), 0));
    count.reset();

    // Only where the status moves: an object that keeps its status keeps
    // its row, and its part of the copy.  The objects are taken in runs of
    // near ids, each run one walk of the rows between its ends.
    NewStatuses changes{statuses, std::vector<bool>(statuses.size(), false)};
    if (sqlite3_create_function_v2(db, kNewStatusFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   &changes, newStatus, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailed();
    Statement update = objectdb::prepare(
        db, "UPDATE objects SET ip_status = trawldb_new_status(id, ip_status) "
            "WHERE id BETWEEN ?1 AND ?2 AND trawldb_new_status(id, ip_status) IS NOT NULL");
    if (!update)
        return sqliteFailed();
    for (size_t first = 0, last = 0; first < statuses.size(); first = last) {
        for (last = first + 1;
             last < statuses.size() && statuses[last].first - statuses[last - 1].first <= kNearIds;
             ++last) {
        }
        sqlite3_bind_int64(update.get(), 1, statuses[first].first);
        sqlite3_bind_int64(update.get(), 2, statuses[last - 1].first);
        if (!objectdb::runOnce(update.get()))
            return sqliteFailed();
    }
    update.reset();
    size_t moved = 0;
    for (size_t at = 0; at < statuses.size(); ++at)
        if (changes.moved[at])
            statuses[moved++] = statuses[at];
    statuses.resize(moved);

    // Each part's copy holds its objects' statuses in the part's order:
    // those that moved are written again in place.  A part's first and last
    // ids say whether it can hold one; only those parts are read whole.
    // The statuses written are checked here as the table's own check would
    // check them (areStatuses), at a small part of the cost of its GLOB,
    // which would otherwise take a third of the merge's time.
    if (sqlite3_exec(db, "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return sqliteFailed();
    Statement parts = objectdb::prepare(
        db, "SELECT part, ids FROM boolean_lists WHERE field_id = ?1 AND part >= ?2 ORDER BY part");
    Statement lastPart = objectdb::prepare(
        db, "SELECT coalesce(max(part), 0) FROM boolean_lists WHERE field_id = ?1");
    Statement onePart =
        objectdb::prepare(db, "SELECT ids FROM boolean_lists WHERE field_id = ?1 AND part = ?2");
    Statement readCopy =
        objectdb::prepare(db, "SELECT statuses FROM listed_objects WHERE key = ?1");
    Statement writeCopy =
        objectdb::prepare(db, "UPDATE listed_objects SET statuses = ?2 WHERE key = ?1");
    if (!parts || !lastPart || !onePart || !readCopy || !writeCopy)
        return sqliteFailed();
    // The part the walk of a list starts from: the last whose first id
    // comes at or before the first that moved, found by halves over the
    // parts, numbered from 0 on with the end row last.  False when SQLite
    // fails or a part read is not as written (bad is then true).
    auto startingPart = [&](int64_t fieldId, uint32_t firstMoved, int64_t &start, bool &bad) {
        bad = false;
        start = 0;
        sqlite3_bind_int64(lastPart.get(), 1, fieldId);
        int stepped = sqlite3_step(lastPart.get());
        int64_t low = 0,
                high = stepped == SQLITE_ROW ? sqlite3_column_int64(lastPart.get(), 0) - 1 : -1;
        sqlite3_reset(lastPart.get());
        if (stepped != SQLITE_ROW)
            return false;
        while (low <= high) {
            int64_t middle = low + (high - low) / 2;
            sqlite3_bind_int64(onePart.get(), 1, fieldId);
            sqlite3_bind_int64(onePart.get(), 2, middle);
            stepped = sqlite3_step(onePart.get());
            uint32_t first = 0, last = 0;
            bool read =
                stepped == SQLITE_ROW &&
                idsAround(sqlite3_column_text(onePart.get(), 0),
                          static_cast<size_t>(sqlite3_column_bytes(onePart.get(), 0)), first, last);
            sqlite3_reset(onePart.get());
            if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
                return false;
            if (!read) {
                bad = true;
                return false;
            }
            if (first <= firstMoved) {
                start = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        return true;
    };
    std::vector<uint32_t> ids;
    std::string text;
    for (const objectdb::Field &field : catalog.fields) {
        if (field.type != OVW_TYPE_BOOLEAN || statuses.empty())
            continue;
        int64_t start = 0;
        bool bad = false;
        if (!startingPart(field.id, statuses.front().first, start, bad))
            return bad ? damaged("a boolean field's list is not as written") : sqliteFailed();
        sqlite3_bind_int64(parts.get(), 1, field.id);
        sqlite3_bind_int64(parts.get(), 2, start);
        auto next = statuses.begin();
        uint32_t before = 0; // the previous part's last id
        while (next != statuses.end() && (result = sqlite3_step(parts.get())) == SQLITE_ROW) {
            int64_t part = sqlite3_column_int64(parts.get(), 0);
            const unsigned char *packed = sqlite3_column_text(parts.get(), 1);
            size_t length = static_cast<size_t>(sqlite3_column_bytes(parts.get(), 1));
            if (length == 0)
                continue; // the end row
            uint32_t first = 0, last = 0;
            if (!idsAround(packed, length, first, last) || first <= before)
                return damaged("a boolean field's list is not as written");
            before = last;
            next = std::lower_bound(next, statuses.end(), first,
                                    [](const auto &each, uint32_t id) { return each.first < id; });
            if (next == statuses.end() || next->first > last)
                continue;
            if (!parseIds(packed, length, ids))
                return damaged("a boolean field's list is not as written");
            int64_t key = objectdb::copyKey(field.id, part);
            sqlite3_bind_int64(readCopy.get(), 1, key);
            result = sqlite3_step(readCopy.get());
            bool read = result == SQLITE_ROW &&
                        sqlite3_column_type(readCopy.get(), 0) == SQLITE_TEXT &&
                        static_cast<size_t>(sqlite3_column_bytes(readCopy.get(), 0)) ==
                            ids.size() * objectdb::kIdDigits;
            if (read)
                text = objectdb::columnText(readCopy.get(), 0);
            sqlite3_reset(readCopy.get());
            if (result != SQLITE_ROW && result != SQLITE_DONE)
                return sqliteFailed();
            if (!read || !areStatuses(text))
                return damaged("a part of the copy is not as its list");
            for (size_t at = 0; at < ids.size() && next != statuses.end(); ++at) {
                while (next != statuses.end() && next->first < ids[at])
                    ++next;
                if (next == statuses.end() || next->first != ids[at])
                    continue;
                objectdb::writeHex(static_cast<uint32_t>(next->second),
                                   &text[at * objectdb::kIdDigits]);
            }
            sqlite3_bind_int64(writeCopy.get(), 1, key);
            sqlite3_bind_text(writeCopy.get(), 2, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
            if (!objectdb::runOnce(writeCopy.get()))
                return sqliteFailed();
        }
        sqlite3_reset(parts.get());
        if (result != SQLITE_DONE && result != SQLITE_ROW)
            return sqliteFailed();
    }
    if (sqlite3_exec(db, "PRAGMA ignore_check_constraints = OFF", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return sqliteFailed();

    // The mark, as set leaves it: what the header holds once this commits.
    std::string mark = "DELETE FROM listed_objects_current; INSERT INTO listed_objects_current "
                       "VALUES (" +
                       std::to_string(static_cast<uint32_t>(stamp.changeCounter + 1)) + ", " +
                       std::to_string(stamp.schemaCookie) + ")";
    if (sqlite3_exec(db, mark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailed();
    byName.reset();
    parts.reset();
    lastPart.reset();
    onePart.reset();
    readCopy.reset();
    writeCopy.reset();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailed();
    objectdb::FileStamp after;
    bool marked = objectdb::readFileStamp(db, after) &&
                  after.changeCounter == static_cast<uint32_t>(stamp.changeCounter + 1) &&
                  after.schemaCookie == stamp.schemaCookie;
    if (writing.db.close() != SQLITE_OK)
        return fail("cannot change %s: %s", shownPath.c_str(),
                    objectdb::errorText(db, sqlite3_errcode(db)).c_str());
    if (!marked)
        warn("%s was changed with SQL since its load: listings read each object's own row "
             "until the next load",
             shownPath.c_str());
    merge.made = true;
    return 0;
}

} // namespace trawldb
