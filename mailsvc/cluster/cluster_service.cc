// The cluster operations of the store tool: service synchronisation marks,
// the mail event dispatcher switch, the balancer, the ID-to-address map and
// the removal of a node, over the shared records of records.h.
#include <arpa/inet.h>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/store.h"
#include "mailsvc/cluster/records.h"
#include "mailsvc/node.h"

namespace ORVA {
namespace BREVANT_SERVER {

using mailsvc::BackendStore;
using namespace mailsvc::cluster;

namespace {

// A single non-empty key component: a slash would let the value reach into another record's key.
bool IsName(const std::string& text) { return !text.empty() && text.find('/') == std::string::npos; }

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// This node's host ID; empty (logged) when the node has none.
std::string OwnHostId(const char* operation) {
  std::string host_id = mailsvc::NodeSetting(mailsvc::kNodeHostId);
  if (host_id.empty()) MAILLOG(LOG_ERROR_LEVEL, "%s: this node has no host ID", operation);
  return host_id;
}

// Deletes every record under prefix whose remainder is selected for host_id.
bool DeleteUnder(const std::string& prefix, bool (*selected)(const std::string&, const std::string&),
                 const std::string& host_id) {
  // Lists first, then deletes one by one, stopping at the first failed delete. Records already
  // deleted stay deleted.
  std::map<std::string, std::string> entries;
  if (BackendStore().List(prefix, &entries) < 0) return false;
  for (const auto& entry : entries) {
    // For prefix "service_sync/", key "service_sync/imap/node-a/tag/x" gives the remainder
    // "imap/node-a/tag/x".
    if (selected(entry.first.substr(prefix.size()), host_id) && BackendStore().Delete(entry.first) < 0) {
      return false;
    }
  }
  return true;
}

// "<service>/<host ID>" or "<service>/<host ID>/tag/<tag>" of host_id.
bool IsHostsSyncMark(const std::string& remainder, const std::string& host_id) {
  // With host "node-a": "imap/node-a" matches whole after the slash; "imap/node-a/tag/x" matches
  // its 11 bytes "node-a/tag/"; "imap/node-ab" matches neither. compare clamps a count that runs
  // past the end.
  size_t slash = remainder.find('/');
  if (slash == std::string::npos) return false;
  return remainder.compare(slash + 1, std::string::npos, host_id) == 0 ||
         remainder.compare(slash + 1, host_id.size() + 5, host_id + "/tag/") == 0;
}

bool Everything(const std::string&, const std::string&) { return true; }

}  // namespace

bool ORVAMailNodeCluster::setServiceSync(const std::string& service, const std::string& host_id, bool done,
                                         int flags, const std::string& tag) {
  // Flags must be 0. The tag may be empty but must not contain a slash.
  if (!IsName(service) || !IsName(host_id) || tag.find('/') != std::string::npos || flags != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "bad service sync mark: service [%s] host [%s] tag [%s] flags %d",
            service.c_str(), host_id.c_str(), tag.c_str(), flags);
    return false;
  }
  // "done" marks the service ready on that host; anything else reads as still syncing.
  return BackendStore().Put(ServiceSyncRecord(service, host_id, tag), done ? "done" : "syncing") == 0;
}

bool ORVAMailNodeCluster::getService(const std::string& service, std::map<std::string, ServStatus>& status) {
  status.clear();
  if (!IsName(service)) return false;
  // The trailing slash keeps service "imap" from listing the marks of a service named "imapx".
  const std::string prefix = std::string(kServiceSyncPrefix) + service + "/";
  std::map<std::string, std::string> marks, stopped;
  if (BackendStore().List(prefix, &marks) < 0 || BackendStore().List(kStoppedPrefix, &stopped) < 0) {
    return false;
  }
  for (const auto& mark : marks) {
    const std::string host_id = mark.first.substr(prefix.size());
    if (host_id.find('/') != std::string::npos) continue;  // a tagged mark
    // A stopped host is DEAD whatever its mark says; otherwise "done" gives ALIVE and any other
    // value gives UNKNOWN.
    if (stopped.count(StoppedRecord(host_id))) {
      status[host_id] = SERV_STATUS_DEAD;
    } else {
      status[host_id] = mark.second == "done" ? SERV_STATUS_ALIVE : SERV_STATUS_UNKNOWN;
    }
  }
  return true;
}

bool ORVAMailNodeCluster::isClusterSyncing() {
  std::map<std::string, std::string> marks;
  // A failed listing reads as not syncing. Tagged marks are included, so any host or tag still at
  // "syncing" counts.
  if (BackendStore().List(kServiceSyncPrefix, &marks) < 0) return false;
  for (const auto& mark : marks) {
    if (mark.second == "syncing") return true;
  }
  return false;
}

// The Put result is ignored; a failed write leaves the switch as it was.
void ORVAMailNodeCluster::suspendMailEventDispatcher() { BackendStore().Put(kEventDispatcher, "suspended"); }

void ORVAMailNodeCluster::unSuspendMailEventDispatcher() { BackendStore().Delete(kEventDispatcher); }

bool ORVAMailNodeCluster::isSuspendMailEventDispatcher() { return Read(kEventDispatcher) == "suspended"; }

// An empty value counts as no balancer, and the output is left unchanged.
bool ORVAMailNodeCluster::getMasterBalancer(std::string& balancer) {
  std::string host_id = Read(kBalancer);
  if (host_id.empty()) return false;
  balancer = host_id;
  return true;
}

std::string ORVAMailNodeCluster::getBalancerIF() { return Read(kBalancerIf); }

bool ORVAMailNodeCluster::updateSelfIdIpMap(const std::string& new_ip) {
  std::string host_id = OwnHostId("updateSelfIdIpMap");
  if (host_id.empty()) return false;
  if (!IsAddress(new_ip)) {
    MAILLOG(LOG_ERROR_LEVEL, "[%s] is not an IP address", new_ip.c_str());
    return false;
  }
  // Steps run in order: address record, then clearing the stopped mark, then the node file. &&
  // stops at the first failure, so earlier steps stay done, and the node file changes only once
  // the store has.
  return BackendStore().Put(NodeRecord(host_id), new_ip) == 0 &&
         BackendStore().Delete(StoppedRecord(host_id)) == 0 &&
         mailsvc::SetNodeSetting(mailsvc::kNodeHostIp, new_ip) == 0;
}

bool ORVAMailNodeCluster::idIpMapRegen(const std::string& new_ip, bool force) {
  std::string host_id = OwnHostId("idIpMapRegen");
  if (host_id.empty()) return false;
  std::map<std::string, std::string> nodes;
  if (BackendStore().List(kNodePrefix, &nodes) < 0) return false;
  // An address belongs to one node: another node's entry for it is stale
  // (force) or a conflict.
  for (const auto& node : nodes) {
    // This node's own entry and entries holding other addresses are left alone.
    if (node.second != new_ip || node.first == NodeRecord(host_id)) continue;
    if (!force) {
      MAILLOG(LOG_ERROR_LEVEL, "address %s already belongs to node %s", new_ip.c_str(),
              node.first.substr(sizeof(kNodePrefix) - 1).c_str());
      return false;
    }
    // Forced: every other node's entry for this address is deleted before this node's entry is
    // written.
    if (BackendStore().Delete(node.first) < 0) return false;
  }
  return updateSelfIdIpMap(new_ip);
}

bool ORVAMailNodeCluster::stop() {
  std::string host_id = OwnHostId("stop");
  // Only marks the node stopped; getService then reports it DEAD.
  return !host_id.empty() && BackendStore().Put(StoppedRecord(host_id), "yes") == 0;
}

bool ORVAMailNodeCluster::clusterCleanup() {
  std::string host_id = OwnHostId("clusterCleanup");
  if (host_id.empty()) return false;
  // Removes this host's tasks, its sync marks (plain and tagged), its address record and its
  // stopped mark, stopping at the first failure.
  if (!DeleteUnder(std::string(kTaskPrefix) + host_id + "/", Everything, host_id) ||
      !DeleteUnder(kServiceSyncPrefix, IsHostsSyncMark, host_id) ||
      BackendStore().Delete(NodeRecord(host_id)) < 0 || BackendStore().Delete(StoppedRecord(host_id)) < 0) {
    return false;
  }
  std::string balancer;
  // The balancer record goes only when it names this node.
  if (getMasterBalancer(balancer) && balancer == host_id && BackendStore().Delete(kBalancer) < 0) return false;
  // The last node takes the cluster's records with it.
  std::map<std::string, std::string> nodes;
  if (BackendStore().List(kNodePrefix, &nodes) < 0) return false;
  // When no node records remain, every record under the cluster prefix goes as well, including the
  // inited and health marks; otherwise they stay.
  return !nodes.empty() || DeleteUnder(kClusterPrefix, Everything, host_id);
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
