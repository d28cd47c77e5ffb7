// Show that damage is never listed as a whole listing: a database with
// bytes changed, pages swapped, zeroed or copied over others, or cut short,
// and SQLite calls that fail one after another, end each run with exactly
// the true listing and exit 0, or with a report on standard error and exit
// 1, never a signal, and never a line the true listing does not hold.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objectdb/schema.h"
#include "platform/ovw.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::lines;
using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// The page size a database file gives in its header.
size_t pageSizeOf(const std::string &bytes)
{
    size_t size =
        static_cast<unsigned char>(bytes[16]) * 256 + static_cast<unsigned char>(bytes[17]);
    return size == 1 ? 65536 : size;
}

std::string inventory(int objects)
{
    std::string csv = "Selection Name,IP Status,isNode,isIPRouter,isPrinter\n";
    const char *statuses[] = {"Normal", "Marginal", "Critical", ""};
    for (int n = 1; n <= objects; ++n)
        csv += (n % 11 == 0 ? "-gone-" : "node-") + std::to_string(n) + ".example.net," +
               statuses[n % 4] + "," + (n % 5 == 0 ? "false" : "true") + "," +
               (n % 3 == 0 ? "true" : "false") + "," + (n % 7 == 0 ? "true" : "false") + "\n";
    return csv;
}

// What a run may print from a damaged file: the true lines, in order, some
// left out.
bool isPartOf(const std::vector<std::string> &printed, const std::vector<std::string> &truth)
{
    size_t next = 0;
    for (const std::string &line : printed) {
        while (next < truth.size() && truth[next] != line)
            ++next;
        if (next == truth.size())
            return false;
        ++next;
    }
    return true;
}

struct Listings {
    std::vector<std::vector<std::string>> arguments{
        {"isNode", "status"}, {"isIPRouter"}, {"isPrinter", "status", "1"}};
    std::vector<std::string> truth;
};

// Runs every listing on the file and checks the outcome; gives false after
// a failed check, so that a loop can stop at the first.
bool listsTruthOrFails(const std::string &path, const Listings &listings, const std::string &what,
                       int &failures)
{
    for (size_t run = 0; run < listings.arguments.size(); ++run) {
        Result result = runTool(listings.arguments[run], path);
        if (result.signal != 0 || (result.status != 0 && result.status != 1)) {
            ADD_FAILURE() << what << ": signal " << result.signal << ", exit " << result.status;
            return false;
        }
        if (result.status == 0) {
            if (result.out != listings.truth[run] || !result.err.empty()) {
                ADD_FAILURE() << what << ": exit 0 with another listing:\n"
                              << result.out << result.err;
                return false;
            }
            continue;
        }
        ++failures;
        bool badField = result.out == "Bad_Field \n";
        if (result.err.empty() && !badField) {
            ADD_FAILURE() << what << ": exit 1 without a word";
            return false;
        }
        if (!badField && !isPartOf(lines(result.out), lines(listings.truth[run]))) {
            ADD_FAILURE() << what << ": a line the true listing does not hold:\n" << result.out;
            return false;
        }
        // A read that fails after the open is told in one line; ending the
        // session adds nothing to it.
        if (result.err.rfind("nodeTrawl: cannot read object database ", 0) == 0 &&
            lines(result.err).size() != 1) {
            ADD_FAILURE() << what << ": more than the one line of the failed read:\n" << result.err;
            return false;
        }
    }
    return true;
}

class Damage : public ::testing::Test {
  protected:
    void SetUp() override
    {
        seedPath_ = makeDatabase(dir_, inventory(3000), "seed.db");
        seed_ = readFile(seedPath_);
        pageSize_ = pageSizeOf(seed_);
        ASSERT_EQ(seed_.size() % pageSize_, 0u);
        for (const auto &arguments : listings_.arguments) {
            Result clean = runTool(arguments, seedPath_);
            ASSERT_EQ(clean.status, 0) << clean.err;
            listings_.truth.push_back(clean.out);
        }
        ASSERT_GT(pages(), 8u);
    }

    size_t pages() const
    {
        return seed_.size() / pageSize_;
    }

    // Writes each variant and checks every listing on it; false after the
    // first that fails.
    template <typename Change> void tryVariants(int count, const char *kind, Change change)
    {
        std::mt19937 random(20261223);
        std::string path = dir_.path("damaged.db");
        int failures = 0;
        for (int variant = 0; variant < count; ++variant) {
            std::string bytes = seed_;
            std::string what =
                kind + (" " + std::to_string(variant) + ": ") + change(bytes, random);
            writeFile(path, bytes);
            if (!listsTruthOrFails(path, listings_, what, failures))
                return;
            ASSERT_EQ(readFile(path), bytes) << what;
        }
        // Damage that the listings read must show.
        EXPECT_GT(failures, 0) << kind;
    }

    // Pairs of pages, a fixed sample of at most most of them.
    std::vector<std::pair<size_t, size_t>> pagePairs(size_t most) const
    {
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t a = 0; a < pages(); ++a)
            for (size_t b = 0; b < pages(); ++b)
                if (a != b)
                    pairs.emplace_back(a, b);
        std::shuffle(pairs.begin(), pairs.end(), std::mt19937(pages()));
        if (pairs.size() > most)
            pairs.resize(most);
        return pairs;
    }

    TempDir dir_;
    std::string seedPath_;
    std::string seed_;
    size_t pageSize_ = 0;
    Listings listings_;
};

TEST_F(Damage, BytesChanged)
{
    tryVariants(120, "byte", [](std::string &bytes, std::mt19937 &random) {
        size_t at = random() % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        return "at " + std::to_string(at);
    });
}

TEST_F(Damage, PagesSwapped)
{
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const auto &pair : pagePairs(240))
        if (pair.first < pair.second)
            pairs.push_back(pair);
    size_t page = pageSize_;
    tryVariants(static_cast<int>(pairs.size()), "swap",
                [&, next = size_t{0}](std::string &bytes, std::mt19937 &) mutable {
                    auto [a, b] = pairs[next++];
                    std::string saved = bytes.substr(a * page, page);
                    bytes.replace(a * page, page, bytes, b * page, page);
                    bytes.replace(b * page, page, saved);
                    return "pages " + std::to_string(a + 1) + " and " + std::to_string(b + 1);
                });
}

// Every two neighbouring pages of each tree the listings read, swapped, in
// a database where each field's rows fill several pages: the cases that no
// page's own check can see.
// What the loader's show and export, which walk every object, say of the
// file: the truth, or a failure with its reason.
bool describesTruthOrFails(const std::string &path, const std::vector<std::string> &truth,
                           const std::string &what)
{
    const char *commands[] = {"show", "export"};
    for (size_t run = 0; run < truth.size(); ++run) {
        Result result = testsupport::runLoader({commands[run], path});
        if (result.status == 0 && result.out == truth[run])
            continue;
        if (result.status == 1 && !result.err.empty())
            continue;
        ADD_FAILURE() << what << ": trawldb " << commands[run] << " exit " << result.status
                      << " with:\n"
                      << result.out << result.err;
        return false;
    }
    return true;
}

TEST_F(Damage, NeighbouringPagesOfATreeSwapped)
{
    std::string seedPath = makeDatabase(dir_, inventory(20000), "bigger.db");
    std::string seed = readFile(seedPath);
    size_t pageSize = pageSizeOf(seed);
    Listings listings;
    for (const auto &arguments : listings.arguments)
        listings.truth.push_back(runTool(arguments, seedPath).out);
    // What show says names the file: the truth is told of the seed under the
    // name each swapped copy then has.
    std::string path = dir_.path("swapped.db");
    writeFile(path, seed);
    std::vector<std::string> described;
    for (const char *command : {"show", "export"})
        described.push_back(testsupport::runLoader({command, path}).out);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(seedPath.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs),
              SQLITE_OK);
    sqlite3_stmt *pages = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT name, pageno FROM dbstat WHERE name IN"
                                 " ('objects', 'boolean_lists', 'listed_objects',"
                                 " 'sqlite_autoindex_listed_objects_1') ORDER BY name, path",
                                 -1, &pages, nullptr),
              SQLITE_OK);
    std::vector<std::pair<std::string, size_t>> order;
    while (sqlite3_step(pages) == SQLITE_ROW)
        order.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(pages, 0)),
                           static_cast<size_t>(sqlite3_column_int64(pages, 1)));
    sqlite3_finalize(pages);
    sqlite3_close(db);
    ASSERT_GT(order.size(), 6u);
    int failures = 0;
    for (size_t at = 0; at + 1 < order.size(); ++at) {
        if (order[at].first != order[at + 1].first)
            continue;
        size_t a = order[at].second - 1;
        size_t b = order[at + 1].second - 1;
        std::string bytes = seed;
        std::string page = bytes.substr(a * pageSize, pageSize);
        bytes.replace(a * pageSize, pageSize, bytes, b * pageSize, pageSize);
        bytes.replace(b * pageSize, pageSize, page);
        writeFile(path, bytes);
        std::string what =
            order[at].first + " pages " + std::to_string(a + 1) + " and " + std::to_string(b + 1);
        if (!listsTruthOrFails(path, listings, what, failures) ||
            !describesTruthOrFails(path, described, what))
            return;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(Damage, PageCopiedOverAnother)
{
    std::vector<std::pair<size_t, size_t>> pairs = pagePairs(120);
    size_t page = pageSize_;
    tryVariants(static_cast<int>(pairs.size()), "copy",
                [&, next = size_t{0}](std::string &bytes, std::mt19937 &) mutable {
                    auto [from, to] = pairs[next++];
                    bytes.replace(to * page, page, bytes, from * page, page);
                    return "page " + std::to_string(from + 1) + " over " + std::to_string(to + 1);
                });
}

TEST_F(Damage, PageZeroed)
{
    size_t page = pageSize_;
    tryVariants(static_cast<int>(pages()), "zero",
                [&, next = size_t{0}](std::string &bytes, std::mt19937 &) mutable {
                    size_t which = next++;
                    bytes.replace(which * page, page, std::string(page, '\0'));
                    return "page " + std::to_string(which + 1);
                });
}

TEST_F(Damage, CutShort)
{
    std::string path = dir_.path("cut.db");
    int failures = 0;
    for (size_t length : {size_t{0}, size_t{100}, size_t{512}, pageSize_, pageSize_ + 1,
                          seed_.size() / 2, seed_.size() - pageSize_, seed_.size() - 1}) {
        writeFile(path, seed_.substr(0, length));
        if (!listsTruthOrFails(path, listings_, "cut at " + std::to_string(length), failures))
            return;
    }
    EXPECT_GT(failures, 0);
}

// The k-th call into SQLite fails, for every k until a run makes fewer
// calls: each run ends as a damaged file's does, or as the clean run.
TEST_F(Damage, EachFailingSqliteCall)
{
    Listings one;
    one.arguments = {{"isNode", "status"}};
    one.truth = {listings_.truth[0]};
    std::string small = makeDatabase(dir_, inventory(12), "small.db");
    Result clean = runTool(one.arguments[0], small);
    one.truth[0] = clean.out;
    int tried = 0;
    for (long at = 1; at < 2000; ++at) {
        testsupport::Run run;
        run.program = NODETRAWL_FAULTS_EXE;
        run.arguments = one.arguments[0];
        run.environment = {{"OBJECTDB_PATH", small},
                           {"OBJECTDB_FAULT_AT", std::to_string(at)},
                           {"OBJECTDB_FAULT_COUNT_FILE", dir_.path("count")}};
        Result result = testsupport::runProcess(run);
        long calls = std::atol(readFile(dir_.path("count")).c_str());
        ASSERT_EQ(result.signal, 0) << at;
        if (calls < at) { // no call failed: the clean run
            EXPECT_EQ(result.out, clean.out);
            EXPECT_EQ(result.status, 0);
            break;
        }
        ++tried;
        ASSERT_EQ(result.status, 1) << "call " << at << ": " << result.out << result.err;
        EXPECT_FALSE(result.err.empty() && result.out != "Bad_Field \n") << at;
        EXPECT_TRUE(isPartOf(lines(result.out), lines(clean.out)) || result.out == "Bad_Field \n")
            << at << ": " << result.out;
    }
    EXPECT_GT(tried, 20);
}

uint32_t bigEndian(const unsigned char *at)
{
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

void putBigEndian(unsigned char *at, uint32_t value)
{
    for (int byte = 0; byte < 4; ++byte)
        at[byte] = static_cast<unsigned char>(value >> (24 - 8 * byte));
}

// The name index's pages made a lattice, every page checksummed: the root
// and each interior page under it point all their children at the next
// one, so that a walk of the index meets the last one's entries more often
// than could ever be counted.  show and export end, and say the file is
// damaged.
TEST(DamagedIndex, ALatticeOfPagesEndsEveryWalk)
{
    TempDir dir;
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 2000; ++n)
        csv += "node-" + std::to_string(n) + std::string(1000, 'x') + ",Normal,true\n";
    std::string path = makeDatabase(dir, csv);
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs);
    sqlite3_stmt *root = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'objects_by_name'", -1,
                       &root, nullptr);
    ASSERT_EQ(sqlite3_step(root), SQLITE_ROW);
    uint32_t rootPage = static_cast<uint32_t>(sqlite3_column_int(root, 0));
    sqlite3_finalize(root);
    sqlite3_close(db);

    const size_t pageSize = 16384;
    std::string bytes = readFile(path);
    auto page = [&](uint32_t number) {
        return reinterpret_cast<unsigned char *>(&bytes[(number - 1) * pageSize]);
    };
    // An interior index page: type 2, its cells' child pointers, then the
    // right child in the header.
    auto children = [&](uint32_t number) {
        unsigned char *at = page(number);
        std::vector<unsigned char *> pointers;
        unsigned cells = unsigned{at[3]} << 8 | at[4];
        for (unsigned cell = 0; cell < cells; ++cell)
            pointers.push_back(at + (unsigned{at[12 + 2 * cell]} << 8 | at[13 + 2 * cell]));
        pointers.push_back(at + 8);
        return pointers;
    };
    ASSERT_EQ(page(rootPage)[0], 2) << "the index needs interior pages under its root";
    std::vector<uint32_t> chain{rootPage};
    for (unsigned char *pointer : children(rootPage))
        chain.push_back(bigEndian(pointer));
    ASSERT_GE(chain.size(), 6u);
    for (size_t link = 0; link + 1 < chain.size(); ++link) {
        ASSERT_EQ(page(chain[link])[0], 2);
        for (unsigned char *pointer : children(chain[link]))
            putBigEndian(pointer, chain[link + 1]);
        testsupport::giveChecksum(page(chain[link]), pageSize);
    }
    writeFile(path, bytes);

    for (const char *command : {"show", "export"}) {
        testsupport::Run run;
        run.program = TRAWLDB_EXE;
        run.arguments = {command, path};
        Result result = testsupport::runProcess(run);
        EXPECT_EQ(result.err, "trawldb: cannot read object database " + path +
                                  ": damaged: the objects (2000) and their name index (2001) "
                                  "disagree on how many there are\n")
            << command;
        EXPECT_EQ(result.status, 1) << command;
    }
}

} // namespace

namespace {

// The leaf pages of a table's tree, in key order, counted from 0.
std::vector<size_t> leavesOf(const std::string &path, const char *table)
{
    std::vector<size_t> leaves;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs),
              SQLITE_OK);
    sqlite3_stmt *pages = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT pageno FROM dbstat WHERE name = ?1"
                                 " AND pagetype = 'leaf' ORDER BY path",
                                 -1, &pages, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(pages, 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(pages) == SQLITE_ROW)
        leaves.push_back(static_cast<size_t>(sqlite3_column_int64(pages, 0)) - 1);
    sqlite3_finalize(pages);
    sqlite3_close(db);
    return leaves;
}

// The file's bytes with pages a and b (from 0) swapped.
std::string withPagesSwapped(std::string bytes, size_t a, size_t b)
{
    size_t pageSize = pageSizeOf(bytes);
    std::string page = bytes.substr(a * pageSize, pageSize);
    bytes.replace(a * pageSize, pageSize, bytes, b * pageSize, pageSize);
    bytes.replace(b * pageSize, pageSize, page);
    return bytes;
}

// The ids of the objects whose field holds the value, as the library lists
// them in this process; false when the session ended unclean (it found the
// damage and said so).
bool listedIds(const std::string &path, const char *field, int32_t value,
               std::vector<ObjectId> &ids)
{
    testsupport::setEnvironment("OBJECTDB_PATH", path);
    ids.clear();
    if (OVwDbInit() < 0)
        return false;
    FieldValue record{0, OVW_TYPE_BOOLEAN, value, 0};
    FieldBinding binding{OVwDbFieldNameToFieldId(field), &record};
    ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
    if (list != nullptr) {
        ids.assign(list->objectIds, list->objectIds + list->count);
        OVwDbFreeObjectIdList(list);
    }
    bool clean = OVwDone() == 0;
    testsupport::unsetEnvironment("OBJECTDB_PATH");
    return clean && list != nullptr;
}

} // namespace

// The objects for which a field is false come from a walk over every
// object, merged with the field's true list: with two neighbouring pages
// of the objects swapped the walk comes out of order, and the library says
// so rather than list a true object as false.
TEST(DamagedObjects, AWalkOutOfOrderListsNoTrueObjectAsFalse)
{
    TempDir dir;
    std::string seedPath = makeDatabase(dir, inventory(20000), "seed.db");
    std::vector<ObjectId> truth;
    ASSERT_TRUE(listedIds(seedPath, "isIPRouter", 0, truth));
    std::string seed = readFile(seedPath);
    std::vector<size_t> leaves = leavesOf(seedPath, "objects");
    ASSERT_GT(leaves.size(), 2u);
    std::string path = dir.path("swapped.db");
    int refused = 0;
    for (size_t at = 0; at + 1 < leaves.size(); ++at) {
        size_t a = leaves[at], b = leaves[at + 1];
        std::string bytes = withPagesSwapped(seed, a, b);
        writeFile(path, bytes);
        std::vector<ObjectId> ids;
        if (!listedIds(path, "isIPRouter", 0, ids)) {
            ++refused;
            continue;
        }
        ASSERT_EQ(ids, truth) << "leaves " << a + 1 << " and " << b + 1;
    }
    EXPECT_GT(refused, 0);
}

namespace {

// An SQLite varint at offset, which it moves past.
uint64_t varint(const unsigned char *page, size_t &offset)
{
    uint64_t value = 0;
    for (int byte = 0; byte < 8; ++byte) {
        unsigned char at = page[offset++];
        value = value << 7 | (at & 0x7F);
        if ((at & 0x80) == 0)
            return value;
    }
    return value << 8 | page[offset++];
}

// The page (from 0) as the tree's code sees it: the first page after the
// file's header.
const unsigned char *treePage(const std::string &bytes, size_t page)
{
    return reinterpret_cast<const unsigned char *>(bytes.data()) + page * pageSizeOf(bytes) +
           (page == 0 ? 100 : 0);
}

// The cells of a leaf page, as offsets into it.
std::vector<size_t> cellsOf(const unsigned char *page)
{
    std::vector<size_t> cells;
    size_t count = size_t{page[3]} << 8 | page[4];
    for (size_t cell = 0; cell < count; ++cell)
        cells.push_back(size_t{page[8 + 2 * cell]} << 8 | page[9 + 2 * cell]);
    return cells;
}

// The first two columns, integers, of each row on a leaf page of a table
// without rowid: boolean_lists' field and part.
std::vector<std::pair<int64_t, int64_t>> keysOnIndexLeaf(const std::string &bytes, size_t page)
{
    const unsigned char *at = treePage(bytes, page);
    std::vector<std::pair<int64_t, int64_t>> keys;
    EXPECT_EQ(at[0], 0x0A) << "page " << page + 1 << " is no leaf of such a table";
    if (at[0] != 0x0A)
        return keys;
    for (size_t offset : cellsOf(at)) {
        varint(at, offset); // the record's length
        size_t record = offset;
        size_t body = record + varint(at, offset);
        int64_t values[2] = {0, 0};
        for (int64_t &value : values) {
            uint64_t type = varint(at, offset);
            const size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8};
            size_t size = type < 7 ? kSizes[type] : 0;
            EXPECT_TRUE(type >= 1 && type <= 9 && type != 7) << "a column that is no integer";
            value = type == 9 ? 1 : 0;
            for (size_t byte = 0; byte < size; ++byte)
                value = static_cast<int64_t>(static_cast<uint64_t>(value) << 8 | at[body + byte]);
            body += size;
        }
        keys.emplace_back(values[0], values[1]);
    }
    return keys;
}

// The rowid of each row on a leaf page of a table.
std::vector<int64_t> rowidsOnLeaf(const std::string &bytes, size_t page)
{
    const unsigned char *at = treePage(bytes, page);
    std::vector<int64_t> rowids;
    EXPECT_EQ(at[0], 0x0D) << "page " << page + 1 << " is no leaf of a table";
    if (at[0] != 0x0D)
        return rowids;
    for (size_t offset : cellsOf(at)) {
        varint(at, offset); // the payload's length
        rowids.push_back(static_cast<int64_t>(varint(at, offset)));
    }
    return rowids;
}

// The packed ids of a field, a part each, as the loader writes them.
std::vector<std::string> packedParts(const std::vector<int> &ids)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at < ids.size(); ++at) {
        if (at % objectdb::kIdsInAWrittenPart == 0)
            parts.emplace_back();
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(ids[at]));
        parts.back() += digits;
    }
    return parts;
}

} // namespace

// A leaf page of one field's parts copied over the leaf that holds the same
// parts of the next field, in a file whose trees are laid out row after row
// (as VACUUM leaves them): the parts are numbered as the walk expects and
// their ids follow on from the rows around them, so that only the field they
// belong to tells them apart.
TEST(DamagedLists, APageOfAnotherFieldsPartsIsNotListed)
{
    TempDir dir;
    constexpr int kObjects = 10000;
    constexpr int kPart = static_cast<int>(objectdb::kIdsInAWrittenPart);
    constexpr int64_t kA = 2, kB = 3; // the fields' ids, after IP Status
    // isA without object notA and the last drop objects, isB without notB,
    // laid out row after row.
    auto load = [&](int notA, int notB, int drop, const char *name) {
        std::string csv = "Selection Name,IP Status,isA,isB\n";
        for (int n = 1; n <= kObjects; ++n)
            csv += "obj-" + std::to_string(n) + ",Normal," +
                   (n == notA || n > kObjects - drop ? "false" : "true") + "," +
                   (n == notB ? "false" : "true") + "\n";
        std::string path = makeDatabase(dir, csv, name);
        testsupport::changeDatabase(path, "VACUUM;");
        return path;
    };
    // Where the rows fall does not hang on which object a field lacks, but
    // on how many parts come before: a first load, for each of a few lengths
    // of isA, finds a leaf that holds a run of isA's parts alone and one that
    // holds the same parts of isB alone, a part of each field before the run
    // and after it.
    auto partsOf = [&](int objects) { return int64_t{(objects + kPart - 1) / kPart}; };
    std::string probeBytes;
    auto runOn = [&](size_t leaf, int64_t field, int64_t parts) {
        std::vector<std::pair<int64_t, int64_t>> keys = keysOnIndexLeaf(probeBytes, leaf);
        for (size_t at = 0; at < keys.size(); ++at)
            if (keys[at].first != field || keys[at].second != keys[0].second + int64_t(at))
                keys.clear();
        if (!keys.empty() && (keys.front().second < 1 || keys.back().second + 1 >= parts))
            keys.clear();
        return keys;
    };
    size_t fromA = 0, overB = 0;
    int64_t first = 0, count = 0;
    int drop = 0;
    for (int shorter = 0; shorter < 8 && count == 0; ++shorter) {
        drop = shorter * kPart;
        std::string probe = load(kObjects, kObjects, drop, "probe.db");
        probeBytes = readFile(probe);
        std::vector<size_t> leaves = leavesOf(probe, "boolean_lists");
        for (size_t a : leaves)
            for (size_t b : leaves) {
                auto runA = runOn(a, kA, partsOf(kObjects - drop - 1));
                auto runB = runOn(b, kB, partsOf(kObjects - 1));
                if (count == 0 && !runA.empty() && runA.size() == runB.size() &&
                    runA.front().second == runB.front().second) {
                    fromA = a;
                    overB = b;
                    first = runA.front().second;
                    count = static_cast<int64_t>(runA.size());
                }
            }
    }
    ASSERT_GT(count, 0) << "no leaf holds the parts of isB that one of isA's holds";
    // isA's parts from first on start one id later, and isB's part after the
    // run starts one past isA's last part of it.
    const int notA = static_cast<int>(first - 1) * kPart + kPart / 2;
    const int notB = static_cast<int>(first + count) * kPart + 1;

    std::string path = load(notA, notB, drop, "objects.db");
    std::string bytes = readFile(path);
    EXPECT_EQ(keysOnIndexLeaf(bytes, fromA), keysOnIndexLeaf(probeBytes, fromA));
    EXPECT_EQ(keysOnIndexLeaf(bytes, overB), keysOnIndexLeaf(probeBytes, overB));
    std::vector<int> a, b;
    for (int n = 1; n <= kObjects; ++n) {
        if (n != notA && n <= kObjects - drop)
            a.push_back(n);
        if (n != notB)
            b.push_back(n);
    }
    size_t pageSize = pageSizeOf(bytes);
    auto holdsRun = [&](const std::vector<std::string> &parts, size_t page) {
        for (int64_t part = first - 1; part <= first + count; ++part) {
            size_t at = bytes.find(parts[static_cast<size_t>(part)]);
            EXPECT_NE(at, std::string::npos);
            EXPECT_EQ(at / pageSize == page, part >= first && part < first + count)
                << "part " << part;
        }
    };
    holdsRun(packedParts(a), fromA);
    holdsRun(packedParts(b), overB);
    // isA's run ends with the object isB lacks.
    EXPECT_EQ(packedParts(a)[static_cast<size_t>(first + count - 1)].substr((kPart - 1) * 8),
              packedParts({notB})[0]);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the layout this test needs has changed";
    bytes.replace(overB * pageSize, pageSize, bytes, fromA * pageSize, pageSize);
    writeFile(path, bytes);

    Result result = runTool({"isB"}, path);
    EXPECT_EQ(result.err, "nodeTrawl: cannot read object database " + path +
                              ": damaged: the rows of field 3 are not whole and in order; the "
                              "listing is incomplete\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find("obj-" + std::to_string(notB) + " \n"), std::string::npos);
}

// Each part of the copy beside the lists fills a page of its own: with a
// page of one field's copy swapped for the page of the same part of
// another's, the same number of names and statuses stand where the field's
// own should, and only the row's key tells them apart.
TEST(DamagedCopy, APageOfAnotherFieldsCopyIsNotListed)
{
    TempDir dir;
    constexpr size_t kPart = objectdb::kIdsInAWrittenPart;
    // As long as names are when as many as a part takes fill its names.
    constexpr size_t kNameLength = objectdb::kNamesInAWrittenPart / kPart - 1;
    static_assert(kPart * (kNameLength + 1 + objectdb::kIdDigits) > objectdb::kPageSize / 2,
                  "a part's copy more than half a page");
    std::string csv = "Selection Name,IP Status,isA,isB\n";
    for (size_t n = 1; n <= 4 * kPart; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "n%0*zu", static_cast<int>(kNameLength - 1), n);
        csv += std::string(name) + ",Normal," + (n % 2 == 1 ? "true,false\n" : "false,true\n");
    }
    std::string seedPath = makeDatabase(dir, csv, "seed.db");
    std::string truth = runTool({"isB"}, seedPath).out;
    ASSERT_EQ(lines(truth).size(), 2 * kPart);
    // isA's parts 0 and 1, then isB's, each the one row of its leaf.
    std::string seed = readFile(seedPath);
    std::vector<size_t> leaves = leavesOf(seedPath, "listed_objects");
    std::vector<int64_t> keys;
    for (size_t leaf : leaves) {
        std::vector<int64_t> rowids = rowidsOnLeaf(seed, leaf);
        ASSERT_EQ(rowids.size(), 1u) << "leaf " << leaf + 1;
        keys.push_back(rowids[0]);
    }
    ASSERT_EQ(keys, (std::vector<int64_t>{objectdb::copyKey(2, 0), objectdb::copyKey(2, 1),
                                          objectdb::copyKey(3, 0), objectdb::copyKey(3, 1)}));
    std::string bytes = withPagesSwapped(seed, leaves[1], leaves[3]);
    std::string path = dir.path("swapped.db");
    writeFile(path, bytes);
    Result result = runTool({"isB"}, path);
    EXPECT_TRUE(isPartOf(lines(result.out), lines(truth))) << result.out.substr(0, 200);
    EXPECT_EQ(result.err, "nodeTrawl: cannot read object database " + path +
                              ": damaged: the names listed with field 3 are not whole and in "
                              "order; the listing is incomplete\n");
    EXPECT_EQ(result.status, 1);
}
