#include "tests/sandbox/etcd_cluster.h"

namespace orva {
namespace sandbox {

std::string EtcdEndpoint(int member) { return "http://127.0.0.1:" + std::to_string(member) + "2379"; }

std::string EtcdEndpoints() {
  std::string endpoints;
  for (int member = 1; member <= kEtcdMembers; ++member) {
    endpoints += (member > 1 ? "," : "") + EtcdEndpoint(member);
  }
  return endpoints;
}

int InstallEtcdCluster(const World& world) {
  const char script[] = R"(# etcd members of this sandbox (tests/sandbox/etcd_cluster.h)
etcd_cluster="m1=http://127.0.0.1:12380,m2=http://127.0.0.1:22380,m3=http://127.0.0.1:32380"
etcd_start() {
  mkdir -p /run/etcd
  # In a subshell, so the member is the launcher's to reap once stopped.
  (etcd --name "m$1" --data-dir "/tmp/etcd-m$1" \
    --listen-client-urls "http://127.0.0.1:${1}2379" --advertise-client-urls "http://127.0.0.1:${1}2379" \
    --listen-peer-urls "http://127.0.0.1:${1}2380" --initial-advertise-peer-urls "http://127.0.0.1:${1}2380" \
    --initial-cluster "$etcd_cluster" --initial-cluster-state new --initial-cluster-token orva-test \
    --heartbeat-interval 50 --election-timeout 500 --max-request-bytes 4194304 \
    >>"/run/etcd/m$1.log" 2>&1 &
  echo $! >"/run/etcd/m$1.pid")
}
etcd_stop() {
  pid=$(cat "/run/etcd/m$1.pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}
etcd_start_all() {
  etcd_start 1; etcd_start 2; etcd_start 3
  tries=0
  until ETCDCTL_API=3 etcdctl --endpoints=http://127.0.0.1:12379,http://127.0.0.1:22379,http://127.0.0.1:32379 \
      --command-timeout=1s endpoint health >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then echo "etcd cluster did not form" >&2; cat /run/etcd/m*.log >&2; return 1; fi
    sleep 0.1
  done
}
)";
  return world.WriteFile(kEtcdClusterScript, script, 0644);
}

}  // namespace sandbox
}  // namespace orva
