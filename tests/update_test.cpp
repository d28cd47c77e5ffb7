// Show that trawldb update merges an inventory or a scan into a database
// that is kept: each object the input names or a scan's host matches takes
// what the input says of it, the rest stay as they were (or go, when asked),
// the database is written anew as a load writes it, and an input with a
// problem changes no byte.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/database_run.h"

// Builds small databases from CSV text in a temporary directory, runs trawldb update on them, and
// checks the messages, the exit status and what the database then exports and lists. The case
// tables go through runMerge, which compares a successful merge with a database loaded fresh from
// the expected export, and a failed one with the file's earlier bytes. The scan cases run twice,
// once with the database's copy current and once with its mark taken away. The single tests after
// them build their own databases, for shared addresses, long lists, damage and earlier schemas.
// The last table covers arguments refused before any merge.
extern "C" int sqlite3_register_cksumvfs(const char *unused);

namespace {

using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// The inventory every merge starts from, and its export.
const char kKept[] = "Selection Name,IP Status,IP Address,isNode,isIPRouter\n"
                     "core-rtr,Normal,10.0.0.1,true,true\n"
                     "edge-sw,Normal,10.0.0.2,true,false\n"
                     "printer-3,,,true,false\n"
                     "gw-2,Marginal,10.0.0.4,false,true\n";
// Not the same text as kKept: the export puts the address before the status, whatever order the
// loaded file had. A column order compared with an export must therefore be this one.
const char kKeptExport[] = "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
                           "core-rtr,10.0.0.1,Normal,true,true\n"
                           "edge-sw,10.0.0.2,Normal,true,false\n"
                           "printer-3,,,true,false\n"
                           "gw-2,10.0.0.4,Marginal,false,true\n";

// Replaces each occurrence of from, resuming the search after the text just put in, so it ends
// even where to contains from or equals it. An empty from would be found again at each position
// and the loop would not end.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One case of a merge. The fields are filled by position in the tables below, so a new one belongs
// at the end with a default, as standardInput has, or each row must change.
struct Merge {
    const char *what;
    std::vector<std::string> options;
    std::string input;    // written to IN, or given on standard input with "-"
    std::string exported; // the database's export after it
    std::string said;     // standard error, IN and DB for the paths
    int status;
    bool standardInput = false;
};

// A run of the merge on the kept database; the export, listings and copy
// checked against the same inventory loaded fresh, or, on a failure,
// against the file's bytes before it.
// With outOfDate, the database's copy was left out of date, and wrong, by
// SQL first.
void runMerge(const Merge &merge, bool outOfDate = false)
{
    // A new directory for each run, so that the check of its entries further down sees only what
    // this merge left.
    TempDir dir;
    std::string database = testsupport::makeDatabase(dir, kKept, "kept.db");
    // The copy's Normal made Restricted, as a stale copy can say: a
    // listing would print it where the mark held.
    if (outOfDate)
        testsupport::changeDatabase(database, "UPDATE listed_objects SET statuses = "
                                              "replace(statuses, '00000001', '00000005');"
                                              " DELETE FROM listed_objects_current");
    // Runs after the copy was spoiled as well, and still expects the original statuses: the export
    // does not take them from an out-of-date copy. It also makes sure that each case starts from
    // the network its expected text assumes.
    ASSERT_EQ(runLoader({"export", database}).out, kKeptExport);
    // Taken after the SQL change, so that a failing case with an out-of-date copy is compared with
    // the file as the merge met it.
    std::string before = readFile(database);
    std::string input = dir.path("in.txt");
    // Written even when the input goes through standard input, which keeps the expected directory
    // entries the same for both kinds of case.
    writeFile(input, merge.input);
    std::vector<std::string> arguments{"update"};
    arguments.insert(arguments.end(), merge.options.begin(), merge.options.end());
    // The case's own options come first, then the input, then the database: update takes its two
    // paths in that order.
    arguments.push_back(merge.standardInput ? "-" : input);
    arguments.push_back(database);
    Result merged = runLoader(arguments, merge.standardInput ? merge.input : "");
    // IN and DB are replaced wherever they stand, so an expected message may use those capitals
    // for nothing but the two paths. For example, "IN:3: ..." becomes the path of in.txt followed
    // by ":3: ...".
    EXPECT_EQ(merged.err, replaced(replaced(merge.said, "IN", input), "DB", database));
    EXPECT_EQ(merged.out, "");
    EXPECT_EQ(merged.status, merge.status);
    // Shows that the merge leaves no temporary or journal file behind, whether it succeeded or
    // failed. It has to come before fresh.db is made below, which would add entries of its own.
    EXPECT_EQ(testsupport::entriesOf(dir.path("")),
              (std::vector<std::string>{"in.txt", "kept.db", "kept.db.csv"}));
    // A failed merge must leave the same bytes, not just the same export, so nothing further is
    // read from the database and the case's exported text goes unused.
    if (merge.status != 0) {
        EXPECT_EQ(readFile(database), before) << "a failed merge changed the file";
        return;
    }
    Result exported = runLoader({"export", database});
    EXPECT_EQ(exported.out, merge.exported);
    EXPECT_EQ(exported.status, 0);
    // The merge must also leave the copy current, even where it started out of date; otherwise the
    // listings below could be right without the copy having been brought up to date.
    EXPECT_TRUE(testsupport::copyMarkHolds(database));
    // The expected export serves twice: as the text compared above and as the inventory for a
    // database loaded from nothing. A merged database must list just as that one does.
    std::string fresh = testsupport::makeDatabase(dir, merge.exported, "fresh.db");
    // One listing with statuses and one without. Both fields are in kKept, so they exist after
    // each successful case, including one that removes objects.
    for (const std::vector<std::string> &listing :
         {std::vector<std::string>{"isNode", "status"}, {"isIPRouter"}}) {
        Result listed = runTool(listing, database);
        EXPECT_EQ(listed.out, runTool(listing, fresh).out) << listing[0];
        EXPECT_EQ(listed.err, "");
    }
}

class CsvMerge : public ::testing::TestWithParam<Merge> {};

// Leaves outOfDate at its default, so each CSV case starts from a copy that is current.
TEST_P(CsvMerge, ChangesWhatTheFileSaysAndKeepsTheRest)
{
    runMerge(GetParam());
}

// Fills the exported place of the failing cases. runMerge returns before it would compare it.
const char kNoChange[] = "";

const Merge kCsvMerges[] = {
    {"MatchedByName",
     {},
     "Selection Name,IP Status\nedge-sw,Critical\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Critical,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 0 removed, 3 kept\n",
     0},
    {"AFieldTheDatabaseLacksIsMadeFalseForTheRest",
     {},
     "Selection Name,isPrinter\nprinter-3,true\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter,isPrinter\n"
     "core-rtr,10.0.0.1,Normal,true,true,false\n"
     "edge-sw,10.0.0.2,Normal,true,false,false\n"
     "printer-3,,,true,false,true\n"
     "gw-2,10.0.0.4,Marginal,false,true,false\n",
     "trawldb: DB: 1 object updated, 0 added, 0 removed, 3 kept\n",
     0},
    {"ANewNameIsAddedFalseInTheFieldsTheFileLacks",
     {},
     "Selection Name,IP Status,isNode,IP Address\n"
     "ap-1,Normal,true,10.0.0.9\n"
     "core-rtr,Critical,false,10.0.0.1\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Critical,false,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n"
     "ap-1,10.0.0.9,Normal,true,false\n",
     "trawldb: DB: 1 object updated, 1 added, 0 removed, 3 kept\n",
     0},
    {"AddressesTakenAndClearedByTheFile",
     {},
     "Selection Name,IP Address\ncore-rtr,10.0.0.11\nedge-sw,\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.11,Normal,true,true\n"
     "edge-sw,,Normal,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "trawldb: DB: 2 objects updated, 0 added, 0 removed, 2 kept\n",
     0},
    {"RemoveMissingRemovesTheObjectsNotNamed",
     {"--remove-missing"},
     "Selection Name,IP Status\nedge-sw,Critical\nap-1,Normal\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "edge-sw,10.0.0.2,Critical,true,false\n"
     "ap-1,,Normal,false,false\n",
     "trawldb: DB: 1 object updated, 1 added, 3 removed, 0 kept\n",
     0},
    {"AnotherToolsExportWithItsOwnWords",
     {"--name-column", "name", "--status-column", "state", "--status-map",
      "active=Normal,offline=Critical", "--address-column", "ip"},
     "name,state,site,ip\ngw-2,offline,hq,10.0.0.40/24\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.40,Critical,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 0 removed, 3 kept\n",
     0},
    {"FromStandardInputQuietly",
     {"-q", "-d", ";"},
     "Selection Name;isIPRouter\nprinter-3;yes\n",
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,,true,true\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "",
     0,
     true},
    {"NotABoolean",
     {},
     "Selection Name,isNode\ncore-rtr,false\nedge-sw,maybe\n",
     kNoChange,
     "IN:3: \"maybe\" in column \"isNode\" is not a boolean (true/false, yes/no or 1/0); if the "
     "column is no boolean field, --skip \"isNode\" leaves it out\n",
     1},
    {"ANameGivenTwice",
     {},
     "Selection Name,IP Status\nedge-sw,Critical\nap-1,Normal\nedge-sw,Normal\nap-1,Normal\n",
     kNoChange,
     "IN:4: selection name \"edge-sw\" already on line 2\n"
     "IN:5: selection name \"ap-1\" already on line 3\n",
     1},
    {"NotAStatus",
     {},
     "Selection Name,IP Status\nedge-sw,Broken\n",
     kNoChange,
     "IN:2: unknown IP Status \"Broken\" (one of Unknown, Normal, Marginal, Critical, "
     "Unmanaged, Testing, Restricted, Disabled)\n",
     1},
    {"NotAnAddress",
     {},
     "Selection Name,IP Address\nedge-sw,10.0.0.300\n",
     kNoChange,
     "IN:2: IP Address \"10.0.0.300\" is not an IPv4 or IPv6 address\n",
     1},
    {"NoSelectionNameColumn",
     {},
     "Name,isNode\ncore-rtr,true\n",
     kNoChange,
     "IN:1: no \"Selection Name\" column (the header is: Name,isNode); another tool's export? "
     "--name-column \"Name\" reads the names from its column, and --status-column and --field "
     "the rest\n",
     1},
};

// The what of a case becomes part of the test's name, so it must be unique in its table and hold
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, CsvMerge, ::testing::ValuesIn(kCsvMerges),
                         [](const auto &param) { return std::string(param.param.what); });

// A scan of these hosts, as nmap -oX writes them.
std::string scanOf(const std::string &hosts)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nmaprun scanner=\"nmap\">\n" + hosts +
           "</nmaprun>\n";
}

// An empty user or ptr leaves its hostname element out, and with both empty the hostnames element
// is there but empty. The values are pasted in without XML escaping, so they must hold no quotes,
// ampersands or angle brackets.
std::string host(const char *state, const char *address, const char *user = "",
                 const char *ptr = "")
{
    std::string names;
    if (*user != '\0')
        names += std::string("<hostname name=\"") + user + "\" type=\"user\"/>";
    if (*ptr != '\0')
        names += std::string("<hostname name=\"") + ptr + "\" type=\"PTR\"/>";
    return std::string("<host><status state=\"") + state + "\"/><address addr=\"" + address +
           "\" addrtype=\"ipv4\"/><hostnames>" + names + "</hostnames></host>\n";
}

// Each in place, where the copy is current, and written anew, where it is
// not: the same either way.
class ScanMerge : public ::testing::TestWithParam<std::tuple<Merge, bool>> {};

TEST_P(ScanMerge, GivesTheMatchedObjectsTheirStatusAndKeepsTheRest)
{
    Merge merge = std::get<0>(GetParam());
    // Works on a copy of the case, as GetParam gives a constant, and puts --nmap ahead of the
    // case's own options, so the table need not repeat it.
    merge.options.insert(merge.options.begin(), "--nmap");
    runMerge(merge, std::get<1>(GetParam()));
}

const Merge kScanMerges[] = {
    {"MatchedByAddressDownAndUnnamed",
     {},
     scanOf(host("down", "10.0.0.2")),
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Critical,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 3 kept\n",
     0},
    {"TheAddressBeforeTheName",
     {},
     scanOf(host("up", "10.0.0.4", "", "core-rtr")),
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Normal,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 3 kept\n",
     0},
    {"MatchedByTheUsersName",
     {},
     scanOf(host("up", "10.0.0.30", "printer-3", "other.example.net")),
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Normal,true,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,Normal,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 3 kept\n",
     0},
    {"MatchedByThePtrName",
     {},
     scanOf(host("down", "10.0.0.31", "", "core-rtr")),
     "Selection Name,IP Address,IP Status,isNode,isIPRouter\n"
     "core-rtr,10.0.0.1,Critical,true,true\n"
     "edge-sw,10.0.0.2,Normal,true,false\n"
     "printer-3,,,true,false\n"
     "gw-2,10.0.0.4,Marginal,false,true\n",
     "trawldb: DB: 1 object updated, 0 added, 3 kept\n",
     0},
    {"NotCovered",
     {},
     scanOf(""),
     kKeptExport,
     "trawldb: DB: 0 objects updated, 0 added, 4 kept\n",
     0},
    {"NewWithoutAdd",
     {},
     scanOf(host("up", "10.0.0.50", "", "new-host.example.net")),
     kKeptExport,
     "trawldb: DB: 0 objects updated, 0 added, 4 kept; 1 host not in the database left out "
     "(--add adds those up)\n",
     0},
    {"NewWithAdd",
     {"--add"},
     scanOf(host("up", "10.0.0.50", "", "new-host.example.net") + host("up", "10.0.0.51") +
            host("down", "10.0.0.52", "", "gone.example.net") + host("down", "10.0.0.2")),
     "Selection Name,IP Address,IP Status,isNode,isIPRouter,isIP,isPrinter,isBridge\n"
     "core-rtr,10.0.0.1,Normal,true,true,false,false,false\n"
     "edge-sw,10.0.0.2,Critical,true,false,false,false,false\n"
     "printer-3,,,true,false,false,false,false\n"
     "gw-2,10.0.0.4,Marginal,false,true,false,false,false\n"
     "new-host.example.net,10.0.0.50,Normal,true,false,true,false,false\n"
     "10.0.0.51,10.0.0.51,Normal,true,false,true,false,false\n",
     "trawldb: DB: 1 object updated, 2 added, 3 kept; 1 host not in the database left out "
     "(down)\n",
     0},
    {"CutShort",
     {"--add"},
     "<nmaprun>\n" + host("down", "10.0.0.2") + "<host>\n",
     kNoChange,
     "IN:4: no element found (the scan is cut short?)\n",
     1},
};

// Combine runs each of the eight cases with false and with true, sixteen runs with one expected
// result per case.
INSTANTIATE_TEST_SUITE_P(Cases, ScanMerge,
                         ::testing::Combine(::testing::ValuesIn(kScanMerges), ::testing::Bool()),
                         [](const auto &param) {
                             // The suffix keeps the two runs of a case apart, since GoogleTest
                             // refuses two tests of one name in a suite.
                             return std::string(std::get<0>(param.param).what) +
                                    (std::get<1>(param.param) ? "CopyOutOfDate" : "");
                         });

// Two objects with one address: the scan's host is the first's, as a
// merge in place and one written anew both take it.
TEST(ScanMerge, AnAddressTwoObjectsHaveIsTheFirstsWhetherInPlaceOrNot)
{
    // Only the mark is deleted in the second round; the copy's contents stay right. The round thus
    // differs in the way the merge goes, not in the data it starts from.
    for (bool outOfDate : {false, true}) {
        TempDir dir;
        // b is loaded before a, so "first" here means load order: a choice by name would pick a
        // and fail.
        std::string database = testsupport::makeDatabase(
            dir, "Selection Name,IP Status,IP Address,isNode\nb,Normal,10.0.0.7,true\n"
                 "a,Normal,10.0.0.7,true\n");
        if (outOfDate)
            testsupport::changeDatabase(database, "DELETE FROM listed_objects_current");
        std::string scan = dir.path("scan.xml");
        writeFile(scan, scanOf(host("down", "10.0.0.7")));
        Result merged = runLoader({"update", "-q", "--nmap", scan, database});
        EXPECT_EQ(merged.err, "");
        EXPECT_EQ(merged.status, 0);
        EXPECT_EQ(runTool({"isNode", "status"}, database).out, "b  Critical  3 \na  Normal  1 \n")
            << outOfDate;
    }
}

// A database whose status field has lost a name a scan gives is written
// anew, every name given again, rather than given a status it cannot name.
TEST(ScanMerge, AStatusTheDatabaseCannotNameIsWrittenAnew)
{
    // Number 3 is Critical, the status a host that is down gives, so the merge needs just the name
    // that is gone.
    TempDir dir;
    std::string database = testsupport::makeDatabase(
        dir, "Selection Name,IP Status,IP Address,isNode\na,Normal,10.0.0.7,true\n");
    testsupport::changeDatabase(database, "DELETE FROM enum_names WHERE number = 3");
    // Puts the mark back after the edit, so that an out-of-date copy is not what makes the merge
    // write anew. The missing name is then the only reason left.
    testsupport::markCopyCurrent(database);
    std::string scan = dir.path("scan.xml");
    writeFile(scan, scanOf(host("down", "10.0.0.7")));
    Result merged = runLoader({"update", "-q", "--nmap", scan, database});
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.status, 0);
    // The listing shows both the number and its name, so it proves that Critical was given back to
    // number 3 and not only that the object holds a 3.
    Result listed = runTool({"isNode", "status"}, database);
    EXPECT_EQ(listed.out, "a  Critical  3 \n");
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(testsupport::copyMarkHolds(database));
}

// Objects over several parts of each list, and of the copy beside them:
// hosts matched in the first part, the middle and the last, near ones and
// far, each given its status in place as a merge written anew gives it,
// the rest of the objects, between them too, as they were.
TEST(ScanMerge, ChangesObjectsOverManyPartsInPlaceAsWrittenAnew)
{
    const int kObjects = 1400;
    // Every third object is Marginal, so among the scanned hosts some change their status and some
    // already have the one the scan gives.
    auto statusOf = [](int number) { return number % 3 == 0 ? "Marginal" : "Normal"; };
    auto addressOf = [](int number) {
        return "10.0." + std::to_string(number / 256) + "." + std::to_string(number % 256);
    };
    std::string csv = "Selection Name,IP Status,IP Address,isNode,isIPRouter\n";
    // The two fields follow different cycles, 7 and 4, so their lists have gaps in different
    // places and a scanned object may be in both, in one or in neither. Object 0 is a router but
    // no node, object 1 a node but no router.
    for (int number = 0; number < kObjects; ++number)
        csv += "host-" + std::to_string(number) + "," + statusOf(number) + "," + addressOf(number) +
               "," + (number % 7 == 0 ? "false" : "true") + "," +
               (number % 4 == 0 ? "true" : "false") + "\n";
    std::string expected = csv;
    std::string hosts;
    std::vector<std::pair<int, const char *>> scanned;
    // Fourteen objects, even numbers down and odd ones up. Neighbours such as 499, 500 and 501
    // stand beside wide gaps such as 717 to 1000, and both the first and the last object are
    // included.
    for (int number : {0, 1, 2, 5, 20, 480, 499, 500, 501, 700, 717, 1000, 1396, 1399})
        scanned.emplace_back(number, number % 2 == 0 ? "down" : "up");
    for (const auto &[number, state] : scanned) {
        std::string address = addressOf(number);
        hosts += host(state, address.c_str());
        std::string from = "host-" + std::to_string(number) + "," + statusOf(number) + ",";
        std::string to = "host-" + std::to_string(number) + "," +
                         (std::string(state) == "up" ? "Normal" : "Critical") + ",";
        // The newline before the name ties the match to the start of a row, and the comma after
        // the number keeps host-1 from matching host-10. The header line gives host-0 its newline
        // too. For host-1, already Normal and scanned as up, both texts are the same and nothing
        // changes.
        expected = replaced(expected, "\n" + from, "\n" + to);
    }
    TempDir dir;
    std::string database = testsupport::makeDatabase(dir, csv, "kept.db");
    std::string fresh = testsupport::makeDatabase(dir, expected, "fresh.db");
    std::string scan = dir.path("scan.xml");
    writeFile(scan, scanOf(hosts));
    Result merged = runLoader({"update", "--nmap", scan, database});
    // The count is of objects matched, not of statuses changed: hosts 1, 5, 499 and 1399 were
    // Normal before and are still among the 14. The other 1386 make up the 1400.
    EXPECT_EQ(merged.err, "trawldb: " + database + ": 14 objects updated, 0 added, 1386 kept\n");
    EXPECT_EQ(merged.status, 0);
    // Compares two exports and not the text of expected, since the columns there are in the loaded
    // order, with the status before the address.
    EXPECT_EQ(runLoader({"export", database}).out, runLoader({"export", fresh}).out);
    EXPECT_TRUE(testsupport::copyMarkHolds(database));
    for (const std::vector<std::string> &listing :
         {std::vector<std::string>{"isNode", "status"}, {"isIPRouter", "status"}}) {
        Result listed = runTool(listing, database);
        EXPECT_EQ(listed.out, runTool(listing, fresh).out) << listing[0];
        EXPECT_EQ(listed.err, "");
    }
}

// Hosts far apart among many addresses: the walk of the addresses between
// them stops short, and the rest are looked up one by one, each still its
// first object's.
TEST(ScanMerge, HostsFarApartAmongManyAddressesAreEachFound)
{
    std::string csv = "Selection Name,IP Status,IP Address,isNode\n";
    for (int number = 1; number <= 300; ++number)
        csv += "host-" + std::to_string(number) + ",Normal,10.0." + std::to_string(number / 250) +
               "." + std::to_string(number % 250) + ",true\n";
    csv += "again,Normal,10.0.1.49,true\n";
    TempDir dir;
    std::string database = testsupport::makeDatabase(dir, csv);
    std::string scan = dir.path("scan.xml");
    // The third address is both host-299's and again's, and host-299 was loaded first. The fourth
    // belongs to no object. That gives 3 updated and, of the 301 objects, 298 kept, with one host
    // left out.
    writeFile(scan, scanOf(host("down", "10.0.0.1") + host("down", "10.0.0.99") +
                           host("down", "10.0.1.49") + host("down", "10.0.3.3")));
    Result merged = runLoader({"update", "--nmap", scan, database});
    EXPECT_EQ(merged.err, "trawldb: " + database +
                              ": 3 objects updated, 0 added, 298 kept; 1 host not in the database "
                              "left out (--add adds those up)\n");
    EXPECT_EQ(merged.status, 0);
    // again stays Normal in the expected inventory, so the comparison fails if the shared address
    // goes to the later object or to both. The comma in each pattern keeps host-1 from matching
    // host-10 or host-100.
    std::string expected = replaced(replaced(replaced(csv, "host-1,Normal", "host-1,Critical"),
                                             "host-99,Normal", "host-99,Critical"),
                                    "host-299,Normal", "host-299,Critical");
    std::string fresh = testsupport::makeDatabase(dir, expected, "fresh.db");
    EXPECT_EQ(runLoader({"export", database}).out, runLoader({"export", fresh}).out);
    EXPECT_EQ(runTool({"isNode", "status"}, database).out,
              runTool({"isNode", "status"}, fresh).out);
}

// An address two objects have, walked past while the scan has addresses
// still to find: the host is still the first object's.
TEST(ScanMerge, AnAddressTwoObjectsHaveIsTheFirstsWhileTheWalkGoesOn)
{
    TempDir dir;
    std::string database = testsupport::makeDatabase(
        dir, "Selection Name,IP Status,IP Address,isNode\nb,Normal,10.0.0.7,true\n"
             "a,Normal,10.0.0.7,true\nc,Normal,10.0.0.8,true\n");
    std::string scan = dir.path("scan.xml");
    writeFile(scan, scanOf(host("down", "10.0.0.7") + host("up", "10.0.0.9")));
    Result merged = runLoader({"update", "-q", "--nmap", scan, database});
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(runTool({"isNode", "status"}, database).out,
              "b  Critical  3 \na  Normal  1 \nc  Normal  1 \n");
}

// A copy marked current whose statuses hold what the table's own check
// refuses is damage: the merge in place says so and changes nothing, rather
// than write it back.
TEST(ScanMerge, ACopyTheTablesCheckRefusesIsDamage)
{
    TempDir dir;
    std::string database = testsupport::makeDatabase(
        dir, "Selection Name,IP Status,IP Address,isNode\na,Normal,10.0.0.7,true\n"
             "b,Normal,10.0.0.8,true\n");
    testsupport::changeDatabase(database,
                                "PRAGMA ignore_check_constraints = ON; UPDATE listed_objects SET "
                                "statuses = substr(statuses, 1, 8) || '0000000x'");
    // Without the mark the merge would take the copy for out of date and write it anew, and the
    // damaged text would never be met.
    testsupport::markCopyCurrent(database);
    // Read after the damage is done, so the comparison at the end is about what the merge did and
    // not about the setup.
    std::string before = readFile(database);
    std::string scan = dir.path("scan.xml");
    writeFile(scan, scanOf(host("down", "10.0.0.7")));
    Result merged = runLoader({"update", "-q", "--nmap", scan, database});
    EXPECT_EQ(merged.err, "trawldb: cannot change " + database +
                              ": damaged: a part of the copy is not as its list\n");
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(readFile(database), before);
}

// A list whose part holds its ids out of order is damage, found by the
// merge in place before it writes, whichever of its ids moved.
TEST(ScanMerge, AListOutOfOrderIsDamage)
{
    // The middle id keeps its place when the list is reversed, so the two hosts tried are those
    // whose ids moved, one from the start to the end and one the other way.
    for (const char *address : {"10.0.0.1", "10.0.0.3"}) {
        TempDir dir;
        std::string database = testsupport::makeDatabase(
            dir, "Selection Name,IP Status,IP Address,isNode\na,Normal,10.0.0.1,true\n"
                 "b,Normal,10.0.0.2,true\nc,Normal,10.0.0.3,true\n");
        // Each id takes eight digits, so the text reads 3, 2, 1 where the list was 1, 2, 3. The
        // condition leaves lists with no ids as they are.
        testsupport::changeDatabase(
            database, "UPDATE boolean_lists SET ids = '000000030000000200000001' WHERE ids <> ''");
        testsupport::markCopyCurrent(database);
        std::string before = readFile(database);
        std::string scan = dir.path("scan.xml");
        writeFile(scan, scanOf(host("down", address)));
        Result merged = runLoader({"update", "-q", "--nmap", scan, database});
        EXPECT_EQ(merged.err, "trawldb: cannot change " + database +
                                  ": damaged: a boolean field's list is not as written\n")
            << address;
        EXPECT_EQ(merged.status, 1);
        EXPECT_EQ(readFile(database), before);
    }
}

// A database an earlier version made is merged into as one of this
// version's is, and written anew in this version's schema.
TEST(ScanMerge, ADatabaseOfAnEarlierSchemaIsWrittenAnewInThisOne)
{
    for (const char *script : {"network-schema5.sql", "network-schema6.sql"}) {
        TempDir dir;
        std::string database = dir.path("kept.db");
        testsupport::makeFromScript(database, script);
        std::string scan = dir.path("scan.xml");
        writeFile(scan, scanOf(host("up", "10.0.0.9", "", "edge-sw")));
        Result merged = runLoader({"update", "--nmap", scan, database});
        EXPECT_EQ(merged.err, "trawldb: " + database + ": 1 object updated, 0 added, 4 kept\n")
            << script;
        EXPECT_EQ(merged.status, 0);
        Result listed = runTool({"isNode", "status"}, database);
        // printer-3 is a node as well but has no status, and such an object is not listed.
        EXPECT_EQ(listed.out, "core-rtr  Normal  1 \nedge-sw  Normal  1 \n") << script;
        EXPECT_EQ(listed.err, "");
        // upgrade also remakes a copy that is out of date, so its finding nothing to do shows that
        // both the schema and the copy are current after the merge.
        EXPECT_EQ(runLoader({"upgrade", database}).err,
                  "trawldb: " + database + ": already current, nothing to do\n");
    }
}

struct Misuse {
    const char *what;
    std::vector<std::string> arguments;
    std::string said;
};

class UpdateMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(UpdateMisuse, IsAUsageError)
{
    const Misuse &misuse = GetParam();
    Result result = runLoader(misuse.arguments);
    // Keeps what comes before the usage text, with its newline. If there is no usage text, find
    // gives npos, adding 1 wraps it to 0, and the empty string left does not equal the expected
    // message.
    EXPECT_EQ(result.err.substr(0, result.err.find("\nusage: ") + 1), misuse.said);
    // Status 2 sets a wrong command line apart from the 1 that a problem in the input or the
    // database gives.
    EXPECT_EQ(result.status, 2);
}

// None of the named files is made, so the message must come from the arguments alone, before a
// file is opened. The usage error would otherwise be hidden by one about a missing file.
const Misuse kMisuses[] = {
    {"AddWithoutAScan",
     {"update", "--add", "in.csv", "x.db"},
     "trawldb: --add is for a scan: it goes with --nmap\n"},
    {"RemoveMissingWithAScan",
     {"update", "--nmap", "--remove-missing", "scan.xml", "x.db"},
     "trawldb: --remove-missing is for CSV: --nmap reads a scan\n"},
    {"NoInput", {"update"}, "trawldb: no inventory named\n"},
    {"TooMany", {"update", "a.csv", "b.db", "c"}, "trawldb: too many arguments\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto &param) { return std::string(param.param.what); });

} // namespace
