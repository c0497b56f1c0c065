/*
 * Runs a program and waits for it. The arguments come either as up to four fixed parameters or as
 * a variadic list ended by a null pointer. Both forms build an argv whose first entry is the path
 * and end it with a null entry. OLIBCProcFork flushes stdio before forking and records a failed
 * fork in the last error.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_proc.h"
#include "platform/process.h"

namespace {
int RunAndWait(const char* path, const std::vector<const char*>& argv) {
  pid_t pid = orva_platform::StartProcess(path, argv.data(), -1, -1);
  // A failed start gives -1. Otherwise the result is whatever WaitProcess reports.
  if (pid < 0) return -1;
  return orva_platform::WaitProcess(pid);
}
}  // namespace

int OLIBCExec(const char* path, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4) {
  std::vector<const char*> argv{path};
  for (const char* arg : {arg1, arg2, arg3, arg4}) {
    // Arguments stop at the first null, so OLIBCExec(p, "a", nullptr, "c", nullptr) runs p with
    // "a" only.
    if (!arg) break;
    argv.push_back(arg);
  }
  argv.push_back(nullptr);
  return RunAndWait(path, argv);
}

int OLIBCExecl(const char* path, int flags, ...) {
  // Any mode but waiting fails before the variadic arguments are read.
  if (flags != OLIBC_EXECL_WAIT) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "run %s: unknown start mode %d", path ? path : "(null)", flags);
    return -1;
  }
  std::vector<const char*> argv{path};
  va_list args;
  va_start(args, flags);
  // The caller must end the list with a null pointer, because reading stops only there.
  for (const char* arg = va_arg(args, const char*); arg; arg = va_arg(args, const char*)) {
    argv.push_back(arg);
  }
  va_end(args);
  argv.push_back(nullptr);
  return RunAndWait(path, argv);
}

pid_t OLIBCProcFork(void) {
  // Flushing every output stream first keeps buffered output from being written twice, once by
  // each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int error_number = errno;
    OLIBC_ERR_SET(OLIBC_ERR_EXEC);
    MAILLOG(LOG_ERROR_LEVEL, "fork failed, %s", strerror(error_number));
  }
  return pid;
}
