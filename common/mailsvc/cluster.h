// The mail-node cluster as this node sees it. Its state lives in the store
// (store.h) under "cluster/":
//   cluster/inited            "yes" once this node belongs to a set-up cluster
//   cluster/health            "yes" while the cluster is healthy
//   cluster/host_id           this node's host ID
//   cluster/host_ip           this node's IP address
//   cluster/balancer          host ID of the node that is the balancer master
//   cluster/node/<host ID>    IP address of each node of the cluster
// A single node is not inited until the store says otherwise.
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
// Each gives true on success.
class BrevantServerBACKENDWrap {
 public:
  virtual ~BrevantServerBACKENDWrap() = default;

  bool setFile(const std::string& key, const std::string& path, char* const* callback_argv);
  bool deleteFile(const std::string& key, const std::string& path);
  bool taskRemove(const std::string& host_id, const std::string& key, bool wait, bool force);
  bool acquireLock(const std::string& key, uint64_t hold_timeout);
  bool releaseLock(const std::string& key);
  bool setFileSender(const std::string& key);
  bool setFileReceiver(const std::string& key);
  bool getTree(const std::string& tree, Json::Value& value);
};

class ORVAMailNodeCluster : public BrevantServerBACKENDWrap {
 public:
  // Reads nothing yet; each query reads the store when called.
  ORVAMailNodeCluster() = default;

  // True when the store marks this node as part of a set-up cluster; false
  // otherwise, also when the store cannot be read.
  bool isClusterInited();
  // True while the store marks the cluster healthy. log_reason: log why the
  // cluster counts as unhealthy.
  bool isClusterHealth(bool log_reason);
  // True on the node whose host ID the store names as balancer master.
  bool isBlancerMaster();
  // This node's IP address and host ID; empty when none is stored.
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

  // Cluster operations of the store tool, served by the cluster engine.
  bool setServiceSync(const std::string& service, const std::string& host_id, bool done, int flags,
                      const std::string& tag);
  bool getService(const std::string& service, std::map<std::string, ServStatus>& status);
  bool isClusterSyncing();
  bool isSuspendMailEventDispatcher();
  bool isIFStatic(const std::string& interface_name);
  void suspendMailEventDispatcher();
  void unSuspendMailEventDispatcher();
  bool getMasterBalancer(std::string& balancer);
  std::string getHostIF();
  std::string getBalancerIF();
  bool idIpMapRegen(const std::string& new_ip, bool force);
  bool updateSelfIdIpMap(const std::string& new_ip);
  bool stop();
  bool clusterCleanup();

 private:
  std::string Read(const char* key);
};

}  // namespace BREVANT_SERVER
}  // namespace ORVA
