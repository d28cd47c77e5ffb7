// A database's objects read back as the rows of a load, in id order, each
// with its name, its status, its address and its value of every boolean
// field: what upgrade writes anew and update merges into.
#ifndef NODETRAWL_TRAWLDB_DATABASE_ROWS_H
#define NODETRAWL_TRAWLDB_DATABASE_ROWS_H

#include <memory>
#include <string>
#include <vector>

#include "objectdb/objects.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/addresses.h"
#include "trawldb/opened.h"
#include "trawldb/row_source.h"
#include "trawldb/statuses.h"
#include "trawldb/true_ids.h"

namespace trawldb {

inline bool isKnownStatus(int32_t number)
{
    for (const Status &status : kStatuses)
        if (status.number == number)
            return true;
    return false;
}

// The old database's objects, in id order, as the rows of a load: each
// with its name, its status and its value of every boolean field.  The old
// file is closed once its last row is read, before the new one takes its
// place.
class DatabaseRows : public RowSource {
  public:
    explicit DatabaseRows(OpenedDatabase &opened)
        : opened_(opened), objects_(opened.db.get()),
          addresses_(opened.db.get(), opened.schemaVersion)
    {
        for (const objectdb::Field &field : opened.catalog.fields) {
            bool status = field.type == OVW_TYPE_ENUMERATION;
            fields_.push_back({field.name, status});
            if (!status)
                columns_.push_back(
                    {std::make_unique<TrueIds>(opened.db.get(), opened.schemaVersion, field.id), -1,
                     field.name});
        }
    }

    bool start() override
    {
        objectdb::Problem problem;
        for (Column &column : columns_) {
            uint32_t first = 0;
            column.nextTrue = column.rows->next(first, problem) ? int64_t{first} : -1;
            if (problem)
                return stop(problem);
        }
        return true;
    }

    bool next(InventoryRow &row) override
    {
        if (ended_)
            return false;
        objectdb::Problem problem;
        if (!objects_.next(problem)) {
            if (problem)
                return stop(problem);
            for (const Column &column : columns_)
                if (column.nextTrue >= 0)
                    return stop(missing(column));
            if (!addresses_.finish(problem))
                return stop(problem);
            ended_ = true;
            objects_.close();
            columns_.clear();
            opened_.db = objectdb::Database();
            return false;
        }
        const unsigned char *text = nullptr;
        size_t length = 0;
        if (!objects_.name(text, length, problem))
            return stop(problem);
        name_.assign(reinterpret_cast<const char *>(text), length);
        int32_t status = 0;
        row.hasStatus = objects_.status(status, problem);
        if (problem)
            return stop(problem);
        if (row.hasStatus &&
            (opened_.catalog.statusName(status) == nullptr || !isKnownStatus(status)))
            return stop(objectdb::damaged("object " + std::to_string(objects_.id()) +
                                          " has a status without a name"));
        row.status = status;
        if (!addresses_.of(objects_.id(), row.address, problem))
            return stop(problem);
        row.name = &name_;
        row.line = ++rows_;
        row.booleans.assign(columns_.size(), false);
        for (size_t at = 0; at < columns_.size(); ++at) {
            Column &column = columns_[at];
            if (column.nextTrue >= 0 && column.nextTrue < objects_.id())
                return stop(missing(column));
            if (column.nextTrue != objects_.id())
                continue;
            row.booleans[at] = true;
            uint32_t next = 0;
            column.nextTrue = column.rows->next(next, problem) ? int64_t{next} : -1;
            if (problem)
                return stop(problem);
        }
        return true;
    }

    const std::vector<FieldOut> &fields() const override
    {
        return fields_;
    }
    bool hasStatusColumn() const override
    {
        return opened_.catalog.statusField != 0;
    }
    std::string skippedText() const override
    {
        return std::string();
    }
    void addWarnings(const std::string &, std::vector<std::string> &) const override {}
    bool failed() const override
    {
        return failed_;
    }

    long objects() const
    {
        return rows_;
    }

  private:
    struct Column {
        std::unique_ptr<TrueIds> rows;
        int64_t nextTrue; // the next true object, or -1 past the last
        std::string name;
    };

    objectdb::Problem missing(const Column &column) const
    {
        return objectdb::damaged("object " + std::to_string(column.nextTrue) +
                                 " is true for field \"" + column.name + "\" but missing");
    }
    bool stop(const objectdb::Problem &problem)
    {
        readFailed(opened_, problem);
        failed_ = true;
        ended_ = true;
        return false;
    }

    OpenedDatabase &opened_;
    objectdb::ObjectCursor objects_;
    AddressRows addresses_;
    std::vector<FieldOut> fields_;
    std::vector<Column> columns_; // the boolean fields, in fields_' order
    std::string name_;
    long rows_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace trawldb

#endif
