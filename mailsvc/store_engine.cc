// The choice of the store's engine, by the node's "store_engine" setting.
#include <string>

#include "common/log_line.h"
#include "mailsvc/node.h"
#include "mailsvc/store_engines.h"

namespace mailsvc {
namespace {

// The store of a node whose setting names no engine this library has.
class UnknownEngineStore : public FailingStore {
 private:
  int Fail() override {
    MAILLOG(LOG_ERROR_LEVEL, "unknown store engine [%s] in [%s]", NodeSetting(kNodeStoreEngine).c_str(),
            NodeFile().c_str());
    return kStoreError;
  }
};

}  // namespace

Store& BackendStore() {
  const std::string engine = StoreSettings().engine;
  if (engine.empty() || engine == "sqlite") return SqliteBackendStore();
  if (engine == "etcd") return EtcdBackendStore();
  static UnknownEngineStore unknown;
  return unknown;
}

}  // namespace mailsvc
