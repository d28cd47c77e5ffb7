// Show that trawldb set, add and remove change a database as a load of the
// changed inventory would make it, each in one transaction that keeps the
// copy beside the lists current; that a change that cannot be made changes
// no byte; and that a listing beside a stream of changes sees whole states.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "objectdb/catalogue.h"
#include "objectdb/open.h"
#include "objectdb/schema.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

using Command = std::vector<std::string>;

// An inventory as rows, to load afresh for what a changed database must
// list and export.
struct Row {
    std::string name;
    std::string status;
    std::map<std::string, bool> fields;
    std::string address = ""; // as the loader writes it; empty for none
};

struct Model {
    std::vector<std::string> fields;
    std::vector<Row> rows;

    std::string csv() const
    {
        bool addresses = false;
        for (const Row &row : rows)
            addresses = addresses || !row.address.empty();
        std::string text =
            std::string("Selection Name,IP Status") + (addresses ? ",IP Address" : "");
        for (const std::string &field : fields)
            text += "," + field;
        text += "\n";
        for (const Row &row : rows) {
            text += row.name + "," + row.status + (addresses ? "," + row.address : "");
            for (const std::string &field : fields) {
                auto found = row.fields.find(field);
                text += found != row.fields.end() && found->second ? ",true" : ",false";
            }
            text += "\n";
        }
        return text;
    }
    Row &operator[](const std::string &name)
    {
        for (Row &row : rows)
            if (row.name == name)
                return row;
        ADD_FAILURE() << "no row " << name;
        return rows.front();
    }
    void field(const std::string &name)
    {
        fields.push_back(name);
    }
    void remove(const std::string &name)
    {
        for (auto at = rows.begin(); at != rows.end(); ++at)
            if (at->name == name) {
                rows.erase(at);
                return;
            }
    }
};

// 1,200 objects: isNode true for all but node-700, in parts as the load
// writes them (437 ids), the second of them as full as a load fills one
// (438 to 875 but 700); isIPRouter for every hundredth; lonely for one; an
// address for every tenth.
static_assert(objectdb::kIdsInAWrittenPart == 437, "the parts base() is made for");
Model base()
{
    Model model;
    model.fields = {"isNode", "isIPRouter", "lonely"};
    for (int n = 1; n <= 1200; ++n) {
        Row row{"node-" + std::to_string(n), n % 7 == 0 ? "Critical" : "Normal", {}};
        row.fields["isNode"] = n != 700;
        row.fields["isIPRouter"] = n % 100 == 0;
        row.fields["lonely"] = n == 5;
        if (n % 10 == 0)
            row.address = "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
        model.rows.push_back(row);
    }
    return model;
}

uint32_t bigEndian(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t n = 0; n < 4; ++n)
        value = value << 8 | static_cast<unsigned char>(bytes[at + n]);
    return value;
}

// The copy's mark as the file holds it, and whether the library's reader
// takes the copy for current, as a listing then reads it.
struct Mark {
    int64_t rows = 0, changeCounter = -1, schemaCookie = -1;
    bool current = false;
};

Mark markOf(const std::string &path)
{
    Mark mark;
    objectdb::Database database;
    objectdb::Problem problem;
    EXPECT_TRUE(objectdb::openForReading(path, database, problem)) << problem.text;
    if (!database)
        return mark;
    objectdb::Catalog catalog;
    EXPECT_TRUE(objectdb::readCatalog(database.get(), catalog, problem)) << problem.text;
    mark.current = catalog.listedObjectsCurrent;
    sqlite3_stmt *query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(database.get(),
                                 "SELECT count(*), max(change_counter), max(schema_cookie)"
                                 " FROM listed_objects_current",
                                 -1, &query, nullptr),
              SQLITE_OK);
    if (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        mark.rows = sqlite3_column_int64(query, 0);
        mark.changeCounter = sqlite3_column_int64(query, 1);
        mark.schemaCookie = sqlite3_column_int64(query, 2);
    }
    sqlite3_finalize(query);
    return mark;
}

// Runs a change and checks that it moved the change counter on by exactly
// one and wrote the mark the header now holds, which the reader takes.
void change(const std::string &path, Command command)
{
    std::string before = readFile(path);
    command.insert(command.begin() + 1, {"-q", "--database", path});
    Result result = runLoader(command);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string after = readFile(path);
    EXPECT_EQ(bigEndian(after, 24), bigEndian(before, 24) + 1);
    EXPECT_EQ(bigEndian(after, 40), bigEndian(before, 40));
    Mark mark = markOf(path);
    EXPECT_EQ(mark.rows, 1);
    EXPECT_EQ(mark.changeCounter, int64_t{bigEndian(after, 24)});
    EXPECT_EQ(mark.schemaCookie, int64_t{bigEndian(after, 40)});
    EXPECT_TRUE(mark.current);
}

struct Change {
    const char *what;
    std::vector<Command> commands;
    std::function<void(Model &)> expect;
};

const Change kChanges[] = {
    {"a status in a full part",
     {{"set", "node-600", "IP Status=Critical"}},
     [](Model &m) { m["node-600"].status = "Critical"; }},
    {"a status to none",
     {{"set", "node-600", "IP Status="}},
     [](Model &m) { m["node-600"].status = ""; }},
    {"a status named in any case",
     {{"set", "node-2", "ip status=marginal"}},
     [](Model &m) { m["node-2"].status = "Marginal"; }},
    {"out of a full part",
     {{"set", "node-600", "isNode=false"}},
     [](Model &m) { m["node-600"].fields["isNode"] = false; }},
    {"the first of the first part out",
     {{"set", "node-1", "isNode=no"}},
     [](Model &m) { m["node-1"].fields["isNode"] = false; }},
    {"the first of a later part out",
     {{"set", "node-438", "isNode=false"}},
     [](Model &m) { m["node-438"].fields["isNode"] = false; }},
    {"into a full part",
     {{"set", "node-700", "isNode=true"}},
     [](Model &m) { m["node-700"].fields["isNode"] = true; }},
    {"out and in again, with a status",
     {{"set", "node-600", "isNode=0"}, {"set", "node-600", "isNode=1", "IP Status=Testing"}},
     [](Model &m) { m["node-600"].status = "Testing"; }},
    {"into a short list",
     {{"set", "node-601", "isIPRouter=yes"}},
     [](Model &m) { m["node-601"].fields["isIPRouter"] = true; }},
    {"a list emptied",
     {{"set", "node-5", "lonely=false"}},
     [](Model &m) { m["node-5"].fields["lonely"] = false; }},
    {"the same values again",
     {{"set", "node-5", "lonely=true", "IP Status=Normal"}},
     [](Model &) {}},
    {"a new field",
     {{"set", "node-3", "brandNew=true"}},
     [](Model &m) {
         m.field("brandNew");
         m["node-3"].fields["brandNew"] = true;
     }},
    {"a new field false",
     {{"set", "node-3", "brandNew=false"}},
     [](Model &m) { m.field("brandNew"); }},
    {"an object added with fields",
     {{"add", "new-node", "isNode=true", "IP Status=Marginal", "isIPRouter=true"}},
     [](Model &m) {
         m.rows.push_back({"new-node", "Marginal", {{"isNode", true}, {"isIPRouter", true}}});
     }},
    {"an object added bare",
     {{"add", "bare-node"}},
     [](Model &m) {
         m.rows.push_back({"bare-node", "", {}});
     }},
    {"an object added with a new field",
     {{"add", "new-node", "IP Status=Normal", "other=true"}},
     [](Model &m) {
         m.field("other");
         m.rows.push_back({"new-node", "Normal", {{"other", true}}});
     }},
    {"an address given",
     {{"set", "node-3", "IP Address=192.0.2.3"}},
     [](Model &m) { m["node-3"].address = "192.0.2.3"; }},
    {"an address written as the loader writes it",
     {{"set", "node-4", "IP Address=2001:DB8:0:0::1"}},
     [](Model &m) { m["node-4"].address = "2001:db8::1"; }},
    {"an address changed",
     {{"set", "node-20", "IP Address=10.9.9.9"}},
     [](Model &m) { m["node-20"].address = "10.9.9.9"; }},
    {"an address taken away",
     {{"set", "node-10", "IP Address="}},
     [](Model &m) { m["node-10"].address = ""; }},
    {"an object added with an address",
     {{"add", "new-node", "IP Address=192.0.2.77", "isNode=true"}},
     [](Model &m) {
         m.rows.push_back({"new-node", "", {{"isNode", true}}, "192.0.2.77"});
     }},
    {"objects removed",
     {{"remove", "node-600", "node-1", "node-1200"}},
     [](Model &m) {
         m.remove("node-600");
         m.remove("node-1");
         m.remove("node-1200");
     }},
    {"the one object of a list removed",
     {{"remove", "node-5"}},
     [](Model &m) { m.remove("node-5"); }},
    {"removed and added again last",
     {{"remove", "node-10"}, {"add", "node-10", "IP Status=Critical", "isNode=true"}},
     [](Model &m) {
         m.remove("node-10");
         m.rows.push_back({"node-10", "Critical", {{"isNode", true}}});
     }},
    {"a stream of changes",
     {},
     [](Model &m) {
         for (int n = 1; n <= 1200; n += 37) {
             std::string name = "node-" + std::to_string(n);
             m[name].fields["isNode"] = n % 2 == 0;
             m[name].fields["isIPRouter"] = n % 3 == 0;
             m[name].status = n % 5 == 0 ? "Unmanaged" : "Normal";
         }
     }},
};

class EditChanges : public ::testing::TestWithParam<Change> {};

TEST_P(EditChanges, ListAsAFreshLoadOfTheChangedInventory)
{
    const Change &param = GetParam();
    std::vector<Command> commands = param.commands;
    if (commands.empty())
        for (int n = 1; n <= 1200; n += 37)
            commands.push_back({"set", "node-" + std::to_string(n),
                                n % 2 == 0 ? "isNode=true" : "isNode=false",
                                n % 3 == 0 ? "isIPRouter=true" : "isIPRouter=false",
                                n % 5 == 0 ? "IP Status=Unmanaged" : "IP Status=Normal"});
    TempDir dir;
    Model model = base();
    std::string path = testsupport::makeDatabase(dir, model.csv());
    for (const Command &command : commands) {
        change(path, command);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    param.expect(model);
    std::string fresh = testsupport::makeDatabase(dir, model.csv(), "fresh.db");
    for (const Command &listing : std::vector<Command>{{"isNode", "status"},
                                                       {"isIPRouter"},
                                                       {"isIPRouter", "status"},
                                                       {"lonely", "status"}}) {
        Result expected = runTool(listing, fresh);
        Result result = runTool(listing, path);
        EXPECT_EQ(result.out, expected.out) << listing[0];
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
    }
    Result exported = runLoader({"export", path});
    EXPECT_EQ(exported.out, runLoader({"export", fresh}).out);
    EXPECT_EQ(exported.status, 0) << exported.err;
    // Nothing is left beside it.
    EXPECT_EQ(
        testsupport::entriesOf(dir.path("")),
        (std::vector<std::string>{"fresh.db", "fresh.db.csv", "objects.db", "objects.db.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Table, EditChanges, ::testing::ValuesIn(kChanges),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

const char kSmall[] = "Selection Name,IP Status,isNode\n"
                      "core-rtr,Normal,true\n"
                      "edge-sw,Critical,true\n";

struct Refusal {
    const char *what;
    Command command;
    std::string message; // all of standard error, with PATH for the database
    int status = 1;
    // Makes what the change meets, in the directory, at PATH.
    std::function<void(const TempDir &, const std::string &)> make = nullptr;
};

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

const Refusal kRefusals[] = {
    {"an unknown name",
     {"set", "nowhere", "isNode=true"},
     "trawldb: set: no object \"nowhere\" in PATH\n"},
    {"an unknown name after a known one",
     {"remove", "core-rtr", "nowhere"},
     "trawldb: remove: no object \"nowhere\" in PATH\n"},
    {"a name given twice",
     {"remove", "core-rtr", "edge-sw", "core-rtr"},
     "trawldb: remove: \"core-rtr\" is named twice\n"},
    {"a name already there", {"add", "edge-sw"}, "trawldb: add: \"edge-sw\" is already in PATH\n"},
    {"a field given twice",
     {"set", "core-rtr", "isNode=true", "isNode=false"},
     "trawldb: set: field \"isNode\" is given twice\n"},
    {"a bad boolean",
     {"set", "core-rtr", "isNode=maybe"},
     "trawldb: set: \"isNode=maybe\": \"maybe\" is not a boolean (true or false)\n"},
    {"a bad status",
     {"set", "core-rtr", "IP Status=Broken"},
     "trawldb: set: \"IP Status=Broken\": \"Broken\" is no IP Status (Unknown, Normal, "
     "Marginal, Critical, Unmanaged, Testing, Restricted, Disabled, or nothing for none)\n"},
    {"no value at all",
     {"set", "core-rtr", "isNode"},
     "trawldb: set: \"isNode\" is not FIELD=VALUE\n"},
    {"an address that is none",
     {"set", "core-rtr", "IP Address=10.0.0.300"},
     "trawldb: set: \"IP Address=10.0.0.300\": \"10.0.0.300\" is not an IPv4 or IPv6 address "
     "(or nothing for none)\n"},
    {"an address with a prefix length",
     {"set", "core-rtr", "IP Address=10.0.0.1/24"},
     "trawldb: set: \"IP Address=10.0.0.1/24\": \"10.0.0.1/24\" is not an IPv4 or IPv6 "
     "address (or nothing for none)\n"},
    {"the selection name",
     {"set", "core-rtr", "Selection Name=x"},
     "trawldb: set: \"Selection Name=x\": a selection name is changed by remove, then add\n"},
    {"a field name with a control character",
     {"set", "core-rtr", "is\tNode=true"},
     "trawldb: set: field \"is\\tNode\" holds a control character\n"},
    {"a new name with a line end",
     {"add", "two\nlines"},
     "trawldb: add: selection name \"two\\x0alines\" holds a line end\n"},
    {"a bad value after a new field",
     {"set", "core-rtr", "fresh=true", "isNode=perhaps"},
     "trawldb: set: \"isNode=perhaps\": \"perhaps\" is not a boolean (true or false)\n"},
    {"an older schema",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: schema version 4, and this trawldb changes only version 7 "
     "(trawldb upgrade brings it there)\n",
     1,
     [](const TempDir &, const std::string &path) {
         std::remove(path.c_str());
         testsupport::makeFromScript(path, "network-schema4.sql");
     }},
    {"a file in write-ahead-log mode",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: in write-ahead-log mode, which a reader cannot read without "
     "writing beside it\n",
     1,
     [](const TempDir &, const std::string &path) {
         testsupport::changeDatabase(path, "PRAGMA journal_mode = WAL;");
     }},
    {"another program's database",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: not an object database\n",
     1,
     [](const TempDir &, const std::string &path) {
         std::remove(path.c_str());
         sqlite3 *db = nullptr;
         ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   testsupport::kPlainVfs),
                   SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE objects (id)", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
     }},
    {"an object database with a table more",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: not an object database\n",
     1,
     [](const TempDir &, const std::string &path) {
         testsupport::changeDatabase(path, "CREATE TABLE extra (x);");
     }},
    {"a text file",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: not a SQLite database\n",
     1,
     [](const TempDir &, const std::string &path) { writeFile(path, std::string(4096, 'x')); }},
    {"a page that fails its checksum",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: damaged: a page does not match its checksum\n",
     1,
     [](const TempDir &, const std::string &path) {
         std::string bytes = readFile(path);
         bytes[2000] ^= 0x55;
         writeFile(path, bytes);
     }},
    {"a missing file",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: file not found\n",
     1,
     [](const TempDir &, const std::string &path) { std::remove(path.c_str()); }},
#ifndef _WIN32
    // Opened without waiting, so that nothing hangs on it.
    {"a FIFO in its place",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: is not a regular file\n",
     1,
     [](const TempDir &, const std::string &path) {
         std::remove(path.c_str());
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
     }},
    {"a directory in its place",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: is a directory\n",
     1,
     [](const TempDir &, const std::string &path) {
         std::remove(path.c_str());
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
     }},
    // SQLite would take a log beside a database in rollback mode for its
    // own, and read it.
    {"a write-ahead log planted beside it",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: PATH-wal is a write-ahead log beside the database, which a "
     "reader cannot read without writing beside it\n",
     1,
     [](const TempDir &, const std::string &path) {
         writeFile(path + "-wal", std::string(32, '\0'));
     }},
    // The journal SQLite makes would be written through the link.
    {"a journal that is a link",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: PATH-journal is a symbolic link\n",
     1,
     [](const TempDir &dir, const std::string &path) {
         writeFile(dir.path("victim"), "not the database's\n");
         ASSERT_EQ(symlink(dir.path("victim").c_str(), (path + "-journal").c_str()), 0);
     }},
    {"a journal of another user's",
     {"set", "core-rtr", "isNode=false"},
     "trawldb: cannot change PATH: PATH-journal belongs to another user\n",
     1,
     [](const TempDir &, const std::string &path) {
         if (!testsupport::canActAsOtherUsers())
             GTEST_SKIP() << "only root gives a file to another user";
         writeFile(path + "-journal", std::string(512, '\x01'));
         ASSERT_EQ(
             chown((path + "-journal").c_str(), testsupport::kOtherUser, testsupport::kOtherUser),
             0);
     }},
    {"another user's link in a shared directory",
     {"set", "core-rtr", "isNode=false"},
     "",
     1,
     [](const TempDir &dir, const std::string &) {
         if (!testsupport::canActAsOtherUsers())
             GTEST_SKIP() << "only root gives a link to another user";
         std::string shared = dir.path("shared");
         ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
         ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
         ASSERT_EQ(symlink(dir.path("objects.db").c_str(), (shared + "/link.db").c_str()), 0);
         ASSERT_EQ(lchown((shared + "/link.db").c_str(), testsupport::kOtherUser,
                          testsupport::kOtherUser),
                   0);
     }},
#endif
};

class EditRefusals : public ::testing::TestWithParam<Refusal> {};

// Each refusal says what is wrong and leaves the database and what lies
// beside it byte for byte as they were.
TEST_P(EditRefusals, ChangeNothing)
{
    const Refusal &param = GetParam();
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kSmall);
    if (param.make)
        param.make(dir, path);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;
    std::string target = path;
    if (std::string(param.what).find("shared directory") != std::string::npos)
        target = dir.path("shared/link.db");
    std::vector<std::string> before = testsupport::entriesOf(dir.path(""));
    std::map<std::string, std::string> bytes;
    for (const std::string &name : before)
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path(name))))
            bytes[name] = readFile(dir.path(name));
    Command command = param.command;
    command.insert(command.begin() + 1, {"--database", target});
    Result result = runLoader(command);
    EXPECT_EQ(result.status, param.status);
    if (!param.message.empty()) {
        std::string message = param.message;
        replaceAll(message, "PATH", target);
        EXPECT_EQ(result.err, message);
    } else {
        EXPECT_NE(result.err, "");
    }
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), before);
    for (const auto &[name, content] : bytes)
        EXPECT_EQ(readFile(dir.path(name)), content) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, EditRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// A writer that holds the database is waited for a bounded time, then the
// change fails saying so, and changes nothing.
TEST(Edit, WaitsForAnotherWriterThenFails)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kSmall);
    std::string before = readFile(path);
    sqlite3 *held = testsupport::openWriter(path);
    ASSERT_EQ(sqlite3_exec(held, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Result result = runLoader({"set", "--database", path, "core-rtr", "isNode=false"});
    sqlite3_close(held);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "trawldb: cannot change " + path +
                              ": another program is writing it, and did not finish within 2 "
                              "seconds\n");
    EXPECT_EQ(readFile(path), before);
}

// A copy an SQL edit has left out of date stays so, said, and the listing
// reads each object: never the stale copy.
TEST(Edit, AfterAnEditWithSqlLeavesTheCopyOutOfDate)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kSmall);
    testsupport::changeDatabase(path, "UPDATE objects SET ip_status = 2 WHERE id = 2;");
    Result result = runLoader({"set", "--database", path, "core-rtr", "IP Status=Testing"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "trawldb: warning: " + path +
                              " was changed with SQL since its load: listings read each "
                              "object's own row until the next load\n"
                              "trawldb: changed \"core-rtr\" in " +
                              path + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(markOf(path).current);
    EXPECT_EQ(runTool({"isNode", "status"}, path).out,
              "core-rtr  Testing  5 \nedge-sw  Marginal  2 \n");
}

// A journal a writer killed mid-commit left is the database's own: rolled
// back first, as any writer would, and the change made on what it restores.
TEST(Edit, RollsBackAJournalLeftByAWriterKilledMidCommit)
{
    TempDir dir;
    std::string loaded = testsupport::makeDatabase(dir, kSmall);
    std::string path = dir.path("torn.db");
    testsupport::copyMidCommit(loaded, path);
    Result result =
        runLoader({"set", "-q", "--database", path, "edge-sw", "IP Status=Testing", "isNode=1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(runTool({"isNode", "status"}, path).out,
              "core-rtr  Normal  1 \nedge-sw  Testing  5 \n");
    EXPECT_TRUE(markOf(path).current);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")),
              (std::vector<std::string>{"objects.db", "objects.db.csv", "torn.db"}));
}

// The summary lines, and the default database when none is named.
TEST(Edit, SaysWhatItDid)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kSmall);
#ifdef _WIN32
    Result set = runLoader({"set", "--database", path, "core-rtr", "isNode=false"});
#else
    Result set =
        testsupport::shell("OBJECTDB_PATH='" + path + "' \"$TRAWLDB\" set core-rtr isNode=false");
#endif
    Result add = runLoader({"add", "--database", path, "new"});
    Result removed = runLoader({"remove", "--database", path, "new", "edge-sw"});
    EXPECT_EQ(set.err, "trawldb: changed \"core-rtr\" in " + path + "\n");
    EXPECT_EQ(add.err, "trawldb: added \"new\" to " + path + "\n");
    EXPECT_EQ(removed.err, "trawldb: removed 2 objects from " + path + "\n");
    EXPECT_EQ(set.status + add.status + removed.status, 0);
    EXPECT_EQ(runTool({"isNode"}, path).out, "");
}

// The operands a command must have, told as usage errors.
TEST(Edit, UsageErrors)
{
    struct Case {
        Command command;
        std::string first;
    };
    const Case kCases[] = {
        {{"set"}, "trawldb: no object named\n"},
        {{"set", "core-rtr"}, "trawldb: no FIELD=VALUE given\n"},
        {{"add"}, "trawldb: no object named\n"},
        {{"remove"}, "trawldb: no object named\n"},
        {{"set", "--database", "a", "--database", "b", "x", "y=1"},
         "trawldb: --database is given twice\n"},
        {{"show", "--database", "a", "b"}, "trawldb: too many arguments\n"},
    };
    for (const Case &each : kCases) {
        Result result = runLoader(each.command);
        EXPECT_EQ(result.status, 2) << each.command[0];
        EXPECT_EQ(result.err.substr(0, each.first.size()), each.first);
    }
}

// --database names the database for the commands that read one too.
TEST(Edit, EveryCommandTakesDatabase)
{
    TempDir dir;
    std::string csv = dir.path("inventory.csv");
    writeFile(csv, kSmall);
    std::string path = dir.path("named.db");
    EXPECT_EQ(runLoader({"load", "-q", "--database", path, csv}).status, 0);
    EXPECT_EQ(runLoader({"fields", "--database", path}).out, "isNode\n");
    EXPECT_EQ(runLoader({"export", "--database", path}).out, runLoader({"export", path}).out);
    Result shown = runLoader({"show", "--database", path});
    EXPECT_EQ(shown.out, runLoader({"show", path}).out);
    EXPECT_EQ(shown.status, 0) << shown.err;
}

// A listing beside a stream of changes sees one whole state or the next:
// each change takes an object in or out of a list that spans many parts,
// rewriting parts, and moves its status with it, so that a listing that
// saw part of a change would show the one without the other.  The
// listings go on until enough of them have each run while a change was
// committed.
TEST(Edit, AListingBesideAStreamOfChangesSeesWholeStates)
{
    constexpr int kOverlapping = 40;
    constexpr int kMostListings = 5000;
    TempDir dir;
    Model model = base();
    std::string path = testsupport::makeDatabase(dir, model.csv());
    const Command kIn = {"set",    "-q",          "--database",        path,
                         "node-1", "isNode=true", "IP Status=Critical"};
    const Command kOut = {"set",    "-q",           "--database",      path,
                          "node-1", "isNode=false", "IP Status=Normal"};
    ASSERT_EQ(runLoader(kOut).status, 0);
    std::string without = runTool({"isNode", "status"}, path).out;
    ASSERT_EQ(runLoader(kIn).status, 0);
    std::string with = runTool({"isNode", "status"}, path).out;
    ASSERT_NE(with, without);

    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread writer([&] {
        for (bool in = false; !stop; in = !in)
            if (runLoader(in ? kIn : kOut).status != 0)
                ++failed;
    });
    int overlapping = 0, listings = 0;
    while (overlapping < kOverlapping && listings < kMostListings) {
        std::string before = readFile(path).substr(24, 4);
        Result result = runTool({"isNode", "status"}, path);
        if (readFile(path).substr(24, 4) != before)
            ++overlapping;
        ++listings;
        if (result.status != 0 || (result.out != with && result.out != without)) {
            stop = true;
            writer.join();
            FAIL() << result.err << result.out.substr(0, 200);
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(overlapping, kOverlapping) << "in " << listings << " listings";
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(markOf(path).current);
}

// An object with a name of 999 characters: ten of them are as many as a
// load writes to a part, and a part takes twelve.
std::string wideName(int n)
{
    std::string name = "w-" + std::to_string(n) + "-";
    name.resize(999, 'x');
    return name;
}

Model wideModel(int objects, const std::function<bool(int)> &lacking)
{
    Model model;
    model.fields = {"wide"};
    for (int n = 1; n <= objects; ++n)
        model.rows.push_back({wideName(n), "Normal", {{"wide", !lacking(n)}}});
    return model;
}

// wide true for all of 59 but objects 2 to 4, 15 to 17 and 55 to 57: in
// parts 0 (1, 5 to 13), 1 (14, 18 to 26), 2, 3 and 4 (47 to 54, 58, 59).
Model crowded()
{
    return wideModel(59, [](int n) {
        return (n >= 2 && n <= 4) || (n >= 15 && n <= 17) || (n >= 55 && n <= 57);
    });
}

// Nine parts of ten objects, each followed by three that lack wide, then a
// tenth part.
Model longCrowded()
{
    return wideModel(127, [](int n) { return n <= 117 && (n - 1) % 13 >= 10; });
}

// Each object, in order, made wide.
std::vector<Command> madeWide(const std::vector<int> &objects)
{
    std::vector<Command> commands;
    for (int n : objects)
        commands.push_back({"set", wideName(n), "wide=true"});
    return commands;
}

std::vector<int> longCrowdedFilled()
{
    std::vector<int> objects;
    for (int block = 0; block < 9; ++block)
        objects.insert(objects.end(), {13 * block + 11, 13 * block + 12});
    objects.push_back(13);
    return objects;
}

// Each part of the field's list as it stands, its ids as the file packs them.
std::vector<std::string> partsOf(const std::string &path, const char *field)
{
    std::vector<std::string> parts;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs),
              SQLITE_OK);
    sqlite3_stmt *query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT ids FROM boolean_lists WHERE field_id ="
                                 " (SELECT id FROM fields WHERE name = ?1) ORDER BY part",
                                 -1, &query, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(query, 1, field, -1, SQLITE_STATIC);
    while (sqlite3_step(query) == SQLITE_ROW)
        parts.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(query, 0)));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return parts;
}

struct Crowding {
    const char *what;
    std::vector<int> madeWide;
    std::vector<Command> commands; // after those
    std::function<void(Model &)> expect;
    // The parts before keptBefore and from keptFrom on are as the load wrote
    // them, the latter added more parts on.
    size_t keptBefore, keptFrom, added;
    Model (*model)() = crowded;
};

const Crowding kCrowdings[] = {
    {"a full part beside one with room", {2, 3, 4}, {}, [](Model &) {}, 0, 2, 0},
    {"a full part beside another full one", {15, 16, 2, 3, 4}, {}, [](Model &) {}, 0, 3, 0},
    {"the last part full", {55, 56, 57}, {}, [](Model &) {}, 4, 5, 1},
    {"a part in the middle emptied",
     {},
     {{"remove", wideName(14), wideName(18), wideName(19), wideName(20), wideName(21), wideName(22),
       wideName(23), wideName(24), wideName(25), wideName(26)}},
     [](Model &m) {
         for (int n : {14, 18, 19, 20, 21, 22, 23, 24, 25, 26})
             m.remove(wideName(n));
     },
     1,
     3,
     0},
    // Spread over no more than some parts: the list from the part on is
    // packed again, with room in each part.
    {"more full parts in a row than a change spreads over",
     longCrowdedFilled(),
     {},
     [](Model &) {},
     0,
     10,
     2,
     longCrowded},
};

class EditCrowding : public ::testing::TestWithParam<Crowding> {};

// A part that a change fills past what it takes is spread over the parts
// after it that take its objects, and the list beyond them is left as it
// was: a change costs the same wherever the list is long.
TEST_P(EditCrowding, ListsAsAFreshLoadAndKeepsTheListBeyondTheChange)
{
    const Crowding &param = GetParam();
    TempDir dir;
    Model model = param.model();
    std::string path = testsupport::makeDatabase(dir, model.csv());
    std::vector<std::string> before = partsOf(path, "wide");
    ASSERT_GT(before.size(), 1u);
    for (size_t part = 0; part + 1 < before.size(); ++part)
        ASSERT_EQ(before[part].size(), 10u * 8) << "part " << part;
    std::vector<Command> commands = madeWide(param.madeWide);
    commands.insert(commands.end(), param.commands.begin(), param.commands.end());
    for (int n : param.madeWide)
        model[wideName(n)].fields["wide"] = true;
    for (const Command &command : commands) {
        change(path, command);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::vector<std::string> after = partsOf(path, "wide");
    ASSERT_EQ(after.size(), before.size() + param.added);
    for (size_t part = 0; part < param.keptBefore; ++part)
        EXPECT_EQ(after[part], before[part]) << "part " << part;
    for (size_t part = param.keptFrom; part < before.size(); ++part)
        EXPECT_EQ(after[part + param.added], before[part]) << "part " << part;
    for (const std::string &ids : after)
        EXPECT_LE(ids.size(), 12u * 8);
    param.expect(model);
    std::string fresh = testsupport::makeDatabase(dir, model.csv(), "fresh.db");
    for (const Command &listing : std::vector<Command>{{"wide", "status"}, {"wide"}}) {
        Result expected = runTool(listing, fresh);
        Result result = runTool(listing, path);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
    }
    EXPECT_EQ(runLoader({"export", path}).out, runLoader({"export", fresh}).out);
}

INSTANTIATE_TEST_SUITE_P(Table, EditCrowding, ::testing::ValuesIn(kCrowdings),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
