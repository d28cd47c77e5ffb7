// What the command line asks the listing for, and the names every message
// uses.
#ifndef NODETRAWL_LISTING_SETTINGS_H
#define NODETRAWL_LISTING_SETTINGS_H

// Each text holds at most 1023 characters and its terminator.
#define TEXT_CAPACITY 1024

static const char PROGRAM_NAME[] = "nodeTrawl";

struct ListSettings {
    char fieldName[TEXT_CAPACITY];
    char statusWord[TEXT_CAPACITY];
    char nodeName[TEXT_CAPACITY]; // read only when nodeNameGiven
    bool nodeNameGiven;
};

#endif
