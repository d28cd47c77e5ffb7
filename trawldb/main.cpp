// trawldb: builds the object database that nodeTrawl lists from a CSV
// inventory, checks an inventory, tells what a database holds, and gives a
// database back as CSV.
#include <getopt.h>
#include <signal.h>
#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#endif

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
#include "trawldb/describe.h"
#include "trawldb/inventory.h"
#include "trawldb/load.h"
#include "trawldb/replace.h"

namespace {

constexpr int kUsageError = 2;

struct Command {
    const char *name;
    const char *arguments;
    const char *summary; // one line for the list of commands
    const char *help;
};

const Command kCommands[] = {
    {"load", "[-q] [-d C] [-s COLUMN]... INVENTORY.csv|- [DATABASE]",
     "build DATABASE from a CSV inventory, replacing the old one whole",
     "Build DATABASE from a CSV inventory (- for standard input) and put it in\n"
     "place of the old one whole, or report every problem and change nothing.\n"
     "\n"
     "  -q, --quiet            no summary line after the load\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "  -s, --skip COLUMN      a column that is not a boolean field (may be repeated)\n"},
    {"check", "[-d C] [-s COLUMN]... INVENTORY.csv|-",
     "check a CSV inventory as load does, writing nothing",
     "Read and check a CSV inventory as load does, without writing a database:\n"
     "every problem as FILE:LINE: what is wrong, exit status 1 if there is any.\n"
     "\n"
     "  -d, --delimiter C      the field delimiter: an ASCII character, or \"tab\" (default "
     "\",\")\n"
     "  -s, --skip COLUMN      a column that is not a boolean field (may be repeated)\n"},
    {"export", "[DATABASE]", "write DATABASE as a CSV inventory on standard output",
     "Write DATABASE as a CSV inventory on standard output: loaded again, it\n"
     "gives a database that lists the same.\n"},
    {"show", "[DATABASE]", "what DATABASE holds, with counts",
     "Tell what DATABASE holds: its objects, how many no listing will show and\n"
     "why, its boolean fields and its status values, each with its count.\n"},
    {"fields", "[DATABASE]", "the boolean field names, one a line",
     "The boolean field names of DATABASE, one a line (nodeTrawl's first\n"
     "argument).\n"},
};

const char kDatabaseNote[] = "DATABASE defaults to $%s, else the database installed beside "
                             "nodeTrawl.\n";

const Command *findCommand(const std::string &name)
{
    for (const Command &command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

void printUsage(std::FILE *out)
{
    for (const Command &command : kCommands)
        std::fprintf(out, "%s trawldb %s %s\n", &command == kCommands ? "usage:" : "      ",
                     command.name, command.arguments);
    std::fprintf(out, "       trawldb --version\n");
}

int help(const Command *command)
{
    if (command == nullptr) {
        printUsage(stdout);
        std::printf("\n");
        for (const Command &each : kCommands)
            std::printf("  %-8s %s\n", each.name, each.summary);
        std::printf("\n'trawldb COMMAND --help' tells more of each.\n");
    } else {
        std::printf("usage: trawldb %s %s\n\n%s", command->name, command->arguments, command->help);
    }
    if (command == nullptr || std::strstr(command->arguments, "DATABASE") != nullptr) {
        std::printf("\n");
        std::printf(kDatabaseNote, objectdb::kDatabaseSetting);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int usageError(const Command *command, const std::string &message)
{
    std::fprintf(stderr, "trawldb: %s\n", message.c_str());
    if (command != nullptr)
        std::fprintf(stderr, "usage: trawldb %s %s\n", command->name, command->arguments);
    else
        printUsage(stderr);
    return kUsageError;
}

int version()
{
    std::printf("trawldb %s (object database schema %d, SQLite %s)\n", NODETRAWL_VERSION,
                objectdb::kSchemaVersion, sqlite3_libversion());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The delimiter an option names, or false with what is wrong with it.
bool parseDelimiter(const char *text, char &delimiter, std::string &wrong)
{
    if (std::strcmp(text, "tab") == 0 || std::strcmp(text, "\\t") == 0) {
        delimiter = '\t';
        return true;
    }
    std::string shown = "\"" + objectdb::shown(text) + "\"";
    if (std::strlen(text) != 1 || static_cast<unsigned char>(text[0]) >= 0x80)
        wrong = "--delimiter takes one ASCII character or \"tab\", not " + shown;
    else if (text[0] == '"')
        wrong = "--delimiter cannot be the quote, which encloses fields";
    else if (text[0] == '\r' || text[0] == '\n')
        wrong = "--delimiter cannot be a line end, which ends records";
    if (!wrong.empty())
        return false;
    delimiter = text[0];
    return true;
}

int runCommand(const Command &command, int argc, char **argv)
{
    std::string name = command.name;
    bool inventoryCommand = name == "load" || name == "check";
    trawldb::LoadSettings settings;
    settings.checkOnly = name == "check";
    static const option kOptions[] = {{"quiet", no_argument, nullptr, 'q'},
                                      {"delimiter", required_argument, nullptr, 'd'},
                                      {"skip", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'}};
    const char *shortOptions = name == "load" ? ":qd:s:h" : inventoryCommand ? ":d:s:h" : ":h";
    // The long options of this command alone.
    std::vector<option> longOptions;
    for (const option &each : kOptions)
        if (std::strchr(shortOptions, each.val) != nullptr)
            longOptions.push_back(each);
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // What is wrong with the option getopt stopped at, named as given: a
    // long one by the word it advanced past, a short one by its letter,
    // alone or in a cluster.  '?' for a letter of this command's means a
    // long option given a value it takes none of (--quiet=yes), which some
    // getopt_longs give as ':' instead.
    auto misused = [&](int found) {
        const char *word = argv[optind - 1];
        bool known = optopt != 0 && optopt != ':' && std::strchr(shortOptions + 1, optopt);
        bool isLong = (optopt == 0 || known || found == ':') && std::strncmp(word, "--", 2) == 0;
        std::string option = isLong ? std::string(word, std::strcspn(word, "="))
                                    : std::string("-") + static_cast<char>(optopt);
        bool valued = isLong && std::strchr(word, '=') != nullptr;
        if (option == "--")
            return "unknown option: " + std::string(word);
        if (found == ':' && !valued)
            return "option needs a value: " + option;
        if (valued && (known || found == ':'))
            return "option takes no value: " + option;
        return "unknown option: " + option;
    };
    optind = 1;
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, shortOptions, longOptions.data(), nullptr)) != -1) {
        switch (option) {
        case 'h':
            return help(&command);
        case 'q':
            settings.quiet = true;
            break;
        case 'd': {
            std::string wrong;
            if (!parseDelimiter(optarg, settings.inventory.delimiter, wrong))
                return usageError(&command, wrong);
            break;
        }
        case 's':
            settings.inventory.skipped.push_back(optarg);
            break;
        default:
            return usageError(&command, misused(option));
        }
    }
    std::vector<std::string> operands(argv + optind, argv + argc);
    size_t most = name == "load" ? 2 : 1;
    size_t least = inventoryCommand ? 1 : 0;
    if (operands.size() < least)
        return usageError(&command, "no inventory named");
    if (operands.size() > most)
        return usageError(&command, "too many arguments");

    if (inventoryCommand) {
        settings.csvPath = operands[0];
        if (!settings.checkOnly)
            settings.databasePath = operands.size() == 2 ? operands[1] : objectdb::databasePath();
        return trawldb::loadInventory(settings);
    }
    std::string database = operands.empty() ? objectdb::databasePath() : operands[0];
    if (name == "export")
        return trawldb::exportDatabase(database);
    if (name == "show")
        return trawldb::showDatabase(database);
    return trawldb::listFields(database);
}

int run(int argc, char **argv)
{
    if (argc < 2)
        return usageError(nullptr, "no command given");
    std::string first = argv[1];
    bool alone = argc == 2;
    if ((first == "-h" || first == "--help") && alone)
        return help(nullptr);
    if (first == "--version" && alone)
        return version();
    if (first == "-h" || first == "--help" || first == "--version")
        return usageError(nullptr, "too many arguments");
    if (first.size() > 1 && first[0] == '-')
        return usageError(nullptr, "unknown option: " + first + " (a command comes first)");
    if (first == "help") {
        if (argc == 2)
            return help(nullptr);
        const Command *command = findCommand(argv[2]);
        if (command == nullptr)
            return usageError(nullptr, "unknown command \"" + std::string(argv[2]) + "\"");
        return help(command);
    }
    const Command *command = findCommand(first);
    if (command == nullptr) {
        std::fprintf(stderr,
                     "trawldb: unknown command \"%s\" (load, check, export, show or fields; "
                     "trawldb --help tells more)\n",
                     first.c_str());
        return kUsageError;
    }
    return runCommand(*command, argc - 1, argv + 1);
}

// The heap has run out: said and done with, without the memory an
// exception would take.
[[noreturn]] void outOfMemory()
{
    trawldb::removeUnfinishedLoad();
    std::fflush(stdout);
    std::fputs("trawldb: out of memory\n", stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    std::set_new_handler(outOfMemory);
#ifdef SIGPIPE
    // A reader that leaves early is a failed write, reported as such.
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
    for (std::string &text : texts)
        utf8.push_back(text.data());
    utf8.push_back(nullptr);
    if (count > 0) {
        argc = count;
        argv = utf8.data();
    }
#endif
    return run(argc, argv);
}
