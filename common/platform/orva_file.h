// Whole-file copy that replaces its target atomically.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Options of ORVACopyFileI, twenty 32-bit words; a word is on when non-zero.
typedef struct ORVA_COPY_OPTIONS {
  uint32_t overwrite;          // word 0: an existing target may be replaced
  uint32_t keep_target_owner;  // word 1: the copy takes the replaced target's owner, group, mode
  uint32_t reserved_2;         // must be zero
  uint32_t sync_folder;        // word 3: also sync the target's folder after the rename
  uint32_t regular_source;     // word 4: the source must be a regular file
  uint32_t reserved[15];       // must be zero
} ORVA_COPY_OPTIONS;
static_assert(sizeof(ORVA_COPY_OPTIONS) == 80, "copy options layout");

// Copies `source` over `target`: the bytes go to a temporary file in the
// target's folder, which is synced and renamed over the target, so the target
// is always either the old file or the whole copy. On any failure (read or
// write error, full disk) the temporary file is removed and the old target
// stays. `mode` is the new file's permission bits, -1 for the source's (unless
// keep_target_owner applies); `buffer_size` is the copy's chunk size (0: 64
// KiB). 0, negative on failure.
int ORVACopyFileI(const char* source, const char* target, const ORVA_COPY_OPTIONS* options,
                  int mode, size_t buffer_size);
