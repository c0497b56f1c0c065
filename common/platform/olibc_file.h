// Files, folder listings, key-value files and timed file locks.
#pragma once

#include "common/platform/olibc_str.h"

// 1 when `path` exists (following links), 0 otherwise.
int OLIBCFileExist(const char* path);
// 1 when `path` is a directory (following links), 0 otherwise.
int OLIBCFileCheckDir(const char* path);
// Creates `path` as an empty file (mode 0644) when it is missing; an existing
// file keeps its content and gets the current time. A symbolic link at
// `path` is not followed. 0, negative on failure.
int OLIBCFileTouch(const char* path);

// OLIBCFileEnumDir flags. Without a kind bit every kind of entry is listed.
enum {
  OLIBC_ENUM_DIRS = 0x01,   // directories
  OLIBC_ENUM_FILES = 0x02,  // regular files (a symbolic link is neither)
  OLIBC_ENUM_NAMES = 0x80,  // bare names; without it "<dir>/<name>"
};
// Appends to `list` the entries of `dir` whose names start with `prefix`
// (NULL: every entry; "." and ".." never), of the kinds `flags` selects,
// sorted by name in byte order. Callers pass 128 (every entry, bare names) or
// 130 (regular files, bare names). The number of entries appended, negative
// on failure (bad flags, unreadable folder).
int OLIBCFileEnumDir(const char* dir, const char* prefix, POLIBC_SZLIST list, int flags);

// Key-value files: one "key=value" per line, with any blanks before the key
// and between the key and "=". The value is the rest of the line after the
// "=" and at most one blank, up to the end of the line: what
// OLIBCFileSetKeyValue wrote with "%s= %s\n" reads back unchanged. Lines
// starting with "#" or ";" are comments. The first line with the key counts.
//
// Copies the value of `key` into `buffer` (NUL-terminated). 1 when the key
// was found, 0 when the file has no such key (buffer emptied), negative on
// failure (missing or unreadable file, value longer than `size` - 1).
// `flags` must be 0.
int OLIBCFileGetKeyValue(const char* file, const char* key, char* buffer, int size, int flags);
// Sets `key` to `value`: the key's first line is replaced, keeping its
// indentation, or a line is appended; a missing file is created (mode 0644).
// `line_format` holds "%s" for the key and then "%s" for the value (as
// "%s= %s\n") and no other conversion. The file is replaced whole and
// atomically, keeping its owner and mode. 0, negative on failure (also for a
// key or value holding a line break, or a key holding "=").
int OLIBCFileSetKeyValue(const char* file, const char* key, const char* value,
                         const char* line_format);

// Lock modes of OLIBCFileLockTimeByFile.
enum { OLIBC_LOCK_SHARED = 0, OLIBC_LOCK_EXCLUSIVE = 1 };
// Takes a flock(2) lock on `lock_file` (created empty, mode 0660, when
// missing; a symbolic link is not followed), waiting up to `timeout_seconds`
// (0: one try; negative: no limit). 1 when locked, with the lock handle in
// *fd; 0 when the time ran out (errno EWOULDBLOCK); negative on failure (errno
// from the system). *fd is -1 unless locked.
int OLIBCFileLockTimeByFile(const char* lock_file, int mode, int timeout_seconds, int* fd);
// Releases a lock of OLIBCFileLockTimeByFile and closes its handle. 1 when
// unlocked, 0 on failure.
int OLIBCFileUnlockByFile(int fd);
