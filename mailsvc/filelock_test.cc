#include "common/mailsvc/filelock.h"

#include <sys/wait.h>
#include <unistd.h>

#include "common/platform/olibc_err.h"
#include "mailsvc/test_support.h"

namespace {

class FileLockTest : public mailsvc_test::MailsvcTest {
 protected:
  // Tries the lock without waiting in another process: 0 when it got it, 1
  // when it was refused with the platform error set, 2 otherwise.
  int TryInChild(const std::string& path) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = 123;
      if (brvFileLockByFile(path.c_str(), false, &fd)) _exit(brvFileUnlockByFile(fd) ? 0 : 2);
      _exit(fd == -1 && OLIBCErrGet() != OLIBC_ERR_NONE ? 1 : 2);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(FileLockTest, LockExcludesOtherProcessesUntilReleased) {
  // The lock folder is made on first use.
  std::string path = Path("brevant_server/mail_log_db.file");
  int fd = -1;
  ASSERT_TRUE(brvFileLockByFile(path.c_str(), true, &fd));
  EXPECT_GE(fd, 0);
  EXPECT_EQ(TryInChild(path), 1);
  EXPECT_TRUE(brvFileUnlockByFile(fd));
  EXPECT_EQ(TryInChild(path), 0);
}

TEST_F(FileLockTest, FailuresSetThePlatformError) {
  // The lock's folder is a plain file: neither it nor the lock can be made.
  WriteFile("file", "x");
  int fd = 7;
  EXPECT_FALSE(brvFileLockByFile(Path("file/lock").c_str(), true, &fd));
  EXPECT_EQ(fd, -1);
  EXPECT_NE(OLIBCErrGet(), OLIBC_ERR_NONE);
  EXPECT_FALSE(brvFileUnlockByFile(-1));
}

}  // namespace
