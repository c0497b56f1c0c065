// Open addressing with linear probing; slots are visible to callers that walk
// the hash in slot order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"

namespace {
// A null key marks an empty slot; entries are never removed, so empty slots are all a probe has to
// stop at.
struct Slot {
  char* key;  // NULL: empty
  char* value;
};
}  // namespace

// count is the number of used slots; capacity is the length of slots, at least 8.
struct OLIBC_SZHASH {
  int count;
  int capacity;
  Slot* slots;
};

namespace {
uint32_t HashOf(const char* key) {
  // 32-bit FNV-1a over the key's bytes; the empty key hashes to the starting value.
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
    hash ^= *p;
    hash *= 16777619u;
  }
  return hash;
}

// The slot holding `key`, or the empty slot where it belongs. The table is
// never full, so the probe ends.
int FindSlot(const OLIBC_SZHASH* hash, const char* key) {
  // Starts at hash mod capacity and steps one slot at a time, wrapping at the end.
  int slot = static_cast<int>(HashOf(key) % static_cast<uint32_t>(hash->capacity));
  while (hash->slots[slot].key && strcmp(hash->slots[slot].key, key) != 0) {
    slot = (slot + 1) % hash->capacity;
  }
  return slot;
}

bool Grow(OLIBC_SZHASH* hash) {
  // Doubles the table and reinserts every key, moving the key and value pointers without copying
  // the strings; on allocation failure the old table is left as it was.
  int capacity = hash->capacity * 2;
  Slot* slots = static_cast<Slot*>(calloc(static_cast<size_t>(capacity), sizeof(Slot)));
  if (!slots) return false;
  OLIBC_SZHASH grown = {hash->count, capacity, slots};
  for (int i = 0; i < hash->capacity; ++i) {
    // The keys are distinct, so FindSlot in the new table always lands on an empty slot.
    if (hash->slots[i].key) slots[FindSlot(&grown, hash->slots[i].key)] = hash->slots[i];
  }
  free(hash->slots);
  *hash = grown;
  return true;
}
}  // namespace

POLIBC_SZHASH OLIBCSzHashAlloc(int capacity) {
  if (capacity < 8) capacity = 8;
  POLIBC_SZHASH hash = static_cast<POLIBC_SZHASH>(calloc(1, sizeof(OLIBC_SZHASH)));
  Slot* slots = static_cast<Slot*>(calloc(static_cast<size_t>(capacity), sizeof(Slot)));
  if (!hash || !slots) {
    free(hash);
    free(slots);
    OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
    MAILLOG(LOG_ERROR_LEVEL, "string hash of %d slots: out of memory", capacity);
    return nullptr;
  }
  hash->capacity = capacity;
  hash->slots = slots;
  return hash;
}

void OLIBCSzHashFree(POLIBC_SZHASH hash) {
  if (!hash) return;
  for (int i = 0; i < hash->capacity; ++i) {
    free(hash->slots[i].key);
    free(hash->slots[i].value);
  }
  free(hash->slots);
  free(hash);
}

int OLIBCSzHashSetValue(POLIBC_SZHASH hash, const char* key, const char* value) {
  if (!hash || !key || !value) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  // Grows when one more entry would fill more than three quarters, which keeps an empty slot for
  // FindSlot to stop at. With 8 slots and 6 entries, 7 * 4 = 28 > 24, so the table grows to 16. A
  // replace of an existing key counts as an addition here too.
  if ((hash->count + 1) * 4 > hash->capacity * 3 && !Grow(hash)) {
    OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
    MAILLOG(LOG_ERROR_LEVEL, "string hash growth: out of memory");
    return -1;
  }
  Slot& slot = hash->slots[FindSlot(hash, key)];
  char* value_copy = strdup(value);
  // An existing key keeps its stored copy; only a new key is duplicated.
  char* key_copy = slot.key ? slot.key : strdup(key);
  if (!value_copy || !key_copy) {
    free(value_copy);
    // Frees the key copy only when it was made here, never the key the slot already owns.
    if (key_copy != slot.key) free(key_copy);
    OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
    MAILLOG(LOG_ERROR_LEVEL, "string hash entry: out of memory");
    return -1;
  }
  if (!slot.key) ++hash->count;
  free(slot.value);
  slot.key = key_copy;
  slot.value = value_copy;
  return 0;
}

const char* OLIBCSzHashGetValue(const OLIBC_SZHASH* hash, const char* key) {
  if (!hash || !key) return nullptr;
  // A missing key lands on an empty slot, whose null value is the answer.
  return hash->slots[FindSlot(hash, key)].value;
}

int OLIBCSzHashCount(const OLIBC_SZHASH* hash) { return hash ? hash->count : -1; }

int OLIBCSzHashSlotCount(const OLIBC_SZHASH* hash) { return hash ? hash->capacity : -1; }

// 1 for an occupied slot with key and value filled in, 0 for an empty one with both left
// untouched, -1 for a slot outside the table.
int OLIBCSzHashSlotGet(const OLIBC_SZHASH* hash, int slot, const char** key, const char** value) {
  if (!hash || slot < 0 || slot >= hash->capacity) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  const Slot& entry = hash->slots[slot];
  if (!entry.key) return 0;
  if (key) *key = entry.key;
  if (value) *value = entry.value;
  return 1;
}
