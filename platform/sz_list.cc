/*
 * Keeps a growable array of string copies that the list owns. Push copies the item and doubles the
 * array when it is full, Get reads by index, Sort reorders in place by byte value, and Free
 * releases every copy.
 */
#include <stdlib.h>
#include <string.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"

struct OLIBC_SZLIST {
  int count;
  int capacity;
  char** items;
};

POLIBC_SZLIST OLIBCSzListAlloc(int capacity) {
  // At least one slot, so doubling when full always adds room.
  if (capacity < 1) capacity = 1;
  POLIBC_SZLIST list = static_cast<POLIBC_SZLIST>(calloc(1, sizeof(OLIBC_SZLIST)));
  char** items = static_cast<char**>(calloc(static_cast<size_t>(capacity), sizeof(char*)));
  if (!list || !items) {
    free(list);
    free(items);
    OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
    MAILLOG(LOG_ERROR_LEVEL, "string list of %d items: out of memory", capacity);
    return nullptr;
  }
  list->capacity = capacity;
  list->items = items;
  return list;
}

void OLIBCSzListFree(POLIBC_SZLIST list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) free(list->items[i]);
  free(list->items);
  free(list);
}

int OLIBCSzListPush(POLIBC_SZLIST list, const char* item) {
  if (!list || !item) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  if (list->count == list->capacity) {
    // Doubling keeps pushes cheap on average: 100 pushes from capacity 2 take six reallocations.
    int grown = list->capacity * 2;
    char** items = static_cast<char**>(realloc(list->items, static_cast<size_t>(grown) * sizeof(char*)));
    if (!items) {
      OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
      MAILLOG(LOG_ERROR_LEVEL, "string list growth to %d items: out of memory", grown);
      return -1;
    }
    list->items = items;
    list->capacity = grown;
  }
  char* copy = strdup(item);
  // If this fails after a growth, the larger array is kept and count is unchanged.
  if (!copy) {
    OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
    MAILLOG(LOG_ERROR_LEVEL, "string list item: out of memory");
    return -1;
  }
  list->items[list->count] = copy;
  // Returns the new item's index, then counts it.
  return list->count++;
}

const char* OLIBCSzListGet(const OLIBC_SZLIST* list, int index) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

int OLIBCSzListCount(const OLIBC_SZLIST* list) { return list ? list->count : -1; }

namespace {
int CompareAscending(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}
// Swapping the arguments reverses the order without a second comparison routine.
int CompareDescending(const void* a, const void* b) { return CompareAscending(b, a); }
}  // namespace

int OLIBCSzListSortItems(POLIBC_SZLIST list, int ascending) {
  if (!list) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  // strcmp compares as unsigned char: byte order, whatever the locale.
  qsort(list->items, static_cast<size_t>(list->count), sizeof(char*),
        ascending ? CompareAscending : CompareDescending);
  return 0;
}
