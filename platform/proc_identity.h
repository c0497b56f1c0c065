// Telling whether a pid still names the process a caller started or
// recorded, before signalling it: a pid read from a file or a database may
// be stale and reused by any other program by the time it is used.
#pragma once

#include <sys/types.h>

namespace orva_platform {

// The start time of `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat). Together with the pid it names one process for the
// life of the system. 0 when there is no such process or it is a zombie.
unsigned long long ProcessStartTime(pid_t pid);

// 1 when `pid` is a live process (not a zombie) that runs the executable at
// `program` (compared with /proc/<pid>/exe after resolving links in
// `program`; an executable replaced or deleted since the start does not
// match) and, when `start_time` is not 0, started at `start_time`. 0 when it
// is not (no such process, a zombie, another program, a later process on a
// reused pid). Negative with the last error set when it cannot be told
// (/proc/<pid>/exe unreadable, e.g. another user's process).
int ProcessIsProgram(pid_t pid, const char* program, unsigned long long start_time);

}  // namespace orva_platform

namespace orva_platform {

// Ends the process `pid` if it is still the one ProcessIsProgram(pid,
// program, start_time) names: SIGTERM, then SIGKILL when it has not ended
// after `grace_ms`, each signal sent only after checking again. Waits until
// it has ended (it need not be the caller's child). 0 when it has ended or
// was not that process (nothing sent); negative with the last error set when
// it cannot be told, cannot be signalled, or is still there grace_ms after
// SIGKILL.
int EndProcessIfProgram(pid_t pid, const char* program, unsigned long long start_time, int grace_ms);

}  // namespace orva_platform
