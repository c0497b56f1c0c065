// The etcd engine behind BackendStore(): the node file's etcd settings and
// the module that serves them, loaded the first time a program touches a
// store on etcd (mailsvc/etcd_store/etcd_engine.h).
#include "mailsvc/etcd_store/etcd_engine.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "common/log_line.h"
#include "mailsvc/node.h"
#include "mailsvc/store_engines.h"
#include "mailsvc/testing.h"

namespace mailsvc {
namespace {

// The node file's etcd settings; see docs/etcd.md.
EtcdSettings EtcdSettingsOfNode() {
  EtcdSettings settings;
  std::stringstream endpoints(NodeSetting(kNodeEtcdEndpoints));
  std::string endpoint;
  while (std::getline(endpoints, endpoint, ',')) {
    if (!endpoint.empty()) settings.endpoints.push_back(endpoint);
  }
  settings.key_prefix = NodeSetting(kNodeEtcdPrefix);
  if (settings.key_prefix.empty()) settings.key_prefix = kDefaultEtcdPrefix;
  const std::string timeout = NodeSetting(kNodeEtcdTimeoutMs);
  char* end = nullptr;
  long timeout_ms = strtol(timeout.c_str(), &end, 10);
  if (!timeout.empty() && *end == '\0' && timeout_ms > 0) settings.timeout_ms = timeout_ms;
  settings.ca_file = NodeSetting(kNodeEtcdCaFile);
  settings.cert_file = NodeSetting(kNodeEtcdCertFile);
  settings.key_file = NodeSetting(kNodeEtcdKeyFile);
  return settings;
}

// The module's path: kEtcdEngineModule outside tests.
std::string& ModulePath() {
  static std::string path = kEtcdEngineModule;
  return path;
}

// The store of an etcd node whose program could not load the module: every
// operation fails with the loader's reason, never falling back to SQLite.
class MissingEngineStore : public FailingStore {
 public:
  explicit MissingEngineStore(std::string reason) : reason_(std::move(reason)) {}

 private:
  int Fail() override {
    MAILLOG(LOG_ERROR_LEVEL, "cannot load the etcd store engine [%s]: %s", ModulePath().c_str(), reason_.c_str());
    return kStoreError;
  }

  std::string reason_;
};

// The module's factory, loaded once for the process and never unloaded (the
// stores it made live as long); null with *reason when it cannot be loaded.
EtcdEngineFactory LoadFactory(std::string* reason) {
  static std::string error;
  static const EtcdEngineFactory factory = []() -> EtcdEngineFactory {
    void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      error = dlerror();
      return nullptr;
    }
    void* symbol = dlsym(module, kEtcdEngineFactory);
    if (!symbol) {
      error = dlerror();
      return nullptr;
    }
    return reinterpret_cast<EtcdEngineFactory>(symbol);
  }();
  *reason = error;
  return factory;
}

}  // namespace

void testing::SetEtcdEngineModule(const std::string& path) { ModulePath() = path; }

Store& EtcdBackendStore() {
  std::string reason;
  EtcdEngineFactory factory = LoadFactory(&reason);
  if (!factory) {
    static MissingEngineStore missing(reason);
    return missing;
  }
  // One store per distinct settings, kept for the process: a caller may
  // still hold the store it was given before the node file changed.
  static std::map<std::string, std::unique_ptr<Store>> stores;
  const EtcdSettings settings = EtcdSettingsOfNode();
  std::string identity = settings.key_prefix + '\n' + std::to_string(settings.timeout_ms) + '\n' +
                         settings.ca_file + '\n' + settings.cert_file + '\n' + settings.key_file;
  for (const std::string& endpoint : settings.endpoints) identity += '\n' + endpoint;
  std::unique_ptr<Store>& store = stores[identity];
  if (!store) store.reset(factory(settings));
  return *store;
}

}  // namespace mailsvc
