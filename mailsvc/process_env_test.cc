#include "common/mailsvc/process_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "mailsvc/test_support.h"

namespace {

class ProcessEnvTest : public mailsvc_test::MailsvcTest {
 protected:
  // Starts a process that daemonises with pid_file; the daemon records its
  // pid and session in a file and ends. Gives the starter's exit status.
  int StartDaemon(const std::string& pid_file) {
    fflush(nullptr);
    pid_t starter = fork();
    if (starter == 0) {
      if (ProcessEnvInit(pid_file.c_str(), true, false) < 0) _exit(3);
      std::ofstream(Path("daemon")) << getpid() << " " << getsid(0) << " " << getppid();
      _exit(0);
    }
    starter_ = starter;
    int status = -1;
    waitpid(starter, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t starter_ = 0;
};

TEST_F(ProcessEnvTest, StarterEndsOnceThePidFileIsWritten) {
  std::string pid_file = Path("orva_maild.pid");
  ASSERT_EQ(StartDaemon(pid_file), 0);
  // The starter has ended: the pid file is already there, naming the daemon.
  pid_t daemon_pid = 0;
  std::ifstream(pid_file) >> daemon_pid;
  EXPECT_GT(daemon_pid, 0);
  EXPECT_NE(daemon_pid, starter_);
  EXPECT_NE(daemon_pid, getpid());
  // The daemon leads no session: it can never get a terminal again.
  for (int i = 0; i < 1000 && access(Path("daemon").c_str(), F_OK) != 0; ++i) usleep(1000);
  pid_t recorded = 0, session = 0;
  std::ifstream(Path("daemon")) >> recorded >> session;
  EXPECT_EQ(recorded, daemon_pid);
  EXPECT_NE(session, daemon_pid);
  EXPECT_NE(session, getsid(0));
}

TEST_F(ProcessEnvTest, StarterFailsWhenThePidFileCannotBeWritten) {
  EXPECT_EQ(StartDaemon(Path("none/orva_maild.pid")), 1);
}

TEST_F(ProcessEnvTest, MissingPidFileFailsAtOnce) {
  EXPECT_LT(ProcessEnvInit("", false, false), 0);
  EXPECT_TRUE(Logged("no pid file given"));
}

}  // namespace
