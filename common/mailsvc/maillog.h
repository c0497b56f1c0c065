// maillog: one line in the package log (the system log, facility mail,
// identity = program name). Level 3 is an error, level 1 a note.
#pragma once

void maillog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
