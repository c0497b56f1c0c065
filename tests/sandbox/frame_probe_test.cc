// The frame's privilege switches in a real process run in the sandbox: the
// ids they leave and the system-log lines (with their priorities) that the
// failures write to /dev/log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {
namespace {

// The path at which SetUp installs the built probe inside the world, and from which each test runs
// it.
constexpr char kProbe[] = "/var/packages/Brevant-Server/target/bin/frame_probe";

// The probe's "key=value" lines, the values of key in order.
std::vector<std::string> Values(const std::string& out, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // For key "line", the output line "line=57" yields "57". A key that is only a prefix of
    // another key, or one with no "=", is skipped.
    if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

class FrameSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox needs root, so without it every test is skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "the sandbox runs as root";
    ASSERT_EQ(world_.InstallFile(FRAME_PROBE_PATH, kProbe), 0);
    // alice (1025/100) is the unprivileged caller; tests that run as root leave options.uid unset.
    ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
  }
  RunResult RunProbe(const std::vector<std::string>& args, bool as_alice) {
    RunOptions options;
    if (as_alice) options.uid = 1025;
    return world_.Run(kProbe, args, options);
  }
  World world_;
};

TEST_F(FrameSandboxTest, CriticalSectionWithoutRootLogsAtAuthErr) {
  RunResult result = RunProbe({"enter"}, true);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lines = Values(result.out, "line");
  ASSERT_EQ(lines.size(), 2u);
  // ENTER fails with EPERM for a user that is not root, and LEAVE then has nothing to switch back,
  // so its errno stays 0.
  EXPECT_EQ(Values(result.out, "errno"), std::vector<std::string>({"1", "0"}));  // EPERM, then nothing to undo
  // All six ids are still alice's, so a failed ENTER leaves the process as it was.
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"1025,1025,1025/100,100,100"}));
  ASSERT_EQ(result.syslog.size(), 1u);
  // "<35>" is facility auth (4 × 8 = 32) plus level err (3). It is the raw datagram's prefix, so
  // the test also proves the priority that reached /dev/log.
  EXPECT_EQ(result.syslog[0].raw.compare(0, 4, "<35>"), 0) << result.syslog[0].raw;
  EXPECT_EQ(result.syslog[0].ident, "frame_probe");
  // The message is "<program>:<line> ERROR: <switch>", where line is the ENTER line the probe
  // printed before it.
  EXPECT_EQ(result.syslog[0].message, "frame_probe:" + lines[0] + " ERROR: ENTERCriticalSection");
}

TEST_F(FrameSandboxTest, CriticalSectionAsTheServiceAccountWritesNothing) {
  // Started as root, switched to the service account as the daemons do.
  RunResult result = RunProbe({"enter", "service"}, false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Values(result.out, "errno"), std::vector<std::string>({"0", "0"}));
  // After the start as the service account, real uid and gid stay 0 and the effective ids are
  // 1024. The saved uid is 1024 while the saved gid stays 0, which lets the critical section go
  // back to root without a log line.
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"0,1024,1024/0,1024,0"}));
  EXPECT_TRUE(result.syslog.empty());
}

TEST_F(FrameSandboxTest, FailedGuardLogsAtAuthErrAndTheCallerCarriesOn) {
  RunResult result = RunProbe({"guard"}, true);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lines = Values(result.out, "line");
  ASSERT_EQ(lines.size(), 2u);
  // The guard's exception names the switch that failed and its target ids.
  EXPECT_EQ(Values(result.out, "caught"), std::vector<std::string>({"RUN_AS(0, 0)"}));
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"1025,1025,1025/100,100,100"}));
  ASSERT_EQ(result.syslog.size(), 2u);
  // Level err on facility auth again (32 + 3); the guard's own line comes first.
  EXPECT_EQ(result.syslog[0].priority, 35);
  EXPECT_EQ(result.syslog[0].message, "frame_probe:" + lines[0] + " ERROR: RUN_AS(0, 0)");
  // The caller's own line goes to the mail log at level 3 (mail.err).
  EXPECT_EQ(result.syslog[1].priority, 19);
  EXPECT_EQ(result.syslog[1].message,
            "frame_probe:" + lines[1] + " Failed to run as root uid:1025 gid:100 euid:1025 egid:100");
}

TEST_F(FrameSandboxTest, FailedSwitchBackLogsAtAuthCrit) {
  RunResult result = RunProbe({"switch-back"}, false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lines = Values(result.out, "line");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(result.syslog.size(), 1u);
  // "<34>" is auth (32) plus crit (2). A switch back that fails is logged one level higher than a
  // failed switch.
  EXPECT_EQ(result.syslog[0].raw.compare(0, 4, "<34>"), 0) << result.syslog[0].raw;
  EXPECT_EQ(result.syslog[0].message, "frame_probe:" + lines[0] + " ERROR: ~RUN_AS(0, 0)");
}

TEST_F(FrameSandboxTest, ServiceAccountStartKeepsRootAsTheRealIds) {
  RunResult result = RunProbe({"service"}, false);
  EXPECT_EQ(Values(result.out, "rc"), std::vector<std::string>({"0"}));
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"0,1024,1024/0,1024,0"}));

  result = RunProbe({"service", "keep"}, false);
  EXPECT_EQ(Values(result.out, "rc"), std::vector<std::string>({"0"}));
  // With "keep", the saved uid stays 0 as well, so root can be regained later; without it, the
  // saved uid is 1024.
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"0,1024,0/0,1024,0"}));
  EXPECT_TRUE(result.syslog.empty());
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
