// Nodes of one mail-node cluster for black-box tests: each node is a World of
// its own (its own /var, node file and files) and every node's node file
// points at one shared store, the way real nodes share the cluster's store.
//
// The store engine is a parameter: "sqlite", one SQLite file in a host folder
// bound into every node at kSharedStoreDir; "etcd", a 3-member etcd cluster
// in a network namespace every node's sandbox joins. StoreEngines() lists the
// engines the tests run on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/sandbox/etcd_cluster.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// Where every node sees the shared store's folder.
constexpr char kSharedStoreDir[] = "/run/cluster-store";

// The store engines the cluster tests run on.
std::vector<std::string> StoreEngines();

// An identity for a node file: host ID, address, interface, static or not.
struct NodeIdentity {
  std::string host_id;
  std::string host_ip;
  std::string host_if;
  bool host_if_static = false;
};

class ClusterWorlds {
 public:
  // Nodes with the given identities (an empty host ID: no identity lines).
  ClusterWorlds(const std::string& engine, const std::vector<NodeIdentity>& nodes);
  ~ClusterWorlds();
  ClusterWorlds(const ClusterWorlds&) = delete;
  ClusterWorlds& operator=(const ClusterWorlds&) = delete;

  const std::string& engine() const { return engine_; }
  World& node(size_t index) { return *worlds_.at(index); }

  // Runs the program in node index's sandbox, with the shared store bound.
  RunResult Run(size_t index, const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {});
  RunResult RunScenario(size_t index, const std::string& script, RunOptions options = {});
  // Runs orva_store_tool on node index.
  RunResult Tool(size_t index, const std::vector<std::string>& args, RunOptions options = {});

  // Rewrites node index's node file: its identity plus extra lines (after
  // the store lines, so a later key does not override them).
  int WriteNodeFile(size_t index, const NodeIdentity& identity, const std::string& extra = "");

  // The shared store read and written from the test process, through the
  // mail-service layer pointed at the store as the host sees it.
  int Put(const std::string& key, const std::string& value);
  // 0, or the store's negative result (kStoreNotFound when absent).
  int Get(const std::string& key, std::string* value);

  // The SQLite store file on the host ("sqlite" only).
  std::string SqliteStoreFile() const { return shared_dir_ + "/backend.db"; }

 private:
  // The store lines of a node file, for a node that sees the store's folder
  // at dir.
  std::string NodeStoreLines(const std::string& dir) const;
  // Runs action on the shared store as the host sees it: in the test
  // process for SQLite, in a child inside the cluster's namespace for etcd.
  int WithStore(const std::function<int(std::string*)>& action, std::string* text);

  std::string engine_;
  std::string shared_dir_;
  std::vector<std::unique_ptr<World>> worlds_;
  std::unique_ptr<EtcdNamespaceCluster> etcd_;  // the "etcd" engine's cluster
};

}  // namespace sandbox
}  // namespace orva
