#include "common/mailsvc/process_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/log_line.h"
#include "common/platform/olibc_proc.h"

namespace {

// Points standard input, output and error at /dev/null.
int DetachStdio() {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) return -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(null_fd, fd) < 0) {
      close(null_fd);
      return -1;
    }
  }
  if (null_fd > 2) close(null_fd);
  return 0;
}

// The original process: waits for the daemon's word that its pid file is
// written, then ends in its place.
[[noreturn]] void WaitForDaemon(int ready_fd, pid_t child) {
  char byte;
  ssize_t got;
  do {
    got = read(ready_fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  waitpid(child, nullptr, 0);
  _exit(got == 1 ? 0 : 1);
}

}  // namespace

int ProcessEnvInit(const char* pid_file, bool keep_cwd, bool keep_stdio) {
  if (!pid_file || !*pid_file) {
    MAILLOG(LOG_ERROR_LEVEL, "no pid file given");
    return -1;
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "pipe failed: %m");
    return -1;
  }
  pid_t child = OLIBCProcFork();
  if (child < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fork failed: %m");
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (child > 0) {
    close(ready[1]);
    WaitForDaemon(ready[0], child);
  }
  close(ready[0]);
  // A new session without a terminal; the second fork makes sure the daemon,
  // not being a session leader, can never get one again.
  if (setsid() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "setsid failed: %m");
    return -1;
  }
  pid_t daemon_pid = OLIBCProcFork();
  if (daemon_pid < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fork failed: %m");
    return -1;
  }
  if (daemon_pid > 0) _exit(0);
  if (!keep_cwd && chdir("/") != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chdir / failed: %m");
    return -1;
  }
  if (!keep_stdio && DetachStdio() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot detach standard input and output: %m");
    return -1;
  }
  if (OLIBCProcPidFileCreate(pid_file) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write pid file [%s]", pid_file);
    return -1;
  }
  // Tell the original process; closing the pipe then is its end of waiting.
  if (write(ready[1], "1", 1) != 1) MAILLOG(LOG_ERROR_LEVEL, "cannot report to the starter: %m");
  close(ready[1]);
  return 0;
}
