#ifndef NODETRAWL_APP_ARGUMENTS_H
#define NODETRAWL_APP_ARGUMENTS_H

#include "listing/settings.h"

// Fills the settings from the first three arguments after the program's
// own name; argumentCount includes that name and is at least 2.
void readArguments(int argumentCount, char **arguments, ListSettings *settings);

#endif
