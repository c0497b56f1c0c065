// The etcd engine as a module of its own: only a node whose node file says
// "store_engine= etcd" loads it (and libcurl with it), the first time the
// program touches its store. Every other program starts without it.
//
// The module exports one function, kEtcdEngineFactory, of type
// EtcdEngineFactory: it makes the store for one set of settings. What the
// module takes from the program that loads it (maillog and the source names
// of the log lines) it finds in the program itself, which exports exactly
// those symbols (mailsvc/etcd_store/host_symbols.list): one log, one test
// sink, never a second copy inside the module. See docs/etcd.md.
#pragma once

#include <string>
#include <vector>

#include "common/mailsvc/store.h"

namespace mailsvc {

// Where the package installs the module; root loads it from there only.
constexpr char kEtcdEngineModule[] = "/var/packages/Brevant-Server/target/lib/liborvaetcdstore.so";
constexpr char kEtcdEngineFactory[] = "OrvaEtcdStoreNew";

// Where the cluster is and how to talk to it (the node's store settings).
struct EtcdSettings {
  std::vector<std::string> endpoints;  // "http://127.0.0.1:2379", "https://10.0.0.2:2379"
  std::string key_prefix;              // every key of the package lives under it
  long timeout_ms = 3000;              // one operation, all members together
  std::string ca_file;                 // TLS: the CA that signed the members' certificates
  std::string cert_file, key_file;     // TLS: this node's client certificate and key
};

// A new store on the cluster of settings, owned by the caller.
using EtcdEngineFactory = Store* (*)(const EtcdSettings& settings);

}  // namespace mailsvc
