/*
 * The object-database client library: the ten operations nodeTrawl calls
 * and the records it exchanges with them.
 *
 * The library is a C library with a 32-bit interface: every id and result
 * is one 32-bit word, and on a 32-bit host a pointer is one word too.
 *
 * Release rule: a selection name handed over by
 * OVwDbObjectIdToSelectionName belongs to the caller, who gives it back
 * with the C library's free().  Status names and error texts stay the
 * library's; the caller never releases them.
 */
#ifndef NODETRAWL_PLATFORM_OVW_H
#define NODETRAWL_PLATFORM_OVW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ObjectId; /* 0 stands for no object */
typedef uint32_t FieldId;

/* Type codes of a field value. */
#define OVW_TYPE_BOOLEAN 2
#define OVW_TYPE_ENUMERATION 4

/* The enumeration field that holds each object's status. */
#define OVW_STATUS_FIELD_NAME "IP Status"

/* The value a query asks the field to hold. */
typedef struct FieldValue {
    int32_t word0;    /* 0 in a query */
    int32_t typeCode; /* OVW_TYPE_BOOLEAN or OVW_TYPE_ENUMERATION */
    int32_t value;    /* meaningful for those two type codes only */
    int32_t word12;   /* not part of a query */
} FieldValue;

/* A query: the field, and the value it must hold. */
typedef struct FieldBinding {
    FieldId fieldId;
    FieldValue *valueRecord;
} FieldBinding;

/* The answer to a query: count ids at objectIds, in database order. */
typedef struct ObjectIdList {
    int32_t count;
    ObjectId *objectIds;
} ObjectIdList;

/* Negative: no connection was opened. */
int32_t OVwDbInit(void);
int32_t OVwError(void);
const char *OVwErrorMsg(int32_t errorCode);
FieldId OVwDbFieldNameToFieldId(const char *fieldName);
/* Null when the query cannot be answered. */
ObjectIdList *OVwDbListObjectsByFieldValue(const FieldBinding *binding);
/* Handed over to the caller, who releases it with free(). */
char *OVwDbObjectIdToSelectionName(ObjectId objectId);
int32_t OVwDbGetFieldEnumByValue(ObjectId objectId, FieldId fieldId);
const char *OVwDbGetFieldEnumByName(ObjectId objectId, FieldId fieldId);
int32_t OVwDbFreeObjectIdList(ObjectIdList *list);
int32_t OVwDone(void);

#ifdef __cplusplus
}
#endif

/* The layouts are shared with the library and must not drift. */
#ifdef __cplusplus
#define OVW_LAYOUT_CHECK(condition, what) static_assert(condition, what)
#else
#define OVW_LAYOUT_CHECK(condition, what) _Static_assert(condition, what)
#endif

OVW_LAYOUT_CHECK(sizeof(FieldValue) == 16, "FieldValue is four words");
OVW_LAYOUT_CHECK(offsetof(FieldValue, typeCode) == 4, "typeCode at 4");
OVW_LAYOUT_CHECK(offsetof(FieldValue, value) == 8, "value at 8");
OVW_LAYOUT_CHECK(sizeof(ObjectId) == 4 && sizeof(FieldId) == 4, "32-bit ids");

#if UINTPTR_MAX == 0xFFFFFFFFu
OVW_LAYOUT_CHECK(sizeof(FieldBinding) == 8, "FieldBinding is two words");
OVW_LAYOUT_CHECK(offsetof(FieldBinding, valueRecord) == 4, "valueRecord at 4");
OVW_LAYOUT_CHECK(sizeof(ObjectIdList) == 8, "ObjectIdList is two words");
OVW_LAYOUT_CHECK(offsetof(ObjectIdList, objectIds) == 4, "objectIds at 4");
#endif

#undef OVW_LAYOUT_CHECK

#endif
