/*
 * Tests the pid file functions against temporary folders and forked children. They cover creation
 * over stale, longer text, a table of good and bad contents, a child seen both as a zombie and
 * after reaping, and a SIGTERM delivered through the file.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_proc.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

void WritePid(const std::string& path, pid_t pid) { WriteFile(path, std::to_string(pid) + "\n"); }

TEST(PidFile, CreateWritesTheOwnPid) {
  TempDir dir;
  std::string path = dir.File("daemon.pid");
  // The stale text is longer than the new pid, so a tail left behind would show up in the read
  // below.
  WriteFile(path, "99999999 stale and longer than a pid\n");
  ASSERT_EQ(OLIBCProcPidFileCreate(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + "\n");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(OLIBCReadPidFile(path.c_str()), getpid());
  EXPECT_EQ(OLIBCProcAliveByPidFile(path.c_str()), 1);
  // The folder "missing" does not exist, so creation has to fail.
  EXPECT_LT(OLIBCProcPidFileCreate(dir.File("missing/daemon.pid").c_str()), 0);
}

TEST(PidFile, ReadDistinguishesMissingFromBroken) {
  TempDir dir;
  struct Case {
    const char* contents;
    pid_t expected;
  } cases[] = {
      {"123\n", 123},  {"  77", 77}, {"42 \r\n", 42}, {"", -1},
      {"abc\n", -1},   {"12x\n", -1}, {"-5\n", -1},   {"0\n", -1},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("p"), c.contents);
    EXPECT_EQ(OLIBCReadPidFile(dir.File("p").c_str()), c.expected) << "[" << c.contents << "]";
  }
  EXPECT_EQ(OLIBCReadPidFile(dir.File("none").c_str()), 0);
  EXPECT_EQ(OLIBCProcAliveByPidFile(dir.File("none").c_str()), 0);
  EXPECT_LT(OLIBCProcSignalByPidFile(dir.File("none").c_str(), SIGHUP), 0);
}

TEST(PidFile, DeadAndZombieProcessesAreNotAlive) {
  TempDir dir;
  std::string path = dir.File("child.pid");
  pid_t child = fork();
  // The child ends at once, so its pid soon names a zombie.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Wait for the end without reaping: the child is now a zombie.
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  WritePid(path, child);
  EXPECT_EQ(OLIBCProcAliveByPidFile(path.c_str()), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // Reaped: the pid names no process at all.
  EXPECT_EQ(OLIBCProcAliveByPidFile(path.c_str()), 0);
  // The pid has been reaped, so kill with signal 0 is expected to fail.
  EXPECT_LT(OLIBCProcSignalByPidFile(path.c_str(), 0), 0);
}

TEST(PidFile, SignalReachesTheNamedProcess) {
  TempDir dir;
  std::string path = dir.File("sleeper.pid");
  pid_t child = fork();
  if (child == 0) {
    // pause returns only after a handled signal; SIGTERM's default action ends the child first, so
    // the wait sees WIFSIGNALED.
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  WritePid(path, child);
  EXPECT_EQ(OLIBCProcAliveByPidFile(path.c_str()), 1);
  EXPECT_EQ(OLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
