// The log-line convention every program follows: each message goes to the
// package log through maillog() as "<source>:<line> <text>".
//
// The source is the program's own name for the main.cc of a deliverable (set
// by the build as ORVA_PROGRAM_SOURCE), and the file's base name without
// extension everywhere else: a program's other files (upgrade, regeneration,
// ...) and the shared layers (orva_log, dbhandler, ...).
#pragma once

#include "common/mailsvc/maillog.h"

namespace orva {
// Base name of a __FILE__ path without directories and extension.
// The returned pointer stays valid for the life of the process.
const char* SourceName(const char* file);
}  // namespace orva

#ifdef ORVA_PROGRAM_SOURCE
#define ORVA_SRC ORVA_PROGRAM_SOURCE
#else
#define ORVA_SRC ::orva::SourceName(__FILE__)
#endif

// Level 3: errors and daemon debug traces. Level 1: notes.
#define LOG_ERROR_LEVEL 3
#define LOG_NOTE_LEVEL 1
#define MAILLOG(level, fmt, ...) maillog((level), "%s:%d " fmt, ORVA_SRC, __LINE__, ##__VA_ARGS__)
