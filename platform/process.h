// The one place where the platform starts and waits for programs.
#pragma once

#include <sys/types.h>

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
