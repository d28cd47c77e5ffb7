/*
 * Turns the command line into ListSettings, copying each text so that the settings never point
 * into the argument array, and filling in a status word when none is given.
 */
#include "app/arguments.h"

#include <string.h>

// Copies at most TEXT_CAPACITY - 1 bytes; a longer argument is cut.
static void copyText(char *target, const char *source)
{
    size_t length = 0;
    while (length < TEXT_CAPACITY - 1 && source[length] != '\0')
        ++length;
    memcpy(target, source, length);
    target[length] = '\0';
}

void readArguments(int argumentCount, char **arguments, ListSettings *settings)
{
    int given = argumentCount - 1;

    copyText(settings->fieldName, arguments[1]);
    // Only the exact word matches, so "all" is looked up as a field name.
    if (strcmp(settings->fieldName, "ALL") == 0)
        copyText(settings->fieldName, "isNode");

    if (given >= 2)
        copyText(settings->statusWord, arguments[2]);
    else
        copyText(settings->statusWord, "nostatus");

    settings->nodeNameGiven = given >= 3;
    if (settings->nodeNameGiven)
        copyText(settings->nodeName, arguments[3]);
}
