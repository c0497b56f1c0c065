// orva_migration_ctl run for real in a sandbox world: tasks in the world's
// store, their copies made by a recording stand-in for doveadm that keeps
// running until it is stopped, schedules in the platform's crontab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kCtl = std::string(kBinDir) + "/orva_migration_ctl";
const std::string kDoveadm = std::string(kBinDir) + "/doveadm";
const char kCrontab[] = "/var/lib/orva/crontab";
const char kStorePut[] = "/tmp/store_put";
const char kUsage[] =
    "orva_migration_ctl <start <task_name>|stop <task_name>|stop_all|stop_master_user|remove_all_schedule|"
    "restore_all_schedule>\n"
    "\tstart<task_name> - start the task if it exists\n"
    "\tstop<task_name> - stop the task if it exists\n"
    "\tstop_all - stop all task\n"
    "\tstop_master_user - stop dovecot master user if necessary\n"
    "\tremove_all_schedule - remove all migration schedule task\n"
    "\trestore_all_schedule - restore all migration schedule task\n";

// Shell helpers of the scenarios:
//   copies    how many processes run the doveadm program
//   started   the start time of a pid (field 22 of its stat line)
const char kHelpers[] = R"SH(
C=/var/packages/Brevant-Server/target/bin/orva_migration_ctl
D=/var/packages/Brevant-Server/target/bin/doveadm
copies() {
  n=0
  for p in /proc/[0-9]*; do [ "$(readlink $p/exe 2>/dev/null)" = "$D" ] && n=$((n+1)); done
  echo $n
}
started() { awk '{print $22}' /proc/$1/stat; }
)SH";

std::string Task(const std::string& user, bool scheduled, long schedule) {
  return R"({"general":{"scheduled":)" + std::string(scheduled ? "true" : "false") +
         R"(,"schedule":)" + std::to_string(schedule) + R"(},"user":")" + user +
         R"(","host":"imap.old.example","port":993,"remote_user":")" + user + R"(@old.example"})";
}

class MigrationCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.InstallStandin(kDoveadm), 0);
    // A copy runs until it is stopped.
    world_.SetStandinControl("doveadm", "sleep", "120");
    ASSERT_EQ(world_.InstallFile(STORE_PUT_PATH, kStorePut), 0);
    PutRecords({"migration/task/t1", Task("alice", false, 0), "migration/task/t2", Task("bob", true, 1270230)});
  }

  // Puts store records as the administration back end does: from a root
  // process in the world, which also hands the store to the service account
  // the tool works as.
  void PutRecords(const std::vector<std::string>& pairs) {
    RunResult result = world_.Run(kStorePut, pairs);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }

  RunResult Scenario(const std::string& script) { return world_.RunScenario(kHelpers + script); }

  std::string Record(const std::string& key) {
    std::string value;
    return GetStoreRecord(world_, key, &value) ? value : "<none>";
  }

  World world_;
};

TEST_F(MigrationCtl, BadCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"start"}, {"stop"}, {"start", "t1", "t2"}, {"Start", "t1"}, {"stop_everything"}, {""}};
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    RunResult result = world_.Run(kCtl, args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_THAT(world_.StandinCalls(), IsEmpty());
  }
}

TEST_F(MigrationCtl, StartRunsTheCopyAndStopEndsExactlyIt) {
  RunResult result = Scenario(R"SH(
$C start t1; echo "start=$?"
echo "copies=$(copies)"
$C start t1; echo "again=$?"
$C stop_master_user; echo "master=$?"
$C stop t1; echo "stop=$?"
echo "left=$(copies)"
$C stop t1; echo "stop_again=$?"
)SH");
  EXPECT_EQ(result.out,
            "start=0\ncopies=1\nagain=1\nmaster=0\nstop=0\nleft=0\nstop_again=0\n")
      << result.err;
  std::vector<StandinCall> calls = world_.StandinCalls("doveadm");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-o", "imapc_host=imap.old.example", "-o", "imapc_port=993", "-o",
                                                     "imapc_user=alice@old.example", "backup", "-R", "-u", "alice",
                                                     "imapc:"}));
  // Every command runs as the service account, root kept as the real id.
  EXPECT_EQ(calls[0].euid, kServiceUid);
  EXPECT_EQ(calls[0].ruid, 0u);
  EXPECT_THAT(ErrorTexts(result, "migration_mgr"), ElementsAre("migration task [t1] is already running"));
  // The master user stayed on while the copy ran; no run is left recorded.
  EXPECT_EQ(Record("migration/master_user"), "on");
  EXPECT_EQ(Record("migration/run/t1"), "<none>");
}

TEST_F(MigrationCtl, TheMasterUserGoesOffOnceNoCopyRuns) {
  RunResult result = Scenario(R"SH(
$C start t1 && $C stop t1 && $C stop_master_user; echo "status=$?"
)SH");
  EXPECT_EQ(result.out, "status=0\n") << result.err;
  EXPECT_EQ(Record("migration/master_user"), "off");
}

TEST_F(MigrationCtl, StopAllEndsEveryCopyAndIgnoresOneExtraArgument) {
  RunResult result = Scenario(R"SH(
$C start t1 && $C start t2 && echo "copies=$(copies)"
$C stop_all extra; echo "stop_all=$?"
echo "left=$(copies)"
)SH");
  EXPECT_EQ(result.out, "copies=2\nstop_all=0\nleft=0\n") << result.err;
}

TEST_F(MigrationCtl, StopNeverSignalsAProcessThatIsNoLongerTheCopy) {
  // A recorded pid that another program now has, and a doveadm that started
  // later than the recorded copy: both are left alone and the record goes.
  RunResult result = Scenario(R"SH(
sleep 120 & other=$!
$D & later=$!
while [ "$(copies)" != 1 ]; do sleep 0.01; done
/tmp/store_put migration/run/t1 "{\"pid\":$other,\"start_time\":$(started $other)}" \
               migration/run/t2 "{\"pid\":$later,\"start_time\":$(( $(started $later) - 1 ))}"
$C stop t1; echo "stop1=$?"
$C stop t2; echo "stop2=$?"
kill -0 $other && echo "other alive"
kill -0 $later && echo "later alive"
)SH");
  EXPECT_EQ(result.out, "stop1=0\nstop2=0\nother alive\nlater alive\n") << result.err;
  EXPECT_EQ(Record("migration/run/t1"), "<none>");
  EXPECT_EQ(Record("migration/run/t2"), "<none>");
}

TEST_F(MigrationCtl, UnknownOrUnsafeTasksFail) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"start", "t9"}, "no migration task [t9]"},
      {{"stop", "t9"}, "no migration task [t9]"},
      {{"start", "../t1"}, "invalid migration task name [../t1]"},
      {{"start", "t1;reboot"}, "invalid migration task name [t1;reboot]"},
      {{"start", "t6"}, "migration task [t6] lacks its user, host, remote user or port"},
      {{"start", "t7"}, "migration task [t7] lacks its user, host, remote user or port"},
      {{"start", "t8"}, "migration task [t8] is damaged"},
  };
  // Damaged records: members of the wrong type, a record that is no object.
  PutRecords({"migration/task/t6", R"({"user":["alice"],"host":"h","remote_user":"r"})", "migration/task/t7",
              R"({"user":"alice","host":"h","remote_user":"r","port":"993"})", "migration/task/t8", "[1]"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult result = world_.Run(kCtl, c.args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(ErrorTexts(result, "migration_mgr"), ElementsAre(c.error));
  }
  EXPECT_THAT(world_.StandinCalls(), IsEmpty());
}

TEST_F(MigrationCtl, RestoreMakesOneEntryPerScheduledTask) {
  // t1 is not scheduled, t2 is (every day at 02:30), t3 (Monday to Friday at
  // 23:05), t4 has no general settings, t5 a schedule the scheduler refuses.
  PutRecords({"migration/task/t3", Task("carol", true, 62 * 10000 + 2305), "migration/task/t4", R"({"user":"dave"})",
              "migration/task/t5", Task("erin", true, 1272460)});
  world_.WriteFile(kCrontab, "0 4 * * * root /usr/bin/true\n");
  RunResult result = world_.Run(kCtl, {"restore_all_schedule"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kCrontab),
            "0 4 * * * root /usr/bin/true\n"
            "30 2 * * * root /var/packages/Brevant-Server/target/bin/orva_migration_ctl start t2\n"
            "5 23 * * 1,2,3,4,5 root /var/packages/Brevant-Server/target/bin/orva_migration_ctl start t3\n");
  EXPECT_THAT(ErrorTexts(result, "orva_migration_ctl"),
              ElementsAre("failed to load general setting of task [t4]", "failed to add schdule task for task [t5]"));

  // Restoring again replaces the entries instead of adding copies.
  result = world_.Run(kCtl, {"restore_all_schedule"});
  EXPECT_EQ(result.exit_status, 0);
  result = world_.Run(kCtl, {"remove_all_schedule"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kCrontab), "0 4 * * * root /usr/bin/true\n");
}

TEST_F(MigrationCtl, WithoutTheServiceAccountNothingRuns) {
  std::string passwd = world_.ReadFile("/etc/passwd");
  std::string::size_type at = passwd.find("Brevant-Server:");
  ASSERT_NE(at, std::string::npos);
  world_.WriteFile("/etc/passwd", passwd.erase(at, passwd.find('\n', at) + 1 - at));
  RunResult result = world_.Run(kCtl, {"start", "t1"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(world_.StandinCalls(), IsEmpty());
}

}  // namespace
