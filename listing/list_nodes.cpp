/*
 * Runs one listing from open to close: it opens the database, turns the field name into an id,
 * asks for the objects where that field is true, and prints those that isListed lets through. Ids,
 * names and statuses all come from the OVw session, so OVwDbInit must come first and OVwDone last.
 * A failed open or query ends the process on the spot, without OVwDone.
 */
#include "listing/list_nodes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "listing/process_end.h"

#define VALUE_TRUE 1

// Not every C library prints a null text as "(null)"; this one always does.
static const char *textOrNull(const char *text)
{
    return text != NULL ? text : "(null)";
}

void fillFieldBinding(FieldBinding *binding, FieldId fieldId, int32_t word0, int32_t typeCode,
                      int32_t value)
{
    binding->fieldId = fieldId;
    // Never released: the record lives until the process ends.
    FieldValue *record = (FieldValue *)malloc(sizeof(FieldValue));
    if (record == NULL) {
        fprintf(stderr, "%s:  out of memory\n", PROGRAM_NAME);
        endProcess(1);
    }
    binding->valueRecord = record;
    record->word0 = word0;
    record->typeCode = typeCode;
    if (typeCode == OVW_TYPE_BOOLEAN || typeCode == OVW_TYPE_ENUMERATION)
        record->value = value;
}

[[noreturn]] static void reportOpenFailure(void)
{
    fprintf(stderr, "%s:  Program Aborting !!! \n\n", PROGRAM_NAME);
    int32_t errorCode = OVwError();
    fprintf(stderr, "%s:  %s\n", PROGRAM_NAME, textOrNull(OVwErrorMsg(errorCode)));
    fprintf(stderr, "%s:  Ensure NetView/Openview Daemons are running!\n\n", PROGRAM_NAME);
    endProcess(1);
}

// Names from "0" to "z" only, a status of 0 or more, and the node name when
// one was asked for.
static bool isListed(const ListSettings *settings, const char *selectionName, int32_t statusNumber)
{
    // An empty name starts with its terminator, 0, and is refused here. The range goes by byte
    // value, so "_core" (95) passes and "{core" (123) does not.
    unsigned char first = (unsigned char)selectionName[0];
    if (first < '0' || first > 'z')
        return false;
    if (statusNumber < 0)
        return false;
    if (settings->nodeNameGiven && strstr(selectionName, settings->nodeName) == NULL)
        return false;
    return true;
}

static void printNode(const ListSettings *settings, const char *selectionName,
                      const char *statusName, int32_t statusNumber)
{
    // A substring test: any word without "nostatus" in it, not just "status", prints the longer
    // form.
    if (strstr(settings->statusWord, "nostatus") != NULL)
        printf("%s \n", selectionName);
    else
        printf("%s  %s  %d \n", selectionName, textOrNull(statusName), (int)statusNumber);
}

int32_t listNodes(const ListSettings *settings)
{
    if (OVwDbInit() < 0)
        reportOpenFailure();

    // Must come before the status lookup: the library reports the first unknown name it was asked
    // for. An unknown name gives id 0, for which the query below returns null.
    FieldId queryFieldId = OVwDbFieldNameToFieldId(settings->fieldName);
    FieldId statusFieldId = OVwDbFieldNameToFieldId(OVW_STATUS_FIELD_NAME);

    FieldBinding binding;
    fillFieldBinding(&binding, queryFieldId, 0, OVW_TYPE_BOOLEAN, VALUE_TRUE);

    ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
    if (list == NULL) {
        printf("Bad_Field \n");
        endProcess(1);
    }

    int32_t count = list->count;
    const ObjectId *objectIds = list->objectIds;
    for (int32_t position = 0; position < count; ++position) {
        ObjectId objectId = objectIds[position];
        if (objectId == 0)
            continue;

        char *selectionName = OVwDbObjectIdToSelectionName(objectId);
        // -1 when the object has no readable status, which isListed then refuses.
        int32_t statusNumber = OVwDbGetFieldEnumByValue(objectId, statusFieldId);
        const char *statusName = OVwDbGetFieldEnumByName(objectId, statusFieldId);

        // An object the library has no name for cannot be listed or released.
        if (selectionName == NULL)
            continue;
        if (isListed(settings, selectionName, statusNumber))
            printNode(settings, selectionName, statusName, statusNumber);
        // The name is a malloc copy made for the caller; statusName belongs to the session and
        // must not be freed.
        free(selectionName);
    }

    OVwDbFreeObjectIdList(list);
    return OVwDone();
}
