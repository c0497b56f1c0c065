// Real etcd clusters for black-box tests: three members on a loopback of
// their own (a private network namespace), their data in the test's folder.
//
// Inside one sandbox run: a scenario sources the script InstallEtcdCluster()
// writes and uses its shell functions:
//
//   etcd_start N       starts member N (1..3); its data survives a stop
//   etcd_stop N        stops member N and waits until it is gone
//   etcd_start_all     starts every member and waits until the cluster
//                      has a leader and answers (at most 20 s)
//
// Across several sandbox runs (the nodes of a cluster, each a world of its
// own): an EtcdNamespaceCluster runs the members in a network namespace the
// sandboxes join (RunOptions::netns).
//
// Members run with short heartbeat and election times, so a cluster forms in
// about a second and etcd's shortest lease is about one second.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

constexpr int kEtcdMembers = 3;
constexpr char kEtcdClusterScript[] = "/run/etcd-cluster.sh";

// The client address of member n (1..3): "http://127.0.0.1:<n>2379".
std::string EtcdEndpoint(int member);
// Every member's client address, comma-separated.
std::string EtcdEndpoints();

// Writes kEtcdClusterScript into the world. 0 or negative.
int InstallEtcdCluster(const World& world);

class EtcdNamespaceCluster {
 public:
  // Makes a network namespace and starts the members in it, their data
  // under data_dir; ok() tells whether the cluster answers. The members die
  // with the object, or with the test process.
  explicit EtcdNamespaceCluster(const std::string& data_dir);
  ~EtcdNamespaceCluster();
  EtcdNamespaceCluster(const EtcdNamespaceCluster&) = delete;
  EtcdNamespaceCluster& operator=(const EtcdNamespaceCluster&) = delete;

  bool ok() const { return ok_; }
  // The namespace's file, for RunOptions::netns.
  std::string netns() const { return "/run/netns/" + name_; }
  // Runs action in a child process inside the namespace (the test process
  // itself cannot reach the members); the child's result and the text it
  // fills in come back. A child that fails to run is -1.
  int InNamespace(const std::function<int(std::string*)>& action, std::string* text) const;

 private:
  std::string name_;
  std::vector<pid_t> members_;
  bool ok_ = false;
};

}  // namespace sandbox
}  // namespace orva
