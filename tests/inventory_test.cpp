// Show how trawldb takes inventories as people make them: a forgiving
// header, strict data, every problem reported as FILE:LINE: what is wrong,
// a summary of what no listing will show, and the old database kept
// whenever anything is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/database_run.h"

namespace {

using testsupport::lines;
using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// What is said of a UTF-16 file: a build with iconv reads one with
// --encoding.
#ifdef _WIN32
const char kUtf16Refused[] = "the file is UTF-16 text; save it as UTF-8 and load that";
#else
// The "utf-16" case in the InventoryProblem table puts "1: " before this text and compares it byte
// for byte. The two wordings differ because a Windows build has no --encoding to recommend, so a
// change of the loader's message must be made in the matching branch here.
const char kUtf16Refused[] =
    "the file is UTF-16 text; load it with --encoding UTF-16, or save it as UTF-8";
#endif

const std::string kShapeHeader = "Selection Name,IP Status,isNode\n";

const std::string kDevices = "name,status,site,role,primary_ip\n"
                             "core1,active,hq,core-router,10.0.0.1/24\n"
                             "edge1,active,hq,router,10.0.0.2/24\n"
                             "printer-2f,planned,hq,printer,\n"
                             "sw-old,offline,branch,access-switch,\n"
                             "lab-x,decommissioning,lab,server,\n";

// Read with kDevices, this gives three fields. isNode stands without "=" and so is true for all
// five devices, isIPRouter is true for either of two roles, and isPrinter for one. The map holds
// "failed", which no row of kDevices uses, to show that a spare word does no harm. The order of
// the map's words matters too, since the report of an unmapped status repeats them in that order.
const std::vector<std::string> kNetBox = {
    "--name-column",
    "name",
    "--status-column",
    "status",
    "--status-map",
    "active=Normal,planned=Unmanaged,offline=Critical,failed=Critical,decommissioning=Disabled",
    "--field",
    "isNode",
    "--field",
    "isIPRouter=role:router|core-router",
    "--field",
    "isPrinter=role:printer"};

// One object that is true in both of its fields. The tests that expect a refusal build a database
// from it first, then list isIPRouter or compare bytes to see that it is still there. It is also
// used as plain CSV, on standard input and for a check, where it counts as 1 object and 2 boolean
// fields.
const char kOld[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                    "core-rtr,Normal,true,true\n";

// A device list as NetBox's own pages export it: the columns by their
// titles, the roles by their names.
const std::string kNetBoxPage = "Name,Status,Site,Role,Primary IPv4\n"
                                "core1,Active,hq,Core Router,10.0.0.1/24\n"
                                "edge1,Active,hq,Router,10.0.0.2/24\n"
                                ",Planned,hq,Router,\n"
                                "printer-2f,Planned,hq,Printer,\n";

// The column names differ from the page's header on purpose: "name" for "Name", " STATUS " with
// blanks and capitals for "Status", "primary ipv4" for "Primary IPv4". The status words differ in
// case from the cells as well. The role values are spelt just as the cells are, because those are
// compared exactly: another case shows "Router" missing "router".
const std::vector<std::string> kNetBoxPageOptions = {
    "--name-column",   "name",
    "--status-column", " STATUS ",
    "--status-map",    "active=Normal,planned=Unmanaged",
    "--field",         "isIPRouter=role:Router|Core Router",
    "--field",         "isIP=primary ipv4:*",
    "--field",         "isNode"};

// One file that must load, with all that the load and a later listing are expected to say. The
// database's path and the file's path are known only when the test runs, so the texts here leave
// them out and the test body puts them in.
struct Shape {
    // Becomes the test's name by way of testName, so two cases in one table need texts that still
    // differ after that conversion: gtest refuses duplicate names.
    const char *what;
    std::string csv;
    // Given to the load and to the check alike, between the command and the file, so an option
    // that only one of the two commands takes does not belong here.
    std::vector<std::string> options;
    std::string summary; // after "trawldb: loaded " and before " into DB"
    // A line is the name, the status and the status's number, with two blanks between them and one
    // before the line end. The number is the place of the status in the loader's own list counted
    // from 0: Unknown 0, Normal 1, Marginal 2, Critical 3, Unmanaged 4, up to Disabled 7. So a
    // critical object "a" is "a  Critical  3 ".
    std::string listing; // nodeTrawl isNode status
    // Empty means that no warning may appear. Any other text must contain "FILE", which stands for
    // the path: without it the find in the test gives npos and replace throws std::out_of_range.
    std::string warning = "";
};

// The fixture holds nothing. Each case makes its own directory, file and database in the test
// body, so the cases do not depend on the order in which they run.
class InventoryShape : public ::testing::TestWithParam<Shape> {};

// Takes one case through the whole path: write the file, load it, compare all that the load says,
// list the new database, then check the same file with the same options. A fault in reading shows
// in the summary or the listing, and a case where check and load disagree shows in the last step.
TEST_P(InventoryShape, LoadsAndSaysWhatWillBeListed)
{
    TempDir dir;
    std::string csv = dir.path("in.csv");
    writeFile(csv, GetParam().csv);
    std::string database = dir.path("objects.db");
    // The loader is called as command, options, file, database. The options go in between, so a
    // case can give any number of them, or none.
    std::vector<std::string> arguments{"load"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    arguments.insert(arguments.end(), {csv, database});
    Result loaded = runLoader(arguments);
    std::string warning = GetParam().warning;
    // Only the first "FILE" is replaced, four characters at the place that find gives. "FILE holds
    // no objects: nodeTrawl will list none" becomes "trawldb: warning: ", the path and " holds no
    // objects: nodeTrawl will list none", with a line end added because the load's summary follows
    // on the next line.
    if (!warning.empty())
        warning = "trawldb: warning: " + warning.replace(warning.find("FILE"), 4, csv) + "\n";
    std::string summary = GetParam().summary;
    // The database's path stands before the part on objects that will not be listed, and that part
    // begins at the first "; ". In "1 object and 1 boolean field; 1 object will never be listed
    // ..." the path goes in after "field". A summary with no "; " gets it at the end, so "(4 empty
    // rows skipped)" comes before " into ".
    size_t never = summary.find("; ");
    summary.insert(never == std::string::npos ? summary.size() : never, " into " + database);
    // Standard error is compared whole, so a second warning, or one that a case does not expect,
    // fails the test. The warning must come first and the summary last.
    EXPECT_EQ(loaded.err, warning + "trawldb: loaded " + summary + "\n");
    EXPECT_EQ(loaded.out, "");
    EXPECT_EQ(loaded.status, 0);
    // Asks for the objects whose isNode is true, with their status. Objects that are false there,
    // or that no listing shows, must be missing from the output and not merely marked.
    Result listed = runTool({"isNode", "status"}, database);
    EXPECT_EQ(listed.out, GetParam().listing);
    // An empty listing is still a success: the cases without a status column or without objects
    // expect "" together with status 0.
    EXPECT_EQ(listed.status, 0) << listed.err;

    // A check takes no database, so the file is its last argument. Only the exit status is
    // compared here, which shows that what loads also checks, with or without a warning. The
    // wording of a check is covered by CheckWritesNothingAndSummarises.
    std::vector<std::string> check{"check"};
    check.insert(check.end(), GetParam().options.begin(), GetParam().options.end());
    check.push_back(csv);
    Result checked = runLoader(check);
    EXPECT_EQ(checked.status, 0) << checked.err;
}

// The counts in a summary can overlap. In "objects no listing shows", "unknown" and "{t}" have no
// status, while "-gone", the name that begins with byte C3 and "{t}" begin outside "0" to "z".
// That is 2 and 3, yet 4 objects and not 5, since "{t}" is in both groups. In "names with blanks
// around them", "r4 " keeps its blank, so three blanks stand before Normal in its line.
INSTANTIATE_TEST_SUITE_P(
    Shapes, InventoryShape,
    ::testing::Values(
        Shape{"blanks around header names",
              "Selection Name , IP Status,\tisNode \na,Normal,true\n",
              {},
              "1 object and 1 boolean field",
              "a  Normal  1 \n"},
        Shape{"header in other case",
              "selection name,ip status,isNode\na,critical,TRUE\n",
              {},
              "1 object and 1 boolean field",
              "a  Critical  3 \n"},
        Shape{"boolean forms",
              "Selection Name,IP Status,isNode,x\n"
              "a,Normal,true,false\nb,Normal,TRUE,False\nc,Normal,yes,NO\nd,Normal,1,0\n"
              "e,Normal,Yes,fAlSe\nf,Normal,0,1\n",
              {},
              "6 objects and 2 boolean fields",
              "a  Normal  1 \nb  Normal  1 \nc  Normal  1 \nd  Normal  1 \ne  Normal  1 \n"},
        Shape{"semicolons",
              "Selection Name;IP Status;isNode\n\"a;b\";Normal;true\n",
              {"--delimiter", ";"},
              "1 object and 1 boolean field",
              "a;b  Normal  1 \n"},
        Shape{"tabs",
              "Selection Name\tIP Status\tisNode\na b\tNormal\ttrue\n",
              {"-d", "tab"},
              "1 object and 1 boolean field",
              "a b  Normal  1 \n"},
        Shape{"skipped columns",
              "Selection Name,Location,IP Status,isNode,Owner\na,Bldg 4,Normal,true,Ann\n",
              {"--skip", "Location", "-s", "Owner"},
              "1 object and 1 boolean field",
              "a  Normal  1 \n"},
        Shape{"byte-order mark and CR LF",
              "\xEF\xBB\xBFSelection Name,IP Status,isNode\r\na,Normal,true\r\n",
              {},
              "1 object and 1 boolean field",
              "a  Normal  1 \n"},
        Shape{"quoted names",
              "Selection Name,IP Status,isNode\n\"Lobby, \"\"main\"\" printer\",Normal,true\n"
              "\" spaced \",Testing,true\n",
              {},
              "2 objects and 1 boolean field; 1 object will never be listed (1 with a name "
              "that does not begin with a character from \"0\" to \"z\")",
              "Lobby, \"main\" printer  Normal  1 \n",
              "FILE: 1 selection name has blanks around it, kept as they stand (line 3)"},
        Shape{"objects no listing shows",
              "Selection Name,IP Status,isNode\n-gone,Normal,true\nunknown,,true\n"
              "\xC3\x89"
              "cole-sw,Normal,true\n{t},,true\nok,Unknown,true\n",
              {},
              "5 objects and 1 boolean field; 4 objects will never be listed (2 with no status, "
              "3 with a name that does not begin with a character from \"0\" to \"z\")",
              "ok  Unknown  0 \n"},
        Shape{"no status column",
              "Selection Name,isNode\na,true\n",
              {},
              "1 object and 1 boolean field; 1 object will never be listed (1 with no status)",
              "",
              "FILE has no \"IP Status\" column: nodeTrawl will list none of its objects"},
        Shape{"no objects",
              "Selection Name,IP Status,isNode\n",
              {},
              "0 objects and 1 boolean field",
              "",
              "FILE holds no objects: nodeTrawl will list none"},
        // Spreadsheets as they save: blank cells say "no", blank rows and
        // columns nothing.
        Shape{"empty booleans are false",
              "Selection Name,IP Status,isIPRouter,isNode\na,Normal,true,\nb,Normal,,true\n",
              {},
              "2 objects and 2 boolean fields",
              "b  Normal  1 \n"},
        Shape{"rows of empty cells",
              kShapeHeader + ",,\na,Normal,true\n\"\",,\n,,\r\nb,Normal,true\n,,\n",
              {},
              "2 objects and 1 boolean field (4 empty rows skipped)",
              "a  Normal  1 \nb  Normal  1 \n"},
        Shape{"empty columns with no name",
              "Selection Name,,IP Status,isNode,,\na,,Normal,true,,\nb,,Normal,false,,\n",
              {},
              "2 objects and 1 boolean field",
              "a  Normal  1 \n"},
        Shape{"names with blanks around them",
              kShapeHeader + "  r3,Normal,true\nr4 ,Normal,true\nr5,Normal,true\n",
              {},
              "3 objects and 1 boolean field; 1 object will never be listed (1 with a name that "
              "does not begin with a character from \"0\" to \"z\")",
              "r4   Normal  1 \nr5  Normal  1 \n",
              "FILE: 2 selection names have blanks around them, kept as they stand (lines 2, 3)"},
        // However many: a spreadsheet saves as many as it was once wide.
        Shape{"trailing empty columns, far more than a header may name",
              "Selection Name,IP Status,isNode" + std::string(5000, ',') + "\na,Normal,true" +
                  std::string(5000, ',') + "\n" + std::string(5002, ',') + "\nb,Normal,true" +
                  std::string(5000, ',') + "\n",
              {},
              "2 objects and 1 boolean field (1 empty row skipped)",
              "a  Normal  1 \nb  Normal  1 \n"},
        Shape{"trailing empty columns in another tool's export",
              "host,up" + std::string(3000, ',') + "\na,yes" + std::string(3000, ',') + "\n",
              {"--name-column", "host", "--field", "isNode=up"},
              "1 object and 1 boolean field; 1 object will never be listed (1 with no status)",
              "",
              "FILE has no \"IP Status\" column: nodeTrawl will list none of its objects"},
        // Another tool's export, read by naming its columns.
        Shape{"a NetBox-style device export", kDevices, kNetBox, "5 objects and 3 boolean fields",
              "core1  Normal  1 \nedge1  Normal  1 \nprinter-2f  Unmanaged  4 \n"
              "sw-old  Critical  3 \nlab-x  Disabled  7 \n"},
        Shape{"a column of booleans under a field name",
              "host,state,monitored,Owner\na,up,yes,Ann\nb,up,,Bo\nc,UP,1,\n",
              {"--name-column", "host", "--status-column", "state", "--status-map", "up=Normal",
               "--field", "isNode=monitored"},
              "3 objects and 1 boolean field",
              "a  Normal  1 \nc  Normal  1 \n"},
        Shape{"statuses by their own names, columns in any order",
              "ip,st,dns\n10.0.0.1,Normal,gw\n10.0.0.2,,spare\n",
              {"--field", "isNode", "--status-column", "st", "--name-column", "dns"},
              "2 objects and 1 boolean field; 1 object will never be listed (1 with no status)",
              "gw  Normal  1 \n"},
        Shape{"every status empty",
              "Selection Name,IP Status,isNode\na,,true\nb,,false\n",
              {},
              "2 objects and 1 boolean field; 2 objects will never be listed (2 with no status)",
              "",
              "every \"IP Status\" in FILE is empty: nodeTrawl will list none of its objects"},
        // Spreadsheets as people save them.
        Shape{"a title above the header",
              "Netzwerkinventar Standort M\xc3\xbcnchen;;;\r\n\"Stand: 1.\r\n"
              "Mai\";;;\r\nSelection Name;IP Status;isNode\r\nr1;Normal;true\r\n",
              {"-d", ";", "--skip-lines", "3"},
              "1 object and 1 boolean field",
              "r1  Normal  1 \n"},
        Shape{"no lines skipped",
              kShapeHeader + "a,Normal,true\n",
              {"--skip-lines", "0"},
              "1 object and 1 boolean field",
              "a  Normal  1 \n"},
        Shape{"a spreadsheet's own words for true and false",
              "Selection Name,IP Status,isNode,isIPRouter\na,Normal,WAHR,falsch\n"
              "b,Normal,Falsch,wahr\nc,Normal,true,0\nd,Normal,vrai,\n",
              {"--true", "WAHR", "--false", "FALSCH", "--true", "VRAI,Oui"},
              "4 objects and 2 boolean fields",
              "a  Normal  1 \nc  Normal  1 \nd  Normal  1 \n"},
        Shape{"words for a column of booleans named by --field",
              "host,state,monitored\na,up,VRAI\nb,up,FAUX\nc,up,\n",
              {"--name-column", "host", "--status-column", "state", "--status-map", "up=Normal",
               "--field", "isNode=monitored", "--true", "VRAI", "--false", "FAUX"},
              "3 objects and 1 boolean field",
              "a  Normal  1 \n"},
        // Column options find a column as the header's names are matched,
        // "*" is true where a cell holds anything, and a device without a
        // name is left out.
        Shape{"a NetBox page's export, a device without a name", kNetBoxPage, kNetBoxPageOptions,
              "3 objects and 3 boolean fields",
              "core1  Normal  1 \nedge1  Normal  1 \nprinter-2f  Unmanaged  4 \n",
              "FILE: 1 row with no name in column \"Name\" skipped (line 4)"},
        Shape{"a column's name as a warning quotes it",
              "na\x1b]0;x\x07me,state,up\n,up,yes\nb,up,yes\n",
              {"--name-column", "na\x1b]0;x\x07me", "--status-column", "state", "--status-map",
               "up=Normal", "--field", "isNode=up"},
              "1 object and 1 boolean field",
              "b  Normal  1 \n",
              "FILE: 1 row with no name in column \"na\\x1b]0;x\\x07me\" skipped (line 2)"},
        Shape{"rows without a name hold anything",
              "name,status\n,retired\n\"\",\xff\nn1,up\n,\" x \"\n",
              {"--name-column", "name", "--status-column", "status", "--status-map", "up=Normal",
               "--field", "isNode"},
              "1 object and 1 boolean field",
              "n1  Normal  1 \n",
              "FILE: 3 rows with no name in column \"name\" skipped (lines 2, 3, 5)"},
        Shape{"a column named exactly comes before one in another case",
              "name,Name,up\na,x,yes\n",
              {"--name-column", "Name", "--field", "isNode=UP"},
              "1 object and 1 boolean field; 1 object will never be listed (1 with no status)",
              "",
              "FILE has no \"IP Status\" column: nodeTrawl will list none of its objects"},
        // What loads yet is most likely a mistake is said.
        Shape{"values no cell holds",
              kDevices,
              {"--name-column", "name", "--status-column", "status", "--status-map",
               "active=Normal,planned=Unmanaged,offline=Critical,decommissioning=Disabled",
               "--field", "isNode", "--field", "isIPRouter=role:Router|Core-Router"},
              "5 objects and 2 boolean fields",
              "core1  Normal  1 \nedge1  Normal  1 \nprinter-2f  Unmanaged  4 \n"
              "sw-old  Critical  3 \nlab-x  Disabled  7 \n",
              "FILE: --field \"isIPRouter\" is true for no object: no cell of column \"role\" "
              "holds \"Router\" or \"Core-Router\" (it holds \"core-router\", \"router\", "
              "\"printer\", \"access-switch\", \"server\")"},
        Shape{"values no cell holds, among many cells",
              "host,state,role\na,up,r1\nb,up,r2\nc,up,r1\nd,up,r3\ne,up,r4\nf,up,r5\ng,up,r6\n",
              {"--name-column", "host", "--status-column", "state", "--status-map", "up=Normal",
               "--field", "isNode", "--field", "isIPRouter=role:router"},
              "7 objects and 2 boolean fields",
              "a  Normal  1 \nb  Normal  1 \nc  Normal  1 \nd  Normal  1 \ne  Normal  1 \n"
              "f  Normal  1 \ng  Normal  1 \n",
              "FILE: --field \"isIPRouter\" is true for no object: no cell of column \"role\" "
              "holds \"router\" (it holds \"r1\", \"r2\", \"r3\", \"r4\", \"r5\" ...)"},
        Shape{"no rows, so no field's values to miss",
              "host,role\n",
              {"--name-column", "host", "--field", "isNode", "--field", "isIPRouter=role:router"},
              "0 objects and 2 boolean fields",
              "",
              "FILE holds no objects: nodeTrawl will list none"},
        Shape{"a column of empty cells for a field of filled ones",
              "host,state,ip\na,up,\nb,up,\n",
              {"--name-column", "host", "--status-column", "state", "--status-map", "up=Normal",
               "--field", "isNode", "--field", "isIP=ip:*"},
              "2 objects and 2 boolean fields",
              "a  Normal  1 \nb  Normal  1 \n",
              "FILE: --field \"isIP\" is true for no object: every cell of column \"ip\" is empty"},
        Shape{"a status column misspelt, its cells empty",
              "Selection Name,IP-Status,isNode\na,,true\n",
              {},
              "1 object and 2 boolean fields; 1 object will never be listed (1 with no status)",
              "",
              "FILE has no \"IP Status\" column: nodeTrawl will list none of its objects; column "
              "\"IP-Status\": did you mean \"IP Status\"?"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// One file that must be refused, with the complete list of what is said about it. A case that
// would give one report more or less than its list fails.
struct Problem {
    const char *what;
    std::string csv;
    std::vector<std::string> options;
    // A report begins with its line number, as in "3: quoted field is not closed", and the test
    // puts the path and a colon before it. The closing " ... and 10 more" has no line number and
    // begins with a blank instead, so that the same joining gives "FILE: ... and 10 more". The
    // list must not be empty, because problemCount reads its last element.
    std::vector<std::string> reports; // after "FILE:"
};

class InventoryProblem : public ::testing::TestWithParam<Problem> {};

// "N problem" for the reports given, the ones past those shown counted.
std::string problemCount(const std::vector<std::string> &reports)
{
    // One report is one problem, except for the closing line that stands for several. Of
    // manyBadReports there are 51 entries, 50 problems and " ... and 10 more", so the count is 51
    // + 10 - 1 = 60.
    size_t count = reports.size();
    const std::string &last = reports.back();
    // rfind with position 0 is a test for a prefix: it looks nowhere but at the start. The prefix
    // is 9 characters long, blanks included, so substr(9) leaves "10 more", of which stoul reads
    // the 10 and stops at the blank.
    if (last.rfind(" ... and ", 0) == 0)
        count += std::stoul(last.substr(9)) - 1;
    // The word stays in the singular because the caller compares only as many characters as this
    // text has: "60 problem" is the beginning of "60 problems", and "1 problem" fits as it is.
    return std::to_string(count) + " problem";
}

// Every problem is told, and the old database stays as it was.
TEST_P(InventoryProblem, ReportsEveryProblemAndLeavesTheOldDatabase)
{
    // The database is made before anything goes wrong, and its bytes are kept for the comparison
    // at the end. One database serves both commands, so damage done by either of them would show.
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    std::string csv = dir.path("bad.csv");
    writeFile(csv, GetParam().csv);
    // The reports are joined in the order of the table, so their order is tested along with their
    // words. Where one line has two problems, as with an unknown status and a repeated name, the
    // table fixes which is told first.
    std::string expected;
    for (const std::string &report : GetParam().reports)
        expected += csv + ":" + report + "\n";
    // Both commands must give the same reports for the same file. They differ in two ways, handled
    // below: a load also names the database, and a check adds a line with the count.
    for (const char *command : {"load", "check"}) {
        std::vector<std::string> arguments{command};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        arguments.push_back(csv);
        if (std::string(command) == "load")
            arguments.push_back(database);
        Result result = runLoader(arguments);
        std::string err = result.err;
        // The last line is cut off so that the rest can be compared just as for a load.
        if (std::string(command) == "check") {
            // It ends with the count by kind, which a test of its own shows.
            size_t last = err.rfind('\n', err.size() - 2);
            std::string count = err.substr(last == std::string::npos ? 0 : last + 1);
            // Only the beginning of the count line is compared, that is the path, ": " (the 2 in
            // the sum) and the number of problems. The kinds in brackets after it differ from case
            // to case and are left to CheckEndsWithACountOfProblemsByKind.
            EXPECT_EQ(count.substr(0, csv.size() + 2 + problemCount(GetParam().reports).size()),
                      csv + ": " + problemCount(GetParam().reports))
                << count;
            err.erase(last == std::string::npos ? 0 : last + 1);
        }
        // The command is added to the message of a failure, since the loop runs the same
        // comparison for both and gtest would otherwise not tell which one failed.
        EXPECT_EQ(err, expected) << command;
        EXPECT_EQ(result.out, "") << command;
        // Status 1 is expected for a file with problems whether it was to be loaded or only
        // checked, so a script can rely on the status of either command.
        EXPECT_EQ(result.status, 1) << command;
    }
    // Equal bytes are a stricter test than equal listings: they also rule out a database that was
    // rewritten with the same contents.
    EXPECT_EQ(readFile(database), before);
    // The listing then shows that the tool can still open and read what was kept, and that nothing
    // of the refused file is in it.
    EXPECT_EQ(runTool({"isIPRouter"}, database).out, "core-rtr \n");
}

const std::string kHeader = "Selection Name,IP Status,isNode\n";

// Repeats bytes, whatever they are, so a letter of several bytes stays whole: 1000 times the two
// bytes C3 A9 is 2000 bytes, well past the 1023 that a cell may hold. With times at 0 or below the
// result is empty.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int n = 0; n < times; ++n)
        out += text;
    return out;
}

std::string manyBadRows()
{
    std::string csv = kHeader;
    for (int n = 0; n < 60; ++n)
        csv += "n" + std::to_string(n) + ",Normal,maybe\n";
    return csv;
}

// A header of the name, the status and so many boolean columns, and what
// a load says of it when they are too many.
std::string wideHeader(int booleans)
{
    // No line end is added, because tooWide needs the header as the message quotes it, and a case
    // that writes a file adds its own. wideHeader(2) is "Selection Name,IP Status,is1,is2".
    std::string header = "Selection Name,IP Status";
    for (int n = 1; n <= booleans; ++n)
        header += ",is" + std::to_string(n);
    return header;
}

// The limit of 1023 is for boolean columns alone, the name and the status not counted, so 1024 is
// the first number refused. The message quotes the first 200 bytes of the header and then "...",
// which is right only for a header longer than that, as both callers' are. The case with a late
// name counts the same way: its three names take 31 bytes, and 169 commas fill the 200.
std::string tooWide(int booleans)
{
    return "1: more than 1023 boolean columns (the header is: " +
           wideHeader(booleans).substr(0, 200) + "...)";
}

// Must match manyBadRows: change the number of rows there and the closing line here has to change
// as well, as it is the rows less the fifty shown.
std::vector<std::string> manyBadReports()
{
    std::vector<std::string> reports;
    for (int n = 0; n < 50; ++n)
        reports.push_back(std::to_string(n + 2) +
                          ": \"maybe\" in column \"isNode\" is not a boolean "
                          "(true/false, yes/no or 1/0)" +
                          (n == 0 ? "; if the column is no boolean field, --skip \"isNode\" "
                                    "leaves it out"
                                  : ""));
    // 60 rows less 50 reports leaves 10. The blank at the front takes the place of a line number,
    // and problemCount knows the entry by its beginning.
    reports.push_back(" ... and 10 more");
    return reports;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InventoryProblem,
    ::testing::Values(
        Problem{"unclosed quote",
                kHeader + "a,Normal,true\n\"b,Normal,true\n",
                {},
                {"3: quoted field is not closed"}},
        Problem{"field count",
                kHeader + "a,Normal,true\nb,true\nc,Normal,true,x\n",
                {},
                {"3: 2 fields where the header has 3", "4: 4 fields where the header has 3"}},
        Problem{
            "a column that is no boolean field",
            "Selection Name,IP Status,Location,isNode\na,Normal,Bldg 4,true\n"
            "b,Normal,Bldg 5,true\n",
            {},
            {"2: \"Bldg 4\" in column \"Location\" is not a boolean (true/false, yes/no or 1/0); "
             "if the column is no "
             "boolean field, --skip \"Location\" leaves it out",
             "3: \"Bldg 5\" in column \"Location\" is not a boolean (true/false, yes/no or 1/0)"}},
        Problem{"a cell longer than any name",
                kHeader + "a,Normal," + std::string(1024, 't') + "\nb," + std::string(5000, 'N') +
                    ",true\n",
                {},
                {"2: cell in column \"isNode\" is longer than 1023 bytes",
                 "3: cell in column \"IP Status\" is longer than 1023 bytes"}},
        Problem{"booleans with blanks around them",
                kHeader + "a,Normal,true \nb,Normal, no\n",
                {},
                {"2: \"true \" in column \"isNode\" has blanks around it: a boolean cell is "
                 "true/false, yes/no or 1/0 as it stands",
                 "3: \" no\" in column \"isNode\" has blanks around it: a boolean cell is "
                 "true/false, yes/no or 1/0 as it stands"}},
        Problem{"unknown status",
                kHeader + "a,Fine,true\n",
                {},
                {"2: unknown IP Status \"Fine\" (one of Unknown, Normal, Marginal, Critical, "
                 "Unmanaged, Testing, Restricted, Disabled)"}},
        Problem{"a status with blanks around it",
                kHeader + "a,Normal ,true\n",
                {},
                {"2: IP Status \"Normal \" has blanks around it: an IP Status is its name as it "
                 "stands (Unknown, Normal, Marginal, Critical, Unmanaged, Testing, Restricted, "
                 "Disabled)"}},
        Problem{
            "names given twice",
            "Selection Name,IP Status,isNode,Note\na,Normal,true,\nz,Normal,true,\"two\nlines\"\n"
            "b,Normal,true,\na,Normal,false,\n\nb,Normal,true,\na,Normal,true,\n",
            {"--skip", "Note"},
            {"6: selection name \"a\" already on line 2",
             "8: selection name \"b\" already on line 5",
             "9: selection name \"a\" already on line 2"}},
        Problem{"a name given twice on a line with another problem",
                kHeader + "a,Normal,true\na,Fine,true\n",
                {},
                {"3: unknown IP Status \"Fine\" (one of Unknown, Normal, Marginal, Critical, "
                 "Unmanaged, Testing, Restricted, Disabled)",
                 "3: selection name \"a\" already on line 2"}},
        Problem{"bad names",
                kHeader + ",Normal,true\n\"x\ny\",Normal,true\n\"e\x1b[31m\",Normal,true\n" +
                    std::string(1024, 'n') + ",Normal,true\nnext\xc2\x85line,Normal,true\n" +
                    "caf\xc3\xa9 \xc2\xa0ok,Normal,true\n",
                {},
                {"2: selection name is empty", "3: selection name \"x\\x0ay\" holds a line end",
                 "5: selection name \"e\\x1b[31m\" holds a control character",
                 "6: selection name is longer than 1023 bytes",
                 "7: selection name \"next\\xc2\\x85line\" holds a control character"}},
        Problem{"one boolean column too many",
                wideHeader(1024) + "\na,Normal" + std::string(1024 * 2, ',') + "\n",
                {},
                {tooWide(1024)}},
        // Told at once, however wide.
        Problem{"a header far too wide", wideHeader(400000) + "\n", {}, {tooWide(400000)}},
        Problem{"no name column",
                "Name,isNode\na,true\n",
                {},
                {"1: no \"Selection Name\" column (the header is: Name,isNode); another tool's "
                 "export? --name-column \"Name\" reads the names from its column, and "
                 "--status-column and --field the rest"}},
        Problem{
            "semicolons without the option",
            "Selection Name;isNode\na;true\n",
            {},
            {std::string("1: no \"Selection Name\" column (the header is: Selection Name;isNode); "
                         "it has no ',' but has ';': try --delimiter ") +
             (testsupport::kPosixHost ? "';'" : "\";\"")}},
        Problem{"tabs without the option",
                "Selection Name\tisNode\n",
                {},
                {"1: no \"Selection Name\" column (the header is: Selection Name\\tisNode); it "
                 "has no ',' but has tab: try --delimiter tab"}},
        // What a message quotes cannot steer the terminal.
        Problem{"terminal controls in the header",
                "Selection Name,IP Status,is\x1b]0;owned\x07Node\nok,Normal,true\n",
                {},
                {"1: column name \"is\\x1b]0;owned\\x07Node\" holds a control character (the "
                 "header is: Selection Name,IP Status,is\\x1b]0;owned\\x07Node)"}},
        Problem{"terminal controls in cells",
                kHeader + "ok,Nor\x1b[2Jmal,true\nok2,Normal,tr\xc2\x9bue\n",
                {},
                {"2: unknown IP Status \"Nor\\x1b[2Jmal\" (one of Unknown, Normal, Marginal, "
                 "Critical, Unmanaged, Testing, Restricted, Disabled)",
                 "3: \"tr\\xc2\\x9bue\" in column \"isNode\" is not a boolean (true/false, "
                 "yes/no or 1/0); if the column is no boolean field, --skip \"isNode\" leaves it "
                 "out"}},
        Problem{"column named twice",
                "Selection Name,isNode,selection name\n",
                {},
                {"1: column \"selection name\" is named twice (the header is: Selection "
                 "Name,isNode,selection name)"}},
        Problem{"cells in trailing columns without a name, far past the named ones",
                kHeader.substr(0, kHeader.size() - 1) + std::string(5000, ',') + "\na,Normal,true" +
                    std::string(3000, ',') + "x" + std::string(2000, ',') + "\nb,Normal,true,y" +
                    std::string(4999, ',') + "\nc,Normal,true" + std::string(4999, ',') + "z,w\n" +
                    std::string(3003, ',') + "q" + std::string(1999, ',') + "\n",
                {},
                {"2: \"x\" in column 3003, which has no name: give it one, or leave it empty",
                 "3: \"y\" in column 4, which has no name: give it one, or leave it empty",
                 "4: \"z\" in column 5002, which has no name: give it one, or leave it empty",
                 "5: selection name is empty",
                 "5: \"q\" in column 3004, which has no name: give it one, or leave it empty"}},
        Problem{"a name past the most columns a header holds",
                "Selection Name,IP Status,isNode" + std::string(5000, ',') + "late\n",
                {},
                {"1: more than 1023 boolean columns (the header is: Selection Name,IP "
                 "Status,isNode" +
                 std::string(169, ',') + "...)"}},
        Problem{"bytes that are not UTF-8",
                kHeader + "ok,Normal,true\nZ\xfcrich,Normal,true\nb,Normal,tr\xffue\n"
                          "c\xc0\xaf"
                          "d,Normal,true\ne\xed\xa0\x80,Normal,true\n"
                          "f\x9b"
                          "2J,Normal,true\ng\xe2\x82,Normal,true\n"
                          "h\xf4\x90\x80\x80"
                          ",Normal,true\n",
                {},
                {"3: \"Z\\xfcrich\" in column \"Selection Name\" is not UTF-8 text: save the file "
                 "as CSV UTF-8, or give its encoding with --encoding",
                 "4: \"tr\\xffue\" in column \"isNode\" is not UTF-8 text: save the file as CSV "
                 "UTF-8, or give its encoding with --encoding",
                 "4: \"tr\\xffue\" in column \"isNode\" is not a boolean (true/false, yes/no or "
                 "1/0); if the column is no boolean field, --skip \"isNode\" leaves it out",
                 "5: \"c\\xc0\\xafd\" in column \"Selection Name\" is not UTF-8 text: save the "
                 "file as CSV UTF-8, or give its encoding with --encoding",
                 "6: \"e\\xed\\xa0\\x80\" in column \"Selection Name\" is not UTF-8 text: save "
                 "the file as CSV UTF-8, or give its encoding with --encoding",
                 "7: \"f\\x9b2J\" in column \"Selection Name\" is not UTF-8 text: save the file "
                 "as CSV UTF-8, or give its encoding with --encoding",
                 "8: \"g\\xe2\\x82\" in column \"Selection Name\" is not UTF-8 text: save the "
                 "file as CSV UTF-8, or give its encoding with --encoding",
                 "9: \"h\\xf4\\x90\\x80\\x80\" in column \"Selection Name\" is not UTF-8 text: "
                 "save the file as CSV UTF-8, or give its encoding with --encoding"}},
        // Held cut, a cell may end inside a letter: it is only too long.
        Problem{"cells of letters longer than any name",
                kHeader + "a,Normal,x" + repeated("\xc3\xa9", 1000) + "\nb" +
                    repeated("\xe2\x82\xac", 700) + ",Normal,true\n",
                {},
                {"2: cell in column \"isNode\" is longer than 1023 bytes",
                 "3: selection name is longer than 1023 bytes"}},
        Problem{"a column name that is not UTF-8",
                "Selection Name,IP Status,Stra\xdf"
                "e\n",
                {},
                {"1: column name \"Stra\\xdfe\" is not UTF-8 text: save the file as CSV UTF-8, "
                 "or give its encoding with --encoding (the header is: Selection Name,IP "
                 "Status,Stra\\xdfe)"}},
        Problem{"a column without a name that holds something",
                "Selection Name, ,isNode\na,,true\nb,x,true\n",
                {},
                {"3: \"x\" in column 2, which has no name: give it one, or leave it empty"}},
        Problem{"no header", "", {}, {"1: no header row"}},
        Problem{"skipping what is not there",
                kHeader,
                {"--skip", "Owner"},
                {"1: no column \"Owner\" to skip (the header is: Selection Name,IP "
                 "Status,isNode)"}},
        Problem{"utf-16",
                std::string("\xFF\xFE"
                            "S\0e\0",
                            6),
                {},
                {std::string("1: ") + kUtf16Refused}},
        Problem{"utf-16 without a mark",
                std::string("S\0e\0l\0\n\0", 8),
                {},
                {"1: NUL byte in a field (is the file UTF-16?)"}},
        Problem{"a database given as the inventory",
                std::string("SQLite format 3\0\x40\0\x01\x01", 20),
                {},
                {"1: the file is an SQLite database, not a CSV inventory"}},
        Problem{"more than fifty", manyBadRows(), {}, manyBadReports()},
        Problem{"a status word outside the map",
                kDevices + "x9,retired,hq,router,\n",
                kNetBox,
                {"7: status \"retired\" in column \"status\" is not in --status-map (active, "
                 "planned, offline, failed, decommissioning)"}},
        Problem{"a named column that is not there",
                "name,status\na,active\n",
                kNetBox,
                {"1: no column \"role\" (the header is: name,status)"}},
        Problem{"a named column given twice",
                "name,role,name\n",
                {"--name-column", "name", "--field", "isNode=role:x"},
                {"1: column \"name\" is named twice (the header is: name,role,name)"}},
        Problem{"a column of booleans that holds something else",
                "host,up\na,maybe\n",
                {"--name-column", "host", "--field", "isNode=up"},
                {"2: \"maybe\" in column \"up\" is not a boolean (true/false, yes/no or 1/0)"}},
        // What a spreadsheet or another tool gives, met with what to do.
        Problem{"lines skipped above the header keep their numbers",
                "Inventory\n\n" + kHeader + "a,Normal,maybe\n",
                {"--skip-lines", "1"},
                {"4: \"maybe\" in column \"isNode\" is not a boolean (true/false, yes/no or 1/0); "
                 "if the column is no boolean field, --skip \"isNode\" leaves it out"}},
        Problem{"a header below skipped lines is told on its own line",
                "Inventory\nSite A\nName,isNode\n",
                {"--skip-lines", "2"},
                {"3: no \"Selection Name\" column (the header is: Name,isNode); another tool's "
                 "export? --name-column \"Name\" reads the names from its column, and "
                 "--status-column and --field the rest"}},
        Problem{"fewer lines than skipped",
                "title\nsubtitle\n",
                {"--skip-lines", "3"},
                {"3: no header row after the 3 lines that --skip-lines skips"}},
        Problem{"only the line skipped",
                "title\n",
                {"--skip-lines", "1"},
                {"2: no header row after the line that --skip-lines skips"}},
        Problem{"a title above the header",
                "Inventory Site A,,,\n" + kHeader,
                {},
                {"1: no \"Selection Name\" column (the header is: Inventory Site A,,,); a title "
                 "above the header? --skip-lines N skips the N lines above it"}},
        Problem{"another tool's header",
                "Hostname,Status,Role\na,up,router\n",
                {},
                {"1: no \"Selection Name\" column (the header is: Hostname,Status,Role); another "
                 "tool's export? --name-column \"Hostname\" reads the names from its column, and "
                 "--status-column and --field the rest"}},
        Problem{"another tool's header without a column of names known",
                "ip,mac\n10.0.0.1,02:00:5e:10:00:01\n",
                {},
                {"1: no \"Selection Name\" column (the header is: ip,mac); another tool's export? "
                 "--name-column COLUMN names its column of names, and --status-column and --field "
                 "the rest"}},
        Problem{"the name column misspelt",
                "Selection-Name,IP Status,isNode\na,Normal,true\n",
                {},
                {"1: no \"Selection Name\" column (the header is: Selection-Name,IP "
                 "Status,isNode); column \"Selection-Name\": did you mean \"Selection Name\"?"}},
        Problem{"the name column misspelt alone",
                "SelectionName\na\n",
                {},
                {"1: no \"Selection Name\" column (the header is: SelectionName); column "
                 "\"SelectionName\": did you mean \"Selection Name\"?"}},
        Problem{"the status column misspelt",
                "Selection Name,IP_Status,isNode\na,Normal,true\nb,Critical,true\n",
                {},
                {"2: \"Normal\" in column \"IP_Status\" is not a boolean (true/false, yes/no or "
                 "1/0); column \"IP_Status\": did you mean \"IP Status\"?",
                 "3: \"Critical\" in column \"IP_Status\" is not a boolean (true/false, yes/no "
                 "or 1/0)"}},
        Problem{"a spreadsheet's own words without --true and --false",
                kHeader + "a,Normal,WAHR\nb,Normal,FALSCH\nc,Normal,faux\n",
                {},
                {"2: \"WAHR\" in column \"isNode\" is not a boolean (true/false, yes/no or 1/0); "
                 "a spreadsheet's words for true and false? --true WAHR --false FALSCH reads "
                 "them",
                 "3: \"FALSCH\" in column \"isNode\" is not a boolean (true/false, yes/no or 1/0)",
                 "4: \"faux\" in column \"isNode\" is not a boolean (true/false, yes/no or "
                 "1/0)"}},
        Problem{"words outside those given",
                kHeader + "a,Normal,ja\nb,Normal, WAHR\n",
                {"--true", "WAHR", "--false", "FALSCH"},
                {"2: \"ja\" in column \"isNode\" is not a boolean (true/false, yes/no, 1/0, or "
                 "WAHR for true and FALSCH for false); if the column is no boolean field, --skip "
                 "\"isNode\" leaves it out",
                 "3: \" WAHR\" in column \"isNode\" has blanks around it: a boolean cell is "
                 "true/false, yes/no, 1/0, or WAHR for true and FALSCH for false as it stands"}},
        Problem{"words for false alone",
                kHeader + "a,Normal,ja\n",
                {"--false", "nein"},
                {"2: \"ja\" in column \"isNode\" is not a boolean (true/false, yes/no, 1/0, or "
                 "nein for false); if the column is no boolean field, --skip \"isNode\" leaves it "
                 "out"}},
        Problem{"a named column misspelt",
                kDevices,
                {"--name-column", "nmae", "--field", "isNode"},
                {"1: no column \"nmae\" (the header is: name,status,site,role,primary_ip); did "
                 "you mean \"name\"?"}},
        Problem{"a named column near two",
                "host,hosts,hose\n",
                {"--name-column", "hosx", "--field", "isNode"},
                {"1: no column \"hosx\" (the header is: host,hosts,hose); did you mean \"host\" "
                 "or \"hose\"?"}},
        Problem{"a named column in two cases",
                "NAME,Name,role\n",
                {"--name-column", "name", "--field", "isNode"},
                {"1: column \"name\" is named twice (the header is: NAME,Name,role)"}},
        Problem{"a cell that names no object in the loader's own format",
                kHeader + ",Normal,true\n",
                {},
                {"2: selection name is empty"}},
        Problem{"a long cell in a column read, a longer one in a column left out",
                "host,up,note\na," + std::string(2000, 'y') + ",x\nb,yes," +
                    std::string(5000, 'n') + "\n",
                {"--name-column", "host", "--field", "isNode=up"},
                {"2: cell in column \"up\" is longer than 1023 bytes"}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// The CRC-32 a ZIP archive keeps of each entry (reflected, 0xEDB88320).
uint32_t crc32Of(const std::string &bytes)
{
    // The register starts with all bits set and is inverted at the end, as ZIP's CRC-32 requires.
    // For an empty string the loop does not run and the result is ~0xFFFFFFFF, which is 0.
    uint32_t crc = 0xFFFFFFFFu;
    // The bytes are taken as unsigned char: where plain char is signed, a byte from 0x80 up would
    // be extended with ones and change the upper 24 bits of the register.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Eight steps for a byte, lowest bit first. 0u - (crc & 1u) is a mask without a branch:
        // for a low bit of 1 it is 0xFFFFFFFF and the polynomial goes in, for 0 it is 0 and the
        // step is a mere shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A ZIP archive of these entries, stored as they are (as zip -0 makes
// one), whole: local headers, central directory and its end.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>> &entries)
{
    // ZIP stores its numbers lowest byte first, whatever the host's own order is, so the bytes are
    // taken out by shifting. little(20, 2) is 14 00, and little(0x04034b50, 4) is 50 4B 03 04, the
    // "PK" that an archive begins with. The width must not exceed 4, as shifting a 32-bit value by
    // 32 or more is undefined.
    auto little = [](uint32_t value, int bytes) {
        std::string out;
        for (int at = 0; at < bytes; ++at)
            out.push_back(static_cast<char>(value >> (8 * at) & 0xFF));
        return out;
    };
    // Both parts grow together, one record in each for an entry, and are joined at the end. The
    // central directory can be written along the way because it needs nothing but the offsets of
    // local headers already placed.
    std::string local, central;
    // The fields in common are the 26 bytes that both kinds of header share, from the version
    // needed to the length of the extra field. The size is written twice, as the compressed and
    // the plain size, which are equal for stored data. The date 0x21 is month 1 times 32 plus day
    // 1, with the year counted from 1980.
    for (const auto &[name, data] : entries) {
        // Version 2.0, no flags, stored, 1980-01-01 00:00.
        std::string common = little(20, 2) + little(0, 2) + little(0, 2) + little(0, 2) +
                             little(0x21, 2) + little(crc32Of(data), 4) +
                             little(static_cast<uint32_t>(data.size()), 4) +
                             little(static_cast<uint32_t>(data.size()), 4) +
                             little(static_cast<uint32_t>(name.size()), 2) + little(0, 2);
        // This must come before local is extended, because local.size() is here the offset of this
        // entry's own header. For kXlsx the first offset is 0. That entry takes 30 bytes of
        // header, 19 of name and 29 of data, so the second offset is 78. The zeros before the
        // offset are the comment's length, the disk number and the two fields of attributes.
        central += little(0x02014b50, 4) + little(20, 2) + common + little(0, 2) + little(0, 2) +
                   little(0, 2) + little(0, 4) + little(static_cast<uint32_t>(local.size()), 4) +
                   name;
        // The name and the data follow the header with nothing between them, which agrees with the
        // extra field's length of 0 in the common part.
        local += little(0x04034b50, 4) + common + name + data;
    }
    // Written twice below, as the entries on this disk and the entries in all, which are the same
    // for an archive in one piece. The field is two bytes wide, far more than these tests need.
    uint32_t count = static_cast<uint32_t>(entries.size());
    // The end record gives the size of the central directory and its offset, which is the length
    // of the local part in front of it. With no entries both parts are empty and the archive is
    // this record alone, 22 bytes, which is the "empty ZIP archive" case: it begins with another
    // signature than an archive with entries.
    return local + central + little(0x06054b50, 4) + little(0, 2) + little(0, 2) +
           little(count, 2) + little(count, 2) + little(static_cast<uint32_t>(central.size()), 4) +
           little(static_cast<uint32_t>(local.size()), 4) + little(0, 2);
}

// The parts hold next to nothing, as the names are what make this a workbook: the archive with
// just a notes.txt in it is reported as a ZIP archive of no certain kind. The order of the entries
// is that of the list, which zipArchive keeps.
const std::string kXlsx =
    zipArchive({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
                {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook/>"},
                {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet/>"}});
// OpenDocument puts its type first, stored, so that the start of the file
// tells it.
const std::string kOds =
    zipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                {"content.xml", "<?xml version=\"1.0\"?><office:document-content/>"}});
// The first sector of a compound file, as Excel 97-2003 saves a workbook:
// its signature, then the header's fields.
const std::string kXls = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                         std::string(16, '\0') + std::string("\x3E\0\x03\0\xFE\xFF", 6) +
                         std::string(512 - 30, '\0');

// What nmap prints on the screen, where the first line has no "#". kNmapOutput is the same kind of
// report with another beginning, and both must be named as normal output.
const std::string kNmapNormal =
    "Starting Nmap 7.93 ( https://nmap.org ) at 2024-05-01 10:00 CEST\n"
    "Nmap scan report for gw.example.net (192.0.2.1)\nHost is up (0.0010s latency).\n"
    "Nmap done: 256 IP addresses (1 host up) scanned in 2.50 seconds\n";
// Begins as kNmapGrepable does, with "# Nmap 7.93 scan initiated". The two first lines differ in
// the nmap command they quote, -oN here and -oG there, so those opening words do not tell the two
// apart.
const std::string kNmapOutput =
    "# Nmap 7.93 scan initiated Wed May  1 10:00:00 2024 as: nmap -sn -oN scan.txt "
    "192.0.2.0/24\nNmap scan report for gw.example.net (192.0.2.1)\nHost is up (0.0010s "
    "latency).\n# Nmap done at Wed May  1 10:00:02 2024 -- 256 IP addresses (1 host up) scanned "
    "in 2.50 seconds\n";
// Has a "Host:" line with a tab before its status. The table also holds a grepable scan that found
// no host and so has no such line: there the -oG in the first line is the sign left to go by.
const std::string kNmapGrepable =
    "# Nmap 7.93 scan initiated Wed May  1 10:00:00 2024 as: nmap -sn -oG scan.gnmap "
    "192.0.2.0/24\nHost: 192.0.2.1 (gw.example.net)\tStatus: Up\n# Nmap done at Wed May  1 "
    "10:00:02 2024 -- 256 IP addresses (1 host up) scanned in 2.50 seconds\n";
// The root element comes after a declaration, a document type, a stylesheet and a comment, so
// looking at the first line alone would show no more than XML. The one host that is up makes one
// object, which the test through a pipe counts.
const std::string kNmapXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE nmaprun>\n<?xml-stylesheet "
    "href=\"file:///usr/share/nmap/nmap.xsl\" type=\"text/xsl\"?>\n<!-- Nmap 7.93 scan "
    "initiated as: nmap -sn -oX scan.xml 192.0.2.0/24 -->\n<nmaprun scanner=\"nmap\">\n"
    "<host><status state=\"up\"/><address addr=\"192.0.2.1\" addrtype=\"ipv4\"/></host>\n"
    "</nmaprun>\n";

// A char array, so the entries that join it to a message make their first literal a std::string:
// two arrays cannot be added. The entries for a scan put " without --nmap" after it.
const char kSaveAsCsv[] = "save it as CSV UTF-8 and load that";

// A file of another kind than the load reads, given by mistake.
struct WrongFile {
    const char *what;
    // Binary contents may hold NUL bytes, so an entry given as a literal with such bytes also
    // states its length, like the 20 bytes of the SQLite header. Without it the string would end
    // after "SQLite format 3".
    std::string bytes;
    // For a scan "--nmap" has to come first, since the test looks at the first option alone to
    // tell what kind of file was asked for. "--encoding" may stand anywhere.
    std::vector<std::string> options; // --nmap for a scan
    // Without the path and the line number, which the test adds itself as ":1: ".
    std::string report;               // of line 1
};

// The plain TESTs further down use the same suite name. That does not clash, because the cases
// made from this fixture are registered with the prefix of their table, as "Table/WrongFileGiven".
class WrongFileGiven : public ::testing::TestWithParam<WrongFile> {};

// Named by what it is, with what to do, on its first line, by a load, a
// check and a merge alike: nothing written, the old database as it was.
TEST_P(WrongFileGiven, IsNamedWithWhatToDo)
{
    const WrongFile &file = GetParam();
    // Decides which kind the count of a check names, "not a scan" or "not an inventory". The test
    // for an empty list comes first, as there is no options[0] to read without it.
    bool scan = !file.options.empty() && file.options[0] == "--nmap";
    bool encoded =
        std::find(file.options.begin(), file.options.end(), "--encoding") != file.options.end();
    // The skip comes before any file is made. Only the cases that give --encoding are left out,
    // and the others run on Windows too.
    if (encoded && !testsupport::kPosixHost)
        GTEST_SKIP() << "the Windows build reads UTF-8 alone: it has no --encoding";
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    std::string path = dir.path("given");
    writeFile(path, file.bytes);
    // "update" is the merge. It takes a database as a load does and must leave it alone in the
    // same way.
    for (const char *command : {"load", "check", "update"}) {
        std::vector<std::string> arguments{command};
        arguments.insert(arguments.end(), file.options.begin(), file.options.end());
        arguments.push_back(path);
        // True for "load" and "update", the two that name a database. Only the check is without
        // one, and only the check ends with a count.
        bool load = std::string(command) != "check";
        if (load)
            arguments.push_back(database);
        Result result = runLoader(arguments);
        // The number is fixed at 1: when the kind of file is wrong, that is the one problem told,
        // however many lines the file has.
        std::string count =
            load ? ""
                 : path + ": 1 problem (" + (scan ? "not a scan" : "not an inventory") + ": 1)\n";
        // The whole of standard error is compared, so no report on a single line or column may
        // follow the one that names the file.
        EXPECT_EQ(result.err, path + ":1: " + file.report + "\n" + count) << command;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
    }
    // Compared once, after all three commands have run on the same database, so a change made by
    // any of them fails the test.
    EXPECT_EQ(readFile(database), before);
}

// The entries come in pairs of the same contents with and without --nmap where the advice differs:
// without it a scan's text output is "not a CSV inventory", with it "not its XML". The workbook
// read as latin1 shows that its kind is told from the bytes as they are in the file, before an
// encoding is applied.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongFileGiven,
    ::testing::Values(
        WrongFile{"an xlsx workbook",
                  kXlsx,
                  {},
                  std::string("the file is a spreadsheet workbook (xlsx), not a CSV inventory: ") +
                      kSaveAsCsv},
        WrongFile{"an ods spreadsheet",
                  kOds,
                  {},
                  std::string("the file is a spreadsheet workbook (ods), not a CSV inventory: ") +
                      kSaveAsCsv},
        WrongFile{"an xlsx workbook read in another encoding",
                  kXlsx,
                  {"--encoding", "latin1"},
                  std::string("the file is a spreadsheet workbook (xlsx), not a CSV inventory: ") +
                      kSaveAsCsv},
        WrongFile{"an xls workbook",
                  kXls,
                  {},
                  std::string("the file is a spreadsheet workbook (xls, Excel 97-2003), not a CSV "
                              "inventory: ") +
                      kSaveAsCsv},
        WrongFile{"another ZIP archive",
                  zipArchive({{"notes.txt", "Selection Name\n"}}),
                  {},
                  "the file is a ZIP archive (a spreadsheet workbook, xlsx or ods?), not a CSV "
                  "inventory: save the sheet as CSV UTF-8 and load that"},
        WrongFile{"an empty ZIP archive",
                  zipArchive({}),
                  {},
                  "the file is a ZIP archive (a spreadsheet workbook, xlsx or ods?), not a CSV "
                  "inventory: save the sheet as CSV UTF-8 and load that"},
        WrongFile{"an OpenDocument text",
                  zipArchive({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
                  {},
                  "the file is a ZIP archive (a spreadsheet workbook, xlsx or ods?), not a CSV "
                  "inventory: save the sheet as CSV UTF-8 and load that"},
        WrongFile{"an nmap scan without --nmap",
                  kNmapXml,
                  {},
                  "the file is an nmap scan (XML, as nmap -oX writes it), not a CSV inventory: "
                  "load it with --nmap"},
        WrongFile{"an nmap scan with a byte-order mark",
                  "\xEF\xBB\xBF\n<nmaprun scanner=\"nmap\"></nmaprun>\n",
                  {},
                  "the file is an nmap scan (XML, as nmap -oX writes it), not a CSV inventory: "
                  "load it with --nmap"},
        WrongFile{"other XML",
                  "<?xml version=\"1.0\"?>\n<html/>\n",
                  {},
                  "the file is XML, not a CSV inventory"},
        WrongFile{"nmap's normal output without --nmap",
                  kNmapNormal,
                  {},
                  "the file is nmap's normal output, not a CSV inventory: scan with -oX (nmap -oX "
                  "scan.xml ...) and load that with --nmap"},
        WrongFile{"nmap's grepable output without --nmap",
                  kNmapGrepable,
                  {},
                  "the file is nmap's grepable output (-oG), not a CSV inventory: scan with -oX "
                  "(nmap -oX scan.xml ...) and load that with --nmap"},
        WrongFile{"nmap's normal output",
                  kNmapNormal,
                  {"--nmap"},
                  "the file is nmap's normal output, not its XML: scan with -oX (nmap -oX "
                  "scan.xml ...) and load that"},
        WrongFile{"nmap's normal output written by -oN",
                  kNmapOutput,
                  {"--nmap"},
                  "the file is nmap's normal output, not its XML: scan with -oX (nmap -oX "
                  "scan.xml ...) and load that"},
        WrongFile{"nmap's grepable output",
                  kNmapGrepable,
                  {"--nmap"},
                  "the file is nmap's grepable output (-oG), not its XML: scan with -oX (nmap -oX "
                  "scan.xml ...) and load that"},
        WrongFile{"nmap's grepable output of no host",
                  "# Nmap 7.93 scan initiated Wed May  1 10:00:00 2024 as: nmap -sn -oG - "
                  "192.0.2.0/24\n# Nmap done at Wed May  1 10:00:02 2024 -- 256 IP addresses (0 "
                  "hosts up) scanned in 2.50 seconds\n",
                  {"--nmap"},
                  "the file is nmap's grepable output (-oG), not its XML: scan with -oX (nmap -oX "
                  "scan.xml ...) and load that"},
        WrongFile{"a workbook as a scan",
                  kXlsx,
                  {"--nmap"},
                  std::string("the file is a spreadsheet workbook (xlsx), not an nmap scan: ") +
                      kSaveAsCsv + " without --nmap"},
        WrongFile{"an xls workbook as a scan",
                  kXls,
                  {"--nmap"},
                  std::string("the file is a spreadsheet workbook (xls, Excel 97-2003), not an "
                              "nmap scan: ") +
                      kSaveAsCsv + " without --nmap"},
        WrongFile{"a database as a scan",
                  std::string("SQLite format 3\0\x40\0\x01\x01", 20),
                  {"--nmap"},
                  "the file is an SQLite database, not an nmap scan"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// What a scan's reader is handed through a pipe is the whole input, its
// first byte, read to tell the kind of file, put back; what is not a scan
// is named as from a file.
TEST(WrongFileGiven, AScanThroughAPipeIsReadWholeAndAnotherFileNamed)
{
    // The skip is for a host without the POSIX shell that the commands below are written for.
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "a pipe into the loader is the shell's";
    TempDir dir;
    writeFile(dir.path("scan.xml"), kNmapXml);
    writeFile(dir.path("scan.txt"), kNmapNormal);
    // The shell runs in the test's directory, so the file is named without a path, and "-" makes
    // the loader read standard input. A pipe cannot be rewound, so a byte lost while telling the
    // kind of file would leave the XML without its first "<" and the check would fail instead of
    // counting one object.
    Result read = testsupport::shell("cat scan.xml | \"$TRAWLDB\" check --nmap -", dir.path(""));
    EXPECT_EQ(read.err, "trawldb: standard input: 1 object and 5 boolean fields, no problems\n");
    EXPECT_EQ(read.status, 0);
    Result named = testsupport::shell("cat scan.txt | \"$TRAWLDB\" check --nmap -", dir.path(""));
    EXPECT_EQ(named.err, "standard input:1: the file is nmap's normal output, not its XML: scan "
                         "with -oX (nmap -oX scan.xml ...) and load that\n"
                         "standard input: 1 problem (not a scan: 1)\n");
    EXPECT_EQ(named.status, 1);
}

// Workbooks as a library writes them, their parts compressed: named as
// the stored ones are.
TEST(WrongFileGiven, WorkbooksMadeByPythonsZipfileAreNamed)
{
    // The cases in the table use stored entries made by zipArchive. This test needs compressed
    // ones, which are left to python's zipfile rather than written here.
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "python3 is run by the shell, the POSIX host's";
    TempDir dir;
    // Exit status 77 is kept for "no python3", so that it can be told from a script that failed.
    // The quotes around PY keep the shell from expanding anything in the script. The texts are
    // repeated 20 times to give the compression something to work on, and the mimetype part alone
    // is stored, because OpenDocument requires it so.
    Result made = testsupport::shell(
        "command -v python3 >/dev/null || exit 77\n"
        "python3 - <<'PY'\n"
        "import zipfile\n"
        "with zipfile.ZipFile('book.xlsx', 'w', zipfile.ZIP_DEFLATED) as book:\n"
        "    book.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types/>' * 20)\n"
        "    book.writestr('_rels/.rels', '<Relationships/>' * 20)\n"
        "    book.writestr('xl/workbook.xml', '<workbook/>' * 20)\n"
        "with zipfile.ZipFile('sheet.ods', 'w', zipfile.ZIP_DEFLATED) as sheet:\n"
        "    sheet.writestr(zipfile.ZipInfo('mimetype'),\n"
        "                   'application/vnd.oasis.opendocument.spreadsheet',\n"
        "                   zipfile.ZIP_STORED)\n"
        "    sheet.writestr('content.xml', '<office:document-content/>' * 20)\n"
        "PY\n",
        dir.path(""));
    // Tested before the assertion below, which would otherwise count a host without python3 as a
    // failure.
    if (made.status == 77)
        GTEST_SKIP() << "no python3 here to make the workbooks";
    // An ASSERT, because with no workbooks made the checks that follow would report missing files
    // and hide the real cause, which is in the script's standard error.
    ASSERT_EQ(made.status, 0) << made.err;
    // The first pair spells out its type so that the list's element type can be deduced from it,
    // and the second can then be a plain pair of braces.
    for (const auto &[name, kind] :
         {std::pair<std::string, std::string>{"book.xlsx", "xlsx"}, {"sheet.ods", "ods"}}) {
        std::string path = dir.path(name);
        Result checked = runLoader({"check", path});
        // Word for word what the stored workbooks give in the table, count line included, so
        // compression makes no difference to what the user reads.
        EXPECT_EQ(checked.err, path + ":1: the file is a spreadsheet workbook (" + kind +
                                   "), not a CSV inventory: " + kSaveAsCsv + "\n" + path +
                                   ": 1 problem (not an inventory: 1)\n");
        EXPECT_EQ(checked.status, 1);
    }
}

// Each field of a NetBox page's export is true for its own objects: the
// roles named, and the addresses that are there.
TEST(Inventory, ColumnOptionsMakeEachFieldFromItsColumn)
{
    TempDir dir;
    std::string csv = dir.path("devices.csv");
    writeFile(csv, kNetBoxPage);
    std::string database = dir.path("objects.db");
    // With -q the load prints no summary. The warning about the row without a name is not compared
    // here either: the case in the InventoryShape table covers it.
    std::vector<std::string> arguments{"load", "-q"};
    arguments.insert(arguments.end(), kNetBoxPageOptions.begin(), kNetBoxPageOptions.end());
    arguments.insert(arguments.end(), {csv, database});
    Result loaded = runLoader(arguments);
    // An ASSERT, since the listings below would say nothing useful about a database that was not
    // made. The load's own words are shown with the failure.
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // "Core Router" and "Router" are the two values given for isIPRouter, so core1 and edge1 are
    // true and printer-2f is not. The row with the role Router but no name is left out, and must
    // not appear here.
    EXPECT_EQ(runTool({"isIPRouter", "status"}, database).out,
              "core1  Normal  1 \nedge1  Normal  1 \n");
    // isIP is true where the address cell holds anything at all. core1 and edge1 have an address,
    // and the cell of printer-2f is empty.
    EXPECT_EQ(runTool({"isIP", "status"}, database).out, "core1  Normal  1 \nedge1  Normal  1 \n");
    // isNode is given without a column and is true for all three objects. Without "status" among
    // the arguments, a line of the listing is the name and one blank.
    EXPECT_EQ(runTool({"isNode"}, database).out, "core1 \nedge1 \nprinter-2f \n");
}

TEST(Inventory, StandardInputIsReadForADash)
{
    TempDir dir;
    std::string database = dir.path("objects.db");
    // The second argument of runLoader is what the process gets on standard input. "-" stands in
    // the place of the file, with the database after it as usual.
    Result loaded = runLoader({"load", "-q", "-", database}, kOld);
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(runTool({"isIPRouter"}, database).out, "core-rtr \n");
    Result checked = runLoader({"check", "-"}, kHeader + "a,Normal,maybe\n");
    EXPECT_EQ(checked.err, "standard input:2: \"maybe\" in column \"isNode\" is not a boolean "
                           "(true/false, yes/no or 1/0); if the column is no boolean field, "
                           "--skip \"isNode\" leaves it out\n"
                           "standard input: 1 problem (not a boolean: 1)\n");
    EXPECT_EQ(checked.status, 1);
}

// Every column left out: nothing a listing can ask for, which the load says.
TEST(Inventory, NoBooleanFieldIsWarnedOf)
{
    TempDir dir;
    std::string csv = dir.path("in.csv");
    writeFile(csv, "Selection Name,IP Status,Owner\na,Normal,Ann\n");
    std::string database = dir.path("db");
    // The file has one column besides the name and the status, and --skip takes it away. Without
    // the option "Ann" would be reported as no boolean, and with it the load succeeds but has no
    // field left to list.
    Result loaded = runLoader({"load", "--skip", "Owner", csv, database});
    EXPECT_EQ(loaded.err, "trawldb: warning: " + csv +
                              " has no boolean field: every listing will be \"Bad_Field \"\n"
                              "trawldb: loaded 1 object and 0 boolean fields into " +
                              database + "\n");
    EXPECT_EQ(loaded.status, 0);
    // Shows that the warning is true: asked for a field, the tool answers with the very "Bad_Field
    // " that the warning quotes.
    EXPECT_EQ(runTool({"isNode"}, database).out, "Bad_Field \n");
}

// However many problems, what kinds they are is told in one line.
TEST(Inventory, CheckEndsWithACountOfProblemsByKind)
{
    TempDir dir;
    std::string csv = dir.path("in.csv");
    writeFile(csv, manyBadRows() + "x,Normal\ny,Fine,true\n,Normal,true\n");
    Result checked = runLoader({"check", csv});
    std::vector<std::string> said = lines(checked.err);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(said.empty());
    // The kinds cover all 63 problems, also the 13 whose reports are not shown, and the three rare
    // kinds are among those 13. They stand in the order in which they first occur in the file, as
    // they do in the test with little memory below.
    EXPECT_EQ(said.back(), csv + ": 63 problems (not a boolean: 60, wrong number of fields: 1, "
                                 "unknown IP Status: 1, bad selection name: 1)");
    // The line before the last: 63 problems less the 50 shown is 13. Here the text has a blank
    // after the path's colon, the one that manyBadReports carries at its front.
    EXPECT_EQ(said[said.size() - 2], csv + ": ... and 13 more");
    EXPECT_EQ(checked.status, 1);
    // A load says only the problems.
    Result loaded = runLoader({"load", csv, dir.path("db")});
    // A load ends with this line and has no count by kind after it.
    EXPECT_EQ(lines(loaded.err).back(), csv + ": ... and 13 more");
}

TEST(Inventory, CheckWritesNothingAndSummarises)
{
    TempDir dir;
    std::string csv = dir.path("in.csv");
    writeFile(csv, kOld);
    Result checked = runLoader({"check", csv});
    // A check that finds nothing wrong still says what it read, after the "trawldb: " prefix. The
    // reports of problems have no such prefix and begin with the path.
    EXPECT_EQ(checked.err, "trawldb: " + csv + ": 1 object and 2 boolean fields, no problems\n");
    EXPECT_EQ(checked.status, 0);
    // A load with -q that has nothing to warn of is silent, and its status is then the only sign
    // that it worked.
    Result quiet = runLoader({"load", "-q", csv, dir.path("q.db")});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);
}

// A cell is held no longer than a name may be, and a row no wider than the
// header, however long they are in the file: a load with little memory
// refuses them as it would with much.
TEST(Inventory, ACellFarLongerThanANameOrARowFarWiderIsRefusedInLittleMemory)
{
#ifdef NODETRAWL_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit";
#endif
    // The limit is set by prlimit, which runs the loader under it, so the test process itself
    // keeps its own memory.
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "an address-space limit for one process is prlimit's, a POSIX tool";
    TempDir dir;
    std::string csv = dir.path("long.csv");
    {
        // Written piece by piece with stdio instead of writeFile, so the half gibibyte is not held
        // in the test's memory. Binary mode keeps the line ends as single bytes, and with them the
        // sizes and line numbers below.
        std::FILE *out = std::fopen(csv.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The quote opens the name of the first row, and it is closed only after the 400 chunks,
        // so all of them are one cell.
        std::fputs("Selection Name,IP Status,isNode\n\"", out);
        std::string chunk(1 << 20, 'n');
        // Inside quotes a comma and a line end are part of the cell: they must neither end it nor
        // start a row. They still count for line numbers, one line end in each chunk.
        chunk[100] = ',';
        chunk[200] = '\n';
        // 400 chunks of one mebibyte, more than four times the memory that the loader is given
        // below.
        for (int mebibyte = 0; mebibyte < 400; ++mebibyte)
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        // Closes the long name and completes its row, then adds a good row, which shows that
        // reading goes on correctly after a cell that was cut, and begins the wide one.
        std::fputs("\",Normal,true\nok,Normal,true\nwide", out);
        std::string commas(1 << 20, ',');
        // 100 MiB of commas, which is 104857600 of them and so 104857601 fields, the last one
        // empty. This alone is more than the limit of 96 MiB, even at one byte a field.
        for (int mebibyte = 0; mebibyte < 100; ++mebibyte)
            std::fwrite(commas.data(), 1, commas.size(), out);
        std::fputs("\n", out);
        // The result matters: stdio buffers its output, so a full disk may show only here. The
        // file has to be closed before the loader reads it.
        ASSERT_EQ(std::fclose(out), 0);
    }
    testsupport::Run run;
    run.program = "/usr/bin/prlimit";
    // The shift gives 96 MiB in bytes, 100663296, as the limit on the address space of the loader
    // that prlimit then runs. Neither the long cell nor the wide row fits into that as a whole.
    run.arguments = {"--as=" + std::to_string(96 << 20), TRAWLDB_EXE, "check", csv};
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.err, csv + ":2: selection name is longer than 1023 bytes\n" + csv +
                               ":404: " + std::to_string((100 << 20) + 1) +
                               " fields where the header has 3\n" + csv +
                               ": 2 problems (bad selection name: 1, wrong number of fields: 1)\n");
    EXPECT_EQ(checked.status, 1);
    // Half a gibibyte is not left lying about for longer than the test needs it.
    std::filesystem::remove(csv);
}

// A file that cannot be read says why, in the system's words.
TEST(Inventory, FileProblemsSayWhy)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kOld);
    std::string before = readFile(database);
    // A directory with a file's name: it exists, but it cannot be read as a file, which calls for
    // another reason than a path that is missing.
    std::filesystem::create_directory(dir.path("folder.csv"));
    for (const auto &[path, reason] :
         {std::pair<std::string, std::string>{dir.path("none.csv"), "No such file or directory"},
          {dir.path("folder.csv"), "Is a directory"}}) {
        // Both commands read the file in the same way, so both must give the same reason. The load
        // names the existing database, which is compared at the end.
        for (const char *command : {"load", "check"}) {
            std::vector<std::string> arguments{command, path};
            if (std::string(command) == "load")
                arguments.push_back(database);
            Result result = runLoader(arguments);
            // No line number here, as nothing was read: the message begins with "trawldb: cannot
            // read" and ends with the system's own text for the error.
            EXPECT_EQ(result.err, "trawldb: cannot read " + path + ": " + reason + "\n");
            EXPECT_EQ(result.status, 1);
            // Signal 0 means that the loader ended by itself. Status and signal together tell an
            // orderly refusal from a crash.
            EXPECT_EQ(result.signal, 0);
        }
    }
#ifndef _WIN32
    // The rest needs a second user to read as, so it runs only where the test process is able to
    // start one. Elsewhere this part is passed over and the others still count.
    if (testsupport::canActAsOtherUsers()) {
        std::string secret = dir.path("secret.csv");
        writeFile(secret, kOld);
        // The file may be read by its owner alone, while the directory is opened to everyone. The
        // other user can therefore reach the file, and it is the file's own mode that refuses him.
        chmod(secret.c_str(), 0600);
        chmod(dir.path("").c_str(), 0755);
        testsupport::Run run;
        run.program = TRAWLDB_EXE;
        run.arguments = {"check", secret};
        // asUser takes the prepared run and gives one that is carried out as the other user, so
        // the loader itself is started without the right to read the file.
        Result denied = testsupport::runProcess(testsupport::asUser(testsupport::kOtherUser, run));
        EXPECT_EQ(denied.err, "trawldb: cannot read " + secret + ": Permission denied\n");
        EXPECT_EQ(denied.status, 1);
    }
#endif
    // None of the loads that failed to read their file may have touched the database they named.
    EXPECT_EQ(readFile(database), before);
}

} // namespace
