// nodeTrawl: lists the objects of the object database whose given "is"
// field is true.
#include <signal.h>
#include <stdio.h>

#include "app/arguments.h"
#include "listing/list_nodes.h"
#include "listing/process_end.h"
#include "listing/settings.h"

static const char PROGRAM_VERSION[] = "V1.0-16";

static void printUsage(void)
{
    printf("\n");
    printf("%s  %s \n\n", PROGRAM_NAME, PROGRAM_VERSION);
    printf("%s   Field-Name  [status/nostatus] [NodeName] \n\n", PROGRAM_NAME);
    printf("List all nodes that contain the particular 'is' field. \n");
    printf("Valid ovw field names that apply to nodes will work. \n");
    printf("An optional node-name to search for... can be supplied. \n\n");
    printf("e.g. \n");
    printf("%s   isNode     \n", PROGRAM_NAME);
    printf("%s   isNode     %s\n", PROGRAM_NAME, "status");
    printf("%s   isNode      core \n", PROGRAM_NAME);
    printf("%s   isIPRouter \n\n", PROGRAM_NAME);
    printf("ALL = a Field-Name keyword to list all nodes \n\n");
}

int main(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader that leaves early must not stop the run before the list is
    // released and the connection closed.
    signal(SIGPIPE, SIG_IGN);
#endif
    if (argc < 2) {
        printUsage();
        endProcess(0);
    }

    static ListSettings settings;
    readArguments(argc, argv, &settings);
    endProcess(listNodes(&settings));
}
