// orva_mail_replicate: synchronises the running user's mailbox with every
// other node of the mail-node cluster through doveadm sync, one peer after
// the other.
//
// The peers are reached on port 24245, over TLS ("tcps:") unless the setting
// "dsync_ssl_enable" is "no" ("tcp:").
//
// Command line: orva_mail_replicate (no arguments)
// Output: none; failures are logged.
// Exit status: 0 when at least one peer was synchronised; 1 when no node
// other than this one is listed; 255 on a failure (no user name, no host
// address, no node list, ids that cannot be given up, a sync that failed:
// the remaining peers are not tried).
//
// Users run it under their own ids, and the store is the service account's
// alone: the package installs it set-user-id "Brevant-Server". It reads the
// store first, then gives up the account's ids for good, so doveadm runs as
// the user and nothing else of the run has the account's rights.
#include <pwd.h>
#include <unistd.h>

#include <list>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/conf.h"
#include "common/platform/olibc_proc.h"
#include "common/tool_frame.h"

namespace {

const char kDoveadm[] = "/var/packages/Brevant-Server/target/bin/doveadm";
const char kSyncPort[] = ":24245";
const char kSyncLockTimeout[] = "300";

// The name of the real uid in the password database; "" when it has none.
std::string RunningUserName() {
  struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

}  // namespace

int main() {
  std::string user = RunningUserName();
  if (user.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get the name of uid [%d]", static_cast<int>(getuid()));
    return -1;
  }
  ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;
  std::string host_ip = cluster.getHostIP();
  if (host_ip.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get host ip");
    return -1;
  }
  std::list<std::string> node_ips;
  if (!cluster.listPeersIP(node_ips)) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to list cluster ip");
    return -1;
  }
  std::string ssl;
  mailConfGet("dsync_ssl_enable", ssl);
  std::string scheme = ssl == "no" ? "tcp:" : "tcps:";
  if (orva::DropToRealIds() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to give up the ids of the service account: %m");
    return -1;
  }

  int synchronised = 0;
  for (const std::string& ip : node_ips) {
    if (ip == host_ip) continue;
    std::string destination = scheme + ip + kSyncPort;
    if (OLIBCExecl(kDoveadm, OLIBC_EXECL_WAIT, "sync", "-u", user.c_str(), "-l", kSyncLockTimeout,
                   destination.c_str(), nullptr) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Failed to sync mail to user[%s]", user.c_str());
      return -1;
    }
    ++synchronised;
  }
  return synchronised > 0 ? 0 : 1;
}
