// Processes and pid files. Programs are started without a shell, by path (no
// PATH search), with the caller's environment. The child starts with default
// signal dispositions, an empty signal mask and no descriptors above 2 other
// than those the call sets up, so neither an ignored SIGPIPE nor an open
// database or socket of the caller leaks into it.
//
// Statuses: a program that ran gives its exit status (0-255), or 128 plus the
// signal number when a signal ended it; a program that could not be started
// or waited for gives a negative value with the last error set.
#pragma once

#include <stdio.h>
#include <sys/types.h>

// The one start mode of OLIBCExecl: run the program and wait for it.
#define OLIBC_EXECL_WAIT 187

// Runs `path` with up to four arguments (the first NULL ends the list) and
// waits for it. The program's status as above, negative if it did not run.
int OLIBCExec(const char* path, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4);

// Runs `path` with the arguments that follow `flags`, up to a NULL, and waits.
// `flags` must be OLIBC_EXECL_WAIT (187); any other value fails. The status as
// above: 0 when the program ran and succeeded.
int OLIBCExecl(const char* path, int flags, ...) __attribute__((sentinel));

// Starts `path` with the arguments that follow `mode`, up to a NULL, and
// returns a stream on its standard output (`mode` "r") or standard input
// ("w"). The caller owns the stream and closes it with OLIBCPclose (never
// fclose). NULL on failure, also when the program cannot be started.
// While a "w" stream is open, SIGPIPE is held back in the calling thread, so
// writing to a program that has ended fails with EPIPE instead of ending the
// caller.
FILE* OLIBCPopen(const char* path, const char* mode, ...) __attribute__((sentinel));
// As OLIBCPopen with the whole argument vector: argv[0] is the program's name
// for itself, and a NULL entry ends it.
FILE* OLIBCPopenv(const char* path, const char* mode, const char* const argv[]);
// Closes a stream of OLIBCPopen/OLIBCPopenv and waits for its program. The
// program's status as above; negative for a stream that did not come from
// OLIBCPopen or a failed wait.
int OLIBCPclose(FILE* stream);

// fork(2) after flushing the caller's stdio buffers (so that buffered output
// is not written twice): 0 in the child, the child's pid in the parent,
// negative on failure.
pid_t OLIBCProcFork(void);

// Writes the calling process's pid as decimal text and a newline into
// `pid_file`, replacing the file whole (mode 0644, owned by the caller's
// effective ids). 0, negative on failure.
int OLIBCProcPidFileCreate(const char* pid_file);
// The pid held in `pid_file`; 0 when the file does not exist, negative when it
// cannot be read or holds no pid.
pid_t OLIBCReadPidFile(const char* pid_file);
// 1 when the process named in `pid_file` exists and is not a zombie, 0
// otherwise (no file, no pid, no such process, a zombie).
int OLIBCProcAliveByPidFile(const char* pid_file);
// Sends `signal_number` to the process named in `pid_file`. 0, negative when
// there is no pid or the signal cannot be sent.
int OLIBCProcSignalByPidFile(const char* pid_file, int signal_number);

// Prints the platform's banner (two lines) on standard output.
void OLIBCCopyright(void);
