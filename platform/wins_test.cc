/*
 * Tests the domain-joined check against a state root moved into a temporary folder. SetUp creates
 * the state folder and points the platform at it, and TearDown points it back at the default.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/orva_wins.h"
#include "platform/test_support.h"
#include "platform/testing.h"

namespace {

using orva_platform_test::LogCapture;
using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

class WinsDomain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(state_.c_str(), 0755), 0);
    orva_platform::SetStateRootForTesting(state_);
  }
  void TearDown() override { orva_platform::SetStateRootForTesting("/var/lib/orva"); }

  // Declared first so that it is built before state_ and file_ derive their paths from it.
  TempDir dir_;
  std::string state_ = dir_.File("state");
  std::string file_ = state_ + "/windows_domain";
};

TEST_F(WinsDomain, JoinedOnlyWhenTheStateSaysYes) {
  EXPECT_EQ(ORVAWinsADSJoined(), 0) << "never joined: no state file";
  struct Case {
    const char* contents;
    int joined;
  } cases[] = {
      {"joined= yes\n", 1},
      {"realm= CORP.EXAMPLE\njoined=yes\n", 1},
      {"joined= no\n", 0},
      {"joined= YES\n", 0},
      {"# joined= yes\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    WriteFile(file_, c.contents);
    EXPECT_EQ(ORVAWinsADSJoined(), c.joined) << c.contents;
  }
}

TEST_F(WinsDomain, UnreadableStateIsAFailureWithALogLine) {
  // stat succeeds on a folder, so the failure and its log line come from reading it.
  ASSERT_EQ(mkdir(file_.c_str(), 0755), 0);  // a folder where the file belongs
  {
    LogCapture log;
    EXPECT_LT(ORVAWinsADSJoined(), 0);
    EXPECT_TRUE(log.ErrorLogged("read " + file_ + " failed"));
  }
  ASSERT_EQ(rmdir(file_.c_str()), 0);
  WriteFile(file_, "joined= yes\n");
  // mkdtemp makes its folder 0700; opening it lets the unprivileged child reach the state folder,
  // whose 0700 mode then refuses the stat.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(state_.c_str(), 0700), 0);  // root's, closed to others
  int status = RunInChild([&] {
    // The group id is dropped first, since after setuid it could no longer change; each failing
    // step exits with its own code.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    LogCapture log;
    if (ORVAWinsADSJoined() >= 0) return 3;
    if (OLIBCErrGet() != OLIBC_ERR_PERMISSION) return 4;
    return log.ErrorLogged("Windows domain state " + file_ + ": Permission denied") ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
