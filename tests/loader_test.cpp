// Show trawldb as a command-line tool: help and version on standard output
// with exit 0, usage errors on standard error with exit 2, what a database
// holds and its fields, and the export that loads back into a database
// that lists the same for every field.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <expat.h>
#endif

#include <csignal>
#include <random>
#include <tuple>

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

struct Usage {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    std::string firstLine; // of standard output for 0, of standard error otherwise
};

class CommandLine : public ::testing::TestWithParam<Usage> {};

// The stream to read follows from the exit status: an answer with exit 0 belongs on standard
// output, an error on standard error, and the other stream must stay empty.
TEST_P(CommandLine, AnswersWithItsConventions)
{
    Result result = runLoader(GetParam().arguments);
    EXPECT_EQ(result.status, GetParam().status);
    const std::string &shown = GetParam().status == 0 ? result.out : result.err;
    const std::string &quiet = GetParam().status == 0 ? result.err : result.out;
    // Only the first line is compared, so the rest of a help text or a hint after an error can
    // change freely. Without a line end, find returns npos and the whole text is taken.
    EXPECT_EQ(shown.substr(0, shown.find('\n')), GetParam().firstLine);
    EXPECT_EQ(quiet, "");
}

// What reads nmap's scans: the machine's expat, or Windows' own XmlLite.
#ifdef _WIN32
const std::string kXmlReader = "XmlLite";
#else
// The expected version comes from the header this test is compiled with, so a trawldb that reports
// a different expat fails the version case. The SQLite version in the same line is asked of the
// library at run time instead.
const std::string kXmlReader = "expat " + std::to_string(XML_MAJOR_VERSION) + "." +
                               std::to_string(XML_MINOR_VERSION) + "." +
                               std::to_string(XML_MICRO_VERSION);
#endif

// Five cases share this line: the general help, asked for in three ways, opens with the usage of
// load, and so do "help load" and "load --help".
const char kLoadUsage[] = "usage: trawldb load [-q] [-d C] [-s COLUMN]... [COLUMN OPTIONS] "
                          "[--nmap] INVENTORY.csv|- [DATABASE]";

// A misused option is named by getopt itself, in its own words: the GNU C
// library's, or the Windows C runtime's.
#ifdef _WIN32
std::string kUnknownLong(const char *option)
{
    // The Windows wording names a long option without its dashes, so the first two characters are
    // skipped: "--frob" is expected as "frob", and "--frob=1" as "frob=1".
    return std::string("trawldb: unknown option -- ") + (option + 2);
}
std::string kUnknownShort(const char *letter)
{
    return std::string("trawldb: unknown option -- ") + letter;
}
std::string kNeedsValue(const char *letter)
{
    return std::string("trawldb: option requires an argument -- ") + letter;
}
std::string kTakesNoValue(const char *option)
{
    // The case passes "--quiet" here without its "=yes", since the message names the option alone.
    return std::string("trawldb: option doesn't take an argument -- ") + (option + 2);
}
#else
std::string kUnknownLong(const char *option)
{
    // The GNU wording quotes the option as it was typed, dashes included, and with its value if it
    // had one: '--frob=1'.
    return std::string("trawldb: unrecognized option '") + option + "'";
}
std::string kUnknownShort(const char *letter)
{
    // The message names the one offending letter, not the cluster it stood in: for "-xq" that is
    // x, and for "-qx" it is x as well, although q is accepted first.
    return std::string("trawldb: invalid option -- '") + letter + "'";
}
std::string kNeedsValue(const char *letter)
{
    return std::string("trawldb: option requires an argument -- '") + letter + "'";
}
std::string kTakesNoValue(const char *option)
{
    return std::string("trawldb: option '") + option + "' doesn't allow an argument";
}
#endif

// The test creates none of the files named here, so each error has to be found from the arguments
// alone, before any inventory or database is opened. Words are compared without regard to case:
// "up" and "UP" count as one word mapped twice, "wahr" clashes with "WAHR", and "ip status" is
// recognised as "IP Status". Limits are tried just past their edge, as with 1000000000 against a
// most of 999999999. Bytes that would disturb a terminal are expected escaped, as in \x1b. An
// option that belongs to another command is reported as unknown, in getopt's own wording.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        Usage{"help", {"--help"}, 0, kLoadUsage}, Usage{"short help", {"-h"}, 0, kLoadUsage},
        Usage{"help command", {"help"}, 0, kLoadUsage},
        Usage{"help on load", {"help", "load"}, 0, kLoadUsage},
        Usage{"load help", {"load", "--help"}, 0, kLoadUsage},
        Usage{"export help",
              {"export", "-h"},
              0,
              "usage: trawldb export [-d C] [--bom] [--crlf] [--field NAME] [DATABASE]"},
        Usage{"version",
              {"--version"},
              0,
              std::string("trawldb 1.2.0 (object database schema 7, SQLite ") +
                  sqlite3_libversion() + ", nmap scans with " + kXmlReader + ")"},
        Usage{"nothing", {}, 2, "trawldb: no command given"},
        Usage{"unknown command",
              {"frobnicate"},
              2,
              "trawldb: unknown command \"frobnicate\" (load, check, update, export, show, fields, "
              "set, add, remove or upgrade; trawldb --help tells more)"},
        Usage{"help on nothing known",
              {"help", "frobnicate"},
              2,
              "trawldb: unknown command \"frobnicate\""},
        Usage{"no inventory", {"load"}, 2, "trawldb: no inventory named"},
        Usage{"too many", {"load", "a.csv", "a.db", "b.db"}, 2, "trawldb: too many arguments"},
        Usage{"unknown option", {"load", "--frob", "a.csv"}, 2, kUnknownLong("--frob")},
        Usage{"option without its value", {"check", "a.csv", "-d"}, 2, kNeedsValue("d")},
        Usage{"quiet is for load", {"check", "-q", "a.csv"}, 2, kUnknownShort("q")},
        Usage{"nor is its long form", {"check", "--quiet", "a.csv"}, 2, kUnknownLong("--quiet")},
        Usage{"the delimiter is for inventories",
              {"show", "--delimiter", ";"},
              2,
              kUnknownLong("--delimiter")},
        Usage{"an unknown letter in a cluster", {"load", "-xq", "a.csv"}, 2, kUnknownShort("x")},
        Usage{"an unknown letter after a known one",
              {"load", "--skip", "a", "-qx", "a.csv"},
              2,
              kUnknownShort("x")},
        Usage{"a value for an option that takes none",
              {"load", "--quiet=yes", "a.csv"},
              2,
              kTakesNoValue("--quiet")},
        Usage{"the colon is no option", {"load", "-q:", "a.csv"}, 2, kUnknownShort(":")},
        // An empty name begins every option's: for show, --database's and
        // --help's, which the GNU C library lists.
        Usage{"a long option with no name",
              {"show", "--=x"},
              2,
              testsupport::kPosixHost
                  ? "trawldb: option '--=x' is ambiguous; possibilities: '--database' '--help'"
                  : "trawldb: ambiguous option -- "},
        Usage{"an unknown long option with a value",
              {"load", "--frob=1", "a.csv"},
              2,
              kUnknownLong("--frob=1")},
        Usage{"long delimiter",
              {"load", "--delimiter", ";;", "a.csv"},
              2,
              "trawldb: --delimiter takes one ASCII character or \"tab\", not \";;\""},
        Usage{"the quote as the delimiter",
              {"check", "-d", "\"", "a.csv"},
              2,
              "trawldb: --delimiter cannot be the quote, which encloses fields"},
        Usage{"a line end as the delimiter",
              {"check", "-d", "\n", "a.csv"},
              2,
              "trawldb: --delimiter cannot be a line end, which ends records"},
        Usage{"a letter outside ASCII as the delimiter",
              {"check", "-d", "\xc2\xa7", "a.csv"},
              2,
              "trawldb: --delimiter takes one ASCII character or \"tab\", not \"\xc2\xa7\""},
        Usage{"an option before any command",
              {"--frob", "load"},
              2,
              "trawldb: unknown option: --frob (a command comes first)"},
        Usage{"version and more", {"--version", "load"}, 2, "trawldb: too many arguments"},
        Usage{"show too many", {"show", "a.db", "b.db"}, 2, "trawldb: too many arguments"},
        Usage{"a field without the name column",
              {"load", "--field", "isNode", "a.csv"},
              2,
              "trawldb: --status-column, --address-column, --status-map and --field need "
              "--name-column"},
        Usage{"a status map without its column",
              {"check", "--name-column", "n", "--status-map", "up=Normal", "a.csv"},
              2,
              "trawldb: --status-map needs --status-column"},
        Usage{"a status map to no status",
              {"check", "--status-map", "up=Fine", "a.csv"},
              2,
              "trawldb: --status-map: \"Fine\" is no IP Status (one of Unknown, Normal, Marginal, "
              "Critical, Unmanaged, Testing, Restricted, Disabled)"},
        Usage{"a status map entry without its status",
              {"check", "--status-map", "up", "a.csv"},
              2,
              "trawldb: --status-map takes WORD=STATUS,..., not \"up\""},
        Usage{"a word mapped twice",
              {"check", "--status-map", "up=Normal,UP=Critical", "a.csv"},
              2,
              "trawldb: --status-map: \"UP\" is mapped twice"},
        Usage{"a field given twice",
              {"check", "--field", "isNode", "--field", "isNode=up", "a.csv"},
              2,
              "trawldb: --field: \"isNode\" is given twice"},
        Usage{"a field as the status",
              {"check", "--field", "ip status=up", "a.csv"},
              2,
              "trawldb: --field: \"IP Status\" is no boolean field (--status-column gives it)"},
        Usage{"a field with an empty value",
              {"check", "--field", "isNode=role:a||b", "a.csv"},
              2,
              "trawldb: --field \"isNode=role:a||b\": an empty value (\"*\" is true where the cell "
              "is not empty)"},
        Usage{"skip beside the column options",
              {"check", "--name-column", "n", "--skip", "x", "a.csv"},
              2,
              "trawldb: --skip is for the loader's own format: with --name-column only the "
              "columns named are read"},
        Usage{"a scan read with an option for CSV",
              {"load", "--nmap", "--delimiter", ";", "scan.xml"},
              2,
              "trawldb: --delimiter is for CSV: --nmap reads a scan"},
        Usage{"a scan read with the column options",
              {"check", "--name-column", "n", "--nmap", "scan.xml"},
              2,
              "trawldb: --name-column is for CSV: --nmap reads a scan"},
        Usage{"the column options are for inventories",
              {"export", "--name-column", "n"},
              2,
              kUnknownLong("--name-column")},
        Usage{"lines to skip that are no number",
              {"check", "--skip-lines", "x", "a.csv"},
              2,
              "trawldb: --skip-lines takes a number of lines up to 999999999, not \"x\""},
        Usage{"lines to skip below none",
              {"check", "--skip-lines", "-1", "a.csv"},
              2,
              "trawldb: --skip-lines takes a number of lines up to 999999999, not \"-1\""},
        Usage{"lines to skip past the most",
              {"check", "--skip-lines", "1000000000", "a.csv"},
              2,
              "trawldb: --skip-lines takes a number of lines up to 999999999, not \"1000000000\""},
        Usage{"no lines to skip",
              {"check", "--skip-lines=", "a.csv"},
              2,
              "trawldb: --skip-lines takes a number of lines up to 999999999, not \"\""},
        Usage{"lines to skip given twice",
              {"check", "--skip-lines", "1", "--skip-lines", "1", "a.csv"},
              2,
              "trawldb: --skip-lines is given twice"},
        Usage{"lines skipped in a scan",
              {"load", "--nmap", "--skip-lines", "1", "scan.xml"},
              2,
              "trawldb: --skip-lines is for CSV: --nmap reads a scan"},
        Usage{"words for a boolean in a scan",
              {"check", "--true", "ja", "--nmap", "scan.xml"},
              2,
              "trawldb: --true is for CSV: --nmap reads a scan"},
        Usage{"a word for true that is false's",
              {"check", "--true", "No", "a.csv"},
              2,
              "trawldb: --true: the word \"No\" is a word for false already"},
        Usage{"a word for false given for true before",
              {"check", "--true", "WAHR", "--false", "FALSCH,wahr", "a.csv"},
              2,
              "trawldb: --false: the word \"wahr\" is a word for true already"},
        Usage{"an empty word for true",
              {"check", "--true", "ja,,oui", "a.csv"},
              2,
              "trawldb: --true: the word \"\" is empty"},
        Usage{"a word with blanks around it",
              {"check", "--false", "nein ", "a.csv"},
              2,
              "trawldb: --false: the word \"nein \" has blanks around it, and a cell is read as "
              "it stands"},
        Usage{"a word with a control character",
              {"check", "--true", "j\x1b[2Ja", "a.csv"},
              2,
              "trawldb: --true: the word \"j\\x1b[2Ja\" holds a control character"},
        Usage{"anything beside other values",
              {"check", "--field", "isIP=ip:*|10.0.0.1", "a.csv"},
              2,
              "trawldb: --field \"isIP=ip:*|10.0.0.1\": \"*\" stands alone, for every cell "
              "that is not empty"},
        Usage{"an export of two fields",
              {"export", "--field", "isNode", "--field", "isIPRouter"},
              2,
              "trawldb: --field is given twice: an export takes the objects of one field"},
        Usage{"an export of no field",
              {"export", "--field", ""},
              2,
              "trawldb: --field names no field"},
        Usage{"an export's delimiter that is no character",
              {"export", "-d", "semicolon"},
              2,
              "trawldb: --delimiter takes one ASCII character or \"tab\", not \"semicolon\""},
        Usage{"an export's delimiter the quote",
              {"export", "--delimiter", "\""},
              2,
              "trawldb: --delimiter cannot be the quote, which encloses fields"},
        Usage{"a mark is for an export", {"load", "--bom", "a.csv"}, 2, kUnknownLong("--bom")},
        Usage{"line ends are for an export", {"show", "--crlf"}, 2, kUnknownLong("--crlf")},
        Usage{"words for a boolean are for inventories",
              {"export", "--true", "ja"},
              2,
              kUnknownLong("--true")}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// The rows are chosen so that the counts differ. The names "-retired" and "unmonitored" will not
// be listed, the first for its leading "-", the second for its empty status. All four objects are
// true for isNode, but only core-rtr and unmonitored for isIPRouter. Several tests below depend on
// this order of rows, since object 2 is edge-sw.
const char kInventory[] = "Selection Name,IP Status,isNode,isIPRouter\n"
                          "core-rtr,Normal,true,true\n"
                          "edge-sw,Critical,true,false\n"
                          "-retired,Normal,true,false\n"
                          "unmonitored,,true,true\n";

TEST(Describe, ShowsWhatTheDatabaseHoldsAndFieldsListsTheBooleans)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    Result shown = runLoader({"show", database});
    // Objects that will never be listed are still counted in both tables: isNode is true for 4,
    // and Normal has 2, core-rtr and "-retired". The statuses add up to 3 of 4 objects, because
    // unmonitored has none. A status no object uses is still printed, with a count of 0. The text
    // opens with the path as it was given, which expectRoundTrip relies on when it compares two
    // databases.
    EXPECT_EQ(shown.out,
              database + ": 4 objects, 2 boolean fields; 2 objects will never be listed (1 with no "
                         "status, 1 with a name that does not begin with a character from \"0\" to "
                         "\"z\")\n"
                         "\n"
                         "boolean fields (objects for which each is true):\n"
                         "  isNode                   4\n"
                         "  isIPRouter               2\n"
                         "\n"
                         "enumeration \"IP Status\" (number, name, objects):\n"
                         "     0  Unknown      0\n"
                         "     1  Normal       2\n"
                         "     2  Marginal     0\n"
                         "     3  Critical     1\n"
                         "     4  Unmanaged    0\n"
                         "     5  Testing      0\n"
                         "     6  Restricted   0\n"
                         "     7  Disabled     0\n");
    EXPECT_EQ(shown.status, 0);
    Result fields = runLoader({"fields", database});
    EXPECT_EQ(fields.out, "isNode\nisIPRouter\n");
    EXPECT_EQ(fields.status, 0);
}

// Every command that reads a database fails, with the reason, on one it
// cannot read whole: never a count of nothing with exit 0.
TEST(Describe, ReadingCommandsFailOnADatabaseTheyCannotReadWhole)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    // The file stays a valid SQLite database and only loses rows of its boolean lists, so the
    // damage has to be noticed by checking what the rows say, not by a failure to open the file.
    testsupport::changeDatabase(database, "DELETE FROM boolean_lists WHERE part = 0;");
    std::string missing = dir.path("none.db");
    // A missing file must be reported by all three commands as not found, with exit 1 and not the
    // 2 of a usage error, as the command line itself is in order.
    for (const char *command : {"show", "fields", "export"}) {
        Result absent = runLoader({command, missing});
        EXPECT_EQ(absent.err,
                  "trawldb: cannot open object database " + missing + ": file not found\n");
        EXPECT_EQ(absent.status, 1);
    }
    // Damage in the lists is asked of show and export, which both have to read them. The message
    // names the path and the field, so that the cause can be found from the one line.
    for (const char *command : {"show", "export"}) {
        Result damaged = runLoader({command, database});
        EXPECT_EQ(damaged.err, "trawldb: cannot read object database " + database +
                                   ": damaged: the rows of field 2 are not whole and in order\n")
            << command;
        EXPECT_EQ(damaged.status, 1) << command;
    }
}

// A reader that has left ends the run, silently, as it would sqlite3's: by
// SIGPIPE, or on Windows, which has none, with the status a POSIX shell
// gives such a run.
void expectEndedByTheReader(const Result &result)
{
#ifdef SIGPIPE
    // On a host with SIGPIPE the process must really die of the signal. A run that caught the
    // failure and exited with a status of its own would leave result.signal at 0 and fail here.
    EXPECT_EQ(result.signal, SIGPIPE);
#else
    EXPECT_EQ(result.signal, 0);
    // A POSIX shell reports a run ended by a signal as 128 plus the signal's number, and 13 is the
    // number of SIGPIPE. It is written out because the macro does not exist on this host, so the
    // expected status is 141.
    EXPECT_EQ(result.status, 128 + 13);
#endif
    EXPECT_EQ(result.err, "");
}

// The two outputs call for opposite endings: a full device is an error to be reported with exit 1,
// while a closed pipe means that nobody wants the rest and the run ends without a word.
TEST(Describe, OutputThatCannotBeWrittenIsAFailureAndALeftReaderEndsTheRun)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    for (auto output : {testsupport::Output::DevFull, testsupport::Output::ClosedPipe}) {
        if (!testsupport::hostOffers(output))
            continue; // Windows has no full device; the pipe stands for both
        testsupport::Run run;
        run.program = TRAWLDB_EXE;
        run.arguments = {"export", database};
        run.output = output;
        Result result = testsupport::runProcess(run);
        if (output == testsupport::Output::ClosedPipe) {
            expectEndedByTheReader(result);
            continue;
        }
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 1);
        // A search backwards from position 0 can match only at the start, so this tests for a
        // prefix. The system's own text after it is left open here, and compared in full by
        // UnwritableCommandOutput.
        EXPECT_EQ(result.err.rfind("trawldb: cannot write the output: ", 0), 0u) << result.err;
    }
}

// Whose output a reader may leave, as on every host: every command's but a
// load's or a check's, which go on to their end and fail for it, in the
// same words whatever the C runtime's.
struct LeftReader {
    const char *what;
    std::vector<std::string> arguments; // "DB" stands for the database
    bool ended;                         // by the reader; else a failure, said
};

// Runs each command with its output going to a pipe that is already closed, and takes the expected
// ending from the table.
class LeftReaderOf : public ::testing::TestWithParam<LeftReader> {};

TEST_P(LeftReaderOf, EndsTheRunSilentlyOrFailsAsOnEveryHost)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    // The path is known only once the temporary directory exists, which is after the table was
    // built. The table therefore holds the placeholder "DB", which is replaced here as a whole
    // argument.
    for (const std::string &argument : GetParam().arguments)
        run.arguments.push_back(argument == "DB" ? database : argument);
    run.output = testsupport::Output::ClosedPipe;
    Result result = testsupport::runProcess(run);
    if (GetParam().ended) {
        expectEndedByTheReader(result);
        return;
    }
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    // The text is compared in full, on Windows too, so the program has to give these words itself
    // where the C runtime would say something else.
    EXPECT_EQ(result.err, "trawldb: cannot write the output: Broken pipe\n");
}

// A command's help ends as the command does: "export --help" is ended by the reader, while "load
// --help" and "check --help" fail with a message. The general help and the version, which belong
// to no command, fail in the same way as load's.
INSTANTIATE_TEST_SUITE_P(Table, LeftReaderOf,
                         ::testing::Values(LeftReader{"export", {"export", "DB"}, true},
                                           LeftReader{
                                               "an export as a spreadsheet opens it",
                                               {"export", "-d", ";", "--bom", "--crlf", "DB"},
                                               true},
                                           LeftReader{"show", {"show", "DB"}, true},
                                           LeftReader{"fields", {"fields", "DB"}, true},
                                           LeftReader{"export's help", {"export", "--help"}, true},
                                           LeftReader{"load's help", {"load", "--help"}, false},
                                           LeftReader{"check's help", {"check", "--help"}, false},
                                           LeftReader{"the help", {"--help"}, false},
                                           LeftReader{"the version", {"--version"}, false}),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// Each command's output that cannot be written, at the end or at all, is
// one line on standard error and exit 1, whatever the command.
struct Unwritable {
    const char *what;
    std::vector<std::string> arguments; // "DB" stands for the database
};

// Each instance is a pair of one command and one kind of output, taken apart in the test by a
// structured binding.
class UnwritableCommandOutput
    : public ::testing::TestWithParam<std::tuple<Unwritable, testsupport::Output>> {};

TEST_P(UnwritableCommandOutput, IsOneLineAndExitOne)
{
    const auto &[command, output] = GetParam();
    if (!testsupport::hostOffers(output))
        GTEST_SKIP() << "Windows has no full device, and its runner always gives a standard "
                        "output";
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    for (const std::string &argument : command.arguments)
        run.arguments.push_back(argument == "DB" ? database : argument);
    // The command is first run with its output intact. That it succeeds and writes something shows
    // that the failure seen below comes from the output alone; a command that printed nothing
    // would have nothing to lose and could rightly exit with 0.
    Result written = testsupport::runProcess(run);
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_NE(written.out, "") << "nothing that could fail to be written";
    // The same Run is used again with just the output changed, so both runs have the same
    // arguments and database.
    run.output = output;
    Result result = testsupport::runProcess(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    // The expected text is the system's for the error met: "No space left on device" for the full
    // device and "Bad file descriptor" where standard output is closed from the start. Comparing
    // the whole of standard error also rules out a second line.
    EXPECT_EQ(result.err, std::string("trawldb: cannot write the output: ") +
                              (output == testsupport::Output::DevFull ? "No space left on device"
                                                                      : "Bad file descriptor") +
                              "\n");
}

// Combine crosses the six commands with the two outputs, which makes twelve tests. A new command
// added to the first list is tried with both outputs without further work.
INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableCommandOutput,
    ::testing::Combine(
        ::testing::Values(Unwritable{"export", {"export", "DB"}},
                          Unwritable{"show", {"show", "DB"}},
                          Unwritable{"fields", {"fields", "DB"}}, Unwritable{"help", {"--help"}},
                          Unwritable{"a command's help", {"export", "--help"}},
                          Unwritable{"version", {"--version"}}),
        ::testing::Values(testsupport::Output::DevFull, testsupport::Output::Closed)),
    [](const auto &param) {
        // The output is made part of the name because the command's own text occurs twice, once
        // for each output, and names within a suite must differ.
        return testsupport::testName(std::string(std::get<0>(param.param).what) +
                                     (std::get<1>(param.param) == testsupport::Output::DevFull
                                          ? " into a full device"
                                          : " closed"));
    });

// A command that fails has said why: output it could not write as well
// adds no second line.
TEST(Describe, ACommandThatFailsSaysNothingOfOutputItCouldNotWrite)
{
    if (!testsupport::hostOffers(testsupport::Output::DevFull))
        GTEST_SKIP() << "Windows has no full device";
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    // Found after the header and the first object are written.
    testsupport::changeDatabase(database, "DELETE FROM objects WHERE id = 2;");
    // The run is first made with a working output to learn what the failure looks like by itself,
    // then repeated into the full device.
    testsupport::Run run;
    run.program = TRAWLDB_EXE;
    run.arguments = {"export", database};
    Result written = testsupport::runProcess(run);
    // The two lines are the header and core-rtr. They matter because the second run then really
    // has output that gets lost, before the missing object 2 is met; with nothing written, the
    // test would prove nothing.
    ASSERT_EQ(lines(written.out).size(), 2u) << written.out;
    run.output = testsupport::Output::DevFull;
    Result result = testsupport::runProcess(run);
    // The message has to be the same as with a working output. The comparison after it pins down
    // its text, so that two equally wrong messages do not pass.
    EXPECT_EQ(result.err, written.err);
    EXPECT_EQ(result.err, "trawldb: cannot read object database " + database +
                              ": damaged: object 2 is true for field \"isNode\" but missing\n");
    EXPECT_EQ(result.status, 1);
}

// A write that fails on the way, its bytes lost, is a failure although every
// write after it, and the last, go through: an export with a gap is no
// export.
TEST(Describe, AWriteLostOnTheWayIsAFailure)
{
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "strace is Linux's";
    TempDir dir;
    // The rows come to about 67 kilobytes. The text is also in the form the export writes, so its
    // size serves below as the size of a complete export.
    std::string csv = "Selection Name,IP Status,isNode\n";
    for (int n = 1; n <= 2000; ++n) // many times what one write takes
        csv += "node-" + std::to_string(n) + ".example.net,Normal,true\n";
    std::string database = makeDatabase(dir, csv);
    testsupport::Run run;
    run.program = "/usr/bin/strace";
    // The injection makes the second write call alone fail with ENOSPC, while the first and the
    // third onwards go through. Sending strace's own record to /dev/null keeps it out of standard
    // error, which is compared in full below.
    run.arguments = {"-o",          "/dev/null", "-e",
                     "trace=write", "-e",        "inject=write:error=ENOSPC:when=2",
                     TRAWLDB_EXE,   "export",    database};
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0"; // no leak check under a tracer
    Result result = testsupport::runProcess(run);
    // The output must fall short of the whole by the lost write, yet exceed half of it. A run that
    // stopped at the failed write would be caught by the second check, and one that met no failure
    // by the first.
    EXPECT_LT(result.out.size(), csv.size());
    EXPECT_GT(result.out.size(), csv.size() / 2) << "the writes after the failed one went through";
    // The failure has to be remembered until the end and reported once. A program that looked only
    // at the result of its last write or of the final flush would find both in order and exit with
    // 0.
    EXPECT_EQ(result.err, "trawldb: cannot write the output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
}

// A database, exported and loaded again, lists byte for byte the same for
// every field, and exports the same again; the export written with these
// options, and loaded with those.
void expectRoundTrip(const std::string &database, const TempDir &dir,
                     const std::vector<std::string> &exportOptions = {},
                     const std::vector<std::string> &loadOptions = {})
{
    // The database goes last in the arguments, after the options, because the second export below
    // replaces the last element with the path of the new database.
    std::vector<std::string> exportArguments{"export"};
    exportArguments.insert(exportArguments.end(), exportOptions.begin(), exportOptions.end());
    exportArguments.push_back(database);
    Result exported = runLoader(exportArguments);
    // A failed ASSERT leaves this function but not the test that called it, which is also why the
    // function returns void. It stops here because without an export the steps below would only
    // add misleading failures.
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string again = dir.path("again.db");
    std::vector<std::string> loadArguments{"load", "-q"};
    loadArguments.insert(loadArguments.end(), loadOptions.begin(), loadOptions.end());
    // The "-" makes the loader read the inventory from standard input. It is given rawOut, the
    // bytes as the export wrote them, so that a byte order mark and CR LF line ends are part of
    // what has to load.
    loadArguments.insert(loadArguments.end(), {"-", again});
    Result loaded = runLoader(loadArguments, exported.rawOut);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // The names are compared in order, not as a set, so a load that moved the columns fails here.
    // The loop below can then use one list of fields for both databases.
    std::vector<std::string> fields = lines(runLoader({"fields", database}).out);
    ASSERT_EQ(lines(runLoader({"fields", again}).out), fields);
    // Each field is listed by the tool in its long and its short form from both databases. The
    // exit status is compared between the two runs and not with 0, so the check holds for a
    // database whose listing does not succeed too, as long as both behave alike.
    for (const std::string &field : fields) {
        for (const char *word : {"status", "nostatus"}) {
            Result before = runTool({field, word}, database);
            Result after = runTool({field, word}, again);
            EXPECT_EQ(after.status, before.status) << field;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both listings, which run
            // to thousands of lines for the generated inventory. The field and the word say where
            // to look.
            EXPECT_TRUE(after.out == before.out) << field << " " << word;
        }
    }
    // The second export takes the same options as the first, and its raw bytes must match. This
    // covers what the listings cannot show, such as objects without a status or with a name that
    // begins with "-".
    exportArguments.back() = again;
    EXPECT_TRUE(runLoader(exportArguments).rawOut == exported.rawOut);
    // The output of show begins with the path of its database, which differs between the two.
    // Cutting off as many characters as each path has leaves text that must be equal, counts
    // included.
    EXPECT_EQ(runLoader({"show", again}).out.substr(again.size()),
              runLoader({"show", database}).out.substr(database.size()));
}

TEST(Export, DemoNetworkRoundTrips)
{
    TempDir dir;
    // The demo inventory is read from the source tree, so the test also fails when that file no
    // longer loads.
    std::string demo =
        makeDatabase(dir, readFile(std::string(NODETRAWL_SOURCE_DIR) + "/data/demo-network.csv"));
    expectRoundTrip(demo, dir);
}

TEST(Export, GeneratedInventoryWithAwkwardNamesRoundTrips)
{
    // The seed is fixed, and the standard defines the sequence mt19937 gives for it, so a failure
    // does not come and go between runs. The values are reduced with % because the library's
    // distributions may differ from one implementation to another.
    std::mt19937 random(10000);
    // The statuses vary in case, and one is empty, so the load has to accept "marginal" and
    // "CRITICAL" as well as the usual spelling.
    const char *statuses[] = {"Normal", "marginal", "CRITICAL", "", "Unknown", "Testing"};
    // Each piece tries something the CSV form or the listing treats specially: the delimiter,
    // quotes, blanks at the edges, a semicolon, UTF-8 beyond ASCII, braces, and a leading "-" that
    // keeps the object out of listings.
    const char *pieces[] = {"core",      "edge, west",  "\"quoted\"", " blank ", "sw",
                            "printer;2", "caf\xC3\xA9", "{lab}",      "-old",    "10.0.0.1"};
    std::string csv = "Selection Name,IP Status,isNode,\"is, Odd\",isIPRouter,isPrinter\n";
    for (int n = 0; n < 10000; ++n) {
        // The row number keeps the names distinct, since the pieces repeat. Every seventh row gets
        // a second piece after the number, which puts quotes and blanks at the end of a name as
        // well as at its start.
        std::string name = std::string(pieces[random() % 10]) + "-" + std::to_string(n) +
                           (n % 7 == 0 ? std::string(pieces[random() % 10]) : "");
        std::string quoted = "\"";
        // Quotes inside the name are doubled and the whole is enclosed, as CSV asks: the name
        // "quoted"-3 is written as """quoted""-3". Each name is enclosed whether it needs it or
        // not.
        for (char c : name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        csv += quoted + "," + statuses[random() % 6];
        // Four values follow the status because the header has four boolean columns, one of them
        // with a comma in its name. About one in three is false, so the fields list different
        // objects.
        for (int field = 0; field < 4; ++field)
            csv += random() % 3 == 0 ? ",false" : ",true";
        csv += "\n";
    }
    TempDir dir;
    std::string database = makeDatabase(dir, csv);
    expectRoundTrip(database, dir);
}

TEST(Export, DatabaseWithoutAStatusFieldRoundTrips)
{
    TempDir dir;
    std::string database = makeDatabase(dir, "Selection Name,isNode\na,true\nb,false\n");
    Result exported = runLoader({"export", database});
    // The export must leave the status column out altogether. An empty one would load as a status
    // field the first database does not have, and the two would no longer match.
    EXPECT_EQ(exported.out, "Selection Name,isNode\na,true\nb,false\n");
    expectRoundTrip(database, dir);
}

// Names that a semicolon or a comma splits, and a field name too.
const char kSplitNames[] = "Selection Name,IP Status,isNode,\"is;Odd\"\n"
                           "core-rtr,Normal,true,false\n"
                           "\"c,d\",Critical,true,true\n"
                           "a;b,,false,true\n";

struct SpreadsheetExport {
    const char *what;
    std::vector<std::string> options;
    std::vector<std::string> lines; // as written, each without its line end
    bool bom;
    bool crlf;
    std::vector<std::string> loadOptions; // what reads it back
};

// Each case checks the exact bytes of one form of export, then sends the same options through
// expectRoundTrip.
class ExportFor : public ::testing::TestWithParam<SpreadsheetExport> {};

// What a spreadsheet opens, byte for byte, and what the loader reads back
// into a database that lists the same.
TEST_P(ExportFor, WritesWhatASpreadsheetOpensAndLoadsBack)
{
    const SpreadsheetExport &form = GetParam();
    TempDir dir;
    std::string database = makeDatabase(dir, kSplitNames);
    std::vector<std::string> arguments{"export"};
    arguments.insert(arguments.end(), form.options.begin(), form.options.end());
    arguments.push_back(database);
    Result exported = runLoader(arguments);
    // Windows ends every line of standard output in CR LF.
    std::string lineEnd = form.crlf || !testsupport::kPosixHost ? "\r\n" : "\n";
    // The three bytes are the UTF-8 byte order mark, expected once, ahead of the header.
    std::string expected = form.bom ? "\xEF\xBB\xBF" : "";
    for (const std::string &line : form.lines)
        expected += line + lineEnd;
    EXPECT_TRUE(exported.rawOut == expected) << exported.rawOut;
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.status, 0);
    // The export options and the load options differ: the delimiter has to be given to the loader
    // again, while the mark and the line ends are recognised without an option.
    expectRoundTrip(database, dir, form.options, form.loadOptions);
}

// A field is quoted only where the delimiter in use would split it. With commas that is "c,d",
// with semicolons "a;b" and the header's "is;Odd", and with tabs nothing. The empty status of a;b
// stays visible as two delimiters side by side, even when the delimiter is a blank. The lines are
// given without their ends, so each case need only say whether the mark and CR LF are expected.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportFor,
    ::testing::Values(
        SpreadsheetExport{"the loader",
                          {},
                          {"Selection Name,IP Status,isNode,is;Odd", "core-rtr,Normal,true,false",
                           "\"c,d\",Critical,true,true", "a;b,,false,true"},
                          false,
                          false,
                          {}},
        SpreadsheetExport{"a European spreadsheet",
                          {"-d", ";", "--bom", "--crlf"},
                          {"Selection Name;IP Status;isNode;\"is;Odd\"",
                           "core-rtr;Normal;true;false", "c,d;Critical;true;true",
                           "\"a;b\";;false;true"},
                          true,
                          true,
                          {"-d", ";"}},
        SpreadsheetExport{"a mark alone",
                          {"--bom"},
                          {"Selection Name,IP Status,isNode,is;Odd", "core-rtr,Normal,true,false",
                           "\"c,d\",Critical,true,true", "a;b,,false,true"},
                          true,
                          false,
                          {}},
        SpreadsheetExport{"Windows line ends alone",
                          {"--crlf"},
                          {"Selection Name,IP Status,isNode,is;Odd", "core-rtr,Normal,true,false",
                           "\"c,d\",Critical,true,true", "a;b,,false,true"},
                          false,
                          true,
                          {}},
        SpreadsheetExport{"tabs",
                          {"--delimiter", "tab"},
                          {"Selection Name\tIP Status\tisNode\tis;Odd",
                           "core-rtr\tNormal\ttrue\tfalse", "c,d\tCritical\ttrue\ttrue",
                           "a;b\t\tfalse\ttrue"},
                          false,
                          false,
                          {"-d", "tab"}},
        // A delimiter that is a blank quotes every name that holds one.
        SpreadsheetExport{"blanks",
                          {"-d", " "},
                          {"\"Selection Name\" \"IP Status\" isNode is;Odd",
                           "core-rtr Normal true false", "c,d Critical true true",
                           "a;b  false true"},
                          false,
                          false,
                          {"-d", " "}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// For a script: only the objects for which one field is true, still an
// inventory that loads.
TEST(Export, OfAFieldWritesOnlyItsObjects)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    Result routers = runLoader({"export", "--field", "isIPRouter", database});
    // The filter drops rows, not columns: isNode stays in the header. The object unmonitored is
    // kept although it has no status and would never be listed, since an export is about the field
    // and not about the listing.
    EXPECT_EQ(routers.out, "Selection Name,IP Status,isNode,isIPRouter\n"
                           "core-rtr,Normal,true,true\n"
                           "unmonitored,,true,true\n");
    EXPECT_EQ(routers.err, "");
    EXPECT_EQ(routers.status, 0);
    // The loader's check reads the reduced export from standard input, which shows that leaving
    // rows out still gives a valid inventory.
    Result loaded = runLoader({"check", "-"}, routers.rawOut);
    EXPECT_EQ(loaded.status, 0) << loaded.err;

    // A second file name is given because the first database lives in the same directory.
    std::string none = makeDatabase(dir, "Selection Name,isNode,isPrinter\na,true,false\n", "b.db");
    Result printers = runLoader({"export", "--field", "isPrinter", none});
    // A field that is true for no object is no error: the header is written alone and the exit is
    // 0. A script can therefore tell this from a field that does not exist, which exits with 1.
    EXPECT_EQ(printers.out, "Selection Name,isNode,isPrinter\n");
    EXPECT_EQ(printers.status, 0);
}

// A field the database does not have as a boolean is named, with the
// nearest it has, and nothing is written.
TEST(Export, OfAFieldTheDatabaseDoesNotHaveFails)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    struct Case {
        std::string field, said;
    };
    // The match is exact, so "isnode" is refused although only its case differs, and "isNode" is
    // suggested. The name "isRouter" is near enough to "isIPRouter" for a suggestion, "isBridge"
    // to neither field. "IP Status" does exist, but as an enumeration, and so gets a message of
    // its own without the hint to list the fields.
    for (const Case &c :
         {Case{"isRouter", "--field: " + database +
                               " has no boolean field \"isRouter\"; did you mean \"isIPRouter\"? "
                               "(trawldb fields " +
                               database + " lists them)"},
          Case{"isnode", "--field: " + database +
                             " has no boolean field \"isnode\"; did you mean \"isNode\"? (trawldb "
                             "fields " +
                             database + " lists them)"},
          Case{"isBridge", "--field: " + database +
                               " has no boolean field \"isBridge\" (trawldb fields " + database +
                               " lists them)"},
          Case{"IP Status", "--field: \"IP Status\" is no boolean field of " + database}}) {
        Result result = runLoader({"export", "--field", c.field, database});
        EXPECT_EQ(result.err, "trawldb: " + c.said + "\n");
        // Not even the header may be written, so the field has to be looked up before the output
        // begins. The exit is 1, not the 2 of a usage error, because the answer depends on what
        // the database holds.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
    }
}

// The objects left out are read and checked as every other: damage among
// them fails the export.
TEST(Export, OfAFieldReadsTheObjectsItLeavesOut)
{
    TempDir dir;
    std::string database = makeDatabase(dir, kInventory);
    // Object 2 is edge-sw, which is true for isNode but not for isIPRouter. An export of the
    // routers would not write it anyway, so an export that read only the chosen objects would miss
    // the damage and exit with 0.
    testsupport::changeDatabase(database, "DELETE FROM objects WHERE id = 2;");
    Result result = runLoader({"export", "--field", "isIPRouter", database});
    // The message names isNode, the field that still refers to the object, and not the field the
    // export was asked for.
    EXPECT_EQ(result.err, "trawldb: cannot read object database " + database +
                              ": damaged: object 2 is true for field \"isNode\" but missing\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace
