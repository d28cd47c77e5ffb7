// trawldb: builds the object database that nodeTrawl lists from a CSV
// inventory, checks an inventory, tells what a database holds, and gives a
// database back as CSV.
#include <getopt.h>
#include <signal.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "objectdb/files.h"
#include "objectdb/location.h"
#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "trawldb/column_options.h"
#include "trawldb/csv_reader.h"
#include "trawldb/describe.h"
#include "trawldb/edit.h"
#include "trawldb/export.h"
#include "trawldb/inventory_options.h"
#include "trawldb/load.h"
#include "trawldb/replace.h"
#include "trawldb/report.h"
#include "trawldb/snmp_engine.h"
#include "trawldb/update.h"
#include "trawldb/upgrade.h"
#include "trawldb/xml_reader.h"

namespace {

// The exit status for a misused command line, apart from the 1 that a refused default database or
// exhausted memory gives, so a script can tell a wrong call from a failed run.
constexpr int kUsageError = 2;

// What a command's options and operands set, and the database it uses.
struct Settings {
    // Also holds the --delimiter of an export: takeOption stores it in load.inventory whatever the
    // command, and exportCommand copies it across.
    trawldb::LoadSettings load;
    // Filled by takeOption, but for its path and delimiter, which exportCommand sets.
    trawldb::ExportSettings exported;
    std::vector<std::string> operands;
    // Points into kOptions, so nothing frees it. runCommand names it in the message when --nmap or
    // --snmp is given too; null means no such option was seen.
    const char *csvOption = nullptr; // the long name of the first given that reads CSV
    // Empty can stand for "not given" because takeOption refuses an empty --database.
    std::string database;            // --database, empty if not given
    bool removeMissing = false;      // update's
    bool add = false;                // update --nmap's
    bool snmp = false;               // update --snmp
};

// The options, each with the commands' use of it: a command takes those
// whose bit it has.
enum OptionUse : unsigned {
    kQuietUse = 1,
    kInventoryUse = 2, // how an inventory is read
    kDatabaseUse = 4,  // names the database
    kExportUse = 8,    // how an export is written
    kUpdateUse = 16,   // how a merge treats what the input leaves out
    // Compared whole, not bit by bit: runCommand passes a row with this value to each command,
    // even one that shares no other bit with it.
    kEveryUse = ~0u,
};

// Values for the options without a short letter. They start at 256, above what an unsigned char
// can hold, so they cannot collide with 'q' or 'd'; runCommand takes a value below 256 as a short
// option's letter.
enum LongOnly : int {
    kNameColumn = 256,
    kStatusColumn,
    kStatusMap,
    kField,
    kNmap,
    kDown,
    kEncoding,
    kAddressColumn,
    kDatabase,
    kSkipLines,
    kTrue,
    kFalse,
    kExportField,
    kByteOrderMark,
    kCrLf,
    kRemoveMissing,
    kAdd,
    kSnmp,
};

// One option as getopt_long wants it, with the OptionUse bits that decide which commands are given
// it.
struct OptionRow {
    option getopt;
    unsigned use;
};

// "field" stands here twice, with kField for inventories and kExportField for exports. That works
// because no command in kCommands has both kInventoryUse and kExportUse, so getopt_long is given
// just one of the two. A command with both bits would have an ambiguous --field.
const OptionRow kOptions[] = {
    {{"quiet", no_argument, nullptr, 'q'}, kQuietUse},
    {{"delimiter", required_argument, nullptr, 'd'}, kInventoryUse | kExportUse},
    {{"skip", required_argument, nullptr, 's'}, kInventoryUse},
    {{"skip-lines", required_argument, nullptr, kSkipLines}, kInventoryUse},
    {{"true", required_argument, nullptr, kTrue}, kInventoryUse},
    {{"false", required_argument, nullptr, kFalse}, kInventoryUse},
    {{"encoding", required_argument, nullptr, kEncoding}, kInventoryUse},
    {{"name-column", required_argument, nullptr, kNameColumn}, kInventoryUse},
    {{"status-column", required_argument, nullptr, kStatusColumn}, kInventoryUse},
    {{"status-map", required_argument, nullptr, kStatusMap}, kInventoryUse},
    {{"address-column", required_argument, nullptr, kAddressColumn}, kInventoryUse},
    {{"field", required_argument, nullptr, kField}, kInventoryUse},
    {{"nmap", no_argument, nullptr, kNmap}, kInventoryUse},
    {{"down", no_argument, nullptr, kDown}, kInventoryUse},
    {{"database", required_argument, nullptr, kDatabase}, kDatabaseUse},
    {{"field", required_argument, nullptr, kExportField}, kExportUse},
    {{"bom", no_argument, nullptr, kByteOrderMark}, kExportUse},
    {{"crlf", no_argument, nullptr, kCrLf}, kExportUse},
    {{"remove-missing", no_argument, nullptr, kRemoveMissing}, kUpdateUse},
    {{"add", no_argument, nullptr, kAdd}, kUpdateUse},
    {{"snmp", no_argument, nullptr, kSnmp}, kUpdateUse},
    {{"help", no_argument, nullptr, 'h'}, kEveryUse},
};

// Declared ahead because kCommands holds their addresses, while help and runCommand, further down,
// compare a command's run with some of them to tell which command they have.
int loadCommand(Settings &settings);
int checkCommand(Settings &settings);
int exportCommand(Settings &settings);
int showCommand(Settings &settings);
int fieldsCommand(Settings &settings);
int setCommand(Settings &settings);
int addCommand(Settings &settings);
int removeCommand(Settings &settings);
int upgradeCommand(Settings &settings);
int updateCommand(Settings &settings);

// After a command's own options, for those that read an inventory.
#ifdef _WIN32
const char kEncodingHelp[] =
    "      --encoding CHARSET not available in this build: save the file as UTF-8\n";
#else
const char kEncodingHelp[] =
    "      --encoding CHARSET the file's encoding when it is not UTF-8 (latin1,\n"
    "                         windows-1252, UTF-16 ...)\n";
#endif

// Printed by help straight after the command's own help text, so that text has to end with a line
// end.
const char kSpreadsheetHelp[] =
    "      --skip-lines N     the lines above the header, such as a title\n"
    "      --true WORD,...    more words a boolean cell holds for true (WAHR, VRAI ...)\n"
    "      --false WORD,...   more words for false (FALSCH, FAUX ...)\n";

const char kColumnHelp[] =
    "\n"
    "Naming what to read, as in another tool's export (then only the columns\n"
    "named are read, and --name-column is needed; a row without a name is\n"
    "skipped):\n"
    "      --name-column COLUMN       the selection names\n"
    "      --status-column COLUMN     the IP Status: its names, or the words of --status-map\n"
    "      --status-map WORD=STATUS,...  the IP Status each of the column's words stands for\n"
    "      --address-column COLUMN    the IP Address (10.0.0.1, 2001:db8::1, 10.0.0.1/24)\n"
    "      --field NAME               a boolean field true for every object\n"
    "      --field NAME=COLUMN        a boolean field from a column of booleans\n"
    "      --field NAME=COLUMN:VALUE|VALUE...\n"
    "                                 true where the column holds one of the values\n"
    "      --field NAME=COLUMN:*      true where the column's cell is not empty\n"
    "\n";

// One command: what help prints of it, what runCommand checks before running it, and the function
// that does the work.
struct Command {
    const char *name;
    const char *arguments;
    const char *summary; // one line for the list of commands
    const char *help;
    unsigned options; // the OptionUse bits of the options it takes
    // The operand counts runCommand accepts; SIZE_MAX as the most means no limit. A most above the
    // least also makes help add the note on the default database, and --database then lowers the
    // most to the least, for the commands that have a limit.
    size_t leastOperands, mostOperands;
    // Gives the exit status. runCommand has checked the operand counts by then, so a command may
    // index the operands it requires.
    int (*run)(Settings &);
};

// The order is that of the usage text and of the list in help. set, add and remove have 0 as their
// least though they need operands: runCommand checks them apart, to say that no object is named
// where the general check would speak of an inventory. A summary is one line, but arguments may
// hold line ends, as update's does, indented to line up under "usage:".
const Command kCommands[] = {
    {"load", "[-q] [-d C] [-s COLUMN]... [COLUMN OPTIONS] [--nmap] INVENTORY.csv|- [DATABASE]",
     "build DATABASE from a CSV inventory, replacing the old one whole",
     "Build DATABASE from a CSV inventory (- for standard input) and put it in\n"
     "place of the old one whole, or report every problem and change nothing.\n"
     "\n"
     "  -q, --quiet            no summary line after the load\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "  -s, --skip COLUMN      a column that is not a boolean field (may be repeated)\n",
     kQuietUse | kInventoryUse | kDatabaseUse, 1, 2, loadCommand},
    {"check", "[-d C] [-s COLUMN]... [COLUMN OPTIONS] [--nmap] INVENTORY.csv|-",
     "check a CSV inventory as load does, writing nothing",
     "Read and check a CSV inventory as load does, without writing a database:\n"
     "every problem as FILE:LINE: what is wrong, then their count by kind, exit\n"
     "status 1 if there is any.\n"
     "\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "  -s, --skip COLUMN      a column that is not a boolean field (may be repeated)\n",
     kInventoryUse, 1, 1, checkCommand},
    {"update",
     "[-q] [-d C] [-s COLUMN]... [COLUMN OPTIONS] [--remove-missing] INVENTORY.csv|- "
     "[DATABASE]\n"
     "       trawldb update [-q] --nmap [--add] SCAN.xml|- [DATABASE]\n"
     "       trawldb update [-q] --snmp [--database DATABASE]",
     "merge a CSV inventory or an nmap scan into DATABASE",
     "Merge a CSV inventory (- for standard input) into DATABASE: each row's\n"
     "object takes the row's values for the columns the file has, and a name\n"
     "DATABASE lacks is added; the objects it does not name stay as they are.\n"
     "With --nmap, each host of the scan is matched to an object by address,\n"
     "else by name, and takes Normal when up, Critical when down.  Every\n"
     "problem is reported as load reports it, and then nothing is written.\n"
     "With --snmp, each object with an IP Address is asked over SNMP, with the\n"
     "settings of net-snmp's snmp.conf, and takes isIPRouter, isBridge and\n"
     "isPrinter from its agent's answer; one that does not answer keeps them.\n"
     "\n"
     "  -q, --quiet            no summary line after the update\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "  -s, --skip COLUMN      a column that is not a boolean field (may be repeated)\n"
     "      --remove-missing   remove the objects the inventory does not name\n"
     "      --add              with --nmap, add each host up that no object matches\n",
     kQuietUse | kInventoryUse | kDatabaseUse | kUpdateUse, 1, 2, updateCommand},
    {"export", "[-d C] [--bom] [--crlf] [--field NAME] [DATABASE]",
     "write DATABASE as a CSV inventory on standard output",
     "Write DATABASE as a CSV inventory on standard output: loaded again (with\n"
     "the same --delimiter), it gives a database that lists the same.\n"
     "\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "      --bom              a UTF-8 byte-order mark first, by which a spreadsheet\n"
     "                         knows the file is UTF-8\n"
     "      --crlf             lines end in CR LF, as Windows ends them\n"
     "      --field NAME       only the objects for which the boolean field NAME is true\n",
     kExportUse | kDatabaseUse, 0, 1, exportCommand},
    {"show", "[DATABASE]", "what DATABASE holds, with counts",
     "Tell what DATABASE holds: its objects, how many no listing will show and\n"
     "why, its boolean fields and its status values, each with its count.\n",
     kDatabaseUse, 0, 1, showCommand},
    {"fields", "[DATABASE]", "the boolean field names, one a line",
     "The boolean field names of DATABASE, one a line (nodeTrawl's first\n"
     "argument).\n",
     kDatabaseUse, 0, 1, fieldsCommand},
    {"set", "[-q] [--database DATABASE] NAME FIELD=VALUE...",
     "change an object's fields in DATABASE, in place",
     "Change the object NAME in DATABASE in place, in one transaction, or say\n"
     "what is wrong and change nothing.  FIELD is a boolean field (true or false,\n"
     "yes or no, 1 or 0; a field DATABASE lacks is made, false for every other\n"
     "object), IP Status (a status name, or nothing for none) or IP Address (an\n"
     "IPv4 or IPv6 address, or nothing for none).\n"
     "\n"
     "  -q, --quiet            no summary line\n",
     kQuietUse | kDatabaseUse, 0, SIZE_MAX, setCommand},
    {"add", "[-q] [--database DATABASE] NAME [FIELD=VALUE...]",
     "add an object to DATABASE, in place",
     "Add the object NAME to DATABASE in place, in one transaction: false in\n"
     "every boolean field it is not given, with no IP Status unless given one.\n"
     "FIELD=VALUE as for set.\n"
     "\n"
     "  -q, --quiet            no summary line\n",
     kQuietUse | kDatabaseUse, 0, SIZE_MAX, addCommand},
    {"remove", "[-q] [--database DATABASE] NAME...", "remove objects from DATABASE, in place",
     "Remove the objects named from DATABASE in place, in one transaction, or\n"
     "say which is not there and change nothing.\n"
     "\n"
     "  -q, --quiet            no summary line\n",
     kQuietUse | kDatabaseUse, 0, SIZE_MAX, removeCommand},
    {"upgrade", "[DATABASE]", "bring DATABASE from an earlier version to this one",
     "Bring DATABASE, made by an earlier version, to this version's schema in\n"
     "place, keeping every object, field, status and address; or, on a current\n"
     "one that SQL edits left listing the slow way, remake the copy a listing\n"
     "reads.\n",
     kDatabaseUse, 0, 1, upgradeCommand},
};

// Used as a printf format, unlike the other help texts: it needs its two %s, for the name of the
// setting and then the default path.
const char kDatabaseNote[] = "DATABASE defaults to $%s, else %s.\n";

// A load without DATABASE into a default the user may not write (the
// installed package's, for one) is told so, with the two ways to name
// another, before anything is made beside it.
bool defaultIsWritable(const std::string &database)
{
#ifdef _WIN32
    (void)database;
    // Nothing is asked beforehand on Windows; the command simply goes on.
    return true;
#else
    // The directory is asked about, not the file. "/srv/objects.db" gives "/srv/", and a bare
    // "objects.db" gives ".". The slash is kept so that "/objects.db" gives "/" and not an empty
    // path.
    size_t slash = database.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : database.substr(0, slash + 1);
    // Making a file in a directory takes both the right to write it and the right to search it.
    if (access(directory.c_str(), W_OK | X_OK) == 0)
        return true;
    // The last argument tells a path the user chose through the environment from the built-in one,
    // since the user mends each in another place.
    trawldb::say("you may not write %s, the %s: name a DATABASE after the inventory, or set "
                 "OBJECTDB_PATH to a database you may write",
                 objectdb::shown(database).c_str(),
                 objectdb::databaseIsSet() ? "database OBJECTDB_PATH names" : "default database");
    return false;
#endif
}

// The database named, else the one a listing would read.
std::string databaseOperand(const Settings &settings, size_t at)
{
    // The order is --database, then the operand at index at, then the default. Callers pass 1
    // where an inventory comes first and 0 where DATABASE is the sole operand. With SIZE_MAX the
    // size can never be greater, so no operand is taken for a database.
    if (!settings.database.empty())
        return settings.database;
    return settings.operands.size() > at ? settings.operands[at] : objectdb::databasePath();
}

int loadCommand(Settings &settings)
{
    // There is an operand 0, as runCommand requires one for load.
    settings.load.csvPath = settings.operands[0];
    settings.load.databasePath = databaseOperand(settings, 1);
    // Asked only when the user named no database in either way: a path named outright is left to
    // the load itself.
    if (settings.operands.size() < 2 && settings.database.empty() &&
        !defaultIsWritable(settings.load.databasePath))
        return 1;
    return trawldb::loadInventory(settings.load);
}

// Runs the same code as a load, with checkOnly set, so that both report the same problems.
// databasePath stays empty, and checkOnly says it is not used.
int checkCommand(Settings &settings)
{
    settings.load.csvPath = settings.operands[0];
    settings.load.checkOnly = true;
    return trawldb::loadInventory(settings.load);
}

int exportCommand(Settings &settings)
{
    settings.exported.databasePath = databaseOperand(settings, 0);
    // -d is parsed into the inventory options for every command that takes it, so without this
    // copy an export would ignore it.
    settings.exported.delimiter = settings.load.inventory.delimiter;
    return trawldb::exportDatabase(settings.exported);
}

int showCommand(Settings &settings)
{
    return trawldb::showDatabase(databaseOperand(settings, 0));
}

int fieldsCommand(Settings &settings)
{
    return trawldb::listFields(databaseOperand(settings, 0));
}

// The shared body of set, add and remove. All their operands are names or FIELD=VALUE, so SIZE_MAX
// keeps databaseOperand from taking one as the path: the database comes from --database or the
// default alone.
int editCommand(trawldb::EditKind kind, Settings &settings)
{
    return trawldb::editDatabase(kind, databaseOperand(settings, SIZE_MAX), settings.operands,
                                 settings.load.quiet);
}

int setCommand(Settings &settings)
{
    return editCommand(trawldb::EditKind::Set, settings);
}

int addCommand(Settings &settings)
{
    return editCommand(trawldb::EditKind::Add, settings);
}

int removeCommand(Settings &settings)
{
    return editCommand(trawldb::EditKind::Remove, settings);
}

int upgradeCommand(Settings &settings)
{
    std::string database = databaseOperand(settings, 0);
    // As for a load, only a default path is checked; one given as operand or by --database goes
    // straight to the upgrade.
    if (settings.operands.empty() && settings.database.empty() && !defaultIsWritable(database))
        return 1;
    return trawldb::upgradeDatabase(database);
}

// Serves the three forms of update: from CSV, from a scan with --nmap, and from the agents with
// --snmp. The first two differ here only in load.nmap, which is copied along with the other load
// settings.
int updateCommand(Settings &settings)
{
    trawldb::UpdateSettings update;
    update.load = settings.load;
    // This comes before anything reads operands[0]: runCommand lets --snmp through without
    // operands, and refuses it with any.
    if (settings.snmp) {
        // With no operands to find, index 0 yields --database or the default, which is why the
        // check below looks at settings.database alone.
        update.load.databasePath = databaseOperand(settings, 0);
        update.snmp = true;
        if (settings.database.empty() && !defaultIsWritable(update.load.databasePath))
            return 1;
        return trawldb::updateDatabase(update);
    }
    update.load.csvPath = settings.operands[0];
    update.load.databasePath = databaseOperand(settings, 1);
    // Kept outside LoadSettings since only an update has them. runCommand has already refused
    // --add without --nmap, and --remove-missing with it.
    update.removeMissing = settings.removeMissing;
    update.add = settings.add;
    update.snmp = settings.snmp;
    if (settings.operands.size() < 2 && settings.database.empty() &&
        !defaultIsWritable(update.load.databasePath))
        return 1;
    return trawldb::updateDatabase(update);
}

// Takes the exact name, with no abbreviations; null when there is none. The result points into
// kCommands and so stays valid for the whole run.
const Command *findCommand(const std::string &name)
{
    for (const Command &command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

void printUsage(std::FILE *out)
{
    // The loop variable is a reference, so its address equals kCommands for the first entry only.
    // That one gets "usage:", the rest six spaces of the same width.
    for (const Command &command : kCommands)
        std::fprintf(out, "%s %s %s %s\n", &command == kCommands ? "usage:" : "      ",
                     trawldb::kProgramName, command.name, command.arguments);
    std::fprintf(out, "       %s --version\n", trawldb::kProgramName);
}

// With null, the list of all commands; else one command's help. It goes to standard output with
// status 0, as it was asked for, where usageError writes to standard error.
int help(const Command *command)
{
    if (command == nullptr) {
        printUsage(stdout);
        std::printf("\n");
        for (const Command &each : kCommands)
            std::printf("  %-8s %s\n", each.name, each.summary);
        std::printf("\n'%s COMMAND --help' tells more of each.\n", trawldb::kProgramName);
    } else {
        std::printf("usage: %s %s %s\n\n%s", trawldb::kProgramName, command->name,
                    command->arguments, command->help);
        if (command->run == updateCommand) {
            // An empty reason means SNMP can be used. The line is made here and not in kCommands
            // because the answer is known only at run time.
            std::string reason = trawldb::noSnmpReason();
            if (reason.empty())
                std::printf("      --snmp             ask each object's SNMP agent (snmp.conf's "
                            "settings)\n");
            else
                std::printf("      --snmp             not available: %s\n", reason.c_str());
        }
        // The options shared by the commands that read an inventory are added here, so load, check
        // and update need not each repeat them in their own text.
        if ((command->options & kInventoryUse) != 0) {
            std::printf("%s%s%s", kSpreadsheetHelp, kEncodingHelp, kColumnHelp);
            // An empty name means there is no XML reader to read a scan with. The option is still
            // listed, with the reason, so that a user who looks for it learns why it fails.
            if (trawldb::xmlReaderName().empty())
                std::printf("      --nmap                     not available: %s\n",
                            trawldb::noXmlReaderReason().c_str());
            else
                std::printf(
                    "      --nmap                     the input is an nmap scan (nmap -oX), "
                    "not CSV\n"
                    "      --down                     with --nmap, the down hosts without a name "
                    "too\n");
        }
    }
    // Left out where no DATABASE can be given: check takes exactly one operand, so its counts are
    // equal.
    if (command == nullptr || command->mostOperands > command->leastOperands) {
        std::printf("\n");
        std::printf(kDatabaseNote, objectdb::kDatabaseSetting,
                    objectdb::shown(objectdb::defaultDatabasePath()).c_str());
    }
    return 0;
}

// After getopt's own word on a misused option, or one of ours.
int usageError(const Command *command, const std::string &message)
{
    // An empty message means getopt has already written its own line, and only the usage follows.
    if (!message.empty())
        trawldb::say("%s", message.c_str());
    // A mistake within a known command shows that command's usage alone; without one, the usage of
    // all.
    if (command != nullptr)
        std::fprintf(stderr, "usage: %s %s %s\n", trawldb::kProgramName, command->name,
                     command->arguments);
    else
        printUsage(stderr);
    return kUsageError;
}

int version()
{
    // Kept in a variable because printf is handed its c_str() below, which has to stay valid
    // through the call. The SQLite version is asked of the library in use, not taken from the
    // header this was compiled with.
    std::string reader = trawldb::xmlReaderName();
    std::printf("%s %s (object database schema %d, SQLite %s, %s%s)\n", trawldb::kProgramName,
                NODETRAWL_VERSION, objectdb::kSchemaVersion, sqlite3_libversion(),
                reader.empty() ? "no nmap scans: " : "nmap scans with ",
                reader.empty() ? trawldb::noXmlReaderReason().c_str() : reader.c_str());
    return 0;
}

// The delimiter an option names, or false with what is wrong with it.
bool parseDelimiter(const char *text, char &delimiter, std::string &wrong)
{
    // "\\t" here is a backslash and a t, as typed in a shell that does not turn them into a tab. A
    // real tab character is accepted too, further down, as one ASCII character.
    if (std::strcmp(text, "tab") == 0 || std::strcmp(text, "\\t") == 0) {
        delimiter = '\t';
        return true;
    }
    std::string shown = "\"" + objectdb::shown(text) + "\"";
    // The length is tested first, so an empty text is refused here. A letter such as é is two
    // bytes in UTF-8 and fails by length; a lone byte above 0x7F fails the second test. The cast
    // matters where char is signed: there such a byte is negative and would never compare as 0x80
    // or more.
    if (std::strlen(text) != 1 || static_cast<unsigned char>(text[0]) >= 0x80)
        wrong = "--delimiter takes one ASCII character or \"tab\", not " + shown;
    else if (text[0] == '"')
        wrong = "--delimiter cannot be the quote, which encloses fields";
    else if (text[0] == '\r' || text[0] == '\n')
        wrong = "--delimiter cannot be a line end, which ends records";
    // Relies on the caller passing wrong in empty; delimiter is left as it was when the value is
    // refused.
    if (!wrong.empty())
        return false;
    delimiter = text[0];
    return true;
}

// The encoding is looked up while the options are read, so an unknown one is a usage error, before
// any input is opened. A non-empty encoding marks the option as already given, which is one reason
// an empty name has to be refused.
bool parseEncoding(const char *text, std::string &encoding, std::string &wrong)
{
    std::string shown = "\"" + objectdb::shown(text) + "\"";
    if (!encoding.empty())
        wrong = "--encoding is given twice";
    else if (*text == '\0')
        wrong = "--encoding names no encoding";
#ifdef _WIN32
    else
        wrong = "--encoding is not available in this build: save the file as CSV UTF-8";
#else
    else if (!trawldb::canConvertFrom(text))
        wrong = "--encoding: " + shown + " is no encoding this system knows (iconv -l lists them)";
#endif
    if (!wrong.empty())
        return false;
    encoding = text;
    return true;
}

// --skip-lines N: a number of lines, as a spreadsheet's title takes a few.
bool parseSkipLines(const char *text, long &lines, std::string &wrong)
{
    // Counts the leading digits; the whole text must be digits. "12x" has 2 and then an x, and
    // "-1" has 0: both are refused.
    size_t digits = std::strspn(text, "0123456789");
    // A negative value stands for "not given", since 0 is a valid number of lines.
    if (lines >= 0)
        wrong = "--skip-lines is given twice";
    else if (digits == 0 || text[digits] != '\0' || digits > 9)
        wrong = "--skip-lines takes a number of lines up to 999999999, not \"" +
                objectdb::shown(text) + "\"";
    if (!wrong.empty())
        return false;
    // Cannot overflow: nine digits reach 999999999 at most, which fits even a long of 32 bits,
    // such as Windows has.
    lines = std::strtol(text, nullptr, 10);
    return true;
}

// The long name of the option getopt found, for a message.
const char *optionName(int found)
{
    // The first row with the value wins. A short letter gives the long name too: for 'd' this is
    // "delimiter", whichever way the user typed it.
    for (const OptionRow &row : kOptions)
        if (row.getopt.val == found)
            return row.getopt.name;
    return "";
}

// One option getopt found; false with what is wrong with its value.
bool takeOption(int found, const char *value, Settings &settings, std::string &wrong)
{
    trawldb::InventoryOptions &inventory = settings.load.inventory;
    // Remembers the first option that has no meaning for a scan or for the agents. The options
    // listed here are the exceptions; one added to kOptions counts as being for CSV unless it is
    // added to this list. --remove-missing is not listed, so together with --nmap it is refused as
    // a CSV option.
    if (found != 'q' && found != kNmap && found != kDown && found != kDatabase && found != kAdd &&
        found != kSnmp && settings.csvOption == nullptr)
        settings.csvOption = optionName(found);
    switch (found) {
    case 'q':
        settings.load.quiet = true;
        return true;
    case 'd':
        return parseDelimiter(value, inventory.delimiter, wrong);
    case 's':
        // Repeats are allowed here, unlike for the options below that name a single column.
        inventory.skipped.push_back(value);
        return true;
    case kNameColumn:
    case kStatusColumn:
    case kAddressColumn: {
        // The three options share their checks and differ in the field they fill and in their
        // name; the reference makes the assignment below reach the chosen field.
        std::string &column = found == kNameColumn     ? inventory.nameColumn
                              : found == kStatusColumn ? inventory.statusColumn
                                                       : inventory.addressColumn;
        const char *option = found == kNameColumn     ? "--name-column"
                             : found == kStatusColumn ? "--status-column"
                                                      : "--address-column";
        // A column that is not empty shows that the option came before. This works only because an
        // empty name is refused.
        if (!column.empty())
            wrong = std::string(option) + " is given twice";
        else if (*value == '\0')
            wrong = std::string(option) + " names no column";
        // Assigned even when wrong is set, which does no harm: the caller ends the run with a
        // usage error.
        column = value;
        return wrong.empty();
    }
    case kStatusMap:
        return trawldb::addStatusMap(value, inventory, wrong);
    case kNmap:
        settings.load.nmap = true;
        return true;
    case kDown:
        settings.load.down = true;
        return true;
    case kRemoveMissing:
        settings.removeMissing = true;
        return true;
    case kAdd:
        settings.add = true;
        return true;
    case kSnmp:
        settings.snmp = true;
        return true;
    case kEncoding:
        return parseEncoding(value, inventory.encoding, wrong);
    case kDatabase:
        if (!settings.database.empty())
            wrong = "--database is given twice";
        else if (*value == '\0')
            wrong = "--database names no database";
        settings.database = value;
        return wrong.empty();
    case kSkipLines:
        return parseSkipLines(value, inventory.skipLines, wrong);
    case kTrue:
    case kFalse:
        // Both options go through one parser; the flag says whether the words are to mean true or
        // false.
        return trawldb::addBooleanWords(value, found == kTrue, inventory, wrong);
    case kExportField:
        // An export filters by one field at most, so a second --field is an error here, while the
        // --field of an inventory may be repeated.
        if (!settings.exported.field.empty())
            wrong = "--field is given twice: an export takes the objects of one field";
        else if (*value == '\0')
            wrong = "--field names no field";
        settings.exported.field = value;
        return wrong.empty();
    case kByteOrderMark:
        settings.exported.byteOrderMark = true;
        return true;
    case kCrLf:
        settings.exported.crlf = true;
        return true;
    default:
        // Only kField arrives here: the other values in kOptions have a case above, and runCommand
        // deals with 'h' itself. A new option without a case would be parsed as a --field.
        return trawldb::addField(value, inventory, wrong);
    }
}

// Parses one command's options, checks them against each other, then the operands, and runs it.
// argv starts at the command's name, which takes the place getopt expects the program's name in.
// Nothing is read or written for the command until all the checks have passed.
int runCommand(const Command &command, int argc, char **argv)
{
    // This command's options alone, as getopt takes them.
    std::string shortOptions;
    std::vector<option> longOptions;
    for (const OptionRow &row : kOptions) {
        // An option of another command is left out altogether, so getopt reports it as unknown.
        if (row.use != kEveryUse && (row.use & command.options) == 0)
            continue;
        longOptions.push_back(row.getopt);
        // Builds getopt's string, with a colon after a letter that takes a value. For load this
        // gives "qd:s:h", for show just "h".
        if (row.getopt.val < 256)
            shortOptions += std::string(1, static_cast<char>(row.getopt.val)) +
                            (row.getopt.has_arg == required_argument ? ":" : "");
    }
    // getopt_long has no count to go by: it stops at a row of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // getopt names a misused option itself, after the program's name.
    static std::string program = trawldb::kProgramName;
    // Until now this was the command's name, such as "load", and getopt would have begun its
    // messages with it. The string is static because argv keeps pointing at it after this function
    // returns.
    argv[0] = program.data();
#ifdef _WIN32
    // The C runtime's getopt names the program by the runtime's own copy.
    __argv[0] = program.data();
#endif
    // Parsing starts after the command's name, and getopt is to print its own messages, which the
    // empty message to usageError below counts on.
    optind = 1;
    opterr = 1;
    Settings settings;
    int found = 0;
    while ((found = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) !=
           -1) {
        // Help is given as soon as it is met: options after it are not looked at, and the rules
        // between options are not applied.
        if (found == 'h')
            return help(&command);
        if (found == '?' || found == ':')
            return usageError(&command, "");
        // Fresh for each option, since the parsers take a non-empty text as failure.
        std::string wrong;
        if (!takeOption(found, optarg, settings, wrong))
            return usageError(&command, wrong);
    }
    // Only now are all options known, whatever their order. The checks from here on overwrite
    // wrong, so when several fail the last one is reported.
    std::string wrong = trawldb::columnOptionsProblem(settings.load.inventory);
    if (settings.load.nmap && settings.csvOption != nullptr)
        wrong = std::string("--") + settings.csvOption + " is for CSV: --nmap reads a scan";
    if (settings.load.down && !settings.load.nmap)
        wrong = "--down is for a scan: give --nmap";
    else if (settings.add && !settings.load.nmap)
        wrong = "--add is for a scan: it goes with --nmap";
    // Comes last so that its wording wins. --snmp --add without --nmap has just been told that
    // --add goes with --nmap, which would be bad advice here.
    if (settings.snmp) {
        // The agents are the input: nothing else is.
        if (settings.load.nmap)
            wrong = "--snmp asks the agents: it goes without --nmap";
        else if (settings.add)
            wrong = "--snmp adds no objects: it goes without --add";
        else if (settings.removeMissing)
            wrong = "--snmp removes no objects: it goes without --remove-missing";
        else if (settings.csvOption != nullptr)
            wrong = std::string("--") + settings.csvOption + " is for CSV: --snmp reads no input";
        else if (optind < argc)
            wrong = "--snmp reads no input: \"" + objectdb::shown(argv[optind]) +
                    "\" is not for it (name the database with --database)";
    }
    if (!wrong.empty())
        return usageError(&command, wrong);
    // What getopt left from optind on are the operands, without the options.
    settings.operands.assign(argv + optind, argv + argc);
    // Leaves before the counts are checked: update requires an inventory as operand, and --snmp
    // has none.
    if (settings.snmp)
        return command.run(settings);
    // Only load, check and update have a least above 0, and what they lack is the inventory; hence
    // the message.
    if (settings.operands.size() < command.leastOperands)
        return usageError(&command, "no inventory named");
    size_t most = command.mostOperands;
    // --database stands for the DATABASE operand.
    if (!settings.database.empty() && command.mostOperands != SIZE_MAX)
        most = command.leastOperands;
    if (settings.operands.size() > most)
        return usageError(&command, "too many arguments");
    bool edits = command.run == setCommand || command.run == addCommand;
    if (edits && settings.operands.empty())
        return usageError(&command, "no object named");
    // A name and at least one assignment. add needs only the name, as an object may be added with
    // no fields given.
    if (command.run == setCommand && settings.operands.size() < 2)
        return usageError(&command, "no FIELD=VALUE given");
    if (command.run == removeCommand && settings.operands.empty())
        return usageError(&command, "no object named");
    return command.run(settings);
}

// quietlyEnded: whether a reader that leaves early ends the run silently,
// as it does any command but one that reads an inventory.
int run(int argc, char **argv, bool &quietlyEnded)
{
    if (argc < 2)
        return usageError(nullptr, "no command given");
    std::string first = argv[1];
    // --help and --version are taken here only as the sole argument; "--help load" is refused as
    // too many, while "load --help" and "help load" are handled further on.
    bool alone = argc == 2;
    if ((first == "-h" || first == "--help") && alone)
        return help(nullptr);
    if (first == "--version" && alone)
        return version();
    if (first == "-h" || first == "--help" || first == "--version")
        return usageError(nullptr, "too many arguments");
    // A lone "-" is not an option by custom, and goes on to be reported as an unknown command.
    if (first.size() > 1 && first[0] == '-')
        return usageError(nullptr,
                          "unknown option: " + objectdb::shown(first) + " (a command comes first)");
    if (first == "help") {
        if (argc == 2)
            return help(nullptr);
        const Command *command = findCommand(argv[2]);
        if (command == nullptr)
            return usageError(nullptr, "unknown command \"" + objectdb::shown(argv[2]) + "\"");
        return help(command);
    }
    const Command *command = findCommand(first);
    if (command == nullptr) {
        // The commands are listed by hand in this text, so one added to kCommands has to be added
        // here as well. It is shorter than usageError's full usage.
        trawldb::say("unknown command \"%s\" (load, check, update, export, show, fields, set, "
                     "add, remove or upgrade; %s --help tells more)",
                     objectdb::shown(first).c_str(), trawldb::kProgramName);
        return kUsageError;
    }
    // A load, or an upgrade, goes on to its end, whoever reads what it says;
    // any other command's reader that leaves early ends the run, silently.
    quietlyEnded = (command->options & kInventoryUse) == 0 && command->run != upgradeCommand;
#ifdef SIGPIPE
    // Undoes the SIG_IGN that main set, so that the next write to a pipe without a reader ends the
    // process by the signal.
    if (quietlyEnded)
        signal(SIGPIPE, SIG_DFL);
#endif
    // Moves past the program's name, so that the command's name becomes argv[0] for runCommand.
    return runCommand(*command, argc - 1, argv + 1);
}

#ifdef _WIN32
// What a POSIX shell gives as the status of a run that SIGPIPE ended.
constexpr int kReaderLeft = 128 + 13;

// Whether standard output is a pipe whose reader has gone.  Windows has no
// SIGPIPE, and its C runtimes report such a write each in their own words
// (msvcrt, as Wine has it, as EINVAL): the pipe itself is asked, by a
// write of nothing, which fails only once it has no reader.
bool readerHasLeft()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A program can be started without a standard output, so the handle may be null. A write that
    // fails on a file or a console has some other cause than a reader who left.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE)
        return false;
    DWORD written = 0;
    if (WriteFile(out, "", 0, &written, nullptr))
        return false;
    // Read at once, before another call can change it. The two codes are those of a pipe whose
    // other end is closing or closed; any other error is no sign that the reader went.
    DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}
#endif

// Standard output checked once, at the end, as gnulib's close_stream checks
// it: a write that failed on the way (its bytes lost, whether or not later
// ones went through) or in the last flush makes the run a failure.  A run
// that failed already has said why.
int closeOutput(int status, bool quietlyEnded)
{
    // Set where the cause is known already; 0 means errno is to be used for the message.
    int error = 0;
#ifdef _WIN32
    // A reader that left ends the run as SIGPIPE ends it on a POSIX host:
    // without a word; where a POSIX host would say so, it is said in the
    // same words.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && readerHasLeft()) {
        // Silent only when the command had otherwise succeeded. A load, check, update or upgrade
        // goes on to the message below, with EPIPE in place of the error the C runtime gave.
        if (quietlyEnded && status == 0)
            return kReaderLeft;
        error = EPIPE;
    }
#else
    (void)quietlyEnded;
#endif
    // Asked before fclose, after which the stream may no longer be used. fclose alone would not
    // do: it can succeed though an earlier write was lost.
    bool failedOnTheWay = std::ferror(stdout) != 0;
    // Writes out what is still buffered, so a full disk may show itself only here.
    bool closed = std::fclose(stdout) == 0;
    // A status other than 0 is passed on unchanged, even if the output failed as well.
    if (status != 0 || (closed && !failedOnTheWay))
        return status;
    return trawldb::fail("cannot write the output: %s", std::strerror(error != 0 ? error : errno));
}

// The heap has run out: said and done with, without the memory an
// exception would take.
[[noreturn]] void outOfMemory()
{
    // _Exit runs no destructors and no exit handlers and need not flush streams, so the unfinished
    // load is removed and standard output flushed by hand first.
    trawldb::removeUnfinishedLoad();
    std::fflush(stdout);
    trawldb::say("out of memory");
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the first allocation of this function, so that its own strings are covered too.
    // The handler never returns, so operator new neither retries nor throws.
    std::set_new_handler(outOfMemory);
#ifdef SIGPIPE
    // A write to a pipe without a reader then fails with EPIPE and does not kill the process, so a
    // load can finish and closeOutput can report it. run restores the default for the commands
    // that may end silently.
    signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    // The arguments name files: in UTF-8, whatever letters they hold.
    std::vector<std::string> texts;
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int at = 0; at < count; ++at)
            texts.push_back(objectdb::narrowed(wide[at]));
        LocalFree(wide);
    }
    std::vector<char *> utf8;
    // A second loop, once texts is complete: while it grows, its strings may move, and a short one
    // carries its characters with it, which would leave earlier pointers dangling.
    for (std::string &text : texts)
        utf8.push_back(text.data());
    // argv[argc] is a null pointer by the C and C++ standards, and the new array keeps to that.
    utf8.push_back(nullptr);
    // If Windows could not split the command line, count is not above 0 and the arguments main was
    // given stay in use. The new ones point into texts and utf8, which live until main returns.
    if (count > 0) {
        argc = count;
        argv = utf8.data();
    }
#endif
    bool quietlyEnded = false;
    int status = run(argc, argv, quietlyEnded);
    // After run has returned, so that whatever the command printed is covered by the one check.
    return closeOutput(status, quietlyEnded);
}
