// The choice of the store's engine, by the node's "store_engine" setting.
#include <string>

#include "common/log_line.h"
#include "mailsvc/node.h"
#include "mailsvc/store_engines.h"

namespace mailsvc {
namespace {

// The store of a node whose setting names no engine this library has: every
// operation fails, so nothing is read from or written to the wrong place.
class UnknownEngineStore : public Store {
 public:
  int Get(const std::string&, std::string*) override { return Fail(); }
  int Put(const std::string&, const std::string&) override { return Fail(); }
  int Delete(const std::string&) override { return Fail(); }
  int List(const std::string&, std::map<std::string, std::string>* entries) override {
    entries->clear();
    return Fail();
  }
  int CompareAndSwap(const std::string&, const std::string*, const std::string&) override { return Fail(); }
  int AcquireLease(const std::string&, const std::string&, long) override { return Fail(); }
  int ReleaseLease(const std::string&, const std::string&) override { return Fail(); }

 private:
  static int Fail() {
    MAILLOG(LOG_ERROR_LEVEL, "unknown store engine [%s] in [%s]", NodeSetting(kNodeStoreEngine).c_str(),
            NodeFile().c_str());
    return kStoreError;
  }
};

}  // namespace

Store& BackendStore() {
  const std::string engine = NodeSetting(kNodeStoreEngine);
  if (engine.empty() || engine == "sqlite") return SqliteBackendStore();
  if (engine == "etcd") return EtcdBackendStore();
  static UnknownEngineStore unknown;
  return unknown;
}

}  // namespace mailsvc
