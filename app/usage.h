#ifndef NODETRAWL_APP_USAGE_H
#define NODETRAWL_APP_USAGE_H

// Writes the usage to standard output.
void printUsage(void);

#endif
