// Show that every value the library reads is checked as it is handed out:
// an id or number that does not fit, a name that would print as more than
// one line or as terminal controls, a listed object that is not there, a
// field's rows that are not whole.  What is wrong is never listed as
// something else; the run says what it found and ends with status 1.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "objectdb/schema.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::changeDatabase;
using testsupport::makeDatabase;
using testsupport::openFailure;
using testsupport::Result;
using testsupport::runTool;
using testsupport::TempDir;

// isNode is field 2, IP Status field 1.
const char kInventory[] = "Selection Name,IP Status,isNode\n"
                          "core-rtr,Normal,true\n"
                          "edge-sw,Critical,true\n"
                          "dist-sw,Marginal,true\n";

const char kLoose[] = "PRAGMA ignore_check_constraints = ON;";
// In a list of changes: the copy marked current again (markCopyCurrent).
const char kMarkedCurrent[] = "marked current";

// One way to damage a database and what the tool must then say. The changes are applied in the
// order given, which matters where a table is loosened, written and tightened again, or where the
// mark has to come last.
struct Crafted {
    const char *what;
    std::vector<std::string> changes; // each through its own connection
    std::string out;                  // what is still listed
    // With atOpen set the text brings its own "damaged: ", because it is handed to openFailure as
    // the whole reason; otherwise the test puts that word in front.
    std::string damage;               // after "damaged: ", or the open failure's reason
    bool atOpen = false;
};

// The table's own text without STRICT, so that a value of another type can
// be written, and back.
std::string loosen(const char *table, bool withoutRowid)
{
    // The flag must fit the table: the shorter pattern also matches inside ") STRICT, WITHOUT
    // ROWID" and would leave "), WITHOUT ROWID", which SQLite cannot parse.
    std::string from = withoutRowid ? ") STRICT, WITHOUT ROWID" : ") STRICT";
    std::string to = withoutRowid ? ") WITHOUT ROWID" : ")";
    // Only the stored text changes here. The connection that runs this keeps the schema it has
    // already parsed, so the write that relies on the looser table goes in a later change, on a
    // connection that reads the new text.
    return "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '" + from +
           "', '" + to + "') WHERE name = '" + table + "';";
}

// Puts STRICT back once the odd value is stored. Editing the schema text does not make SQLite look
// at existing rows again, so the value stays while the table reads as it did before loosen.
std::string tighten(const char *table, bool withoutRowid)
{
    std::string to = withoutRowid ? ") STRICT, WITHOUT ROWID" : ") STRICT";
    std::string from = withoutRowid ? ") WITHOUT ROWID" : ")";
    // Cuts the ending off by length instead of using replace, since a bare ")" may occur elsewhere
    // in the table's text and each one would be replaced. For a table without rowid the last 15
    // characters go, for another just the last one.
    return "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = substr(sql, 1, length(sql) "
           "- " +
           std::to_string(from.size()) + ") || '" + to + "' WHERE name = '" + table + "';";
}

class CraftedValue : public ::testing::TestWithParam<Crafted> {};

// Damages a freshly loaded database, lists field 2 with statuses and compares everything the tool
// gives back: the lines still listed, the one message and the exit status.
TEST_P(CraftedValue, IsNeverListedAsSomethingElse)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    for (const std::string &change : GetParam().changes) {
        // The marker is not SQL, so it is picked out before anything reaches changeDatabase.
        // Without that step the crafted copy would count as out of date, and its values would not
        // be the ones put to the test.
        if (change == kMarkedCurrent)
            testsupport::markCopyCurrent(path);
        else
            changeDatabase(path, change);
    }
    // The status argument makes the tool print each object's status name and number too, so a
    // wrong status shows in the output as plainly as a wrong name.
    Result result = runTool({"isNode", "status"}, path);
    // Damage must be reported by an ordinary exit; a run ended by a signal fails here even if its
    // output happens to match.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, GetParam().out);
    // Damage to a field or a status name stops the run at opening, before a line is listed. Other
    // damage is met during the listing, and the message then adds that the listing is incomplete.
    if (GetParam().atOpen)
        EXPECT_EQ(result.err, openFailure(path, GetParam().damage));
    else
        EXPECT_EQ(result.err, "nodeTrawl: cannot read object database " + path + ": damaged: " +
                                  GetParam().damage + "; the listing is incomplete\n");
    EXPECT_EQ(result.status, 1);
}

// Expected for faults in the id list itself, and then not one object is listed. Part 0 holds eight
// hex digits per id, 000000010000000200000003 for this inventory, and part 1 is the empty end row.
// So 000000020000000100000003 is refused for its order, and a leading 00000000 because ids start
// at 1.
const char kNotWhole[] = "the rows of field 2 are not whole and in order";
// What is left when object 1 alone is held back: one bad value costs its own line, while the
// objects after it are still listed.
const char kRest[] = "edge-sw  Critical  3 \ndist-sw  Marginal  2 \n";
// The message names the object by id and does not repeat the name, so the control characters in it
// do not reach the terminal by way of the error text either.
const char kFirstUnreadable[] = "object 1 has no selection name that can be printed";
// Expected when the copy beside the list does not fit the ids in number, type or part. For
// example, substr(statuses, 9) drops the first eight digits and leaves two statuses for three ids.
// The rows that use this text also expect kRest, so objects 2 and 3 are still listed.
const char kCopyNotWhole[] = "the names listed with field 2 are not whole and in order";

// Several values are chosen so that a careless read would give a believable answer. Status
// 4294967297 is 2 to the 32nd plus 1, and cut to 32 bits it would read as 1, Normal; 1.5 cut to an
// integer would do the same. The name 61 00 62 63 would end at its zero byte and pass as "a". The
// overlong part gets ids 4 to 501 added to its three, 501 in all. A copy's key is the field id
// times 8388608 plus the part, so the row moved to part 1 has its key raised by one as well.
INSTANTIATE_TEST_SUITE_P(
    Table, CraftedValue,
    ::testing::Values(
        Crafted{"object id beyond 32 bits",
                {std::string(kLoose) + "INSERT INTO objects VALUES (4294967297, 'wide', 1);"
                                       "UPDATE boolean_lists SET ids = ids || '0100000001'"
                                       " WHERE field_id = 2 AND part = 0;"},
                "",
                kNotWhole},
        Crafted{"object ids not text",
                {loosen("boolean_lists", true),
                 std::string(kLoose) + "UPDATE boolean_lists SET ids = CAST(ids AS BLOB)"
                                       " WHERE field_id = 2 AND part = 0;",
                 tighten("boolean_lists", true)},
                "",
                kNotWhole},
        Crafted{"object id not in hex digits",
                {std::string(kLoose) + "UPDATE boolean_lists SET ids = '0000000g00000002'"
                                       " WHERE field_id = 2 AND part = 0;"},
                "",
                kNotWhole},
        Crafted{
            "object id 0",
            {"UPDATE boolean_lists SET ids = '00000000' || ids WHERE field_id = 2 AND part = 0;"},
            "",
            kNotWhole},
        Crafted{"object ids out of order",
                {"UPDATE boolean_lists SET ids = '000000020000000100000003'"
                 " WHERE field_id = 2 AND part = 0;"},
                "",
                kNotWhole},
        Crafted{
            "object id given twice",
            {"UPDATE boolean_lists SET ids = '00000001' || ids WHERE field_id = 2 AND part = 0;"},
            "",
            kNotWhole},
        Crafted{"object ids out of order across parts",
                {"UPDATE boolean_lists SET part = 2 WHERE field_id = 2 AND part = 1;"
                 "INSERT INTO boolean_lists VALUES (2, 1, '00000002');"},
                "",
                kNotWhole},
        Crafted{"part longer than a part holds",
                {std::string(kLoose) + "UPDATE boolean_lists SET ids = ids ||"
                                       " (WITH RECURSIVE n(v) AS (SELECT 4 UNION ALL"
                                       " SELECT v + 1 FROM n WHERE v < 501)"
                                       " SELECT group_concat(printf('%08x', v), '') FROM n)"
                                       " WHERE field_id = 2 AND part = 0;"},
                "",
                kNotWhole},
        Crafted{"status beyond 32 bits",
                {std::string(kLoose) + "UPDATE objects SET ip_status = 4294967297 WHERE id = 1;"},
                kRest,
                "object 1 has a status that is not a 32-bit number"},
        Crafted{"status not an integer",
                {loosen("objects", false), "UPDATE objects SET ip_status = 1.5 WHERE id = 1;",
                 tighten("objects", false)},
                kRest,
                "object 1 has a status that is not a 32-bit number"},
        Crafted{"name with a line end",
                {"UPDATE objects SET selection_name = 'forged  Normal  1 ' || char(10) || 'x'"
                 " WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with an escape",
                {"UPDATE objects SET selection_name = char(27) || '[2J' WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with a bell",
                {"UPDATE objects SET selection_name = 'a' || char(7)"
                 " WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with a delete",
                {"UPDATE objects SET selection_name = 'a' || char(127)"
                 " WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with a C1 control in UTF-8 (a long one, the CSI of a terminal)",
                {"UPDATE objects SET selection_name = 'node-1.example.net' || char(155) || '2J'"
                 " WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with a next line in UTF-8",
                {"UPDATE objects SET selection_name = 'a' || char(133) || 'b' WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name with a zero byte",
                {"UPDATE objects SET selection_name = CAST(X'61006263' AS TEXT) WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"empty name",
                {std::string(kLoose) + "UPDATE objects SET selection_name = '' WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"name too long",
                {std::string(kLoose) + "UPDATE objects SET selection_name = printf('%.2000c', 'n')"
                                       " WHERE id = 1;"},
                kRest,
                kFirstUnreadable},
        Crafted{"listed object missing",
                {"DELETE FROM objects WHERE id = 2;"},
                "core-rtr  Normal  1 \ndist-sw  Marginal  2 \n",
                "object 2 is listed but missing"},
        Crafted{"last end row missing",
                {"DELETE FROM boolean_lists WHERE field_id = 2 AND ids = '';"},
                "",
                "the rows of field 2 end before their last end row"},
        Crafted{"first part missing",
                {"DELETE FROM boolean_lists WHERE field_id = 2 AND part = 0;"},
                "",
                kNotWhole},
        Crafted{"part numbers with a gap",
                {"UPDATE boolean_lists SET part = 2 WHERE field_id = 2 AND part = 1;"},
                "",
                kNotWhole},
        // The copy of the names and statuses beside the list, crafted and
        // then marked current again: each value is checked as it is read.
        Crafted{"copied name with an escape",
                {"UPDATE listed_objects SET names = char(27) || '[2J' || names"
                 " WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kFirstUnreadable},
        Crafted{"copied name too long",
                {"UPDATE listed_objects SET names = printf('%.2000c', 'n') || names"
                 " WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kFirstUnreadable},
        Crafted{"copied name with a line end, one name too many",
                {"UPDATE listed_objects SET names = 'forged  Normal  1 ' || char(10) || names"
                 " WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied names fewer than the ids",
                {"UPDATE listed_objects SET names = 'core-rtr' || char(10) WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied names without their last line end",
                {"UPDATE listed_objects SET names = rtrim(names, char(10)) WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied names not text",
                {loosen("listed_objects", false),
                 "UPDATE listed_objects SET names = CAST(names AS BLOB) WHERE field_id = 2;",
                 tighten("listed_objects", false), kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied statuses not text",
                {loosen("listed_objects", false),
                 "UPDATE listed_objects SET statuses = CAST(statuses AS BLOB) WHERE field_id = 2;",
                 tighten("listed_objects", false), kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied statuses fewer than the ids",
                {"UPDATE listed_objects SET statuses = substr(statuses, 9) WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copied status not in hex digits",
                {std::string(kLoose) +
                     "UPDATE listed_objects SET statuses = 'zzzzzzzz' || substr(statuses, 9)"
                     " WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                "object 1 has a status that is not a 32-bit number"},
        Crafted{"copy of the first part missing",
                {"DELETE FROM listed_objects WHERE field_id = 2;", kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"copy of a part under another number",
                {std::string(kLoose) +
                     "UPDATE listed_objects SET key = key + 1, part = 1 WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kCopyNotWhole},
        Crafted{"status name with an escape",
                {"UPDATE enum_names SET name = 'Nor' || char(27) || 'mal' WHERE number = 1;"},
                "",
                "damaged: a status name is not as written",
                true},
        Crafted{"field name with a line end",
                {"UPDATE fields SET name = 'is' || char(10) || 'Node' WHERE id = 2;"},
                "",
                "damaged: a field is not as written",
                true},
        Crafted{"field of a wrong type",
                {std::string(kLoose) + "UPDATE fields SET type = 3 WHERE id = 2;"},
                "",
                "damaged: a field is not as written",
                true}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A walk over every object (trawldb show and export, and the library's
// queries for a false value or a status) checks each id as it reads it: an
// object whose id does not fit 32 bits, or is not above 0, is never handed
// out as another.
TEST(WalkedObjects, AnIdOutOfRangeIsDamage)
{
    // Zero and a negative number lie below the first valid id, and 4294967296 is 2 to the 32nd,
    // whose low 32 bits are all zero. Each is kept as text so that it can go unchanged into both
    // the SQL and the expected message.
    for (const char *id : {"0", "-1", "4294967296"}) {
        // A new database for each id keeps a single bad row in it, so the message can only be
        // about the id under test.
        TempDir dir;
        std::string path = makeDatabase(dir, kInventory);
        // CHECK constraints are off for this insert, so that the row goes in whatever the table
        // demands of an id. Its name, wide, is found nowhere else in the inventory.
        changeDatabase(path,
                       std::string(kLoose) + "INSERT INTO objects VALUES (" + id + ", 'wide', 1);");
        for (const char *command : {"show", "export"}) {
            Result result = testsupport::runLoader({command, path});
            // The output is searched for the bad row's name and not compared whole, as the two
            // commands print in forms of their own and may write sound objects before they meet
            // the bad one.
            EXPECT_EQ(result.out.find("wide"), std::string::npos) << id << " " << command;
            // The id must appear in full, as it was stored; a message showing 0 for 4294967296
            // would mean it had been cut down before the check.
            EXPECT_EQ(result.err, "trawldb: cannot read object database " + path +
                                      ": damaged: object id " + id + " is out of range\n")
                << id << " " << command;
            EXPECT_EQ(result.status, 1) << id << " " << command;
        }
    }
}

// A change made with SQL through the checksum extension, by any program:
// the copy of the names and statuses beside each list is no longer taken
// for what the objects say, and each object's own row is listed.
struct Change {
    const char *what;
    // Run on one connection and, unlike a Crafted list, with no way to mark the copy current
    // afterwards.
    const char *sql;
    std::string out;
};

// The listing of the untouched inventory. Rows that alter only the copy expect exactly this, since
// nothing the objects themselves say has changed.
const char kAsLoaded[] = "core-rtr  Normal  1 \nedge-sw  Critical  3 \ndist-sw  Marginal  2 \n";

class ChangedWithSql : public ::testing::TestWithParam<Change> {};

// Here the changes are legitimate, so the run must succeed without a message. The mark is left as
// the load wrote it and no longer fits the file after the write, which is what sends the tool to
// the objects' own rows.
TEST_P(ChangedWithSql, IsListedAsChanged)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    changeDatabase(path, GetParam().sql);
    Result result = runTool({"isNode", "status"}, path);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The first four rows change objects or lists, and the listing must follow: ids 0000000100000003
// leave out object 2, and 00000003 leaves object 3 alone. The last three touch only the copy. One
// of them stores the well-formed names a, b and c, each with status 1, which would be listed if
// the copy were still believed.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWithSql,
    ::testing::Values(
        Change{"a status changed", "UPDATE objects SET ip_status = 3 WHERE id = 1;",
               "core-rtr  Critical  3 \nedge-sw  Critical  3 \ndist-sw  Marginal  2 \n"},
        Change{"an object replaced", "REPLACE INTO objects VALUES (2, 'spare-sw', 1);",
               "core-rtr  Normal  1 \nspare-sw  Normal  1 \ndist-sw  Marginal  2 \n"},
        Change{"a list's ids changed",
               "UPDATE boolean_lists SET ids = '0000000100000003' WHERE field_id = 2 AND part = 0;",
               "core-rtr  Normal  1 \ndist-sw  Marginal  2 \n"},
        Change{"a list's part replaced", "REPLACE INTO boolean_lists VALUES (2, 0, '00000003');",
               "dist-sw  Marginal  2 \n"},
        Change{"the copy's names changed",
               "UPDATE listed_objects SET names = replace(names, 'core-rtr', 'forged');",
               kAsLoaded},
        Change{"a part of the copy replaced",
               "REPLACE INTO listed_objects VALUES (2 * 8388608, 2, 0,"
               " 'a' || char(10) || 'b' || char(10) || 'c'"
               " || char(10), '000000010000000100000001');",
               kAsLoaded},
        Change{"a part of the copy removed", "DELETE FROM listed_objects WHERE field_id = 2;",
               kAsLoaded}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A load marks its copy current with the change counter and the schema
// cookie its file keeps (bytes 24 to 27 and 40 to 43 of the header,
// big-endian), the cookie a number of chance, well above what the schema's
// own changes make of it.
TEST(ListedCopy, ALoadLeavesItMarkedWithTheFilesStamp)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    // A second load of the same inventory, needed only to compare its schema cookie with the first
    // one's.
    std::string again = makeDatabase(dir, kInventory, "again.db");
    // Reads four header bytes, most significant first: 00 00 01 05 gives 1 * 256 + 5 = 261. The
    // bytes are taken as unsigned, because a negative char would set all the higher bits, and the
    // sum is 64 bits wide so that a large counter stays positive.
    auto word = [](const std::string &file, size_t at) {
        int64_t value = 0;
        for (unsigned char byte : testsupport::readFile(file).substr(at, 4))
            value = value << 8 | byte;
        return value;
    };
    sqlite3 *db = nullptr;
    // Opened read-only, so that looking at the mark cannot move the change counter it is compared
    // with.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, testsupport::kPlainVfs),
              SQLITE_OK);
    sqlite3_stmt *marked = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT change_counter, schema_cookie FROM listed_objects_current",
                                 -1, &marked, nullptr),
              SQLITE_OK);
    // There must be exactly one mark: this step finds it, and the later one that returns
    // SQLITE_DONE shows that no second row follows.
    ASSERT_EQ(sqlite3_step(marked), SQLITE_ROW);
    // The stored counter must equal the one in the finished file. Had the load written anything in
    // a further counted transaction after marking, the two would differ and the copy would be out
    // of date from the start.
    EXPECT_EQ(sqlite3_column_int64(marked, 0), word(path, 24));
    EXPECT_EQ(sqlite3_column_int64(marked, 1), word(path, 40));
    EXPECT_EQ(sqlite3_step(marked), SQLITE_DONE);
    // The statement goes before the connection, as sqlite3_close refuses to close while one is
    // still open.
    sqlite3_finalize(marked);
    sqlite3_close(db);
    // SQLite raises the cookie by one for each schema change, so a value of at least 16777216
    // cannot come from creating a few tables.
    EXPECT_GE(word(path, 40), int64_t{1} << 24);
    // Both files were built from the same rows in the same way, so it is the number of chance that
    // has to set their cookies apart.
    EXPECT_NE(word(path, 40), word(again, 40));
}

// Marking on a connection whose write would move the counter on (out of
// exclusive locking mode) leaves the copy unmarked rather than marked with a
// counter the file no longer has.
TEST(ListedCopy, IsLeftUnmarkedWhereMarkingMovesTheCounterOn)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    // Removes the mark the load left, so that a row found at the end could only come from the call
    // under test.
    changeDatabase(path, "DELETE FROM listed_objects_current;");
    // This connection is in the ordinary locking mode, where each committed write raises the
    // counter. If the file stood at 7, the commit that stored 7 in the mark would itself take the
    // file to 8.
    sqlite3 *db = testsupport::openWriter(path);
    objectdb::Problem problem;
    // Leaving the copy unmarked counts as success: the listing stays right without a mark, because
    // the objects' own rows are read instead. The problem text is shown only if the call fails.
    EXPECT_TRUE(objectdb::markListedObjectsCurrent(db, problem)) << problem.text;
    sqlite3_stmt *marks = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT count(*) FROM listed_objects_current", -1, &marks, nullptr),
        SQLITE_OK);
    // A count gives one row even for an empty table, so anything but SQLITE_ROW here means that
    // the query itself failed.
    ASSERT_EQ(sqlite3_step(marks), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(marks, 0), 0);
    sqlite3_finalize(marks);
    // Closing succeeds only when no statement is left open on the connection, so this also shows
    // that the marking call finalized its own.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

} // namespace
