/*
 * Builds a new object database from an inventory CSV or an nmap scan in a private directory, and
 * puts it in place only once the rows have passed and the file reads back. loadInventory opens the
 * input and picks the row source; loadRows pulls rows from it into a Writer, which groups them
 * into batches and parts within one transaction and makes the indexes last. Source and writer
 * share one ProblemReport, so a bad row fails the load without ending the check of the rest. When
 * SQLite fails, the load ends at once. The closing order matters: finish, COMMIT, mark, close,
 * read back, replace.
 */
#include "trawldb/load.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "objectdb/catalogue.h"
#include "objectdb/create.h"
#include "objectdb/database.h"
#include "objectdb/files.h"
#include "objectdb/open.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/counts.h"
#include "trawldb/inventory.h"
#include "trawldb/nmap_scan.h"
#include "trawldb/replace.h"
#include "trawldb/report.h"
#include "trawldb/statuses.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace trawldb {
namespace {

using objectdb::Statement;

const char kStandardInput[] = "standard input";

// The line each object came from, kept as the points where the lines stop
// following one another (a blank line, a quoted line end): nothing for the
// usual file, whatever its length.
class LineMap {
  public:
    void add(int64_t objectId, long line)
    {
        if (points_.empty() || line != lineOf(objectId - 1) + 1)
            points_.emplace_back(objectId, line);
    }
    long lineOf(int64_t objectId) const
    {
        auto after =
            std::upper_bound(points_.begin(), points_.end(), objectId,
                             [](int64_t id, const auto &point) { return id < point.first; });
        // An id below the first point has no known line; 0 says so.
        if (after == points_.begin())
            return 0;
        --after;
        return after->second + static_cast<long>(objectId - after->first);
    }

  private:
    std::vector<std::pair<int64_t, long>> points_;
};

// Rows go into SQLite a batch at a time: one statement that inserts many
// rows costs little more to run than one that inserts one.
constexpr size_t kBatch = 256;

// "INSERT INTO table (columns) VALUES row, row..." for rows rows, each row
// as given ("(?, ?, ?)").
Statement prepareInsert(sqlite3 *db, const char *into, const std::string &row, size_t rows)
{
    // Two rows of "(?, ?, ?)" make "VALUES (?, ?, ?), (?, ?, ?)", and SQLite numbers the
    // parameters straight through, 1 to 6. flushObjects counts on that numbering.
    std::string sql = std::string("INSERT INTO ") + into + " VALUES ";
    for (size_t at = 0; at < rows; ++at)
        sql += (at == 0 ? "" : ", ") + row;
    return objectdb::prepare(db, sql.c_str());
}

// Fills the new database within a transaction that begin opens and the caller commits. Call begin
// once, add for each row, then finish once; after finish the insert statements are gone and no row
// can be added. When one of them returns false, error() holds the reason.
class Writer {
  public:
    Writer(sqlite3 *db, ProblemReport &problems) : db_(db), problems_(problems) {}

    // Writes the field rows before any object, and sizes the per-field buffers that add relies on.
    // The source's header must have been read by now, since its fields are taken here.
    bool begin(const RowSource &inventory)
    {
        if (!exec("BEGIN"))
            return false;
        const char *objects = "objects (id, selection_name, ip_status)";
        Statement insertField, insertName;
        // In the listed_objects insert the field and part are ?1 and ?2, as in the boolean_lists
        // insert, and the key is ?5, so flushTrues binds the first two alike for both.
        if (!made(insertObjects_, prepareInsert(db_, objects, "(?, ?, ?)", kBatch)) ||
            !made(insertObject_, prepareInsert(db_, objects, "(?, ?, ?)", 1)) ||
            !made(insertPart_, objectdb::prepare(db_, "INSERT INTO boolean_lists"
                                                      " (field_id, part, ids)"
                                                      " VALUES (?1, ?2, ?3)")) ||
            !made(insertAddress_,
                  objectdb::prepare(db_, "INSERT INTO object_addresses"
                                         " (object_id, address) VALUES (?1, ?2)")) ||
            !made(insertCopy_, objectdb::prepare(db_, "INSERT INTO listed_objects"
                                                      " (key, field_id, part, names, statuses)"
                                                      " VALUES (?5, ?1, ?2, ?3, ?4)")) ||
            !made(insertField, objectdb::prepare(db_, "INSERT INTO fields (id, name, type)"
                                                      " VALUES (?1, ?2, ?3)")) ||
            !made(insertName, objectdb::prepare(db_, "INSERT INTO enum_names"
                                                     " (field_id, number, name)"
                                                     " VALUES (?1, ?2, ?3)")))
            return false;
        // The status field takes an id too, so boolean ids may have a gap: a boolean, the status
        // and another boolean get 1, 2 and 3, and booleanIds_ holds 1 and 3. A row's booleans are
        // matched to booleanIds_ by position, not by id.
        int64_t nextId = 1;
        for (const FieldOut &field : inventory.fields()) {
            int64_t fieldId = nextId++;
            bool status = field.status;
            sqlite3_bind_int64(insertField.get(), 1, fieldId);
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must
            // stay unchanged until the statement has run. The texts bound in this class all do.
            sqlite3_bind_text(insertField.get(), 2, field.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insertField.get(), 3,
                             status ? OVW_TYPE_ENUMERATION : OVW_TYPE_BOOLEAN);
            if (!ran(insertField.get()))
                return false;
            if (status) {
                for (const Status &value : kStatuses) {
                    sqlite3_bind_int64(insertName.get(), 1, fieldId);
                    sqlite3_bind_int(insertName.get(), 2, value.number);
                    sqlite3_bind_text(insertName.get(), 3, value.name, -1, SQLITE_STATIC);
                    if (!ran(insertName.get()))
                        return false;
                }
            } else {
                booleanIds_.push_back(fieldId);
            }
        }
        // From here on these vectors share one index, the boolean field's position. Part numbers
        // start at 0 for each field.
        trues_.assign(booleanIds_.size(), {});
        trueNames_.assign(booleanIds_.size(), {});
        trueStatuses_.assign(booleanIds_.size(), {});
        parts_.assign(booleanIds_.size(), 0);
        objects_.resize(kBatch);
        return true;
    }

    // Takes one row: the object waits for its batch, an address is written at once, and the name
    // and status join the buffers of each field that is true. row.name must not be null.
    bool add(const InventoryRow &row)
    {
        // The id is one more than the objects counted so far, which is why the row is counted only
        // at the end: everything between must see the same number.
        int64_t objectId = counts_.objects + 1;
        PendingObject &pending = objects_[pendingObjects_++];
        pending.id = objectId;
        // Copied, because the batch is written long after the source has moved on to other rows.
        pending.name = *row.name;
        pending.hasStatus = row.hasStatus;
        pending.status = row.status;
        if (pendingObjects_ == kBatch && !flushObjects())
            return false;
        if (!row.address.empty()) {
            sqlite3_bind_int64(insertAddress_.get(), 1, objectId);
            sqlite3_bind_text(insertAddress_.get(), 2, row.address.data(),
                              static_cast<int>(row.address.size()), SQLITE_STATIC);
            if (!ran(insertAddress_.get()))
                return false;
        }
        const std::string &name = *row.name;
        char status[objectdb::kIdDigits];
        // The status is made into its digits once and then appended for each true field. A
        // negative one goes by its 32-bit pattern: -1 becomes eight f digits. A missing status
        // takes a filler of the same width, so the nth object's status still starts at n times
        // kIdDigits, counting from 0.
        if (row.hasStatus)
            objectdb::writeHex(static_cast<uint32_t>(row.status), status);
        else
            std::memcpy(status, objectdb::kNoStatus, objectdb::kIdDigits);
        for (size_t field = 0; field < row.booleans.size(); ++field) {
            if (!row.booleans[field])
                continue;
            std::string &names = trueNames_[field];
            // The part is closed before a name that would take it past the limit, so this object
            // opens the next one. The 1 is the line feed after the name.
            if (names.size() + name.size() + 1 > objectdb::kNamesInAWrittenPart &&
                !flushTrues(field))
                return false;
            // The id, name and status go in together: the three buffers must hold the same objects
            // in the same order, or a part's names would no longer match its ids.
            trues_[field].push_back(static_cast<uint32_t>(objectId));
            names.append(name).push_back('\n');
            trueStatuses_[field].append(status, objectdb::kIdDigits);
            if (trues_[field].size() == objectdb::kIdsInAWrittenPart && !flushTrues(field))
                return false;
        }
        lines_.add(objectId, row.line);
        counts_.add(reinterpret_cast<const unsigned char *>(row.name->c_str()), row.hasStatus);
        return true;
    }

    // Makes the indexes, that of the names last, which finds a name given
    // twice: each is reported where it is given again.  False only when
    // SQLite fails.
    bool finish()
    {
        // The last objects, fewer than a batch, must be in the table before the indexes are made,
        // or a repeated name among them would go unnoticed.
        if (!flushObjects())
            return false;
        // Each field's list ends with an empty part, its end row.
        for (size_t field = 0; field < trues_.size(); ++field) {
            // A field with ids still waiting gets two rows here, the rest of its list and then the
            // end row; a field true for no object gets only the end row, as part 0.
            if (!trues_[field].empty() && !flushTrues(field))
                return false;
            if (!flushTrues(field))
                return false;
        }
        // The writer outlives the closing of the database in loadRows, and SQLite does not fully
        // close a connection that still has statements, so they are finalized here.
        insertObjects_.reset();
        insertObject_.reset();
        insertPart_.reset();
        insertAddress_.reset();
        insertCopy_.reset();
        if (objectdb::createIndexes(db_))
            return true;
        // The low byte is the primary result code, whichever extended code SQLite gives:
        // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT. Any other
        // failure is SQLite's own and ends the load.
        if ((sqlite3_errcode(db_) & 0xFF) != SQLITE_CONSTRAINT)
            return sqliteFailed();
        // Returns true even when names repeat: the duplicates are counted as problems of the
        // input, and loadRows stops on those before COMMIT.
        return reportDuplicates();
    }

    // What SQLite said when the writer failed.
    const std::string &error() const
    {
        return error_;
    }

    // To be asked before add: a file with exactly kMostObjects objects passes, and only a row
    // beyond them is refused.
    bool full() const
    {
        return counts_.objects == objectdb::kMostObjects;
    }

    const ListingCounts &counts() const
    {
        return counts_;
    }
    size_t booleanFields() const
    {
        return booleanIds_.size();
    }

  private:
    // Keeps what SQLite says of a failure as it happens, before a later
    // call can clear it.
    bool sqliteFailed()
    {
        // The first failure is kept, as later ones may only follow from it.
        if (error_.empty())
            error_ = objectdb::errorText(db_, sqlite3_errcode(db_));
        return false;
    }
    bool exec(const char *sql)
    {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || sqliteFailed();
    }
    // Takes over the prepared statement; an empty one means that SQLite refused the SQL.
    bool made(Statement &statement, Statement prepared)
    {
        statement = std::move(prepared);
        return statement || sqliteFailed();
    }
    bool ran(sqlite3_stmt *statement)
    {
        return objectdb::runOnce(statement) || sqliteFailed();
    }

    // The objects waiting, in a full batch or one at a time.
    bool flushObjects()
    {
        // A full batch binds all its rows and runs once; a shorter one, which only finish leaves,
        // runs the single-row insert for each object. With nothing waiting it does nothing and
        // succeeds.
        bool whole = pendingObjects_ == kBatch;
        sqlite3_stmt *insert = whole ? insertObjects_.get() : insertObject_.get();
        for (size_t at = 0; at < pendingObjects_; ++at) {
            const PendingObject &pending = objects_[at];
            // Three parameters a row, counted from 1: in a full batch the object at index 2 has
            // first = 6 and takes parameters 7, 8 and 9.
            int first = whole ? static_cast<int>(at * 3) : 0;
            sqlite3_bind_int64(insert, first + 1, pending.id);
            sqlite3_bind_text(insert, first + 2, pending.name.data(),
                              static_cast<int>(pending.name.size()), SQLITE_STATIC);
            if (pending.hasStatus)
                sqlite3_bind_int(insert, first + 3, pending.status);
            else
                sqlite3_bind_null(insert, first + 3);
            if (!whole && !ran(insert))
                return false;
        }
        pendingObjects_ = 0;
        return !whole || ran(insert);
    }

    // A field's true objects waiting, as its next part, with their names and
    // statuses; none, as its end row.
    bool flushTrues(size_t field)
    {
        std::vector<uint32_t> &ids = trues_[field];
        // The end row has no names or statuses, so it gets no row in listed_objects.
        if (!ids.empty()) {
            sqlite3_stmt *copy = insertCopy_.get();
            std::string &names = trueNames_[field];
            std::string &statuses = trueStatuses_[field];
            sqlite3_bind_int64(copy, 1, booleanIds_[field]);
            sqlite3_bind_int64(copy, 2, parts_[field]);
            sqlite3_bind_int64(copy, 5, objectdb::copyKey(booleanIds_[field], parts_[field]));
            sqlite3_bind_text(copy, 3, names.data(), static_cast<int>(names.size()), SQLITE_STATIC);
            sqlite3_bind_text(copy, 4, statuses.data(), static_cast<int>(statuses.size()),
                              SQLITE_STATIC);
            bool copied = ran(copy);
            names.clear();
            statuses.clear();
            if (!copied)
                return false;
        }
        // The buffer is sized by kIdsInAPart, so kIdsInAWrittenPart, where add flushes, must never
        // be larger. With 8 digits an id, 300 ids fill 2400 characters.
        char text[objectdb::kIdsInAPart * objectdb::kIdDigits];
        char *at = text;
        for (uint32_t id : ids)
            at = objectdb::writeHex(id, at);
        sqlite3_stmt *insert = insertPart_.get();
        sqlite3_bind_int64(insert, 1, booleanIds_[field]);
        // The number moves on only here, after the copy above has used it, so both rows of a part
        // carry the same one.
        sqlite3_bind_int64(insert, 2, parts_[field]++);
        sqlite3_bind_text(insert, 3, text, static_cast<int>(at - text), SQLITE_STATIC);
        ids.clear();
        return ran(insert);
    }

    // False when SQLite fails: a load whose names could not be checked is
    // no load.
    bool reportDuplicates()
    {
        Statement byName;
        if (!made(byName, objectdb::prepare(db_, "SELECT selection_name, id FROM objects"
                                                 " ORDER BY selection_name, id")))
            return false;
        std::vector<std::pair<long, std::string>> found;
        std::string first;
        long firstLine = 0;
        int result;
        while ((result = sqlite3_step(byName.get())) == SQLITE_ROW) {
            std::string name = objectdb::columnText(byName.get(), 0);
            long line = lines_.lineOf(sqlite3_column_int64(byName.get(), 1));
            if (firstLine != 0 && name == first) {
                found.emplace_back(line, "selection name \"" + name + "\" already on line " +
                                             std::to_string(firstLine));
                continue;
            }
            first = name;
            firstLine = line;
        }
        if (result != SQLITE_DONE)
            return sqliteFailed();
        // Found in the order of names, but reported in the order of the file.
        std::sort(found.begin(), found.end());
        for (const auto &[line, what] : found)
            problems_.at(line, what, "name given twice");
        return true;
    }

    struct PendingObject {
        int64_t id = 0;
        std::string name;
        bool hasStatus = false;
        int32_t status = 0;
    };

    sqlite3 *db_;
    ProblemReport &problems_;
    Statement insertObjects_, insertObject_, insertPart_, insertAddress_, insertCopy_;
    std::vector<int64_t> booleanIds_;
    std::vector<PendingObject> objects_; // kBatch, the first pendingObjects_ waiting
    size_t pendingObjects_ = 0;
    std::vector<std::vector<uint32_t>> trues_; // per boolean field, waiting
    std::vector<std::string> trueNames_;       // theirs, each followed by a line feed
    std::vector<std::string> trueStatuses_;    // theirs, 8 digits each
    std::vector<int64_t> parts_;               // per boolean field, the next part's number
    LineMap lines_;
    ListingCounts counts_;
    std::string error_;
};

// What a load puts in place is what the library reads: the new file opened
// and its catalogue read as a listing does, with the library's own checks,
// through the load's own hold on its directory where the host has one.
bool readsBack(const Replacement &replacement, objectdb::Problem &problem)
{
    // The reader bounds SQLite's heap for itself; the load's own steps after
    // this one keep the bounds they had.
    sqlite3_int64 heapLimit = sqlite3_hard_heap_limit64(-1);
    // A negative argument only asks for the limit and changes nothing.
    sqlite3_int64 softLimit = sqlite3_soft_heap_limit64(-1);
    objectdb::Database database;
    objectdb::Catalog catalog;
#ifdef _WIN32
    bool opened = objectdb::openForReading(replacement.newFile(), database, problem);
#else
    bool opened = objectdb::openForReading(static_cast<int>(replacement.privateDirectory()),
                                           kNewFileName, database, problem);
#endif
    bool read = opened && objectdb::readCatalog(database.get(), catalog, problem);
    // Lets go of the new file before the limits are restored and before the caller puts the file
    // in place.
    database = objectdb::Database();
    // The hard limit goes back first: SQLite keeps the soft limit within the hard one, so the
    // other order could leave the soft limit changed.
    sqlite3_hard_heap_limit64(heapLimit);
    sqlite3_soft_heap_limit64(softLimit);
    return read;
}

} // namespace

void InputCloser::operator()(std::FILE *file) const
{
    // Standard input belongs to the process, so it is left open when an Input holding it goes.
    if (file != stdin)
        std::fclose(file);
}

Input openInput(const std::string &path)
{
    if (path == "-") {
#ifdef _WIN32
        // In text mode Windows would turn CR LF into LF and take a Ctrl-Z byte for the end of the
        // input.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return Input(stdin);
    }
    // Stands as the reason when the path is a directory, which is never opened: on some systems
    // fopen takes one and only reading fails. For the rest, a missing file included, errno tells
    // why.
    int error = EISDIR;
    std::FILE *file = nullptr;
    if (objectdb::fileInfo(path).kind != objectdb::FileKind::Directory) {
        file = objectdb::openFile(path, "rb");
        error = errno;
    }
    if (file == nullptr)
        say("cannot read %s: %s", objectdb::shown(path).c_str(), std::strerror(error));
    return Input(file);
}

// Returns the exit status, 0 or 1. The input and the report are declared before the row source,
// which uses both, and so outlive it.
int loadInventory(const LoadSettings &settings)
{
    Input opened = openInput(settings.csvPath);
    if (!opened)
        return 1;
    std::FILE *input = opened.get();

    // Every message names it so, its control characters escaped.
    std::string source =
        settings.csvPath == "-" ? kStandardInput : objectdb::shown(settings.csvPath);
    ProblemReport problems(source);
    std::unique_ptr<RowSource> rows;
    if (settings.nmap)
        rows = makeNmapScan(input, problems, settings.down);
    else
        rows = std::make_unique<Inventory>(input, settings.inventory, problems);
    if (rows == nullptr)
        return fail("--nmap is not available: %s", noXmlReaderReason().c_str());
    // A scan is looked at before its reader starts; an inventory goes straight to its header.
    // Either way a failure here comes before any file is made.
    if ((settings.nmap && !mayBeAScan(input, problems)) || !rows->start()) {
        problems.finish(settings.checkOnly);
        return 1;
    }
    return loadRows(settings, *rows, problems);
}

// The source must already be started. The locals are destroyed in reverse order, so on an early
// return the writer's statements go first, then the connection, then the replacement.
int loadRows(const LoadSettings &settings, RowSource &inventory, ProblemReport &problems)
{
    const std::string &source = problems.source();
    Replacement replacement;
    objectdb::Problem problem;
    std::vector<std::string> warnings;
    bool prepared = settings.checkOnly
                        ? replacement.prepareThrowaway(problem, warnings)
                        : replacement.prepare(settings.databasePath, problem, warnings);
    // Given at once, even when preparing failed; the list is then emptied so that they are not
    // repeated at the end.
    for (const std::string &warning : warnings)
        warn("%s", warning.c_str());
    warnings.clear();
    if (!prepared)
        return fail("cannot %s %s: %s", settings.checkOnly ? "check" : "write",
                    (settings.checkOnly ? source : objectdb::shown(settings.databasePath)).c_str(),
                    problem.text.c_str());
    std::string target = objectdb::shown(replacement.finalPath());
    std::string cannot = settings.checkOnly ? "cannot check " + source : "cannot write " + target;
    auto failed = [&](const std::string &reason) {
        return fail("%s: %s", cannot.c_str(), reason.c_str());
    };
    auto sqliteFailed = [&](sqlite3 *db) {
        return failed(objectdb::errorText(db, sqlite3_errcode(db)));
    };

    objectdb::Database database;
    if (!objectdb::createDatabase(replacement.newFile(), database, problem))
        return failed(problem.text);
    // Sorting for the name index may spill into files: in the private
    // directory, which goes with the load.
    sqlite3_free(sqlite3_temp_directory);
    // SQLite requires this variable, which is global to the process, to hold memory from its own
    // allocator, hence sqlite3_mprintf and sqlite3_free.
    sqlite3_temp_directory = sqlite3_mprintf("%s", replacement.temporaryDirectory().c_str());
    sqlite3 *db = database.get();
    // A negative size is in KiB: 16384 KiB, or 16 MiB.
    sqlite3_exec(db, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);

    Writer writer(db, problems);
    if (!writer.begin(inventory))
        return failed(writer.error());
    InventoryRow row;
    while (inventory.next(row)) {
        if (writer.full()) {
            problems.at(row.line,
                        "more objects than an object database holds (" +
                            std::to_string(objectdb::kMostObjects) + ")",
                        "too many objects");
            break;
        }
        if (!writer.add(row))
            return failed(writer.error());
    }
    // Runs even when rows had problems, so that names given twice are reported in the same run.
    if (!writer.finish())
        return failed(writer.error());
    if (inventory.failed())
        return 1;
    // Without a COMMIT the rows are never kept, and the target has not been touched.
    if (problems.count() > 0) {
        problems.finish(settings.checkOnly);
        return 1;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailed(db);
    objectdb::Problem unmarked;
    if (!objectdb::markListedObjectsCurrent(db, unmarked))
        return failed(unmarked.text);
    // Closed before the check, so that the file is read back through a connection of its own, as a
    // later reader would open it.
    if (database.close() != SQLITE_OK)
        return sqliteFailed(db);
    if (!readsBack(replacement, problem))
        return failed("the new database does not read back as an object database: " + problem.text);

    const ListingCounts &counts = writer.counts();
    // At most one of these three is given: with no objects or no status column, what follows would
    // say nothing new.
    if (counts.objects == 0)
        warnings.push_back(source + " holds no objects: nodeTrawl will list none");
    else if (!inventory.hasStatusColumn())
        warnings.push_back(source +
                           " has no \"IP Status\" column: nodeTrawl will list none of its objects" +
                           inventory.statusColumnHint());
    else if (counts.noStatus == counts.objects)
        warnings.push_back("every \"IP Status\" in " + source +
                           " is empty: nodeTrawl will list none of its objects");
    inventory.addWarnings(source, warnings);
    if (writer.booleanFields() == 0)
        warnings.push_back(source + " has no boolean field: every listing will be \"Bad_Field \"");
    // The last step that can fail. The warnings gathered since the rows were read are printed only
    // after it, so a failed load does not speak of what a listing will show.
    if (!settings.checkOnly && !replacement.commit(problem, warnings))
        return failed(problem.text);

    for (const std::string &warning : warnings)
        warn("%s", warning.c_str());
    if (!settings.quiet) {
        std::string what = counted(counts.objects, "object") + " and " +
                           counted(static_cast<int64_t>(writer.booleanFields()), "boolean field") +
                           inventory.skippedText();
        if (settings.checkOnly)
            say("%s: %s, no problems%s", source.c_str(), what.c_str(),
                neverListedText(counts, "would").c_str());
        else
            say("loaded %s into %s%s", what.c_str(), target.c_str(),
                neverListedText(counts, "will").c_str());
    }
    return 0;
}

} // namespace trawldb
