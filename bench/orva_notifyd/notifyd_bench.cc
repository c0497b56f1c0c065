// Messages per second that orva_notifyd serves, each message on its own
// connection as the mail service's limit checks send them:
//   distinct  every message a new event, so each one is notified;
//   flood     every message an event already notified within the day.
// Runs the real daemon in a sandbox world with 2500 users (5000 distinct
// events) and 4 concurrent client processes.
// Usage: notifyd_bench [FLOOD_MESSAGES]   (default 100000)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"

int main(int argc, char** argv) {
  const long flood = argc > 1 ? atol(argv[1]) : 100000;
  constexpr int kUsers = 2500;
  orva::sandbox::World world;
  for (const char* dir : {"/run/brevant_server", "/tmp/brevant_server"}) {
    world.MakeDir(dir, 0755);
    world.Chown(dir, orva::sandbox::kServiceUid, orva::sandbox::kServiceGid);
  }
  for (int u = 0; u < kUsers; ++u) world.AddUser("u" + std::to_string(u), 3000 + u, 100, "User " + std::to_string(u));
  world.WriteFile("/var/packages/Brevant-Server/target/app/texts/BREVANT_SERVER_SENDER_QUOTA_EXCEED",
                  "Sender %SENDER% went over the sending quota.\n");
  world.InstallFile(NOTIFY_CLIENT_PATH, "/var/tmp/notify_client");
  const std::string script =
      "set -e\n"
      "/var/packages/Brevant-Server/target/bin/orva_notifyd\n"
      "for i in $(seq 100); do [ -S /tmp/brevant_server/mailserver_notifierd.sock ] && break; sleep 0.05; done\n"
      "echo \"distinct: $(/var/tmp/notify_client bench 4 " + std::to_string(2 * kUsers) + " " + std::to_string(kUsers) + ")\"\n"
      "echo \"notifications: $(wc -l < /var/lib/orva/notifications.log)\"\n"
      "echo \"flood:    $(/var/tmp/notify_client bench 4 " + std::to_string(flood) + " " + std::to_string(kUsers) + ")\"\n"
      "echo \"notifications: $(wc -l < /var/lib/orva/notifications.log)\"\n"
      "kill -TERM $(cat /var/run/brevant_server/orva_notifyd.pid)\n";
  orva::sandbox::RunOptions options;
  options.timeout_seconds = 600;
  orva::sandbox::RunResult result = world.RunScenario(script, options);
  fputs(result.out.c_str(), stdout);
  fputs(result.err.c_str(), stderr);
  return result.exit_status == 0 ? 0 : 1;
}
