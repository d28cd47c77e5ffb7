// nodeTrawl: lists the objects of the object database whose given "is"
// field is true.
#include <signal.h>

#include "app/arguments.h"
#include "app/usage.h"
#include "listing/list_nodes.h"
#include "listing/process_end.h"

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
