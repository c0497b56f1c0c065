// Small C-style containers of strings: a growable list and a string-to-string
// hash. Both copy what they are given and free it with the container.
#pragma once

#include <stddef.h>

typedef struct OLIBC_SZLIST OLIBC_SZLIST, *POLIBC_SZLIST;
typedef struct OLIBC_SZHASH OLIBC_SZHASH, *POLIBC_SZHASH;

// Allocates an empty list with room for `capacity` items (at least 1); it grows
// beyond that as needed. The caller owns it and frees it with
// OLIBCSzListFree. NULL on failure.
POLIBC_SZLIST OLIBCSzListAlloc(int capacity);
// Frees the list and every item. NULL is accepted.
void OLIBCSzListFree(POLIBC_SZLIST list);
// Appends a copy of `item`. The item's index, negative on failure (NULL list
// or item, no memory).
int OLIBCSzListPush(POLIBC_SZLIST list, const char* item);
// The item at `index`, owned by the list and valid until the list changes;
// NULL when the index is out of range.
const char* OLIBCSzListGet(const OLIBC_SZLIST* list, int index);
// Number of items, negative for a NULL list.
int OLIBCSzListCount(const OLIBC_SZLIST* list);
// Sorts the items by byte value: ascending when `ascending` is non-zero,
// descending otherwise. 0, negative for a NULL list.
int OLIBCSzListSortItems(POLIBC_SZLIST list, int ascending);

// Allocates an empty hash with `capacity` slots (at least 8); it grows when
// three quarters are occupied. The caller owns it and frees it with
// OLIBCSzHashFree. NULL on failure.
POLIBC_SZHASH OLIBCSzHashAlloc(int capacity);
// Frees the hash and every key and value. NULL is accepted.
void OLIBCSzHashFree(POLIBC_SZHASH hash);
// Sets `key` to a copy of `value`, replacing an earlier value. 0, negative on
// failure (NULL argument, no memory).
int OLIBCSzHashSetValue(POLIBC_SZHASH hash, const char* key, const char* value);
// The value of `key`, owned by the hash and valid until the hash changes;
// NULL when the key is absent.
const char* OLIBCSzHashGetValue(const OLIBC_SZHASH* hash, const char* key);
// Number of keys, negative for a NULL hash.
int OLIBCSzHashCount(const OLIBC_SZHASH* hash);
// Number of slots; iterate slots 0 .. count-1 with OLIBCSzHashSlotGet.
// Negative for a NULL hash.
int OLIBCSzHashSlotCount(const OLIBC_SZHASH* hash);
// The entry in `slot`: 1 with *key and *value set (owned by the hash) when the
// slot is occupied, 0 when it is empty, negative for a bad slot.
int OLIBCSzHashSlotGet(const OLIBC_SZHASH* hash, int slot, const char** key, const char** value);
