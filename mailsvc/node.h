// This node's own file: its identity in the mail-node cluster and where its
// store is. The shared state of the cluster lives in the store; what belongs
// to one machine lives here, so two nodes pointed at one store are two nodes
// of one cluster.
//
// "/var/packages/Brevant-Server/etc/node.conf" (orva::kNodeFile), key-value
// lines in the "key= value" form of the platform's key-value files:
//   host_id                this node's host ID in the cluster (none: not a member)
//   host_ip                its address in the cluster
//   host_if                its cluster network interface
//   host_if_static         "yes" when that interface has a static address
//   store_engine           the store's engine: "sqlite" (the default)
//   store_path             the SQLite store file (default orva::kStoreFile)
//   store_busy_timeout_ms  how long a store operation waits for another
//                          writer before it fails (default 60000)
//   etcd_endpoints, etcd_prefix, etcd_timeout_ms, etcd_ca_file,
//   etcd_cert_file, etcd_key_file
//                          the etcd cluster of the engine "etcd" (docs/etcd.md)
// A missing file is a node without identity on the default store. The file
// is root's (mode 0644); programs under the service account only read it.
#pragma once

#include <string>

namespace mailsvc {

constexpr char kNodeHostId[] = "host_id";
constexpr char kNodeHostIp[] = "host_ip";
constexpr char kNodeHostIf[] = "host_if";
constexpr char kNodeHostIfStatic[] = "host_if_static";
constexpr char kNodeStoreEngine[] = "store_engine";
constexpr char kNodeStorePath[] = "store_path";
constexpr char kNodeStoreBusyTimeoutMs[] = "store_busy_timeout_ms";
constexpr char kNodeEtcdEndpoints[] = "etcd_endpoints";
constexpr char kNodeEtcdPrefix[] = "etcd_prefix";
constexpr char kNodeEtcdTimeoutMs[] = "etcd_timeout_ms";
constexpr char kNodeEtcdCaFile[] = "etcd_ca_file";
constexpr char kNodeEtcdCertFile[] = "etcd_cert_file";
constexpr char kNodeEtcdKeyFile[] = "etcd_key_file";
constexpr char kDefaultEtcdPrefix[] = "/Brevant-Server/";

// The node file in use (orva::kNodeFile outside tests).
const std::string& NodeFile();

// The value of key in the node file; empty when the file or the key is
// missing, or the file cannot be read (logged).
std::string NodeSetting(const char* key);

// Sets key to value in the node file, which is replaced whole (created 0644
// when missing). 0, negative on failure (logged).
int SetNodeSetting(const char* key, const std::string& value);

// What the node file says of the store: store_engine, store_path and
// store_busy_timeout_ms, each as NodeSetting gives it.
struct NodeStoreSettings {
  std::string engine;
  std::string path;
  std::string busy_timeout_ms;
};

// How long the store settings are taken as they are before the node file is
// looked at again.
constexpr long kNodeStoreSettingsRecheckMs = 100;

// The store settings of the node file, kept by the process so that a store
// operation reads no file: the file's status is looked at again once
// kNodeStoreSettingsRecheckMs have passed (a change made by another process
// is seen within that time) and the file is read again only when it changed.
// A change through SetNodeSetting, and a test's new node file, count at once.
NodeStoreSettings StoreSettings();

// Makes the next StoreSettings() read the node file again.
void RereadStoreSettings();

}  // namespace mailsvc
