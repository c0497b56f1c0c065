// The store on an etcd cluster (the node's store setting "etcd"): the same
// records, leases and atomic swaps as the embedded SQLite store, shared by
// every node that points at the cluster.
//
//   record key K     -> etcd key <prefix>kv/K, value as is
//   lease name N     -> etcd key <prefix>lease/N, value = owner, attached to an
//                       etcd lease whose TTL is the hold time: etcd removes the
//                       key when the holder stops renewing it
//   List(prefix)     -> one range request over <prefix>kv/<prefix>...
//   CompareAndSwap   -> one transaction comparing the value (or that the key
//                       was never created) before the put
#pragma once

#include <memory>

#include "common/mailsvc/store.h"
#include "mailsvc/etcd_store/etcd_gateway.h"

namespace mailsvc {

std::unique_ptr<Store> MakeEtcdStore(const EtcdSettings& settings);

}  // namespace mailsvc
