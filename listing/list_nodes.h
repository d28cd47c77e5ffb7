// The listing: one query against the object database, one line per object
// that passes the filters.
#ifndef NODETRAWL_LISTING_LIST_NODES_H
#define NODETRAWL_LISTING_LIST_NODES_H

#include <stdint.h>

#include "listing/settings.h"
#include "platform/ovw.h"

// Returns OVwDone's result; on the open or query failure it reports and
// ends the process with status 1 instead.
int32_t listNodes(const ListSettings *settings);

// Takes the 16-byte value record from the heap; it is never released.
// Ends the process with status 1 when the heap has none to give.
void fillFieldBinding(FieldBinding *binding, FieldId fieldId, int32_t word0, int32_t typeCode,
                      int32_t value);

#endif
