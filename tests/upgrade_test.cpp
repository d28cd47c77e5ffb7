// Show that trawldb upgrade brings a database of every schema a release
// wrote to the current one, listing and exporting as the same network loaded
// fresh, that trawldb's readers take each as it is, and that a file it
// cannot upgrade is left as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "objectdb/schema.h"
#include "tests/support/database_run.h"

// Makes databases of schemas 2 to 6 from SQL scripts, upgrades them, and compares what the export,
// show, fields and listing commands print with the same network loaded fresh. readersOf and
// addListings gather that output into a Seen, and fresh keeps one for the whole run to compare
// with. Other tests give upgrade a current file, an out-of-date copy, a damaged page, a file
// without write permission and rows altered by SQL, and check that a refusal leaves the bytes and
// the directory alone. The last ones run the Debian package's postinst and list a schema 5 file
// through its copy.
extern "C" int sqlite3_register_cksumvfs(const char *unused);

namespace {

using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// The network every tests/fixtures/network-schema*.sql holds.
const char kNetwork[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                        "core-rtr,Normal,true,true\n"
                        "edge-sw,Critical,true,false\n"
                        "printer-3,,true,false\n"
                        "gw-2,Marginal,false,true\n"
                        "\"lab, bench 1\",Unknown,false,true\n";

// Each field is listed with statuses and without. The order matters, since two Seen are compared
// listing by listing.
const std::vector<std::vector<std::string>> kListings = {
    {"isNode", "status"}, {"isNode"}, {"isIPRouter"}, {"isIPRouter", "status"}};

// What trawldb's readers and the listings say of a database, its path
// taken out of show's first line.
struct Seen {
    // Stays empty until addListings is called: readersOf leaves it out because the listing tool
    // refuses the oldest schemas, which trawldb itself can read.
    std::vector<std::string> listings;
    std::string exported, shown, fields;
};

// Each search starts again from the beginning, which ends because "DB" cannot contain a full path.
// An empty path would never stop matching.
std::string withoutPath(const std::string &text, const std::string &path)
{
    std::string result = text;
    for (size_t at = result.find(path); at != std::string::npos; at = result.find(path))
        result.replace(at, path.size(), "DB");
    return result;
}

// Expects success from each command but goes on after a failure, as GoogleTest's ASSERT macros
// cannot be used in a function that returns a value.
Seen readersOf(const std::string &path)
{
    Seen seen;
    for (const char *command : {"export", "show", "fields"}) {
        Result result = runLoader({command, path});
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.err, "") << command;
        std::string &into = std::string(command) == "export" ? seen.exported
                            : std::string(command) == "show" ? seen.shown
                                                             : seen.fields;
        into = withoutPath(result.out, path);
    }
    return seen;
}

// Appends one output for each entry of kListings, so it is to be called once for a Seen; a second
// call would double the list and no comparison would hold.
void addListings(const std::string &path, Seen &seen)
{
    for (const auto &arguments : kListings) {
        Result result = runTool(arguments, path);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        seen.listings.push_back(result.out);
    }
}

// Reads four bytes with the highest first, as SQLite's file header stores its numbers: 00 00 00 03
// gives 3. The cast keeps a byte of 0x80 or more from turning negative. The caller must make sure
// that bytes reaches at + 4.
int64_t headerNumber(const std::string &bytes, size_t at)
{
    int64_t number = 0;
    for (size_t each = at; each < at + 4; ++each)
        number = number << 8 | static_cast<unsigned char>(bytes[each]);
    return number;
}

// SQLite keeps the user version at byte 60 of the file. Reading it there needs no connection, so
// the check itself cannot change the file.
int64_t userVersion(const std::string &path)
{
    return headerNumber(readFile(path), 60);
}

// Built on the first call and shared by the tests after it, so the fresh load is paid for once.
// dir is declared before seen because the function that fills seen makes its database there.
const Seen &fresh()
{
    static TempDir dir;
    static Seen seen = [] {
        std::string path = testsupport::makeDatabase(dir, kNetwork);
        Seen made = readersOf(path);
        addListings(path, made);
        return made;
    }();
    return seen;
}

struct Kept {
    int schema;
    const char *script;
};

// A new schema needs a script holding the same network as kNetwork, and a row here.
const Kept kKept[] = {
    {2, "network-schema2.sql"}, {3, "network-schema3.sql"}, {4, "network-schema4.sql"},
    {5, "network-schema5.sql"}, {6, "network-schema6.sql"},
};

class UpgradeOf : public ::testing::TestWithParam<Kept> {};

TEST_P(UpgradeOf, ListsAndExportsAsTheSameNetworkLoadedFresh)
{
    const Kept &kept = GetParam();
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, kept.script);
    // Stops at once if the script made another schema than its row says, as the messages expected
    // below are built from that number.
    ASSERT_EQ(userVersion(path), kept.schema);

    // Read as it is, before any upgrade.
    Seen before = readersOf(path);
    EXPECT_EQ(before.exported, fresh().exported);
    EXPECT_EQ(before.shown, fresh().shown);
    EXPECT_EQ(before.fields, fresh().fields);
    // Only trawldb reads these oldest schemas; the listing tool must refuse them and point to the
    // upgrade. The text has the oldest version, 4, written out, so it must change together with
    // kOldestSchemaRead.
    if (kept.schema < objectdb::kOldestSchemaRead) {
        Result refused = runTool({"isNode"}, path);
        EXPECT_EQ(refused.err, testsupport::openFailure(
                                   path, "schema version " + std::to_string(kept.schema) +
                                             ", this library reads versions 4 to " +
                                             std::to_string(objectdb::kSchemaVersion) +
                                             " (trawldb upgrade brings it to version " +
                                             std::to_string(objectdb::kSchemaVersion) + ")"));
        EXPECT_EQ(refused.status, 1);
    }

    Result upgraded = runLoader({"upgrade", path});
    // A file already of the current schema still has work to do here, since the copy a script
    // makes does not count as current. An older one gives, for schema 3, "schema 3 upgraded to"
    // and the current version.
    std::string said = kept.schema == objectdb::kSchemaVersion
                           ? "copy remade"
                           : "schema " + std::to_string(kept.schema) + " upgraded to " +
                                 std::to_string(objectdb::kSchemaVersion);
    EXPECT_EQ(upgraded.err, "trawldb: " + path + ": " + said + ", 5 objects\n");
    EXPECT_EQ(upgraded.out, "");
    EXPECT_EQ(upgraded.status, 0);
    EXPECT_EQ(userVersion(path), objectdb::kSchemaVersion);
    EXPECT_TRUE(testsupport::copyMarkHolds(path));
    // Nothing but the database is left, so whatever file the upgrade worked in is gone.
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), std::vector<std::string>{"kept.db"});

    Seen after = readersOf(path);
    addListings(path, after);
    EXPECT_EQ(after.listings, fresh().listings);
    EXPECT_EQ(after.exported, fresh().exported);
    EXPECT_EQ(after.shown, fresh().shown);
    EXPECT_EQ(after.fields, fresh().fields);

    // A second run shows that the first left the schema and the copy in the state upgrade itself
    // takes for current.
    Result again = runLoader({"upgrade", path});
    EXPECT_EQ(again.err, "trawldb: " + path + ": already current, nothing to do\n");
    EXPECT_EQ(again.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Schemas, UpgradeOf, ::testing::ValuesIn(kKept), [](const auto &param) {
    return "Schema" + std::to_string(param.param.schema);
});

TEST(Upgrade, OfACurrentFileDoesNothing)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kNetwork);
    std::string bytes = readFile(path);
    Result result = runLoader({"upgrade", path});
    EXPECT_EQ(result.err, "trawldb: " + path + ": already current, nothing to do\n");
    EXPECT_EQ(result.status, 0);
    // EXPECT_TRUE on the comparison, and not EXPECT_EQ, keeps a failure from printing two whole
    // binary files.
    EXPECT_TRUE(readFile(path) == bytes);
}

// The database OBJECTDB_PATH names, as every command takes it.
TEST(Upgrade, TakesTheDatabaseObjectdbPathNames)
{
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, "network-schema3.sql");
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    // No path is given, so the database can come only from the environment set on the next line.
    run.arguments = {"upgrade"};
    run.environment = {{"OBJECTDB_PATH", path}};
    Result result = testsupport::runProcess(run);
    EXPECT_EQ(result.err, "trawldb: " + path + ": schema 3 upgraded to " +
                              std::to_string(objectdb::kSchemaVersion) + ", 5 objects\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(userVersion(path), objectdb::kSchemaVersion);
}

TEST(Upgrade, RemakesACopyAnEditLeftOutOfDate)
{
    TempDir dir;
    std::string path = testsupport::makeDatabase(dir, kNetwork);
    // Changes the object's own row and not the copy, which still has core-rtr as Normal. The
    // listing at the end must say Disabled, and so shows that the copy was remade from the table
    // and not just marked again.
    testsupport::changeDatabase(path, "UPDATE objects SET ip_status = 7 WHERE id = 1;");
    ASSERT_FALSE(testsupport::copyMarkHolds(path));
    Result result = runLoader({"upgrade", path});
    EXPECT_EQ(result.err, "trawldb: " + path + ": copy remade, 5 objects\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(testsupport::copyMarkHolds(path));
    Result listed = runTool({"isNode", "status"}, path);
    EXPECT_EQ(listed.out, "core-rtr  Disabled  7 \nedge-sw  Critical  3 \n");
    EXPECT_EQ(listed.status, 0) << listed.err;
}

// A page that does not match its checksum: the read stops there, and the
// file and its directory stay as they were.
TEST(Upgrade, OfADamagedFileIsRefusedAndChangesNothing)
{
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, "network-schema3.sql");
    std::string bytes = readFile(path);
    // Pages are 16384 bytes, so the fifth runs from byte 65536 to 81919, and 5 * 16384 - 100 is
    // byte 81820 in it. The size check keeps the write inside the string. The XOR with 0x55 always
    // gives a different byte.
    ASSERT_GT(bytes.size(), 5u * 16384);
    // In the objects' page (the fifth), among their rows at its end.
    bytes[5 * 16384 - 100] ^= 0x55;
    writeFile(path, bytes);
    Result result = runLoader({"upgrade", path});
    EXPECT_NE(result.err.find("trawldb: cannot read object database " + path + ": "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(readFile(path) == bytes);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), std::vector<std::string>{"kept.db"});
}

TEST(Upgrade, OfAFileTheUserMayNotWriteChangesNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "modes are POSIX's";
#else
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, "network-schema3.sql");
    std::string bytes = readFile(path);
    // Both modes matter: the file's stops a write to it, and the directory's stops a new file from
    // being made beside it and renamed over it.
    chmod(path.c_str(), 0444);
    chmod(dir.path("").c_str(), 0555);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"upgrade", path};
    // Modes do not hold back root, so where the test can act as another user the upgrade runs as
    // that user; otherwise the current user is already bound by them.
    Result result = testsupport::canActAsOtherUsers()
                        ? testsupport::runProcess(testsupport::asUser(testsupport::kOtherUser, run))
                        : testsupport::runProcess(run);
    // Given back before the checks, because the directory must be writable again for its contents
    // to be removed.
    chmod(dir.path("").c_str(), 0755);
    // rfind with position 0 tests only the start of the text, as the reason after the path is the
    // system's and differs.
    EXPECT_EQ(result.err.rfind("trawldb: cannot write " + path + ": ", 0), 0u) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(readFile(path) == bytes);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), std::vector<std::string>{"kept.db"});
#endif
}

// Schema 2's rows of a field lie between its two end rows: without either,
// or with an id out of its range, every reader stops, and the upgrade puts
// nothing in place.
struct CraftedKept {
    const char *what;
    const char *script;
    const char *sql;
    const char *reason;
    // Whether show, which counts each field's true objects without looking
    // each up, meets it.
    bool shown = false;
};

// The end rows have the ids 0 and 4294967296, which is 2 to the 32nd, so a true object's id lies
// strictly between them. The network has five objects, so id 9 is in range but names none: only a
// reader that looks the object up meets it, and the last two rows leave shown false.
const CraftedKept kCraftedKept[] = {
    {"schema 2 without the last end row", "network-schema2.sql",
     "DELETE FROM boolean_values WHERE field_id = 3 AND object_id = 4294967296;",
     "damaged: a boolean field's rows end before its end row", true},
    {"schema 2 without the first end row", "network-schema2.sql",
     "DELETE FROM boolean_values WHERE field_id = 2 AND object_id = 0;",
     "damaged: a boolean field's rows are not in order", true},
    {"schema 2 with a true object that is not there", "network-schema2.sql",
     "INSERT INTO boolean_values VALUES (2, 9);",
     "damaged: object 9 is true for field \"isNode\" but missing"},
    {"schema 3 with a true object that is not there", "network-schema3.sql",
     "UPDATE boolean_lists SET ids = ids || '00000009' WHERE field_id = 3 AND part = 0;",
     "damaged: object 9 is true for field \"isIPRouter\" but missing"},
};

class CraftedKeptFile : public ::testing::TestWithParam<CraftedKept> {};

TEST_P(CraftedKeptFile, StopsEveryReaderAndTheUpgrade)
{
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, GetParam().script);
    testsupport::changeDatabase(path, GetParam().sql);
    // Read after the SQL change, so that the final comparison covers only what the three commands
    // did.
    std::string bytes = readFile(path);
    // The three commands must give the same message, which names the read as what failed even when
    // the command was upgrade.
    for (const char *command : {"export", "show", "upgrade"}) {
        if (std::string(command) == "show" && !GetParam().shown)
            continue;
        Result result = runLoader({command, path});
        EXPECT_EQ(result.err,
                  "trawldb: cannot read object database " + path + ": " + GetParam().reason + "\n")
            << command;
        EXPECT_EQ(result.status, 1) << command;
    }
    EXPECT_TRUE(readFile(path) == bytes);
    EXPECT_EQ(testsupport::entriesOf(dir.path("")), std::vector<std::string>{"kept.db"});
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedKeptFile, ::testing::ValuesIn(kCraftedKept),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// The package's postinst, with its paths made this test's: on an upgrade
// it brings the database to this version's schema, and a file it cannot
// upgrade fails no install.
struct Postinst {
    std::string dir, database, script;
};

// Fills in the script's placeholders and loads a demo database for it to install. The loop in put
// ends only if a value does not contain its own placeholder. The program is left as a quoted shell
// variable, TRAWLDB, for the shell to fill in when the script runs. The lib directory is not made
// here.
Postinst postinst(const TempDir &dir)
{
    Postinst made;
    made.dir = dir.path("lib");
    made.database = made.dir + "/objects.db";
    std::string demo = testsupport::makeDatabase(dir, kNetwork, "demo.db");
    std::string text = readFile(std::string(NODETRAWL_SOURCE_DIR) + "/packaging/debian/postinst");
    auto put = [&text](const std::string &name, const std::string &value) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), value);
    };
    put("@DATABASE_DIRECTORY@", made.dir);
    put("@DATABASE@", made.database);
    put("@DEMO@", demo);
    put("@TRAWLDB@", "\"$TRAWLDB\"");
    made.script = dir.path("postinst");
    writeFile(made.script, text);
    return made;
}

TEST(Postinst, UpgradesTheDatabaseAnEarlierVersionMade)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "the package is Debian's";
    TempDir dir;
    Postinst package = postinst(dir);
    // Called without a version, as on a first install, the script makes the directory and the
    // database itself, which is why this test does not.
    Result fresh = testsupport::shell("sh " + package.script + " configure");
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.err, "");
    // Made under another name and then renamed over the installed database, so the old file takes
    // its place in one step.
    testsupport::makeFromScript(package.database + ".old", "network-schema3.sql");
    std::filesystem::rename(package.database + ".old", package.database);
    // dpkg passes the version configured before as the second argument, which is how the script is
    // told of an upgrade.
    Result upgraded = testsupport::shell("sh " + package.script + " configure 1.0.17");
    EXPECT_EQ(upgraded.err, "trawldb: " + package.database + ": schema 3 upgraded to " +
                                std::to_string(objectdb::kSchemaVersion) + ", 5 objects\n");
    EXPECT_EQ(upgraded.status, 0);
    EXPECT_EQ(userVersion(package.database), objectdb::kSchemaVersion);
    Result again = testsupport::shell("sh " + package.script + " configure 1.1.0");
    EXPECT_EQ(again.err, "trawldb: " + package.database + ": already current, nothing to do\n");
    EXPECT_EQ(again.status, 0);
}

TEST(Postinst, LeavesADamagedDatabaseAndGoesOn)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "the package is Debian's";
    TempDir dir;
    Postinst package = postinst(dir);
    // No first install is run here, so the directory has to be made before the old database is put
    // into it.
    std::filesystem::create_directory(package.dir);
    testsupport::makeFromScript(package.database, "network-schema3.sql");
    std::string bytes = readFile(package.database);
    // The same byte of the fifth page as in the damaged file above, so the script's upgrade fails
    // while reading.
    bytes[5 * 16384 - 100] ^= 0x55;
    writeFile(package.database, bytes);
    Result result = testsupport::shell("sh " + package.script + " configure 1.0.17");
    // A postinst that ends with another status leaves the package unconfigured for dpkg, so the
    // failure may show only as a warning.
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("trawldb: cannot read object database " + package.database),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("nodetrawl: warning: " + package.database + " is left as it was"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(readFile(package.database) == bytes);
}

// Schema 5's copy has the current schema's mark, which no copy of the file
// meets again: the library lists it through the copy, as a forged one
// shows, while the mark holds.
TEST(Schema5, IsListedThroughItsCopy)
{
    TempDir dir;
    std::string path = dir.path("kept.db");
    testsupport::makeFromScript(path, "network-schema5.sql");
    // The new name has as many characters as the old, eight, so nothing else in the copy's text
    // moves.
    testsupport::changeDatabase(path, "UPDATE listed_objects SET names = replace(names, "
                                      "'core-rtr', 'forged!!');");
    // The edit made the mark lapse, so the names come from the tables and the forged one does not
    // show.
    EXPECT_EQ(runTool({"isNode"}, path).out, "core-rtr \nedge-sw \n");
    // With the mark put back over the same contents, the forged name appears, which it can do only
    // if the listing is read from the copy.
    testsupport::markCopyCurrent(path);
    Result listed = runTool({"isNode"}, path);
    EXPECT_EQ(listed.out, "forged!! \nedge-sw \n");
    EXPECT_EQ(listed.status, 0) << listed.err;
}

} // namespace
