// File helpers of the mail service.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The mode of generated maps: readable by the mail servers, written by root.
constexpr int kMapFileMode = 0644;

// Puts the finished file tmp in place of final_path: flushes tmp to disk,
// gives it mode 0644 and renames it over final_path in one step (tmp must be
// in the same folder). tmp is changed through a descriptor; a link at tmp is
// refused. 0 on success; negative on failure (logged; errno
// tells why, and tmp is left in place).
int renameTmpFileAndChmod(const std::string& tmp, const std::string& final_path);

// As renameTmpFileAndChmod, but tmp takes the owner and mode of the file it
// replaces (mode 0644 when final_path is missing or not a plain file): for a
// database whose readers and writers rely on its owner and mode.
int renameTmpFileKeepingOwnerAndMode(const std::string& tmp, const std::string& final_path);

// The modification time of path in seconds; 0 when it cannot be read.
time_t brsGetFileMtime(const std::string& path);

// True when path is a directory (symbolic links followed).
bool brsDirectoryExist(const std::string& path);

// True when path itself is a symbolic link (dangling or not).
bool PathIsLink(const std::string& path);

// Creates the file path anew and opens it for writing: whatever is at path
// (a link included) is removed first and the file is created exclusively
// (mode 0644), so a link planted in a folder others can write is never
// written through. The stream, or null with errno set (not logged: whether
// that matters is the caller's to say).
FILE* CreateFileAnew(const std::string& path);

// Copies everything stream yields until its end into the file path, opened
// with mode ("w" truncates, "a" appends). The stream stays open (owned by the
// caller). 0 on success; non-zero when stream is null or the file cannot be
// opened, read into or written (logged).
int PopenToFile(FILE* stream, const std::string& path, const char* mode);
