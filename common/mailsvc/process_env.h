// Turning a started program into a daemon.
#pragma once

// Detaches the process from its terminal and session (two forks and a new
// session) and writes the daemon's pid, in decimal with a line end, into
// pid_file, replacing the file in one step. The original process waits until
// the daemon has written its pid file and then ends with status 0, or with
// status 1 when the daemon reported a failure; it never returns.
// keep_cwd: stay in the current folder instead of "/".
// keep_stdio: keep standard input, output and error instead of /dev/null.
// Returns 0 in the daemon; negative on failure (logged), in the original
// process when no daemon could be made, otherwise in the daemon, which should
// then end.
int ProcessEnvInit(const char* pid_file, bool keep_cwd, bool keep_stdio);
