// orva_disclaimer_apply: brings the content filter in line with the stored
// disclaimer list. When the list is stored in an older form, the cluster's
// load-balancer master stores it again; otherwise the filter's configuration
// is generated again and the filter reloaded.
//
// Command line: orva_disclaimer_apply (arguments are ignored). orva_maild
// runs it every 10800 s.
// Output: none; failures go to the mail log.
// Exit status: 0 on success or when disclaimers are off, 255 on failure.
// Only a program that could not be started is a failure; the exit statuses
// of orva_set_config and the control script are not looked at.
#include <list>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/settings.h"
#include "common/platform/olibc_proc.h"

namespace {

const char kSetConfig[] = "/var/packages/Brevant-Server/target/bin/orva_set_config";
const char kMimeDefangScript[] = "/var/packages/Brevant-Server/target/scripts/daemon/mimedefang.sh";

}  // namespace

int main() {
  Json::Value list;
  MimeDefang mimedefang;
  std::list<Callback> callbacks;
  ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;

  if (mimedefang.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to load mimedefang settings");
    return -1;
  }
  if (!boost::any_cast<Value<bool>>(mimedefang.Get("mimedefang_enable")).value) return 0;

  bool needs_store = false;
  mimedefang.GetSystemAllDisclaimerList(list, needs_store);
  if (needs_store) {
    if (cluster.isBlancerMaster()) {
      mimedefang.SetSystemAllDisclaimerList(list);
      if (mimedefang.SaveSettings(callbacks) < 0) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to save mimedefang settings");
        return -1;
      }
    }
    return 0;
  }

  if (OLIBCExec(kSetConfig, "mimedefang", nullptr, nullptr, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to gen mimedefang config");
    return -1;
  }
  if (OLIBCExec(kMimeDefangScript, "reload", nullptr, nullptr, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to reload mimedefang");
    return -1;
  }
  return 0;
}
