// A real etcd cluster inside a sandbox run: three members on the sandbox's
// own loopback (its private network namespace), their data in the world's
// /tmp. A scenario sources the script InstallEtcdCluster() writes and uses
// its shell functions:
//
//   etcd_start N       starts member N (1..3); its data survives a stop
//   etcd_stop N        stops member N and waits until it is gone
//   etcd_start_all     starts every member and waits until the cluster
//                      has a leader and answers (at most 20 s)
//
// Members run with short heartbeat and election times, so a cluster forms in
// about a second and etcd's shortest lease is about one second.
#pragma once

#include <string>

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

}  // namespace sandbox
}  // namespace orva
