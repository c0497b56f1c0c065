// The one process a caller started or recorded, told apart from whatever
// later has its pid: a pid read from a store or a database may be stale and
// reused by any other program by the time it is used. Built on the check of
// SignalProgram (platform/process.h) with the process's start time added.
#pragma once

#include <sys/types.h>

namespace orva_platform {

// The start time of `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat). Together with the pid it names one process for the
// life of the system. 0 when there is no such process or it is a zombie.
unsigned long long ProcessStartTime(pid_t pid);

// 1 when `pid` is a live process (not a zombie) that runs the program at the
// path `program` (by its name, as SignalProgram checks it) with root or the
// service account as its real user and, when `start_time` is not 0, that
// started at `start_time`; 0 when it is not (no such process, a zombie,
// another program or user, a later process on a reused pid); negative for
// a bad argument.
int ProcessIsProgram(pid_t pid, const char* program, unsigned long long start_time);

// Ends the process `pid` if it is still the one ProcessIsProgram(pid,
// program, start_time) names: SIGTERM, then SIGKILL when it has not ended
// after `grace_ms`, each sent through SignalProgram after checking again.
// Waits until it has ended (it need not be the caller's child). 0 when it has
// ended or was not that process (nothing sent); negative with the last
// error set when it cannot be signalled or is still there grace_ms after
// SIGKILL.
int EndProcessIfProgram(pid_t pid, const char* program, unsigned long long start_time, int grace_ms);

}  // namespace orva_platform
