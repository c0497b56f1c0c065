// The mail-node cluster as this node sees it. The node's own identity (host
// ID, address, interface) is in its node file (mailsvc/node.h); the state the
// nodes share is in the store (store.h), so that every node pointed at one
// store sees the same cluster:
//   cluster/inited            "yes" once the cluster is set up
//   cluster/health            "yes" while the cluster is healthy
//   cluster/balancer          host ID of the node that is the balancer master
//   cluster/node/<host ID>    IP address of each node of the cluster
// with the locks, tasks, synchronisation marks and files listed in
// mailsvc/cluster/records.h. A node is a member (inited) while the cluster
// is set up and, when it has a host ID, that ID is in the map; a single node
// is not inited until the store says otherwise.
#pragma once

#include <jsoncpp/json/json.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace ORVA {
namespace BREVANT_SERVER {

// The roles of this node, four one-byte flags.
struct Role {
  uint8_t member;    // part of a set-up cluster
  uint8_t healthy;   // the cluster is healthy
  uint8_t reserved;  // always 0
  uint8_t balancer;  // this node is the cluster's balancer master
};

// Status of a service on a node, as the cluster reports it.
enum ServStatus { SERV_STATUS_UNKNOWN = 0, SERV_STATUS_ALIVE = 1, SERV_STATUS_DEAD = 2 };

// Store, lock, task and file operations shared by the cluster's nodes.
// Each gives true on success; failures are logged, except a lock that is
// held, which is an answer.
class BrevantServerBACKENDWrap {
 public:
  virtual ~BrevantServerBACKENDWrap() = default;

  // Registers the file at the absolute path under key, with the program and
  // arguments to run on a node that receives it (callback_argv: null or a
  // null-terminated list, program first), and stores the file's content and
  // mode with the next version (as setFileSender).
  bool setFile(const std::string& key, const std::string& path, char* const* callback_argv);
  // Removes the registration of key. With a path, also removes the local
  // file at path (a link there is removed, not followed), and an absent
  // registration or file is no failure.
  bool deleteFile(const std::string& key, const std::string& path);
  // Removes the task key of host host_id. force: an absent task is no
  // failure. wait is accepted for callers that pass it: a stored task is
  // removed at once.
  bool taskRemove(const std::string& host_id, const std::string& key, bool wait, bool force);
  // Takes the store lock key for this node for hold_timeout seconds (at least
  // 1; longer than ten years counts as ten years). False while anyone holds
  // it, this node included, until it is released or its time runs out.
  bool acquireLock(const std::string& key, uint64_t hold_timeout);
  // Gives back the lock key that this node holds; false when it holds none.
  bool releaseLock(const std::string& key);
  // Stores the current content of the registered file key, next version;
  // a content, mode, path and callback equal to the stored ones stay stored
  // as they are (no new version).
  bool setFileSender(const std::string& key);
  // Writes the stored content of key to its path on this node (a temporary
  // file in the same folder, synced and renamed over the path: a link there
  // is replaced, never followed), then runs its callback, without a shell;
  // false when the callback cannot run or ends with a non-zero status.
  bool setFileReceiver(const std::string& key);
  // Adds to value one member per store record under "<tree>/", named by the
  // rest of its key, holding its text. value is left as it was when there
  // are none; false when the store cannot be read.
  bool getTree(const std::string& tree, Json::Value& value);
};

class ORVAMailNodeCluster : public BrevantServerBACKENDWrap {
 public:
  // Reads nothing yet; each query reads the store when called.
  ORVAMailNodeCluster() = default;

  // True when the store marks the cluster set up and this node is in its map
  // (or has no host ID); false otherwise, also when the store cannot be read.
  bool isClusterInited();
  // The same, telling a store that cannot be read apart: 1 set up and a
  // member, 0 not, negative when the store cannot be read (logged). A
  // command that does nothing outside a cluster must not take a failing
  // store for "no cluster".
  int clusterMembership();
  // True while the store marks the cluster healthy. log_reason: log why the
  // cluster counts as unhealthy.
  bool isClusterHealth(bool log_reason);
  // True on the node whose host ID the store names as balancer master.
  bool isBlancerMaster();
  // This node's IP address and host ID, from its node file; empty when none.
  std::string getHostIP();
  std::string getHostID();
  // Fills role (all flags 0 first). False when the store cannot be read.
  bool nodeRoleGet(Role& role);

  // The IP addresses of the cluster's nodes, this one included, in host-ID
  // order (both give the same list). False when the store cannot be read.
  bool getNodeIPList(std::list<std::string>& addresses);
  bool listPeersIP(std::list<std::string>& addresses);
  // The number of nodes listed; 0 when none or on failure.
  int getPeersNum();
  // The IP address of the node host_id; empty when unknown.
  std::string idToIP(const std::string& host_id);

  // Marks service on host_id as syncing, or done (done), for one tag or,
  // with an empty tag, for the service as a whole. flags must be 0.
  bool setServiceSync(const std::string& service, const std::string& host_id, bool done, int flags,
                      const std::string& tag);
  // The status of service on each host that has an untagged mark: alive when
  // done, unknown while syncing, dead once the host has stopped. False when
  // the store cannot be read.
  bool getService(const std::string& service, std::map<std::string, ServStatus>& status);
  // True while any service mark, tagged or not, is syncing.
  bool isClusterSyncing();
  // The cluster's mail event dispatcher switch.
  bool isSuspendMailEventDispatcher();
  void suspendMailEventDispatcher();
  void unSuspendMailEventDispatcher();
  // True when interface_name is this node's interface and the node file
  // marks it static.
  bool isIFStatic(const std::string& interface_name);
  // The balancer master's host ID; false when the cluster names none.
  bool getMasterBalancer(std::string& balancer);
  // This node's interface (node file) and the balancer's (store).
  std::string getHostIF();
  std::string getBalancerIF();
  // Sets this node's address to new_ip in the map and its node file. Another
  // node mapped to the same address is a failure, or is dropped with force.
  bool idIpMapRegen(const std::string& new_ip, bool force);
  // Sets this node's address to new_ip in the map and its node file.
  bool updateSelfIdIpMap(const std::string& new_ip);
  // Marks this node stopped: its services count as dead.
  bool stop();
  // Removes this node from the cluster: its map entry, tasks, marks and
  // balancer role; the last node removes the cluster's records too.
  bool clusterCleanup();

 private:
  std::string Read(const char* key);
};

}  // namespace BREVANT_SERVER
}  // namespace ORVA
