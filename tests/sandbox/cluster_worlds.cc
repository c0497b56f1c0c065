/*
 * Builds one test cluster of mail nodes that share a single store. The constructor makes a host
 * temp folder, starts an etcd namespace cluster for the "etcd" engine, and creates one World per
 * node whose node file points at that store; nodes after the first copy node 0's record key. Run,
 * and RunScenario and Tool through it, bind the shared folder into a node's sandbox and join the
 * etcd namespace when there is one. Put and Get reach the same store from the test process through
 * WithStore, which points the mail-service test hooks at a temporary host-side node file and
 * resets them afterwards.
 */
#include "tests/sandbox/cluster_worlds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/mailsvc/store.h"
#include "common/package_paths.h"
#include "mailsvc/testing.h"

namespace orva {
namespace sandbox {

std::vector<std::string> StoreEngines() { return {"sqlite", "etcd"}; }

namespace {

std::string IdentityLines(const NodeIdentity& identity) {
  if (identity.host_id.empty()) return "";
  return "host_id= " + identity.host_id + "\nhost_ip= " + identity.host_ip + "\nhost_if= " + identity.host_if +
         "\nhost_if_static= " + (identity.host_if_static ? "yes" : "no") + "\n";
}

}  // namespace

ClusterWorlds::ClusterWorlds(const std::string& engine, const std::vector<NodeIdentity>& nodes)
    : engine_(engine) {
  const char* tmp = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, so templ
  // then holds the real folder path.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-cluster-store.XXXXXX";
  EXPECT_NE(mkdtemp(&templ[0]), nullptr);
  shared_dir_ = templ;
  EXPECT_TRUE(engine_ == "sqlite" || engine_ == "etcd") << "no such store engine in the cluster tests";
  // The etcd cluster exists before any node file is written, so NodeStoreLines can already read
  // its endpoints.
  if (engine_ == "etcd") etcd_ = std::make_unique<EtcdNamespaceCluster>(shared_dir_);
  for (size_t i = 0; i < nodes.size(); ++i) {
    worlds_.push_back(std::make_unique<World>());
    EXPECT_EQ(worlds_.back()->MakeDir(kSharedStoreDir), 0);
    EXPECT_EQ(WriteNodeFile(i, nodes[i]), 0);
    // A node joins the cluster with the first node's record key.
    if (i > 0) {
      // Reading node 0's key needs node 0's World to exist already, which is why this copy only
      // runs from the second iteration on.
      EXPECT_EQ(node(i).WriteFile(orva::kRecordKeyFile, node(0).ReadFile(orva::kRecordKeyFile), 0600), 0);
    }
  }
}

ClusterWorlds::~ClusterWorlds() {
  // The etcd cluster and the Worlds go before the shared folder is removed. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  etcd_.reset();
  worlds_.clear();
  std::error_code ignored;
  std::filesystem::remove_all(shared_dir_, ignored);
}

std::string ClusterWorlds::NodeStoreLines(const std::string& dir) const {
  // For etcd, dir is ignored: every node reaches the same endpoints through the shared namespace.
  if (etcd_) return "store_engine= etcd\netcd_endpoints= " + EtcdEndpoints() + "\netcd_timeout_ms= 5000\n";
  return "store_engine= sqlite\nstore_path= " + dir + "/backend.db\n";
}

int ClusterWorlds::WriteNodeFile(size_t index, const NodeIdentity& identity, const std::string& extra) {
  // Store lines use the folder as nodes see it, and extra comes last.
  return node(index).WriteFile(kNodeFile, IdentityLines(identity) + NodeStoreLines(kSharedStoreDir) + extra);
}

RunResult ClusterWorlds::Run(size_t index, const std::string& program, const std::vector<std::string>& args,
                             RunOptions options) {
  // options is a copy, so the added bind never reaches the caller's options.
  options.binds.push_back({shared_dir_, kSharedStoreDir});
  if (etcd_) options.netns = etcd_->netns();
  return node(index).Run(program, args, options);
}

RunResult ClusterWorlds::RunScenario(size_t index, const std::string& script, RunOptions options) {
  return Run(index, "/bin/sh", {"-c", script}, options);
}

RunResult ClusterWorlds::Tool(size_t index, const std::vector<std::string>& args, RunOptions options) {
  return Run(index, std::string(kBinDir) + "/orva_store_tool", args, options);
}

// The test process is root: a store it creates is root's, and a program in a
// node hands it to the service account when it opens it.
int ClusterWorlds::WithStore(const std::function<int(std::string*)>& action, std::string* text) {
  // The temporary node file sits beside the shared folder, not inside it, so nodes never see it.
  const std::string node_file = shared_dir_ + ".node.conf";
  FILE* file = fopen(node_file.c_str(), "w");
  EXPECT_NE(file, nullptr);
  if (file) {
    fputs(NodeStoreLines(shared_dir_).c_str(), file);
    fclose(file);
  }
  mailsvc::testing::SetNodeFile(node_file);
  mailsvc::testing::SetStoreLocation("", "root");
  mailsvc::testing::SetEtcdEngineModule(ORVA_ETCD_ENGINE_MODULE);
  // The hooks are reset and the file unlinked whatever result the action returns.
  int result = etcd_ ? etcd_->InNamespace(action, text) : action(text);
  mailsvc::testing::ResetStoreLocation();
  mailsvc::testing::ResetNodeFile();
  unlink(node_file.c_str());
  return result;
}

int ClusterWorlds::Put(const std::string& key, const std::string& value) {
  int rc = WithStore([&](std::string*) { return mailsvc::BackendStore().Put(key, value); }, nullptr);
  // Put treats any nonzero result as a test failure. Get does not, since an absent key is an
  // expected answer.
  EXPECT_EQ(rc, 0) << "put " << key;
  return rc;
}

int ClusterWorlds::Get(const std::string& key, std::string* value) {
  return WithStore([&](std::string* out) { return mailsvc::BackendStore().Get(key, out); }, value);
}

}  // namespace sandbox
}  // namespace orva
