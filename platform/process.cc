/*
 * Starts a program with fork and execv and can put given descriptors on its standard input and
 * output. A close-on-exec pipe reports the exec result to the parent. A successful exec closes the
 * child's end, so the parent reads end of file. A failed exec writes the errno value there and
 * exits with 127, and the parent then reaps the child and fails. WaitProcess reaps a child and
 * turns its status into an exit code, or 128 plus the signal number.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"

namespace orva_platform {
namespace {

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* path, const char* const argv[], int child_stdin,
                            int child_stdout, int report_fd) {
  struct sigaction default_action;
  memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    // SIGKILL and SIGSTOP cannot have their action changed; every other handler inherited from the
    // parent is reset to the default.
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &default_action, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  // The program starts with no signal blocked, even one the parent holds, such as SIGPIPE while a
  // popen "w" stream is open.
  sigprocmask(SIG_SETMASK, &empty, nullptr);

  // dup2 clears close-on-exec on the copy; a descriptor already in place
  // needs it cleared by hand.
  bool ok = true;
  // A negative descriptor leaves the inherited standard input in place.
  if (child_stdin == 0) ok = fcntl(0, F_SETFD, 0) == 0;
  else if (child_stdin > 0) ok = dup2(child_stdin, 0) == 0;
  if (ok && child_stdout == 1) ok = fcntl(1, F_SETFD, 0) == 0;
  else if (ok && child_stdout >= 0) ok = dup2(child_stdout, 1) == 1;
  // Everything above 2 goes at exec; the report pipe is close-on-exec already.
  if (ok) ok = close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
  // execv returns only on failure, with errno set.
  if (ok) execv(path, const_cast<char* const*>(argv));
  int error_number = errno;
  ssize_t written;
  do {
    // The parent reads exactly this int.
    written = write(report_fd, &error_number, sizeof(error_number));
  } while (written < 0 && errno == EINTR);
  // _exit skips the parent's atexit handlers and the stdio buffers copied at fork.
  _exit(127);
}

}  // namespace

pid_t StartProcess(const char* path, const char* const argv[], int child_stdin, int child_stdout) {
  if (!path || !argv || !argv[0]) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "start process: no program or argument vector");
    return -1;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error_number = errno;
    OLIBC_ERR_SET(OLIBC_ERR_EXEC);
    MAILLOG(LOG_ERROR_LEVEL, "start %s: pipe failed, %s", path, strerror(error_number));
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) ExecChild(path, argv, child_stdin, child_stdout, report[1]);
  // Saved before close can overwrite errno.
  int fork_error = errno;
  // The parent's copy of the write end would otherwise keep the read below from ever seeing end of
  // file.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    OLIBC_ERR_SET(OLIBC_ERR_EXEC);
    MAILLOG(LOG_ERROR_LEVEL, "start %s: fork failed, %s", path, strerror(fork_error));
    return -1;
  }
  int exec_error = 0;
  ssize_t got;
  do {
    // Blocks until the child has exec'd (end of file, got 0) or reported an error.
    got = read(report[0], &exec_error, sizeof(exec_error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    // The child could not exec and has ended: reap it.
    WaitProcess(pid);
    errno = exec_error;
    OLIBC_ERR_SET(OLIBC_ERR_EXEC);
    MAILLOG(LOG_ERROR_LEVEL, "start %s: exec failed, %s", path, strerror(exec_error));
    return -1;
  }
  return pid;
}

int WaitProcess(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    // Without WUNTRACED only an exit or a killing signal ends this wait.
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    int error_number = errno;
    OLIBC_ERR_SET(OLIBC_ERR_EXEC);
    MAILLOG(LOG_ERROR_LEVEL, "wait for pid %d failed, %s", static_cast<int>(pid),
            strerror(error_number));
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed by SIGTERM (15) gives 143.
  return 128 + WTERMSIG(status);
}

}  // namespace orva_platform
