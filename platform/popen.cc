/*
 * Runs a program directly through StartProcess, with no shell, and joins one end of a pipe to its
 * standard output ("r") or standard input ("w"). Each stream it returns is recorded in a
 * mutex-guarded map with the child's pid and direction. That way pclose knows which child to wait
 * for and refuses any stream it did not hand out. For "w" streams SIGPIPE is blocked in the
 * calling thread while any are open. A program that ends early then makes writes fail with EPIPE
 * instead of killing the caller.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_proc.h"
#include "platform/process.h"

namespace {

struct OpenPipe {
  pid_t pid;
  bool writes;  // the caller writes to the program's standard input
};

std::mutex pipes_mutex;
// Keyed by the stream pointer; an entry lives from a successful open until its pclose.
std::map<FILE*, OpenPipe> open_pipes;

// SIGPIPE is held back in the thread while it has "w" streams open, and a
// SIGPIPE raised meanwhile is discarded when the last one closes. Programs are
// single-threaded: a stream is closed by the thread that opened it.
thread_local int write_streams = 0;
// Recorded at the first hold and used at the last release, so the thread's mask and pending set
// return to what they were.
thread_local bool sigpipe_was_blocked = false;
thread_local bool sigpipe_was_pending = false;

void HoldSigpipe() {
  // Only the first of nested holds touches the mask: with two "w" streams the count goes 0→1→2 and
  // the mask changes once.
  if (write_streams++ > 0) return;
  sigset_t block, previous, pending;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  sigpipe_was_blocked = sigismember(&previous, SIGPIPE) == 1;
  sigpending(&pending);
  sigpipe_was_pending = sigismember(&pending, SIGPIPE) == 1;
}

void ReleaseSigpipe() {
  if (--write_streams > 0) return;
  sigset_t only_sigpipe, pending;
  sigemptyset(&only_sigpipe);
  sigaddset(&only_sigpipe, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE pending now but not before came from these streams; sigtimedwait with a zero timeout
  // removes it without waiting.
  if (!sigpipe_was_pending && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec no_wait = {0, 0};
    while (sigtimedwait(&only_sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  // A SIGPIPE the thread already blocked stays blocked.
  if (!sigpipe_was_blocked) pthread_sigmask(SIG_UNBLOCK, &only_sigpipe, nullptr);
}

}  // namespace

FILE* OLIBCPopenv(const char* path, const char* mode, const char* const argv[]) {
  // Only exactly "r" or "w" is accepted; "rb" or "r+" is refused.
  bool reads = mode && strcmp(mode, "r") == 0;
  bool writes = mode && strcmp(mode, "w") == 0;
  if (!path || !argv || !argv[0] || (!reads && !writes)) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "popen %s: bad mode or argument vector", path ? path : "(null)");
    return nullptr;
  }
  int ends[2];
  // Both ends are close-on-exec; the child still gets its end, because dup2 in ExecChild makes a
  // copy without that flag.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "popen %s: pipe failed, %s", path, strerror(error_number));
    return nullptr;
  }
  int mine = reads ? ends[0] : ends[1];
  int theirs = reads ? ends[1] : ends[0];
  // ExecChild empties the signal mask in the child, so this hold affects only the calling thread.
  if (writes) HoldSigpipe();
  // -1 leaves the child's other standard stream as it inherited it.
  pid_t pid = orva_platform::StartProcess(path, argv, writes ? theirs : -1, reads ? theirs : -1);
  // For "r", the parent's copy of the write end would keep the reader from ever seeing end of
  // file.
  close(theirs);
  FILE* stream = pid > 0 ? fdopen(mine, mode) : nullptr;
  if (!stream) {
    close(mine);
    // On this path the child is running: closing mine ends its pipe, then it is reaped. When
    // StartProcess failed, there is no child left to wait for.
    if (pid > 0) {
      OLIBC_ERR_SET(OLIBC_ERR_NO_MEMORY);
      MAILLOG(LOG_ERROR_LEVEL, "popen %s: fdopen failed", path);
      orva_platform::WaitProcess(pid);
    }
    if (writes) ReleaseSigpipe();
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(pipes_mutex);
  open_pipes[stream] = OpenPipe{pid, writes};
  return stream;
}

// The list must end with a null pointer, and path also becomes argv[0]: ("/bin/cat", "r", "-n",
// nullptr) gives {"/bin/cat", "-n", nullptr}.
FILE* OLIBCPopen(const char* path, const char* mode, ...) {
  std::vector<const char*> argv{path};
  va_list args;
  va_start(args, mode);
  for (const char* arg = va_arg(args, const char*); arg; arg = va_arg(args, const char*)) {
    argv.push_back(arg);
  }
  va_end(args);
  argv.push_back(nullptr);
  return OLIBCPopenv(path, mode, argv.data());
}

// Returns WaitProcess's result: the exit code, 128 plus the signal number, or -1.
int OLIBCPclose(FILE* stream) {
  OpenPipe entry;
  {
    std::lock_guard<std::mutex> lock(pipes_mutex);
    auto found = open_pipes.find(stream);
    if (found == open_pipes.end()) {
      OLIBC_ERR_SET(OLIBC_ERR_INVALID);
      MAILLOG(LOG_ERROR_LEVEL, "pclose of a stream that no popen opened");
      return -1;
    }
    entry = found->second;
    // The entry goes under the lock before closing, so a second pclose of the same stream fails as
    // invalid.
    open_pipes.erase(found);
  }
  // Closing first lets a writer's program see the end of its input.
  fclose(stream);
  int status = orva_platform::WaitProcess(entry.pid);
  // The release comes after the wait, so a SIGPIPE raised up to the program's end is still held
  // and discarded.
  if (entry.writes) ReleaseSigpipe();
  return status;
}
