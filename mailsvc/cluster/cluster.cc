// The cluster as this node sees it: its identity from the node file
// (mailsvc/node.h), the shared state from the store (records.h).
#include "common/mailsvc/cluster.h"

#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "mailsvc/cluster/records.h"
#include "mailsvc/node.h"

namespace ORVA {
namespace BREVANT_SERVER {

using namespace mailsvc::cluster;

// The stored text of key; empty when absent or unreadable (logged by the store).
std::string ORVAMailNodeCluster::Read(const char* key) {
  std::string value;
  if (mailsvc::BackendStore().Get(key, &value) < 0) value.clear();
  return value;
}

namespace {

// The cluster is set up, and this node has not been removed from it: a node
// with a host ID must be in the ID-to-address map.
bool IsMember(const std::map<std::string, std::string>& state, const std::string& host_id) {
  auto inited = state.find(kInited);
  if (inited == state.end() || inited->second != "yes") return false;
  return host_id.empty() || state.count(NodeRecord(host_id)) > 0;
}

std::string Value(const std::map<std::string, std::string>& state, const char* key) {
  auto found = state.find(key);
  return found == state.end() ? "" : found->second;
}

}  // namespace

bool ORVAMailNodeCluster::isClusterInited() {
  Role role;
  return nodeRoleGet(role) && role.member;
}

int ORVAMailNodeCluster::clusterMembership() {
  Role role;
  if (!nodeRoleGet(role)) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the cluster records [%s]", kClusterPrefix);
    return -1;
  }
  return role.member ? 1 : 0;
}

bool ORVAMailNodeCluster::isClusterHealth(bool log_reason) {
  std::string health = Read(kHealth);
  if (health == "yes") return true;
  if (log_reason) {
    MAILLOG(LOG_NOTE_LEVEL, "cluster is not healthy (cluster/health is [%s])", health.c_str());
  }
  return false;
}

bool ORVAMailNodeCluster::isBlancerMaster() {
  std::string host_id = getHostID();
  return !host_id.empty() && Read(kBalancer) == host_id;
}

std::string ORVAMailNodeCluster::getHostIP() { return mailsvc::NodeSetting(mailsvc::kNodeHostIp); }

std::string ORVAMailNodeCluster::getHostID() { return mailsvc::NodeSetting(mailsvc::kNodeHostId); }

std::string ORVAMailNodeCluster::getHostIF() { return mailsvc::NodeSetting(mailsvc::kNodeHostIf); }

bool ORVAMailNodeCluster::isIFStatic(const std::string& interface_name) {
  return !interface_name.empty() && interface_name == getHostIF() &&
         mailsvc::NodeSetting(mailsvc::kNodeHostIfStatic) == "yes";
}

bool ORVAMailNodeCluster::nodeRoleGet(Role& role) {
  role = Role{};
  std::map<std::string, std::string> state;
  if (mailsvc::BackendStore().List(kClusterPrefix, &state) < 0) return false;
  const std::string host_id = getHostID();
  role.member = IsMember(state, host_id);
  role.healthy = Value(state, kHealth) == "yes";
  role.balancer = !host_id.empty() && Value(state, kBalancer) == host_id;
  return true;
}

bool ORVAMailNodeCluster::getNodeIPList(std::list<std::string>& addresses) {
  addresses.clear();
  std::map<std::string, std::string> nodes;
  if (mailsvc::BackendStore().List(kNodePrefix, &nodes) < 0) return false;
  for (const auto& node : nodes) addresses.push_back(node.second);
  return true;
}

bool ORVAMailNodeCluster::listPeersIP(std::list<std::string>& addresses) {
  return getNodeIPList(addresses);
}

int ORVAMailNodeCluster::getPeersNum() {
  std::list<std::string> addresses;
  return getNodeIPList(addresses) ? static_cast<int>(addresses.size()) : 0;
}

std::string ORVAMailNodeCluster::idToIP(const std::string& host_id) {
  return host_id.empty() ? "" : Read(NodeRecord(host_id).c_str());
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
