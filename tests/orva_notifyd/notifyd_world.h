// The world of the notifier's black-box tests: the folders the package's
// start script prepares, three users with real names, the notification
// texts, the socket client, and shell helpers for the scenarios.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"

namespace notifyd_test {

constexpr char kPidFile[] = "/var/run/brevant_server/orva_notifyd.pid";
constexpr char kSocket[] = "/tmp/brevant_server/mailserver_notifierd.sock";
constexpr char kStore[] = "/tmp/brevant_server/mailserver_notifier.db";
constexpr char kQuotaTag[] = "BREVANT_SERVER_SENDER_QUOTA_EXCEED";
constexpr char kFlowTag[] = "BREVANT_SERVER_SENDER_FLOW_EXCEED";
// syslog priorities: mail.err and mail.info.
constexpr int kMailErr = 19;

// One notification of the log: its tag and the sender placeholder.
struct Notification {
  std::string tag;
  std::string sender;  // the value of "%SENDER%"
  std::string text;
  long long time = 0;
};

class NotifydWorld {
 public:
  NotifydWorld();

  orva::sandbox::World& world() { return world_; }

  // Runs the scenario script after the helpers below:
  //   $D           the daemon        $C   the socket client
  //   $LOG         the notification log; $STORE, $SOCK, $PIDFILE
  //   start        starts the daemon and waits for its socket
  //   start_faked  the same under libfaketime, whose time is read from /tmp/faketime
  //   dpid         the daemon's pid from its pid file
  //   wait_gone P  waits up to 12 s for process P to end; prints "gone TENTHS"
  //   stop         SIGTERM and wait_gone
  //   notified     the number of notifications so far
  orva::sandbox::RunResult Scenario(const std::string& script, int timeout_seconds = 60);

  std::vector<Notification> Notifications() const;

  // The error lines the daemon's own code logged (mail.err,
  // "orva_notifyd:<line> <text>"), without that prefix; the lines of the
  // platform and mail-service layers carry their own source names.
  static std::vector<std::string> Errors(const orva::sandbox::RunResult& result);
  // "key value" lines of a scenario's output; a later key replaces an earlier.
  static std::map<std::string, std::string> Values(const std::string& out);

 private:
  orva::sandbox::World world_;
};

}  // namespace notifyd_test
