// The store engines behind BackendStore() (internal to mailsvc).
#pragma once

#include "common/mailsvc/store.h"

namespace mailsvc {

// The SQLite store of this node (mailsvc/store.cc).
Store& SqliteBackendStore();

// The etcd store of the cluster the node file names (mailsvc/etcd_store/).
Store& EtcdBackendStore();

}  // namespace mailsvc
