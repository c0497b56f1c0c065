// Test-only hooks of the mail-service layer: they move its fixed paths into a
// test's temporary folder and capture its log lines. Never used by products.
#pragma once

#include <functional>
#include <string>

namespace mailsvc {
namespace testing {

// The store file and the account that owns it (and its folder) when a root
// process creates it. The defaults are the appliance's.
void SetStoreLocation(const std::string& path, const std::string& owner);
void ResetStoreLocation();

// The node file (mailsvc/node.h): identity and store settings of this node.
void SetNodeFile(const std::string& path);
void ResetNodeFile();

// The etcd engine module (mailsvc/etcd_store/etcd_engine.h) loaded from
// path instead of the package's lib/ folder: for a test process on a host
// without the package. Only the process's first load of the engine uses it.
void SetEtcdEngineModule(const std::string& path);

// The folder that holds the users' mail directories.
void SetMailRoot(const std::string& path);
void ResetMailRoot();

// The cluster's record key (32 bytes), used instead of reading the key file;
// Reset reads the file again.
void SetRecordKey(const std::string& key);
void ResetRecordKey();

// Receives each maillog line (level and formatted text) instead of the
// system log; an empty function puts the system log back.
void SetMaillogSink(std::function<void(int level, const std::string& line)> sink);

}  // namespace testing
}  // namespace mailsvc
