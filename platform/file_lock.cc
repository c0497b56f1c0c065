/*
 * Takes a shared or exclusive flock on a lock file, creating the file if needed, and hands the
 * open descriptor to the caller. The lock lasts as long as that descriptor, and
 * OLIBCFileUnlockByFile releases it and closes the descriptor. A negative timeout waits without
 * end. Zero or more polls with non-blocking attempts until a monotonic deadline. The result is 1
 * when locked, 0 on timeout with errno EWOULDBLOCK, and -1 on other failures with errno kept.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"

namespace {
// The monotonic clock keeps changes to the wall clock from stretching or cutting the deadline.
long long NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMilliseconds(long long milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000};
  // nanosleep writes the time still left back into pause, so an interrupted sleep resumes only for
  // the rest.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}
}  // namespace

int OLIBCFileLockTimeByFile(const char* lock_file, int mode, int timeout_seconds, int* fd) {
  // *fd reads -1 on every failure, because it is set before the arguments are checked.
  if (fd) *fd = -1;
  if (!lock_file || !fd || (mode != OLIBC_LOCK_SHARED && mode != OLIBC_LOCK_EXCLUSIVE)) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    errno = EINVAL;
    MAILLOG(LOG_ERROR_LEVEL, "lock: bad arguments");
    return -1;
  }
  // Read-only is enough for flock, and lets a reader lock a file it cannot
  // write; so nobody but the owner and its group may open a new lock file.
  int lock_fd = open(lock_file, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0660);
  if (lock_fd < 0) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "lock %s: open failed, %s", lock_file, strerror(error_number));
    // errno is restored after logging, so the caller sees the open error.
    errno = error_number;
    return -1;
  }
  int operation = mode == OLIBC_LOCK_EXCLUSIVE ? LOCK_EX : LOCK_SH;
  if (timeout_seconds < 0) {
    int locked;
    // The call is retried only after a signal interrupts it. Any other error falls through to the
    // common failure path at the end.
    while ((locked = flock(lock_fd, operation)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      *fd = lock_fd;
      return 1;
    }
  } else {
    // flock has no timed form: poll, backing off from 5 ms to 100 ms.
    long long deadline = NowMilliseconds() + static_cast<long long>(timeout_seconds) * 1000;
    // The pause doubles while under 100 ms, giving 5, 10, 20, 40, 80 and then 160 ms for every
    // later wait.
    long long pause = 5;
    for (;;) {
      // With timeout 0 the deadline is now: one non-blocking attempt, then left is at most 0 and
      // the call returns 0.
      if (flock(lock_fd, operation | LOCK_NB) == 0) {
        *fd = lock_fd;
        return 1;
      }
      // EINTR is treated like contention and retried. Other errors leave the loop for the failure
      // path.
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      long long left = deadline - NowMilliseconds();
      if (left <= 0) {
        close(lock_fd);
        OLIBC_ERR_SET(OLIBC_ERR_TIMEOUT);
        MAILLOG(LOG_ERROR_LEVEL, "lock %s: still held after %d s", lock_file, timeout_seconds);
        errno = EWOULDBLOCK;
        return 0;
      }
      // The call never sleeps past the deadline: with 30 ms left and a pause of 80 ms, it sleeps
      // 30 ms.
      SleepMilliseconds(pause < left ? pause : left);
      if (pause < 100) pause *= 2;
    }
  }
  int error_number = errno;
  close(lock_fd);
  OLIBC_ERR_SET_ERRNO(error_number);
  MAILLOG(LOG_ERROR_LEVEL, "lock %s failed, %s", lock_file, strerror(error_number));
  errno = error_number;
  return -1;
}

// fd is closed whether or not the unlock succeeds, so it must not be used again. The result is 1
// on success and 0 otherwise.
int OLIBCFileUnlockByFile(int fd) {
  if (fd < 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return 0;
  }
  int unlocked = flock(fd, LOCK_UN);
  // errno is saved before close, which may change it.
  int error_number = errno;
  close(fd);
  if (unlocked != 0) {
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "unlock of descriptor %d failed, %s", fd, strerror(error_number));
    return 0;
  }
  return 1;
}
