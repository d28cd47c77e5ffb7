#include "trawldb/update.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "objectdb/text.h"
#include "trawldb/counts.h"
#include "trawldb/database_rows.h"
#include "trawldb/edit.h"
#include "trawldb/inventory.h"
#include "trawldb/nmap_scan.h"
#include "trawldb/opened.h"
#include "trawldb/report.h"
#include "trawldb/xml_reader.h"

namespace trawldb {
namespace {

constexpr int32_t kNormal = 1;
constexpr int32_t kCritical = 3;

// The database's objects as the merge changes them, then the objects
// added, in the order the input gave them: the rows of the load that
// writes the database anew.
class Merged : public RowSource {
  public:
    struct Object {
        std::string name;
        bool hasStatus = false;
        int32_t status = 0;
        std::string address;
        bool named = false;   // the input named it (or, for a scan, matched it)
        bool removed = false; // left out of the new database
        long line = 0;        // where the input named it
    };

    // The database read whole; false when it cannot be, said why.
    bool read(DatabaseRows &rows)
    {
        if (!rows.start())
            return false;
        fields_ = rows.fields();
        hasStatus_ = rows.hasStatusColumn();
        for (const FieldOut &field : fields_)
            if (!field.status)
                trues_.emplace_back();
        InventoryRow row;
        while (rows.next(row)) {
            size_t at = objects_.size();
            Object &object = objects_.emplace_back();
            object.name = *row.name;
            object.hasStatus = row.hasStatus;
            object.status = row.status;
            object.address = row.address;
            for (size_t field = 0; field < row.booleans.size(); ++field)
                if (row.booleans[field])
                    setTrue(field, at, true);
            byName_.emplace(objects_.back().name, at);
            if (!object.address.empty())
                byAddress_.emplace(objects_.back().address, at);
        }
        kept_ = objects_.size();
        return !rows.failed();
    }

    // For each of the input's boolean fields, when they are taken, the
    // merged field it goes to, a field the database lacks made (false for
    // every object until the input says otherwise).  Its status column,
    // when it has one, is the database's.
    void takeFields(const RowSource &input, bool withStatus, bool withBooleans)
    {
        into_.clear();
        for (const FieldOut &field : input.fields()) {
            if (field.status) {
                if (withStatus && !hasStatus_) {
                    fields_.push_back(field);
                    hasStatus_ = true;
                }
                continue;
            }
            if (withBooleans)
                into_.push_back(boolean(field.name));
        }
    }

    // The boolean field of this name, made when the database lacks it.
    size_t boolean(const std::string &name)
    {
        size_t boolean = 0;
        for (const FieldOut &field : fields_) {
            if (field.status)
                continue;
            if (field.name == name)
                return boolean;
            ++boolean;
        }
        fields_.push_back({name, false});
        trues_.emplace_back();
        return boolean;
    }
    void setBoolean(size_t field, size_t object, bool value)
    {
        setTrue(field, object, value);
    }

    // The object of this name, or none.
    Object *named(const std::string &name, size_t &at)
    {
        auto found = byName_.find(name);
        if (found == byName_.end())
            return nullptr;
        at = found->second;
        return &objects_[at];
    }
    Object *addressed(const std::string &address, size_t &at)
    {
        auto found = byAddress_.find(address);
        if (found == byAddress_.end())
            return nullptr;
        at = found->second;
        return &objects_[at];
    }

    // A new object, named as the row names it, false in every field.
    Object &add(const InventoryRow &row, size_t &at)
    {
        at = objects_.size();
        Object &object = objects_.emplace_back();
        object.name = *row.name;
        object.named = true;
        object.line = row.line;
        byName_.emplace(objects_.back().name, at);
        return object;
    }

    // The row's booleans, given in the input's fields, on the object.
    void setBooleans(const InventoryRow &row, size_t object)
    {
        for (size_t field = 0; field < row.booleans.size() && field < into_.size(); ++field)
            setTrue(into_[field], object, row.booleans[field]);
    }

    std::deque<Object> &objects()
    {
        return objects_;
    }
    size_t kept() const
    {
        return kept_;
    }
    void setInput(const RowSource *input)
    {
        input_ = input;
    }

    bool start() override
    {
        next_ = 0;
        return true;
    }
    bool next(InventoryRow &row) override
    {
        while (next_ < objects_.size() && objects_[next_].removed)
            ++next_;
        if (next_ == objects_.size())
            return false;
        const Object &object = objects_[next_];
        row.line = static_cast<long>(next_ + 1);
        row.name = &object.name;
        row.hasStatus = object.hasStatus;
        row.status = object.status;
        row.address = object.address;
        row.booleans.assign(trues_.size(), false);
        for (size_t field = 0; field < trues_.size(); ++field)
            row.booleans[field] = next_ < trues_[field].size() && trues_[field][next_];
        ++next_;
        return true;
    }
    const std::vector<FieldOut> &fields() const override
    {
        return fields_;
    }
    bool hasStatusColumn() const override
    {
        return hasStatus_;
    }
    std::string skippedText() const override
    {
        return std::string();
    }
    void addWarnings(const std::string &source, std::vector<std::string> &warnings) const override
    {
        if (input_ != nullptr)
            input_->addWarnings(source, warnings);
    }

  private:
    void setTrue(size_t field, size_t object, bool value)
    {
        std::vector<bool> &trues = trues_[field];
        if (trues.size() <= object) {
            if (!value)
                return;
            trues.resize(object + 1, false);
        }
        trues[object] = value;
    }

    std::vector<FieldOut> fields_;
    bool hasStatus_ = false;
    // The objects, where their names and addresses stay put as more come.
    std::deque<Object> objects_;
    std::unordered_map<std::string_view, size_t> byName_;
    std::unordered_map<std::string_view, size_t> byAddress_; // the first object of each
    std::vector<std::vector<bool>> trues_; // per boolean field, by object; past the end false
    std::vector<size_t> into_;             // the input's boolean fields, as merged ones
    size_t kept_ = 0;                      // the objects the database had
    size_t next_ = 0;
    const RowSource *input_ = nullptr;
};

// The inventory's rows merged in: every problem reported on the way.
void mergeInventory(Inventory &inventory, Merged &merged, ProblemReport &problems, size_t &updated,
                    size_t &added)
{
    bool statuses = inventory.hasStatusColumn();
    bool addresses = inventory.hasAddressColumn();
    merged.takeFields(inventory, statuses, true);
    std::vector<std::pair<long, std::string>> twice;
    InventoryRow row;
    while (inventory.next(row)) {
        size_t at = 0;
        Merged::Object *object = merged.named(*row.name, at);
        if (object != nullptr && object->named) {
            twice.emplace_back(row.line, "selection name \"" + *row.name + "\" already on line " +
                                             std::to_string(object->line));
            continue;
        }
        if (object == nullptr) {
            object = &merged.add(row, at);
            ++added;
        } else {
            object->named = true;
            object->line = row.line;
            ++updated;
        }
        if (statuses) {
            object->hasStatus = row.hasStatus;
            object->status = row.status;
        }
        if (addresses)
            object->address = row.address;
        merged.setBooleans(row, at);
    }
    // As a load finds them: once every row is read, after the rest.
    std::sort(twice.begin(), twice.end());
    for (const auto &[line, what] : twice)
        problems.at(line, what, "name given twice");
}

struct ScanCounts {
    size_t updated = 0, added = 0, unmatched = 0;
};

// A scan's hosts, kept once read: a merge in place reads them, and one
// written anew after it, where the place will not do.
struct ScannedRow {
    std::string name;
    InventoryRow row;
};

// The scan's hosts merged in: an object matched by address, else by name,
// takes the host's status; a host up that none matches is added only when
// asked.
void mergeScan(const RowSource &scan, std::vector<ScannedRow> &hosts, Merged &merged, bool add,
               ScanCounts &counts)
{
    // Its fields come in only with the hosts it adds.
    merged.takeFields(scan, true, add);
    for (ScannedRow &host : hosts) {
        InventoryRow &row = host.row;
        row.name = &host.name;
        size_t at = 0;
        Merged::Object *object = row.address.empty() ? nullptr : merged.addressed(row.address, at);
        if (object == nullptr)
            object = merged.named(*row.name, at);
        if (object == nullptr) {
            if (!add || row.status != kNormal) {
                ++counts.unmatched;
                continue;
            }
            object = &merged.add(row, at);
            object->address = row.address;
            merged.setBooleans(row, at);
            ++counts.added;
        } else if (!object->named) {
            object->named = true;
            ++counts.updated;
        }
        object->hasStatus = true;
        object->status = row.status == kNormal ? kNormal : kCritical;
    }
}

// The summary of a scan's merge, in the loader's manner.
void sayScan(const std::string &target, const ScanCounts &scan, size_t kept, bool add)
{
    std::string what = counted(static_cast<int64_t>(scan.updated), "object") + " updated, " +
                       std::to_string(scan.added) + " added, " + std::to_string(kept) + " kept";
    if (scan.unmatched > 0)
        what += "; " + counted(static_cast<int64_t>(scan.unmatched), "host") +
                " not in the database left out" + (add ? " (down)" : " (--add adds those up)");
    say("%s: %s", target.c_str(), what.c_str());
}

// The database read whole, as upgrade reads it; false when it cannot be,
// said why.
bool readDatabase(const std::string &path, Merged &merged)
{
    OpenedDatabase opened;
    if (!openDatabaseToRewrite(path, opened))
        return false;
    DatabaseRows rows(opened);
    return merged.read(rows);
}

} // namespace

int setAskedValues(const LoadSettings &load, const std::vector<std::string> &fields,
                   const std::unordered_map<std::string, AskedValues> &byName)
{
    Merged merged;
    if (!readDatabase(load.databasePath, merged))
        return 1;
    std::vector<size_t> into;
    for (const std::string &field : fields)
        into.push_back(merged.boolean(field));
    for (size_t at = 0; at < merged.objects().size(); ++at) {
        const Merged::Object &object = merged.objects()[at];
        auto found = byName.find(object.name);
        if (found == byName.end() || found->second.address != object.address)
            continue;
        for (size_t field = 0; field < into.size() && field < found->second.values.size(); ++field)
            if (found->second.values[field] >= 0)
                merged.setBoolean(into[field], at, found->second.values[field] != 0);
    }
    ProblemReport problems(objectdb::shown(load.databasePath));
    LoadSettings write = load;
    write.quiet = true;
    return loadRows(write, merged, problems);
}

int updateDatabase(const UpdateSettings &settings)
{
    if (settings.snmp)
        return updateBySnmp(settings);
    const LoadSettings &load = settings.load;
    Input opened = openInput(load.csvPath);
    if (!opened)
        return 1;
    std::FILE *input = opened.get();
    std::string source = load.csvPath == "-" ? "standard input" : objectdb::shown(load.csvPath);
    std::string target = objectdb::shown(load.databasePath);
    ProblemReport problems(source);
    std::unique_ptr<RowSource> rows;
    Inventory *inventory = nullptr;
    if (load.nmap) {
        // Every host the scan lists: a down one, named or not, makes the
        // object it matches Critical; --add still adds only hosts that are up.
        rows = makeNmapScan(input, problems, true);
        if (rows == nullptr)
            return fail("--nmap is not available: %s", noXmlReaderReason().c_str());
        if (!mayBeAScan(input, problems)) {
            problems.finish(false);
            return 1;
        }
    } else {
        auto read = std::make_unique<Inventory>(input, load.inventory, problems);
        inventory = read.get();
        rows = std::move(read);
    }

    Merged merged;
    size_t updated = 0, added = 0, removed = 0;
    ScanCounts scan;
    if (inventory != nullptr) {
        if (!readDatabase(load.databasePath, merged))
            return 1;
        if (!rows->start()) {
            problems.finish(false);
            return 1;
        }
        mergeInventory(*inventory, merged, problems, updated, added);
    } else {
        // The scan is read whole, and checked, before the database is
        // touched.  A host neither up nor down says nothing of its object.
        std::vector<ScannedRow> hosts;
        if (rows->start()) {
            InventoryRow row;
            while (rows->next(row))
                if (row.hasStatus)
                    hosts.push_back({*row.name, row});
        }
        if (rows->failed())
            return 1;
        if (problems.count() > 0) {
            problems.finish(false);
            return 1;
        }
        std::vector<ScannedHost> scanned;
        scanned.reserve(hosts.size());
        for (const ScannedRow &host : hosts)
            scanned.push_back({host.name, host.row.address, host.row.status});
        StatusMerge inPlace;
        int status = setStatusesInPlace(load.databasePath, scanned, settings.add, inPlace);
        if (status != 0)
            return status;
        if (inPlace.made) {
            std::vector<std::string> warnings;
            rows->addWarnings(source, warnings);
            for (const std::string &warning : warnings)
                warn("%s", warning.c_str());
            scan.updated = inPlace.updated;
            scan.unmatched = inPlace.unmatched;
            if (!load.quiet)
                sayScan(target, scan, inPlace.objects - inPlace.updated, settings.add);
            return 0;
        }
        if (!readDatabase(load.databasePath, merged))
            return 1;
        mergeScan(*rows, hosts, merged, settings.add, scan);
        updated = scan.updated;
        added = scan.added;
    }
    if (rows->failed())
        return 1;
    if (problems.count() > 0) {
        problems.finish(false);
        return 1;
    }
    if (settings.removeMissing)
        for (size_t at = 0; at < merged.kept(); ++at)
            if (!merged.objects()[at].named) {
                merged.objects()[at].removed = true;
                ++removed;
            }
    size_t kept = merged.kept() - updated - removed;

    merged.setInput(rows.get());
    LoadSettings write = load;
    write.quiet = true;
    int status = loadRows(write, merged, problems);
    if (status != 0 || load.quiet)
        return status;
    if (load.nmap)
        sayScan(target, scan, kept, settings.add);
    else
        say("%s: %s updated, %zu added, %zu removed, %zu kept", target.c_str(),
            counted(static_cast<int64_t>(updated), "object").c_str(), added, removed, kept);
    return 0;
}

} // namespace trawldb
