/*
 * Writes, reads and acts on a file that holds one process id. Creation replaces the file with the
 * caller's pid and a newline at mode 0644. Reading parses that text strictly and returns 0 for a
 * missing file but -1 for an unreadable or malformed one. The liveness check and the signaller
 * both start from that read, so any result at or below 0 means there is no process to look at.
 * Liveness then takes the state letter from /proc through ProcStatFields.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_proc.h"
#include "platform/file_replace.h"
#include "platform/process.h"

namespace {

// Reads a small file whole. 0 with `text` filled, or the errno value.
int ReadSmallFile(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[64];
  ssize_t got;
  text->clear();
  while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      close(fd);
      return error_number;
    }
    text->append(buffer, static_cast<size_t>(got));
    // Stops after the first read that takes the text past 64 bytes, so a large file costs at most
    // one more buffer; the parse below still rejects what was read.
    if (text->size() > 64) break;  // no pid file is this long
  }
  close(fd);
  return 0;
}

// The process state letter of /proc/PID/stat ('Z' for a zombie), 0 when
// there is no such process.
char ProcessState(pid_t pid) {
  const std::string fields = orva_platform::ProcStatFields(pid);
  // ProcStatFields returns the text after the ") " that ends the command name, so its first
  // character is the state.
  return fields.empty() ? 0 : fields[0];
}

}  // namespace

int OLIBCProcPidFileCreate(const char* pid_file) {
  if (!pid_file) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  // For pid 4242 this is "4242\n".
  std::string text = std::to_string(getpid()) + "\n";
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = 0644;
  // Any earlier contents are replaced whole, and the mode becomes 0644 even over an older file;
  // the test checks both.
  if (orva_platform::ReplaceFileContents(pid_file, text, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "create pid file %s failed", pid_file);
    return -1;
  }
  return 0;
}

pid_t OLIBCReadPidFile(const char* pid_file) {
  if (!pid_file) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  std::string text;
  int error_number = ReadSmallFile(pid_file, &text);
  // A missing file returns 0, not -1, so callers can tell "no pid file" from a broken one.
  if (error_number == ENOENT) {
    OLIBC_ERR_SET(OLIBC_ERR_NOT_FOUND);
    return 0;
  }
  if (error_number != 0) {
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "read pid file %s failed, %s", pid_file, strerror(error_number));
    return -1;
  }
  char* end = nullptr;
  errno = 0;
  long pid = strtol(text.c_str(), &end, 10);
  // strtol skips leading blanks ("  77" parses), and this accepts trailing blanks only: "42 \r\n"
  // passes, while "12x\n" fails on "x\n".
  bool only_blanks_after = end && strspn(end, " \t\r\n") == strlen(end);
  // end at the start means no digits ("" or "abc"), errno catches overflow, and pid <= 0 refuses
  // "-5" and "0"; values above 0x3fffffff are refused as well.
  if (errno != 0 || end == text.c_str() || !only_blanks_after || pid <= 0 || pid > 0x3fffffff) {
    OLIBC_ERR_SET(OLIBC_ERR_BAD_DATA);
    MAILLOG(LOG_ERROR_LEVEL, "pid file %s holds no pid", pid_file);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

int OLIBCProcAliveByPidFile(const char* pid_file) {
  pid_t pid = OLIBCReadPidFile(pid_file);
  // A missing file (0) and a broken one (-1) both count as not alive.
  if (pid <= 0) return 0;
  char state = ProcessState(pid);
  // X: dead, being reaped.
  return state != 0 && state != 'Z' && state != 'X' ? 1 : 0;
}

int OLIBCProcSignalByPidFile(const char* pid_file, int signal_number) {
  pid_t pid = OLIBCReadPidFile(pid_file);
  if (pid <= 0) {
    MAILLOG(LOG_ERROR_LEVEL, "signal %d by pid file %s: no pid", signal_number,
            pid_file ? pid_file : "(null)");
    return -1;
  }
  // With signal_number 0, kill sends nothing and only reports whether the pid can be signalled.
  if (kill(pid, signal_number) != 0) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "signal %d to pid %d failed, %s", signal_number, static_cast<int>(pid),
            strerror(error_number));
    return -1;
  }
  return 0;
}
