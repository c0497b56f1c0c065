#include "platform/proc_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "platform/process.h"

namespace orva_platform {

// comm may hold spaces and parentheses, so the fields start after the last ')'.
std::string ProcStatFields(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[1024];
  ssize_t got;
  do {
    got = read(fd, buffer, sizeof(buffer) - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return "";
  std::string stat(buffer, static_cast<size_t>(got));
  std::string::size_type close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return "";
  return stat.substr(close_paren + 2);
}

namespace {

// The file name of a program path.
const char* ProgramName(const char* program) {
  const char* slash = strrchr(program, '/');
  return slash ? slash + 1 : program;
}

// Waits up to ms for the process to stop being the program. True when it
// has.
bool WaitForEnd(pid_t pid, const char* program, unsigned long long start_time, int ms) {
  for (int waited = 0;; waited += 10) {
    if (ProcessIsProgram(pid, program, start_time) != 1) return true;
    if (waited >= ms) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

unsigned long long ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string fields = ProcStatFields(pid);
  // fields[0] is the state (field 3); the start time is field 22.
  if (fields.empty() || fields[0] == 'Z') return 0;
  std::string::size_type at = 0;
  for (int field = 3; field < 22; ++field) {
    at = fields.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return strtoull(fields.c_str() + at, nullptr, 10);
}

int ProcessIsProgram(pid_t pid, const char* program, unsigned long long start_time) {
  if (pid <= 0 || !program) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  unsigned long long started = ProcessStartTime(pid);
  if (started == 0 || (start_time != 0 && started != start_time)) return 0;
  if (!ProcessRunsProgram(pid, ProgramName(program), ServiceAccountUid())) return 0;
  // A second look at the start time: the pid may have ended and been reused
  // between the first look and the program check.
  return ProcessStartTime(pid) == started ? 1 : 0;
}

int EndProcessIfProgram(pid_t pid, const char* program, unsigned long long start_time, int grace_ms) {
  for (int signal_number : {SIGTERM, SIGKILL}) {
    int alive = ProcessIsProgram(pid, program, start_time);
    if (alive <= 0) return alive;
    int sent = SignalProgram(pid, ProgramName(program), ServiceAccountUid(), signal_number);
    if (sent == kNotTheProgram) return 0;
    if (sent < 0) {
      int error_number = errno;
      OLIBC_ERR_SET_ERRNO(error_number);
      MAILLOG(LOG_ERROR_LEVEL, "cannot signal pid %d: %s", static_cast<int>(pid), strerror(error_number));
      return -1;
    }
    if (WaitForEnd(pid, program, start_time, grace_ms)) return 0;
  }
  OLIBC_ERR_SET(OLIBC_ERR_EXEC);
  MAILLOG(LOG_ERROR_LEVEL, "pid %d does not end", static_cast<int>(pid));
  return -1;
}

}  // namespace orva_platform
