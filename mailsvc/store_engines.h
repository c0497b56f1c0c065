// The store engines behind BackendStore() (internal to mailsvc).
#pragma once

#include "common/mailsvc/store.h"

namespace mailsvc {

// The SQLite store of this node (mailsvc/store.cc).
Store& SqliteBackendStore();

// The etcd store of the cluster the node file names, from the etcd engine
// module (mailsvc/etcd_store/etcd_engine.h), loaded at the first call.
Store& EtcdBackendStore();

// A store whose every operation fails, for a node whose engine cannot serve
// it: each operation logs why (Fail) and returns kStoreError, so nothing is
// read from or written to the wrong place.
class FailingStore : public Store {
 public:
  int Get(const std::string&, std::string*) override { return Fail(); }
  int Put(const std::string&, const std::string&) override { return Fail(); }
  int Delete(const std::string&) override { return Fail(); }
  int List(const std::string&, std::map<std::string, std::string>* entries) override {
    entries->clear();
    return Fail();
  }
  int ListEach(const std::string&, const RecordCallback&) override { return Fail(); }
  int CompareAndSwap(const std::string&, const std::string*, const std::string&) override { return Fail(); }
  int AcquireLease(const std::string&, const std::string&, long) override { return Fail(); }
  int ReleaseLease(const std::string&, const std::string&) override { return Fail(); }

 protected:
  // Logs why the engine cannot serve; kStoreError.
  virtual int Fail() = 0;
};

}  // namespace mailsvc
