/*
 * Tests taking and releasing the lock, timeouts, shared locks and bad arguments. LockHolder forks
 * a child that takes its own flock on the file and reports the outcome on a pipe. The test goes on
 * only after that report, so each check runs against a lock known to be held or free. Several
 * tests pass mode 1 directly alongside the named constants.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::TempDir;

// Another process that takes a lock on `path`, reports it on a pipe and keeps
// it until `hold_ms` have passed or, with a negative hold, until its parent
// closes the release pipe.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation, int hold_ms) {
    int ready[2], release[2];
    // If either pipe fails, no child is made and locked() stays false, so the tests' ASSERTs stop
    // there.
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
      // With LOCK_NB the child reports 'F' at once when the lock is taken elsewhere, instead of
      // blocking.
      char byte = (fd >= 0 && flock(fd, operation) == 0) ? 'L' : 'F';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      if (hold_ms >= 0) {
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
      } else if (read(release[0], &byte, 1) < 0) {
        _exit(1);
      }
      _exit(0);  // the lock ends with the process
    }
    // With the parent's write end of ready closed, a child that dies before writing gives
    // end-of-file instead of a hang.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char byte = 0;
    // This blocks until the child has taken or failed the lock.
    locked_ = read(ready[0], &byte, 1) == 1 && byte == 'L';
    close(ready[0]);
  }
  ~LockHolder() {
    // Closing release ends a hold of -1. waitpid then reaps the child, and for a timed hold it
    // waits out the rest.
    close(release_fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

TEST(FileLock, TakesAndReleasesAFreeLock) {
  TempDir dir;
  std::string path = dir.File("lock");  // made by the call
  int fd = -1;
  ASSERT_EQ(OLIBCFileLockTimeByFile(path.c_str(), 1, 30, &fd), 1);
  // Descriptor 0 is standard input, so a fresh lock descriptor is above it.
  EXPECT_GT(fd, 0);
  EXPECT_EQ(OLIBCFileUnlockByFile(fd), 1);
  // A non-blocking exclusive lock in another process succeeds only if the unlock really dropped
  // the lock. A hold of 0 lets that child exit at once.
  LockHolder other(path, LOCK_EX | LOCK_NB, 0);
  EXPECT_TRUE(other.locked()) << "the lock was not released";
  // An invalid descriptor gives 0 without touching any file.
  EXPECT_EQ(OLIBCFileUnlockByFile(-1), 0);
}

TEST(FileLock, TimesOutWhileAnotherProcessHoldsIt) {
  TempDir dir;
  std::string path = dir.File("lock");
  LockHolder holder(path, LOCK_EX, -1);
  ASSERT_TRUE(holder.locked());
  // Timeout 0 makes a single attempt, and timeout 1 polls for about a second before giving up.
  for (int timeout : {0, 1}) {
    // fd starts at a value other than -1, to show that the call resets it.
    int fd = 123;
    errno = 0;
    EXPECT_EQ(OLIBCFileLockTimeByFile(path.c_str(), 1, timeout, &fd), 0) << timeout;
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_TIMEOUT);
  }
}

TEST(FileLock, WaitsForARelease) {
  TempDir dir;
  std::string path = dir.File("lock");
  // The child drops the lock by exiting after 200 ms, well within the 30-second timeout.
  LockHolder holder(path, LOCK_EX, 200);
  ASSERT_TRUE(holder.locked());
  int fd = -1;
  EXPECT_EQ(OLIBCFileLockTimeByFile(path.c_str(), 1, 30, &fd), 1);
  EXPECT_EQ(OLIBCFileUnlockByFile(fd), 1);
}

TEST(FileLock, SharedLocksCoexistButExcludeAWriter) {
  TempDir dir;
  std::string path = dir.File("lock");
  LockHolder reader(path, LOCK_SH, -1);
  ASSERT_TRUE(reader.locked());
  int fd = -1;
  // A second shared lock is granted at once while the child holds its shared lock.
  EXPECT_EQ(OLIBCFileLockTimeByFile(path.c_str(), OLIBC_LOCK_SHARED, 0, &fd), 1);
  EXPECT_EQ(OLIBCFileUnlockByFile(fd), 1);
  // An exclusive lock is refused while the shared one is held: 0 at timeout 0.
  EXPECT_EQ(OLIBCFileLockTimeByFile(path.c_str(), OLIBC_LOCK_EXCLUSIVE, 0, &fd), 0);
}

TEST(FileLock, Failures) {
  TempDir dir;
  int fd = 5;
  // A missing folder makes open fail with ENOENT. The call returns -1 with errno restored after
  // logging.
  EXPECT_LT(OLIBCFileLockTimeByFile(dir.File("missing/lock").c_str(), 1, 1, &fd), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fd, -1);
  // An unknown mode is rejected before any file is opened.
  EXPECT_LT(OLIBCFileLockTimeByFile(dir.File("lock").c_str(), 7, 1, &fd), 0);
}

}  // namespace
