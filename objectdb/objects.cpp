#include "objectdb/objects.h"

#include <cstring>
#include <new>
#include <string>

#include "objectdb/limits.h"
#include "objectdb/reading.h"
#include "objectdb/text.h"

namespace objectdb {

// The ids a lookup seeks, one at a time: a table of one column that holds,
// each time SQLite asks for its next row, the id wanted now, or ends when
// none is.  The cursor that wants them is given as a pointer bound to the
// hidden column.
struct Wanted {
    int64_t id = 0;
    bool pending = false;
};

namespace {

constexpr const char *kWantedType = "objectdb.Wanted";
constexpr const char *kWantedTable = "objectdb_wanted";

struct WantedCursor : sqlite3_vtab_cursor {
    Wanted *wanted = nullptr;
    int64_t id = 0;
    bool have = false;

    void take()
    {
        have = wanted != nullptr && wanted->pending;
        if (have) {
            id = wanted->id;
            wanted->pending = false;
        }
    }
};

int wantedConnect(sqlite3 *db, void *, int, const char *const *, sqlite3_vtab **table, char **)
{
    int result = sqlite3_declare_vtab(db, "CREATE TABLE x(id INTEGER, wanted HIDDEN)");
    if (result != SQLITE_OK)
        return result;
    *table = static_cast<sqlite3_vtab *>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (*table == nullptr)
        return SQLITE_NOMEM;
    std::memset(*table, 0, sizeof(sqlite3_vtab));
    return SQLITE_OK;
}

int wantedDisconnect(sqlite3_vtab *table)
{
    sqlite3_free(table);
    return SQLITE_OK;
}

// Only with the pointer given: no other way to ask it is needed.
int wantedBestIndex(sqlite3_vtab *, sqlite3_index_info *info)
{
    for (int at = 0; at < info->nConstraint; ++at) {
        const auto &constraint = info->aConstraint[at];
        if (constraint.iColumn == 1 && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ &&
            constraint.usable) {
            info->aConstraintUsage[at].argvIndex = 1;
            info->aConstraintUsage[at].omit = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            return SQLITE_OK;
        }
    }
    return SQLITE_CONSTRAINT;
}

int wantedOpen(sqlite3_vtab *, sqlite3_vtab_cursor **cursor)
{
    void *memory = sqlite3_malloc(sizeof(WantedCursor));
    if (memory == nullptr)
        return SQLITE_NOMEM;
    *cursor = new (memory) WantedCursor();
    return SQLITE_OK;
}

int wantedClose(sqlite3_vtab_cursor *cursor)
{
    sqlite3_free(cursor);
    return SQLITE_OK;
}

int wantedFilter(sqlite3_vtab_cursor *base, int, const char *, int count, sqlite3_value **values)
{
    auto *cursor = static_cast<WantedCursor *>(base);
    cursor->wanted =
        count == 1 ? static_cast<Wanted *>(sqlite3_value_pointer(values[0], kWantedType)) : nullptr;
    cursor->take();
    return SQLITE_OK;
}

int wantedNext(sqlite3_vtab_cursor *base)
{
    static_cast<WantedCursor *>(base)->take();
    return SQLITE_OK;
}

int wantedEof(sqlite3_vtab_cursor *base)
{
    return !static_cast<WantedCursor *>(base)->have;
}

int wantedColumn(sqlite3_vtab_cursor *base, sqlite3_context *context, int)
{
    sqlite3_result_int64(context, static_cast<WantedCursor *>(base)->id);
    return SQLITE_OK;
}

int wantedRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = static_cast<WantedCursor *>(base)->id;
    return SQLITE_OK;
}

sqlite3_module makeWantedModule()
{
    sqlite3_module module{};
    module.xConnect = wantedConnect;
    module.xBestIndex = wantedBestIndex;
    module.xDisconnect = wantedDisconnect;
    module.xOpen = wantedOpen;
    module.xClose = wantedClose;
    module.xFilter = wantedFilter;
    module.xNext = wantedNext;
    module.xEof = wantedEof;
    module.xColumn = wantedColumn;
    module.xRowid = wantedRowid;
    return module;
}
const sqlite3_module kWantedModule = makeWantedModule();

const char kLookup[] = "SELECT o.id, o.selection_name, o.ip_status FROM objectdb_wanted(?1) w"
                       " CROSS JOIN objects o ON o.id = w.id";

Statement prepareLookup(sqlite3 *db)
{
    Statement lookup = prepare(db, kLookup);
    if (!lookup && sqlite3_create_module(db, kWantedTable, &kWantedModule, nullptr) == SQLITE_OK)
        lookup = prepare(db, kLookup);
    return lookup;
}

// Before a statement is first needed.
constexpr int kNotMade = -1;

// A status that is not there, and one that is not a 32-bit number.
constexpr int64_t kWithout = INT64_MIN;
constexpr int64_t kNotANumber = INT64_MAX;

// The status in the row's third column.
int64_t statusIn(sqlite3_stmt *row)
{
    sqlite3_value *column = sqlite3_column_value(row, 2);
    int type = sqlite3_value_type(column);
    if (type == SQLITE_NULL)
        return kWithout;
    int64_t value = sqlite3_value_int64(column);
    return type == SQLITE_INTEGER && isInt32(value) ? value : kNotANumber;
}

bool cannotRead(Problem &problem, int unprepared)
{
    return failed(problem, unprepared,
                  std::string("cannot read the objects: ") + sqlite3_errstr(unprepared));
}

} // namespace

ObjectCursor::ObjectCursor() : walkUnprepared_(SQLITE_MISUSE), lookupUnprepared_(SQLITE_MISUSE) {}

ObjectCursor::ObjectCursor(sqlite3 *db)
    : db_(db), walkUnprepared_(kNotMade), lookupUnprepared_(kNotMade),
      wanted_(std::make_unique<Wanted>())
{
}

ObjectCursor::~ObjectCursor() = default;
ObjectCursor::ObjectCursor(ObjectCursor &&) noexcept = default;
ObjectCursor &ObjectCursor::operator=(ObjectCursor &&) noexcept = default;

void ObjectCursor::close()
{
    walk_.reset();
    lookup_.reset();
    walkUnprepared_ = lookupUnprepared_ = SQLITE_MISUSE;
    row_ = nullptr;
}

// Each statement is made the first time it is needed: false, with problem
// set, when it cannot be made, then or before.
bool ObjectCursor::makeLookup(Problem &problem)
{
    if (lookupUnprepared_ == kNotMade) {
        lookup_ = prepareLookup(db_);
        lookupUnprepared_ = lookup_ ? SQLITE_OK : sqlite3_extended_errcode(db_);
        if (lookup_)
            sqlite3_bind_pointer(lookup_.get(), 1, wanted_.get(), kWantedType, nullptr);
    }
    return lookup_ || cannotRead(problem, lookupUnprepared_);
}

bool ObjectCursor::makeWalk(Problem &problem)
{
    if (walkUnprepared_ == kNotMade) {
        walk_ = prepare(db_, "SELECT id, selection_name, ip_status FROM objects ORDER BY id");
        walkUnprepared_ = walk_ ? SQLITE_OK : sqlite3_extended_errcode(db_);
    }
    return walk_ || cannotRead(problem, walkUnprepared_);
}

bool ObjectCursor::lookUp(uint32_t objectId, Problem &problem)
{
    row_ = nullptr;
    if (!lookup_ && !makeLookup(problem))
        return false;
    wanted_->id = objectId;
    wanted_->pending = true;
    int result = sqlite3_step(lookup_.get());
    if (result == SQLITE_ROW) {
        row_ = lookup_.get();
        key_ = objectId;
        status_ = statusIn(row_);
        return true;
    }
    // The next find starts the statement afresh.
    if (result != SQLITE_DONE)
        stepFailed(db_, result, problem);
    sqlite3_reset(lookup_.get());
    return false;
}

bool ObjectCursor::next(Problem &problem)
{
    if (row_ == nullptr || row_ != walk_.get()) {
        if (walkEnded_ || (!walk_ && !makeWalk(problem)))
            return false;
        sqlite3_reset(walk_.get());
        walked_ = 0;
    }
    row_ = nullptr;
    int result = sqlite3_step(walk_.get());
    if (result == SQLITE_DONE) {
        walkEnded_ = true;
        walkedAll(problem);
        return false;
    }
    if (result != SQLITE_ROW)
        return stepFailed(db_, result, problem);
    int64_t key = sqlite3_column_int64(walk_.get(), 0);
    if (walked_ > 0 && key <= key_)
        return notAsWritten(problem, "the objects are not in order");
    key_ = key;
    row_ = walk_.get();
    status_ = statusIn(row_);
    if (key < kLowestObjectId || key > kHighestObjectId)
        return notAsWritten(problem, "object id " + std::to_string(key) + " is out of range");
    ++walked_;
    return true;
}

bool ObjectCursor::walkedAll(Problem &problem) const
{
    sqlite3 *db = db_;
    // Counted no further than one past the walk: the index's pages could
    // form a lattice that a full count would take for ever to walk.
    Statement count = prepare(db, "SELECT count(*) FROM (SELECT 1 FROM objects INDEXED BY "
                                  "objects_by_name LIMIT ?)");
    if (!count)
        return failed(problem, sqlite3_errcode(db), "cannot count the objects");
    sqlite3_bind_int64(count.get(), 1, walked_ + 1);
    int result = sqlite3_step(count.get());
    if (result != SQLITE_ROW)
        return stepFailed(db, result, problem);
    int64_t names = sqlite3_column_int64(count.get(), 0);
    if (names != walked_)
        return notAsWritten(problem, "the objects (" + std::to_string(walked_) +
                                         ") and their name index (" + std::to_string(names) +
                                         ") disagree on how many there are");
    return true;
}

bool ObjectCursor::name(const unsigned char *&text, size_t &length, Problem &problem) const
{
    // A value of another type is taken as the text it reads as, and checked
    // as any name is.
    sqlite3_stmt *row = row_;
    // The column's value once, then what it holds: one call into the
    // statement rather than two.
    sqlite3_value *value = sqlite3_column_value(row, 1);
    text = sqlite3_value_text(value);
    length = static_cast<size_t>(sqlite3_value_bytes(value));
    if (isPrintableName(text, length))
        return true;
    if (text == nullptr && sqlite3_value_type(value) != SQLITE_NULL)
        return failed(problem, SQLITE_NOMEM, "out of memory");
    return notAsWritten(problem, "object " + std::to_string(key_) +
                                     " has no selection name that can be printed");
}

bool ObjectCursor::status(int32_t &number, Problem &problem) const
{
    if (status_ == kWithout)
        return false;
    if (status_ == kNotANumber)
        return notAsWritten(problem, "object " + std::to_string(key_) +
                                         " has a status that is not a 32-bit number");
    number = static_cast<int32_t>(status_);
    return true;
}

} // namespace objectdb
