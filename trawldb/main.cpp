// trawldb: builds the object database that nodeTrawl lists from a CSV
// inventory, and tells what a database holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "objectdb/location.h"
#include "trawldb/describe.h"
#include "trawldb/load.h"

namespace {

int usage(std::FILE *out)
{
    std::fprintf(out,
                 "usage: trawldb load INVENTORY.csv [DATABASE]\n"
                 "       trawldb show [DATABASE]\n"
                 "       trawldb fields [DATABASE]\n"
                 "\n"
                 "load    build DATABASE from a CSV inventory, replacing it whole\n"
                 "show    the objects, boolean fields and enumerations DATABASE holds\n"
                 "fields  the boolean field names, one a line (nodeTrawl's first argument)\n"
                 "\n"
                 "DATABASE defaults to $%s, else the database installed beside nodeTrawl.\n",
                 objectdb::kDatabaseSetting);
    return out == stdout ? 0 : 2;
}

int report(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage(stderr);
    std::string command = argv[1];
    if (command == "-h" || command == "--help")
        return usage(stdout);

    std::string problem;
    if (command == "load" && (argc == 3 || argc == 4)) {
        std::string database = argc == 4 ? argv[3] : objectdb::databasePath();
        if (!trawldb::loadInventory(argv[2], database, problem))
            return report(problem);
        return 0;
    }
    if ((command == "show" || command == "fields") && argc <= 3) {
        std::string database = argc == 3 ? argv[2] : objectdb::databasePath();
        bool done = command == "show" ? trawldb::describeDatabase(database, stdout, problem)
                                      : trawldb::listBooleanFields(database, stdout, problem);
        if (!done)
            return report("trawldb: " + problem);
        return std::fflush(stdout) == 0 ? 0 : report("trawldb: cannot write the output");
    }
    return usage(stderr);
}
