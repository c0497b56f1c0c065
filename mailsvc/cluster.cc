/*
 * Answers cluster questions from text the backend store keeps under cluster/: whether this node
 * has joined and is healthy, whether it is the balancer, its own ID and address, and the node
 * addresses under cluster/node/. Single reads go through Read, which turns a failed read into
 * empty text, so each yes/no check then answers false.
 */
#include "common/mailsvc/cluster.h"

#include "common/log_line.h"
#include "common/mailsvc/store.h"

namespace ORVA {
namespace BREVANT_SERVER {

namespace {
// Node entries are keyed as cluster/node/<host id>, with the node's address as the value.
const char kNodePrefix[] = "cluster/node/";
}  // namespace

// The stored text of key; empty when absent or unreadable (logged by the store).
std::string ORVAMailNodeCluster::Read(const char* key) {
  std::string value;
  if (mailsvc::BackendStore().Get(key, &value) < 0) value.clear();
  return value;
}

bool ORVAMailNodeCluster::isClusterInited() { return Read("cluster/inited") == "yes"; }

bool ORVAMailNodeCluster::isClusterHealth(bool log_reason) {
  std::string health = Read("cluster/health");
  if (health == "yes") return true;
  if (log_reason) {
    MAILLOG(LOG_NOTE_LEVEL, "cluster is not healthy (cluster/health is [%s])", health.c_str());
  }
  return false;
}

bool ORVAMailNodeCluster::isBlancerMaster() {
  std::string host_id = getHostID();
  return !host_id.empty() && Read("cluster/balancer") == host_id;
}

std::string ORVAMailNodeCluster::getHostIP() { return Read("cluster/host_ip"); }

std::string ORVAMailNodeCluster::getHostID() { return Read("cluster/host_id"); }

bool ORVAMailNodeCluster::nodeRoleGet(Role& role) {
  // role is reset first, so a failed listing returns false with a default Role.
  role = Role{};
  std::map<std::string, std::string> state;
  if (mailsvc::BackendStore().List("cluster/", &state) < 0) return false;
  // Keys that are not in the listing read as empty text through operator[].
  const std::string& host_id = state["cluster/host_id"];
  role.member = state["cluster/inited"] == "yes";
  role.healthy = state["cluster/health"] == "yes";
  // The host id must be non-empty, so an empty balancer entry cannot match an empty id.
  role.balancer = !host_id.empty() && state["cluster/balancer"] == host_id;
  return true;
}

bool ORVAMailNodeCluster::getNodeIPList(std::list<std::string>& addresses) {
  addresses.clear();
  std::map<std::string, std::string> nodes;
  if (mailsvc::BackendStore().List(kNodePrefix, &nodes) < 0) return false;
  // Addresses come out in the map's key order, which is sorted by host id.
  for (const auto& node : nodes) addresses.push_back(node.second);
  return true;
}

bool ORVAMailNodeCluster::listPeersIP(std::list<std::string>& addresses) {
  return getNodeIPList(addresses);
}

int ORVAMailNodeCluster::getPeersNum() {
  std::list<std::string> addresses;
  // A failed listing counts as 0 peers, the same as a cluster with no nodes.
  return getNodeIPList(addresses) ? static_cast<int>(addresses.size()) : 0;
}

std::string ORVAMailNodeCluster::idToIP(const std::string& host_id) {
  // Returns empty text when the host id has no entry.
  return Read((kNodePrefix + host_id).c_str());
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
