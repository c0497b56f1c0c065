#include "common/mailsvc/alive_service.h"

#include "common/mailsvc/cluster.h"

// The nodes on which a service is alive are those whose synchronisation of
// the service is done and that have not stopped (ORVAMailNodeCluster::
// getService); they are named by host ID, separated by single spaces.
int aliveServiceGet(const std::string& service, std::string& where) {
  ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;
  std::map<std::string, ORVA::BREVANT_SERVER::ServStatus> status;
  if (!cluster.getService(service, status)) return -1;
  std::string alive;
  for (const auto& host : status) {
    if (host.second != ORVA::BREVANT_SERVER::SERV_STATUS_ALIVE) continue;
    if (!alive.empty()) alive += ' ';
    alive += host.first;
  }
  if (alive.empty()) return -1;
  where = alive;
  return 0;
}
