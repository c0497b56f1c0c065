// A world prepared as the package's start script leaves it for orva_maild:
// the run folder writable by the service account, recording stand-ins for
// every program the daemon starts, the real postmap, and shell helpers for
// scenario scripts that start, signal and stop the daemon from inside the
// sandbox.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

constexpr char kMaild[] = "/var/packages/Brevant-Server/target/bin/orva_maild";
constexpr char kMaildPidFile[] = "/var/run/brevant_server/orva_maild.pid";
constexpr char kDovecotScript[] = "/var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh";
constexpr char kQuotaRefreshLog[] = "/var/lib/orva/quota_refresh.log";
// The package's Postfix configuration, which its postmap reads.
constexpr char kPostfixConfig[] = "/var/packages/Brevant-Server/target/etc/postfix";
// The store helper, run in the world as root (tests/maild/store_put.cc).
constexpr char kStorePut[] = "/tmp/maild_store_put";
constexpr char kValidUserList[] = "/var/packages/Brevant-Server/target/etc/valid_user_list";

// Shell helpers for scenario scripts (times are the daemon's clock, also
// under faketime, which scales `sleep` alike):
//   start_maild ARGS   starts the daemon, prints "start=<status>"
//   stop_maild         SIGTERM, then waits for the pid file to go and for the
//                      process itself to end (a slower build, e.g. with
//                      sanitizers, may still be exiting when the file is gone)
//   calls NAME         how many times stand-in NAME has run
constexpr char kScenarioHelpers[] = R"SH(
M=/var/packages/Brevant-Server/target/bin/orva_maild
P=/var/run/brevant_server/orva_maild.pid
R=/run/orva-standins/records
start_maild() { $M "$@"; echo "start=$?"; }
stop_maild() {
  pid=$(cat $P) || return 1
  kill -TERM $pid
  n=0
  while [ -e $P ] && [ $n -lt 3000 ]; do sleep 0.1; n=$((n+1)); done
  echo "stopped=$([ -e $P ] && echo no || echo yes)"
  while kill -0 $pid 2>/dev/null && [ $n -lt 3000 ]; do sleep 0.05; n=$((n+1)); done
}
calls() { grep -c "^$1	" $R; }
)SH";

// The values of "key=value" lines of out, in order.
inline std::vector<std::string> Values(const std::string& out, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

// The single value of key, or "" (a failure) when it is not there once.
inline std::string Value(const RunResult& result, const std::string& key) {
  std::vector<std::string> values = Values(result.out, key);
  EXPECT_EQ(values.size(), 1u) << key << " in:\n" << result.out << result.err;
  return values.size() == 1 ? values[0] : "";
}

// How many syslog messages end with text (the "orva_maild:<line> " prefix
// aside).
inline int CountLogged(const RunResult& result, const std::string& text) {
  int count = 0;
  for (const SyslogLine& line : result.syslog) {
    const std::string& message = line.message;
    if (message.size() >= text.size() + 1 &&
        message.compare(message.size() - text.size(), text.size(), text) == 0 &&
        message[message.size() - text.size() - 1] == ' ')
      ++count;
  }
  return count;
}

class MaildWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the sandbox runs as root";
    // As the package's start script: the daemon's run folder.
    ASSERT_EQ(world_.MakeDir("/run/brevant_server"), 0);
    ASSERT_EQ(world_.Chown("/run/brevant_server", kServiceUid, kServiceGid), 0);
    for (const char* program : {"orva_disclaimer_apply", "orva_migration_ctl", "orva_login_map",
                                "orva_user_policy", "orva_group_cache", "orva_set_config"}) {
      ASSERT_EQ(world_.InstallStandin(std::string(kBinDir) + "/" + program), 0);
    }
    ASSERT_EQ(world_.InstallStandin(kDovecotScript), 0);
    // The package's postmap has its own configuration built in, so it works
    // whatever environment the daemon was started with. Here it is the
    // host's real postmap (whose Postfix is installed unconfigured) told
    // where the package's configuration is; the world's passwd has no
    // "nobody", Postfix's default unprivileged account.
    ASSERT_EQ(world_.WriteFile(std::string(kPostfixConfig) + "/main.cf", "default_privs = daemon\n"), 0);
    ASSERT_EQ(world_.WriteFile(std::string(kSbinDir) + "/postmap",
                               std::string("#!/bin/sh\nexec /usr/sbin/postmap -c ") + kPostfixConfig + " \"$@\"\n",
                               0755),
              0);
    ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
    // An installed package has its store, which the service account owns.
    PutStore({"conf/account_type", "local"});
  }

  // Puts store records ("conf/account_type", "ldap", ...) as a tool would.
  void PutStore(const std::vector<std::string>& key_values) {
    ASSERT_EQ(world_.InstallFile(STORE_PUT_PATH, kStorePut), 0);
    RunResult result = world_.Run(kStorePut, key_values);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }

  void InstallQuotaLibrary() { ASSERT_EQ(world_.InstallFile(QUOTA_LIBRARY_PATH, "/lib/liborvaquota.so", 0755), 0); }

  // The administrator notifications are written with the service account's
  // ids: the appliance lets it append to the notification log.
  void OpenNotificationLogToService() {
    ASSERT_EQ(world_.WriteFile(kNotificationLog, ""), 0);
    ASSERT_EQ(world_.Chown(kNotificationLog, kServiceUid, kServiceGid), 0);
  }

  RunResult Scenario(const std::string& body, const std::string& faketime, int timeout_seconds = 60) {
    RunOptions options;
    options.faketime = faketime;
    options.timeout_seconds = timeout_seconds;
    return world_.RunScenario(std::string(kScenarioHelpers) + body, options);
  }

  std::vector<StandinCall> Calls(const std::string& name) { return world_.StandinCalls(name); }

  World world_;
};

}  // namespace sandbox
}  // namespace orva
