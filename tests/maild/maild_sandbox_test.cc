// orva_maild run for real in the sandbox: start-up and exit paths, the
// signals and timers (sped up with faketime), regeneration by account type,
// and the ids each started program sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/maild/maild_fixture.h"

namespace orva {
namespace sandbox {
namespace {

const char kHelp[] =
    "Mail server daemon, to keep mail server functioning well\n"
    "Options : \n\t\t-h : help\n\t\t-d : debug\n\t\t-w : re-gen aliases for Windows Domain\n";

using MaildStart = MaildWorld;

TEST_F(MaildStart, HelpAndUnknownOptionPrintTheUsage) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-h"}, 0}, {{"-d", "-h"}, 0}, {{"-x"}, 1}, {{"-w", "-q"}, 1}};
  for (const auto& c : cases) {
    RunResult result = world_.Run(kMaild, c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.out, kHelp);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.syslog.empty());
    EXPECT_FALSE(world_.Exists(kMaildPidFile));
  }
}

TEST_F(MaildStart, SignalOnlyWithoutDaemonFailsAndLeavesNoPidFile) {
  RunResult result = world_.Run(kMaild, {"-w"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(result.syslog.size(), 1u);
  EXPECT_EQ(result.syslog[0].priority, 19);  // mail.err
  EXPECT_EQ(CountLogged(result, "orva_maild is not running"), 1) << result.syslog[0].message;
  EXPECT_FALSE(world_.Exists(kMaildPidFile));
}

// The pid file's folder is the service account's: a pid there that names
// another program gets no SIGHUP from -w (sleep would end on it).
TEST_F(MaildStart, SignalOnlyLeavesAForeignPidAlone) {
  RunResult result = Scenario(R"SH(
sleep 30 & echo $! > $P
start_maild -w
echo "alive_after=$(kill -0 $! 2>/dev/null && echo yes || echo no)"
)SH", "");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Values(result.out, "start"), std::vector<std::string>({"1"}));
  EXPECT_EQ(Value(result, "alive_after"), "yes");
  EXPECT_EQ(CountLogged(result, "pid in /var/run/brevant_server/orva_maild.pid is not a running orva_maild, left alone"), 1);
  EXPECT_EQ(CountLogged(result, "OLIBCProcSignalByPidFile(/var/run/brevant_server/orva_maild.pid) failed"), 1);
}

TEST_F(MaildStart, UnknownServiceAccountEndsWithStatusOne) {
  // A world whose passwd lacks the service account.
  std::string passwd = world_.ReadFile("/etc/passwd");
  std::string without;
  std::istringstream lines(passwd);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 15, "Brevant-Server:") != 0) without += line + "\n";
  }
  ASSERT_EQ(world_.WriteFile("/etc/passwd", without), 0);
  RunResult result = world_.Run(kMaild);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(world_.Exists(kMaildPidFile));
  // Silent: the exit status alone says it.
  EXPECT_TRUE(result.syslog.empty()) << result.syslog[0].message;
}

// A stale pid file does not block a start; a second start leaves the first
// daemon alone; -w reaches the running one; SIGTERM removes the pid file.
TEST_F(MaildStart, OneInstanceWithItsPidFileUntilSigterm) {
  RunResult result = Scenario(R"SH(
echo 4242 > $P
start_maild
pid=$(cat $P)
echo "new_pid=$([ "$pid" != 4242 ] && echo yes)"
grep -E '^(Uid|Gid):' /proc/$pid/status | tr -s '\t ' ' ' | sed 's/^/ids=/'
start_maild
echo "same_pid=$([ "$(cat $P)" = "$pid" ] && echo yes)"
start_maild -w
stop_maild
echo "alive_after=$(kill -0 $pid 2>/dev/null && echo yes || echo no)"
)SH", "");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Values(result.out, "start"), std::vector<std::string>({"0", "0", "0"}));
  EXPECT_EQ(Value(result, "new_pid"), "yes");
  EXPECT_EQ(Value(result, "same_pid"), "yes");
  // Real ids stay root; effective (and saved user) ids are the service account's.
  EXPECT_EQ(Values(result.out, "ids"), std::vector<std::string>({"Uid: 0 1024 1024 1024", "Gid: 0 1024 0 1024"}));
  EXPECT_EQ(Value(result, "stopped"), "yes");
  EXPECT_EQ(Value(result, "alive_after"), "no");
  EXPECT_EQ(CountLogged(result, "orva_maild got SIGHUP"), 0);  // debug traces are off
}

// A pid file that another instance has taken over since is not this
// daemon's to remove.
TEST_F(MaildStart, SigtermLeavesAPidFileThatNamesAnotherProcess) {
  RunResult result = Scenario(R"SH(
start_maild
pid=$(cat $P)
echo $$ > $P
kill -TERM $pid
n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done
echo "ended=$(kill -0 $pid 2>/dev/null && echo no || echo yes)"
echo "kept=$([ "$(cat $P)" = "$$" ] && echo yes)"
)SH", "");
  EXPECT_EQ(Value(result, "start"), "0");
  EXPECT_EQ(Value(result, "ended"), "yes");
  EXPECT_EQ(Value(result, "kept"), "yes");
  EXPECT_EQ(CountLogged(result, "Cannot unlink the pid file"), 0);
}

// -w reaches a daemon that the service account may not signal: the pid file
// names a process of another user.
TEST_F(MaildStart, SignalOnlyFailingToSignalEndsWithStatusOne) {
  RunResult result = Scenario(R"SH(
setpriv --reuid 1025 --regid 100 --clear-groups sleep 30 & other=$!
n=0; while [ "$(stat -c %u /proc/$other)" != 1025 ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done
echo $other > $P
start_maild -w
echo "kept=$([ "$(cat $P)" = "$other" ] && echo yes)"
kill $other
)SH", "");
  EXPECT_EQ(Value(result, "start"), "1");
  EXPECT_EQ(Value(result, "kept"), "yes");
  EXPECT_EQ(CountLogged(result, "OLIBCProcSignalByPidFile(/var/run/brevant_server/orva_maild.pid) failed"), 1)
      << result.syslog.size();
}

TEST_F(MaildStart, MissingRunFolderFailsToDaemonize) {
  ASSERT_EQ(world_.Chown("/run/brevant_server", 0, 0), 0);
  RunResult result = Scenario("start_maild\n", "");
  EXPECT_EQ(Value(result, "start"), "1");
  EXPECT_EQ(CountLogged(result, "unable to daemonize"), 1);
  EXPECT_FALSE(world_.Exists(kMaildPidFile));
}

TEST_F(MaildStart, SigtermRightAfterStartLeavesNoPidFile) {
  RunResult result = Scenario(R"SH(
for i in 1 2 3 4 5; do
  $M -d & starter=$!
  while [ ! -s $P ]; do sleep 0.01; done
  kill -TERM $(cat $P)
  wait $starter
  n=0; while [ -e $P ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done
  echo "gone=$([ -e $P ] && echo no || echo yes)"
done
)SH", "");
  EXPECT_EQ(Values(result.out, "gone"), std::vector<std::string>(5, "yes")) << result.out;
}

using MaildSignals = MaildWorld;

// SIGHUPs at 0, 10 and 20 s: one regeneration, at 50 s.
TEST_F(MaildSignals, SighupBurstGivesOneRegeneration) {
  RunResult result = Scenario(R"SH(
start_maild -d
kill -HUP $(cat $P); sleep 10
kill -HUP $(cat $P); sleep 10
kill -HUP $(cat $P); sleep 22
echo "at42=$(calls orva_user_policy)"
sleep 20
echo "at62=$(calls orva_user_policy)"
stop_maild
)SH", "+0 x10");
  EXPECT_EQ(Value(result, "start"), "0");
  EXPECT_EQ(Value(result, "at42"), "0");
  EXPECT_EQ(Value(result, "at62"), "1");
  EXPECT_EQ(CountLogged(result, "orva_maild got SIGHUP"), 3);
  EXPECT_EQ(CountLogged(result, "(HUP delay) Force to regen alias and valid_user_list"), 1);
}

// SIGUSR1 at 0 and 20 s: the stop runs at 30 s, not postponed; one at 35 s
// schedules another at 65 s.
TEST_F(MaildSignals, ScheduledMasterUserStopIsNotPostponed) {
  RunResult result = Scenario(R"SH(
start_maild -d
kill -USR1 $(cat $P); sleep 20
kill -USR1 $(cat $P); sleep 15
echo "at35=$(calls orva_migration_ctl)"
kill -USR1 $(cat $P); sleep 20
echo "at55=$(calls orva_migration_ctl)"
sleep 20
echo "at75=$(calls orva_migration_ctl)"
stop_maild
)SH", "+0 x10");
  EXPECT_EQ(Value(result, "at35"), "1");
  EXPECT_EQ(Value(result, "at55"), "1");
  EXPECT_EQ(Value(result, "at75"), "2");
  std::vector<StandinCall> calls = Calls("orva_migration_ctl");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>({"stop_master_user"}));
  EXPECT_EQ(calls[0].ruid, 0u);
  EXPECT_EQ(calls[0].euid, kServiceUid);
  EXPECT_EQ(calls[0].egid, kServiceGid);
  EXPECT_EQ(CountLogged(result, "failed to stop master user"), 0);
}

// A failing stop is tried 11 times, 30 s apart (each try 30 s after the
// previous one ended, so the tries drift a little under faketime), then no
// more.
TEST_F(MaildSignals, FailingMasterUserStopIsTriedElevenTimes) {
  ASSERT_EQ(world_.SetStandinControl("orva_migration_ctl", "exit", "1"), 0);
  RunResult result = Scenario(R"SH(
start_maild
kill -USR1 $(cat $P); sleep 20
echo "at20=$(calls orva_migration_ctl)"
sleep 390
echo "at410=$(calls orva_migration_ctl)"
sleep 90
echo "at500=$(calls orva_migration_ctl)"
stop_maild
)SH", "+0 x40");
  EXPECT_EQ(Value(result, "at20"), "0");
  EXPECT_EQ(Value(result, "at410"), "11");
  EXPECT_EQ(Value(result, "at500"), "11");
  EXPECT_EQ(CountLogged(result, "failed to stop master user"), 11);
}

TEST_F(MaildSignals, SigpipeIsLoggedAndIgnored) {
  RunResult result = Scenario(R"SH(
start_maild
kill -PIPE $(cat $P); sleep 0.5
echo "alive=$(kill -0 $(cat $P) && echo yes)"
stop_maild
)SH", "");
  EXPECT_EQ(Value(result, "alive"), "yes");
  EXPECT_EQ(CountLogged(result, "orva_maild got SIGPIPE"), 1);
}

using MaildWatchdog = MaildWorld;

TEST_F(MaildWatchdog, NodeOutsideAClusterNeverRestartsImapOrNotifies) {
  OpenNotificationLogToService();
  RunResult result = Scenario("start_maild\nsleep 1350\nstop_maild\n", "+0 x200");
  EXPECT_EQ(Value(result, "stopped"), "yes");
  EXPECT_TRUE(Calls("dovecot.sh").empty());
  EXPECT_TRUE(world_.NotificationLines().empty());
}

TEST_F(MaildWatchdog, ClusteredNodeRestartsDeadImapAsRootAndWarnsWhileUnhealthy) {
  OpenNotificationLogToService();
  PutStore({"cluster/inited", "yes", "cluster/health", "no"});
  // Checks at about 300, 600, 900 and 1200 s (each 300 s after the previous
  // one ended); notifications at 600 and 1200 s.
  RunResult result = Scenario("start_maild\nsleep 1350\nstop_maild\n", "+0 x200");
  std::vector<StandinCall> restarts = Calls("dovecot.sh");
  ASSERT_EQ(restarts.size(), 4u);
  for (const StandinCall& call : restarts) {
    EXPECT_EQ(call.args, std::vector<std::string>({"restart"}));
    EXPECT_EQ(call.euid, 0u);
    EXPECT_EQ(call.egid, 0u);
  }
  std::vector<std::string> notifications = world_.NotificationLines();
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_NE(notifications[0].find("\"BREVANT_SERVER_CLUSTER_NOT_HEALTHY\""), std::string::npos);
}

TEST_F(MaildWatchdog, ClusteredNodeLeavesLiveImapAloneAndHealthyClusterQuiet) {
  OpenNotificationLogToService();
  PutStore({"cluster/inited", "yes", "cluster/health", "yes"});
  RunResult result = Scenario(R"SH(
mkdir -p /run/dovecot && echo $$ > /run/dovecot/master.pid
start_maild
sleep 650
stop_maild
)SH", "+0 x100");
  EXPECT_EQ(Value(result, "stopped"), "yes");
  EXPECT_TRUE(Calls("dovecot.sh").empty());
  EXPECT_TRUE(world_.NotificationLines().empty());
}


// Regeneration 30 s after a SIGHUP, by account type.
struct RegenerationCase {
  const char* name;
  std::vector<std::string> store;               // records put before the start
  bool windows_joined;
  std::vector<std::vector<std::string>> set_config;  // orva_set_config runs, in order
  bool login_map;
};

void PrintTo(const RegenerationCase& c, std::ostream* os) { *os << c.name; }

class MaildRegeneration : public MaildWorld, public ::testing::WithParamInterface<RegenerationCase> {};

TEST_P(MaildRegeneration, RunsTheAccountTypesSteps) {
  const RegenerationCase& c = GetParam();
  if (!c.store.empty()) PutStore(c.store);
  if (c.windows_joined) {
    ASSERT_EQ(world_.WriteFile("/var/lib/orva/windows_domain", "joined= yes\n"), 0);
  }
  // The directory service's way: orva_maild -w signals the daemon.
  RunResult result = Scenario("start_maild\nstart_maild -w\nsleep 40\nstop_maild\n", "+0 x10");
  ASSERT_EQ(Values(result.out, "start"), std::vector<std::string>({"0", "0"})) << result.err;

  std::vector<StandinCall> set_config = Calls("orva_set_config");
  ASSERT_EQ(set_config.size(), c.set_config.size());
  for (size_t i = 0; i < set_config.size(); ++i) {
    EXPECT_EQ(set_config[i].args, c.set_config[i]);
    // Aliases under the run-as guard, local recipients as the service account.
    const bool as_root = c.set_config[i][0] != "local_recipients";
    EXPECT_EQ(set_config[i].euid, as_root ? 0u : kServiceUid) << c.set_config[i][0];
    EXPECT_EQ(set_config[i].egid, as_root ? 0u : kServiceGid) << c.set_config[i][0];
  }
  std::vector<StandinCall> login_map = Calls("orva_login_map");
  ASSERT_EQ(login_map.size(), c.login_map ? 1u : 0u);
  if (c.login_map) {
    EXPECT_TRUE(login_map[0].args.empty());
    EXPECT_EQ(login_map[0].euid, 0u);
  }

  std::vector<StandinCall> policy = Calls("orva_user_policy");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0].args, std::vector<std::string>({"refresh"}));
  EXPECT_EQ(policy[0].ruid, 0u);
  EXPECT_EQ(policy[0].euid, kServiceUid);
  std::vector<StandinCall> group_cache = Calls("orva_group_cache");
  ASSERT_EQ(group_cache.size(), 1u);
  EXPECT_EQ(group_cache[0].args, std::vector<std::string>({"generate"}));
  EXPECT_EQ(group_cache[0].euid, 0u);
  EXPECT_EQ(group_cache[0].egid, 0u);
  EXPECT_TRUE(result.SyslogMessages(19).empty()) << result.SyslogMessages(19)[0];
}

INSTANTIATE_TEST_SUITE_P(
    AccountTypes, MaildRegeneration,
    ::testing::Values(
        RegenerationCase{"local", {}, false, {}, false},
        RegenerationCase{"ldap_restricting_senders",
                         {"conf/account_type", "ldap", "conf/restrict_sender", "yes"},
                         false,
                         {{"domain_alias"}, {"virtual_alias"}},
                         true},
        RegenerationCase{"win_joined",
                         {"conf/account_type", "win", "conf/win_domain_short_name", "CORP"},
                         true,
                         {{"virtual_alias"}, {"local_recipients"}},
                         false},
        RegenerationCase{"win_with_domain_alias_map",
                         {"conf/account_type", "win", "conf/domain_alias_map", "yes"},
                         false,
                         {{"domain_alias"}, {"virtual_alias"}},
                         false}),
    [](const ::testing::TestParamInfo<RegenerationCase>& info) { return std::string(info.param.name); });

// While a rebuild marker exists the aliases wait, in 30 s steps, but the
// derived data are refreshed each time.
TEST_F(MaildWorld, RebuildMarkerDelaysTheAliases) {
  PutStore({"conf/account_type", "ldap"});
  ASSERT_EQ(world_.WriteFile("/tmp/ldap_user.pid", "1\n"), 0);
  RunResult result = Scenario(R"SH(
start_maild -d
kill -HUP $(cat $P); sleep 40
echo "policy_at40=$(calls orva_user_policy)"
echo "aliases_at40=$(calls orva_set_config)"
rm /tmp/ldap_user.pid; sleep 30
echo "policy_at70=$(calls orva_user_policy)"
echo "aliases_at70=$(calls orva_set_config)"
sleep 40
echo "policy_at110=$(calls orva_user_policy)"
stop_maild
)SH", "+0 x10");
  EXPECT_EQ(Value(result, "policy_at40"), "1");
  EXPECT_EQ(Value(result, "aliases_at40"), "0");
  EXPECT_EQ(Value(result, "policy_at70"), "2");
  EXPECT_EQ(Value(result, "aliases_at70"), "2");  // domain_alias, virtual_alias
  EXPECT_EQ(Value(result, "policy_at110"), "2");  // no marker, no more SIGHUP
  EXPECT_EQ(CountLogged(result, "DB is rebuilding already"), 1);
  EXPECT_TRUE(Calls("orva_login_map").empty());  // restrict_sender is off
}

// The valid-user list follows the directory users of the account type and is
// compiled with postmap.
TEST_F(MaildWorld, ValidUserListHoldsTheAccountTypesUsers) {
  ASSERT_EQ(world_.AddUser("bob@example.com", 1026, 100), 0);
  ASSERT_EQ(world_.AddUser("dave", 1027, 100), 0);
  RunResult result = Scenario("start_maild\nkill -HUP $(cat $P)\nsleep 40\nstop_maild\n", "+0 x10");
  EXPECT_EQ(world_.ReadFile(kValidUserList), "alice OK\ndave OK\n");
  EXPECT_TRUE(world_.Exists(std::string(kValidUserList) + ".db") ||
              world_.Exists(std::string(kValidUserList) + ".lmdb"));
  EXPECT_EQ(CountLogged(result, "ActiveUserListHookAction fail"), 0);

  PutStore({"conf/account_type", "ldap"});
  result = Scenario("start_maild\nkill -HUP $(cat $P)\nsleep 40\nstop_maild\n", "+0 x10");
  EXPECT_EQ(world_.ReadFile(kValidUserList), "bob@example.com OK\n");
}

TEST_F(MaildWorld, FailingHookIsLogged) {
  ASSERT_EQ(world_.InstallStandin(std::string(kSbinDir) + "/postmap"), 0);
  ASSERT_EQ(world_.SetStandinControl("postmap", "exit", "1"), 0);
  RunResult result = Scenario("start_maild\nkill -HUP $(cat $P)\nsleep 40\nstop_maild\n", "+0 x10");
  EXPECT_EQ(CountLogged(result, "ActiveUserListHookAction fail"), 1);
  std::vector<StandinCall> postmap = Calls("postmap");
  ASSERT_EQ(postmap.size(), 1u);
  EXPECT_EQ(postmap[0].args, std::vector<std::string>({kValidUserList}));
  EXPECT_EQ(postmap[0].euid, 0u);
}

// The long timers, at 3600 times the speed: disclaimers and derived data at
// 10800 and 21600 s, quota usage at 21600 s for the users with a mail store.
TEST_F(MaildWorld, LongTimersRefreshDisclaimersDerivedDataAndQuota) {
  InstallQuotaLibrary();
  ASSERT_EQ(world_.AddUser("carol", 1028, 100), 0);  // no mail store
  const std::string mail = "/var/packages/Brevant-Server/target/var/mail/1025";
  ASSERT_EQ(world_.MakeDir(mail + "/Maildir", 0700), 0);
  ASSERT_EQ(world_.MakeDir(mail, 0700), 0);
  ASSERT_EQ(world_.Chown(mail, 1025, 100), 0);
  ASSERT_EQ(world_.Chown(mail + "/Maildir", 1025, 100), 0);
  RunResult result = Scenario("start_maild\nsleep 25000\nstop_maild\n", "+0 x3600");
  EXPECT_EQ(Value(result, "stopped"), "yes");

  std::vector<StandinCall> disclaimers = Calls("orva_disclaimer_apply");
  ASSERT_EQ(disclaimers.size(), 2u);
  EXPECT_TRUE(disclaimers[0].args.empty());
  EXPECT_EQ(disclaimers[0].euid, kServiceUid);
  EXPECT_EQ(Calls("orva_user_policy").size(), 2u);
  EXPECT_EQ(Calls("orva_group_cache").size(), 2u);

  std::string refreshed = world_.ReadFile(kQuotaRefreshLog);
  EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), '\n'), 1) << refreshed;
  EXPECT_NE(refreshed.find(" 1025\n"), std::string::npos) << refreshed;
  EXPECT_TRUE(result.SyslogMessages(19).empty()) << result.SyslogMessages(19)[0];
}

// Settings that cannot be loaded (a wrong type in the store), a program
// that cannot start and one that crashes: each failure is logged, the other
// steps still run, and the loop goes on.
TEST_F(MaildWorld, FailuresAreLoggedAndTheLoopGoesOn) {
  InstallQuotaLibrary();
  PutStore({"conf/restrict_sender", "maybe"});
  ASSERT_EQ(world_.SetStandinControl("orva_user_policy", "sh", "kill -SEGV $$\n"), 0);
  RunResult result = Scenario(R"SH(
rm /var/packages/Brevant-Server/target/bin/orva_disclaimer_apply
start_maild
kill -HUP $(cat $P)
sleep 25000
echo "alive=$(kill -0 $(cat $P) && echo yes)"
stop_maild
)SH", "+0 x3600");
  EXPECT_EQ(Value(result, "alive"), "yes");
  EXPECT_EQ(Value(result, "stopped"), "yes");
  // At the start and 30 s after the SIGHUP.
  EXPECT_EQ(CountLogged(result, "get domain name fail"), 2);
  // After the SIGHUP and at 10800 and 21600 s.
  EXPECT_EQ(CountLogged(result, "RefreshUserGroupName fail"), 3);
  EXPECT_EQ(CountLogged(result, "failed to load postfix setting"), 3);
  EXPECT_EQ(Calls("orva_user_policy").size(), 3u);
  EXPECT_EQ(Calls("orva_group_cache").size(), 3u);
  EXPECT_EQ(CountLogged(result, "load postfix setting fail"), 1);
  EXPECT_FALSE(world_.Exists(kQuotaRefreshLog));
  EXPECT_EQ(CountLogged(result, "Failed to refresh disclaimer"), 2);
  EXPECT_TRUE(Calls("orva_set_config").empty());
}

// The system-log lines that hold text.
std::vector<SyslogLine> QuotaLines(const RunResult& result, const std::string& text) {
  std::vector<SyslogLine> lines;
  for (const SyslogLine& line : result.syslog) {
    if (line.message.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST_F(MaildWorld, MissingQuotaLibraryWritesOnlyThePrioritySevenLine) {
  RunResult result = Scenario("start_maild\nsleep 22000\nstop_maild\n", "+0 x3600");
  std::vector<SyslogLine> quota_lines = QuotaLines(result, "dlopen fail: ");
  ASSERT_EQ(quota_lines.size(), 1u);
  // LOG_DEBUG with no facility of its own: the system log's default, user.
  EXPECT_EQ(quota_lines[0].priority, 15);
  EXPECT_NE(quota_lines[0].message.find("/lib/liborvaquota.so"), std::string::npos);
  EXPECT_TRUE(result.SyslogMessages(19).empty());
  EXPECT_FALSE(world_.Exists(kQuotaRefreshLog));
}

// A library without the refresh function: the loader's error at priority 7,
// and no user is refreshed.
TEST_F(MaildWorld, QuotaLibraryWithoutTheFunctionWritesOnlyThePrioritySevenLine) {
  ASSERT_EQ(world_.InstallFile("/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib/liborvaquota.so", 0755), 0);
  RunResult result = Scenario("start_maild\nsleep 22000\nstop_maild\n", "+0 x3600");
  std::vector<SyslogLine> quota_lines = QuotaLines(result, "dlerror: ");
  ASSERT_EQ(quota_lines.size(), 1u);
  EXPECT_EQ(quota_lines[0].priority, 15);
  EXPECT_NE(quota_lines[0].message.find("ORVAQuotaUsrQuotaRefresh"), std::string::npos);
  EXPECT_TRUE(QuotaLines(result, "dlopen fail: ").empty());
  EXPECT_TRUE(result.SyslogMessages(19).empty());
  EXPECT_FALSE(world_.Exists(kQuotaRefreshLog));
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
