/*
 * Builds the sandbox world shared by the notifier tests and reads back what a run left behind. The
 * constructor creates the two runtime folders owned by the service account, adds three users with
 * real-name fields, writes the two notification texts and installs the socket client. Scenario
 * puts the shell helpers in front of each script, and the helpers end in `set -e`, so a failing
 * scenario command ends the run. Notifications parses the notification log as JSON lines, while
 * Errors and Values pick apart a run's syslog and standard output.
 */
#include "tests/orva_notifyd/notifyd_world.h"

#include <gtest/gtest.h>

#include <sstream>

namespace notifyd_test {

using orva::sandbox::RunResult;

namespace {

// wait_socket polls 200 times at 0.05 s, about 10 s in all, for both the socket and a non-empty
// pid file, so dpid works right after start. alive treats a zombie as dead. Under `set -e`,
// commands joined by && do not end the script, so `alive X && echo ...` just prints nothing.
constexpr char kHelpers[] = R"SH(
D=/var/packages/Brevant-Server/target/bin/orva_notifyd
C=/var/tmp/notify_client
LOG=/var/lib/orva/notifications.log
STORE=/tmp/brevant_server/mailserver_notifier.db
SOCK=/tmp/brevant_server/mailserver_notifierd.sock
PIDFILE=/var/run/brevant_server/orva_notifyd.pid
wait_socket() {
  for i in $(seq 200); do [ -S $SOCK ] && [ -s $PIDFILE ] && return 0; sleep 0.05; done
  echo "no socket"; return 1
}
start() { $D; wait_socket; }
start_faked() {
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
    FAKETIME_TIMESTAMP_FILE=/tmp/faketime FAKETIME_NO_CACHE=1 $D
  wait_socket
}
dpid() { cat $PIDFILE; }
alive() { [ -d /proc/$1 ] && ! grep -q '^State:.*Z' /proc/$1/status 2>/dev/null; }
wait_gone() {
  for t in $(seq 120); do alive $1 || { echo "gone $t"; return 0; }; sleep 0.1; done
  echo "still_alive"; return 1
}
stop() { p=$(dpid); kill -TERM $p; wait_gone $p; }
notified() { if [ -f $LOG ]; then wc -l < $LOG; else echo 0; fi; }
set -e
)SH";

}  // namespace

NotifydWorld::NotifydWorld() {
  // The package's start script prepares both folders for the service account.
  for (const char* dir : {"/run/brevant_server", "/tmp/brevant_server"}) {
    world_.MakeDir(dir, 0755);
    world_.Chown(dir, orva::sandbox::kServiceUid, orva::sandbox::kServiceGid);
  }
  world_.AddUser("alice", 1025, 100, "Alice Liddell,Room 1");
  world_.AddUser("alan", 1026, 100, "Alan Turing");
  world_.AddUser("bob", 1027, 100, "Bob Builder");
  const std::string texts = std::string(orva::sandbox::kPackageRoot) + "/target/app/texts/";
  world_.WriteFile(texts + kQuotaTag, "Sender %SENDER% went over the sending quota.\n");
  world_.WriteFile(texts + kFlowTag, "Sender %SENDER% went over the flow limit.\n");
  world_.InstallFile(NOTIFY_CLIENT_PATH, "/var/tmp/notify_client");
}

RunResult NotifydWorld::Scenario(const std::string& script, int timeout_seconds) {
  orva::sandbox::RunOptions options;
  options.timeout_seconds = timeout_seconds;
  // The helpers must come first because the scenario calls the functions they define.
  return world_.RunScenario(kHelpers + script, options);
}

std::vector<Notification> NotifydWorld::Notifications() const {
  std::vector<Notification> notifications;
  for (const std::string& line : world_.NotificationLines()) {
    Json::Value record;
    std::istringstream in(line);
    Json::CharReaderBuilder reader;
    std::string errors;
    // A line that is not JSON adds a non-fatal failure and is skipped, so the result can be
    // shorter than the log.
    if (!Json::parseFromStream(reader, in, &record, &errors)) {
      ADD_FAILURE() << "bad notification line: " << line;
      continue;
    }
    Notification n;
    n.tag = record["tag"].asString();
    n.sender = record["placeholders"]["%SENDER%"].asString();
    n.text = record["text"].asString();
    n.time = record["time"].asInt64();
    notifications.push_back(n);
  }
  return notifications;
}

std::vector<std::string> NotifydWorld::Errors(const RunResult& result) {
  std::vector<std::string> errors;
  for (const auto& line : result.syslog) {
    // Only mail.err lines under the daemon's ident count.
    if (line.priority != kMailErr || line.ident != "orva_notifyd") continue;
    const std::string prefix = "orva_notifyd:";
    std::string message = line.message;
    if (message.compare(0, prefix.size(), prefix) != 0) continue;  // a layer's own line
    const std::string::size_type space = message.find(' ');
    // Keeps the text after the first space, so "orva_notifyd:42 bad input" gives "bad input"; a
    // line with no space still counts, as an empty string.
    errors.push_back(space == std::string::npos ? "" : message.substr(space + 1));
  }
  return errors;
}

std::map<std::string, std::string> NotifydWorld::Values(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string::size_type space = line.find(' ');
    // "notified 1" gives key "notified" and value "1". Lines with no space are ignored.
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

}  // namespace notifyd_test
