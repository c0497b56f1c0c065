// Signals to processes named by pid files, checked first (platform/process.h).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/package_paths.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "platform/process.h"

namespace {

// "/proc/<pid>/<entry>" into buffer, without allocating.
void ProcPath(pid_t pid, const char* entry, char* buffer, size_t size) {
  char digits[16];
  int count = 0;
  for (unsigned long n = static_cast<unsigned long>(pid); count == 0 || n > 0; n /= 10) digits[count++] = '0' + n % 10;
  size_t at = 0;
  for (const char* c = "/proc/"; *c && at + 1 < size; ++c) buffer[at++] = *c;
  while (count > 0 && at + 1 < size) buffer[at++] = digits[--count];
  if (at + 1 < size) buffer[at++] = '/';
  for (const char* c = entry; *c && at + 1 < size; ++c) buffer[at++] = *c;
  buffer[at] = '\0';
}

// Reads up to size - 1 bytes of "/proc/<pid>/<entry>" into buffer and ends
// them with a NUL. The count read, or -1.
ssize_t ReadProcEntry(pid_t pid, const char* entry, char* buffer, size_t size) {
  char path[64];
  ProcPath(pid, entry, path, sizeof path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t length = read(fd, buffer, size - 1);
  close(fd);
  buffer[length > 0 ? length : 0] = '\0';
  return length;
}

// True when the command name of pid (its "comm": the file name it was
// started from, cut to 15 bytes) is program's. comm rather than the
// executable's link, which a process that changed its ids no longer lets a
// caller of another effective user read.
bool RunsProgramNamed(pid_t pid, const char* program) {
  char name[64];
  ssize_t length = ReadProcEntry(pid, "comm", name, sizeof name);
  if (length <= 0) return false;
  if (name[length - 1] == '\n') --length;
  name[length] = '\0';
  constexpr size_t kCommLength = 15;
  return strncmp(name, program, kCommLength) == 0 && (strlen(program) >= kCommLength || name[strlen(program)] == '\0');
}

// True when the real user of pid (the first "Uid:" field of its status) is
// root or owner_uid.
bool OwnedBy(pid_t pid, uid_t owner_uid) {
  char text[4096];
  if (ReadProcEntry(pid, "status", text, sizeof text) <= 0) return false;
  const char* line = strstr(text, "\nUid:");
  if (!line) return false;
  line += 5;
  while (*line == '\t' || *line == ' ') ++line;
  if (*line < '0' || *line > '9') return false;
  unsigned long uid = 0;
  for (; *line >= '0' && *line <= '9'; ++line) uid = uid * 10 + (*line - '0');
  return uid == 0 || uid == owner_uid;
}

}  // namespace

namespace orva_platform {

bool ProcessRunsProgram(pid_t pid, const char* program, uid_t owner_uid) {
  return RunsProgramNamed(pid, program) && OwnedBy(pid, owner_uid);
}

int SignalProgram(pid_t pid, const char* program, uid_t owner_uid, int signal_number) {
  if (pid <= 0 || !program) return kNotTheProgram;
  int saved = errno;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno != ENOSYS) {
    int error_number = errno;
    errno = saved;
    return error_number == ESRCH ? kNotTheProgram : -1;
  }
  if (!ProcessRunsProgram(pid, program, owner_uid)) {
    if (pidfd >= 0) close(pidfd);
    errno = saved;
    return kNotTheProgram;
  }
  // Without pidfds (kernels before 5.3) the pid itself is signalled.
  long sent = pidfd >= 0 ? syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) : kill(pid, signal_number);
  int error_number = errno;
  if (pidfd >= 0) close(pidfd);
  if (sent == 0) return 0;
  errno = error_number;
  return error_number == ESRCH ? kNotTheProgram : -1;
}

uid_t ServiceAccountUid() {
  uid_t uid = 0;
  gid_t gid = 0;
  return ORVAUserGetUGID(orva::kServiceAccount, &uid, &gid) == 0 ? uid : 0;
}

int SignalProgramByPidFile(const char* pid_file, const char* program, int signal_number) {
  pid_t pid = OLIBCReadPidFile(pid_file);
  if (pid <= 0) return kNoPid;
  return SignalProgram(pid, program, ServiceAccountUid(), signal_number);
}

}  // namespace orva_platform
