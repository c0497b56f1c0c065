// The one place where the platform starts and waits for programs.
#pragma once

#include <sys/types.h>

#include <string>

namespace orva_platform {

// Starts `path` with `argv` (argv[0] first, NULL-terminated) without a shell
// or PATH search. In the child, `child_stdin` / `child_stdout` (when >= 0)
// become descriptors 0 / 1, every other descriptor above 2 is closed, signal
// dispositions are reset to default and the signal mask is emptied.
// The child's pid, or negative with the last error set when the fork or the
// exec failed (an exec failure is reported back through a close-on-exec pipe
// and the failed child is reaped here).
pid_t StartProcess(const char* path, const char* const argv[], int child_stdin, int child_stdout);

// Waits for `pid`, retrying when a signal interrupts the wait. The exit
// status (0-255), 128 + the signal number when a signal ended the child,
// negative with the last error set when the wait failed.
int WaitProcess(pid_t pid);

}  // namespace orva_platform

namespace orva_platform {

// Results of SignalProgram besides 0 (sent) and -1 (the signal failed,
// errno set).
constexpr int kNotTheProgram = -2;  // pid is gone, or runs another program or user
constexpr int kNoPid = -3;          // the pid file names no process

// Sends signal_number to pid only when that process runs the program named
// `program` (the file name it was started from, /proc/<pid>/comm) with root or
// owner_uid as its real user: a pid read from a file that others can write
// may name any process. The process is pinned (pidfd) before it is checked,
// so a pid reused meanwhile is never signalled. Async-signal-safe; logs
// nothing.
int SignalProgram(pid_t pid, const char* program, uid_t owner_uid, int signal_number);

// The check SignalProgram makes: true when pid runs the program named
// `program` with root or owner_uid as its real user. Async-signal-safe.
bool ProcessRunsProgram(pid_t pid, const char* program, uid_t owner_uid);

// The fields of /proc/<pid>/stat after "pid (comm) ", the state letter first;
// empty when there is no such process.
std::string ProcStatFields(pid_t pid);

// The service account's uid, 0 when it is unknown (then a check that allows
// root or the service account allows root only).
uid_t ServiceAccountUid();

// SignalProgram for the pid that pid_file holds, with the service account as
// the other owner allowed. 0, -1, kNotTheProgram or kNoPid; logs nothing but
// what reading the pid file logs.
int SignalProgramByPidFile(const char* pid_file, const char* program, int signal_number);

}  // namespace orva_platform
