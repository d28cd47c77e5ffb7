/*
 * Builds the query value for a field: a heap record that the binding points to, with the type code
 * and, for boolean and enumeration types, the value.
 */
#include <stdio.h>
#include <stdlib.h>

#include "listing/list_nodes.h"
#include "listing/process_end.h"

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
    // Any other type code leaves value unset, so a reader must check typeCode first.
    if (typeCode == OVW_TYPE_BOOLEAN || typeCode == OVW_TYPE_ENUMERATION)
        record->value = value;
}
