// Where the cluster keeps its shared state in the store (internal to the
// cluster component). Every node of a cluster reads and writes these records:
//   cluster/inited              "yes" once the cluster is set up
//   cluster/health              "yes" while the cluster is healthy
//   cluster/balancer            host ID of the balancer master
//   cluster/balancer_if         the interface the balancer uses
//   cluster/event_dispatcher    "suspended" while the mail event dispatcher is
//   cluster/node/<host ID>      the node's address (the ID-to-address map)
//   cluster/stopped/<host ID>   "yes" once the node has stopped
//   service_sync/<service>/<host ID>[/tag/<tag>]   "syncing" or "done"
//   task/<host ID>/<key>        a task waiting on that node
//   sync_file/<key>             a synchronised file (sync_file_record.h)
// and the leases "lock/<key>" of the store locks.
#pragma once

#include <string>

namespace mailsvc {
namespace cluster {

constexpr char kInited[] = "cluster/inited";
constexpr char kHealth[] = "cluster/health";
constexpr char kBalancer[] = "cluster/balancer";
constexpr char kBalancerIf[] = "cluster/balancer_if";
constexpr char kEventDispatcher[] = "cluster/event_dispatcher";
constexpr char kClusterPrefix[] = "cluster/";
constexpr char kNodePrefix[] = "cluster/node/";
constexpr char kStoppedPrefix[] = "cluster/stopped/";
constexpr char kServiceSyncPrefix[] = "service_sync/";
constexpr char kTaskPrefix[] = "task/";

inline std::string NodeRecord(const std::string& host_id) { return kNodePrefix + host_id; }
inline std::string StoppedRecord(const std::string& host_id) { return kStoppedPrefix + host_id; }
inline std::string TaskRecord(const std::string& host_id, const std::string& key) {
  return kTaskPrefix + host_id + "/" + key;
}
inline std::string SyncFileRecordKey(const std::string& key) { return "sync_file/" + key; }
inline std::string LockLease(const std::string& key) { return "lock/" + key; }
inline std::string ServiceSyncRecord(const std::string& service, const std::string& host_id,
                                     const std::string& tag) {
  std::string record = kServiceSyncPrefix + service + "/" + host_id;
  if (!tag.empty()) record += "/tag/" + tag;
  return record;
}

}  // namespace cluster
}  // namespace mailsvc
