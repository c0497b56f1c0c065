// The node file decides where this node's store is and how long it waits.
#include "mailsvc/node.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>

#include "common/mailsvc/store.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

using mailsvc::BackendStore;

// Builds on MailsvcTest for WriteFile, Path, StorePath, Logged and log_lines_, which every test
// here uses.
class NodeTest : public mailsvc_test::MailsvcTest {
 protected:
  // The store as a node without a test location sees it: by its node file.
  void UseNodeFile(const std::string& text) {
    // SetStoreLocation gets an empty location, so BackendStore takes its engine, path and timeout
    // from the node file.
    WriteFile("node.conf", text);
    mailsvc::testing::SetStoreLocation("", mailsvc_test::kStoreOwner);
  }
};

TEST_F(NodeTest, SettingsReadAndWrittenInTheNodeFile) {
  // NodeSetting returns "" as soon as access() fails, before any read, so nothing is logged; the
  // next line checks that.
  EXPECT_EQ(mailsvc::NodeSetting(mailsvc::kNodeHostId), "") << "no file: no identity";
  EXPECT_TRUE(log_lines_.empty());
  WriteFile("node.conf", "# node\nhost_id= node-a\nhost_ip= 10.0.0.1\n");
  EXPECT_EQ(mailsvc::NodeSetting(mailsvc::kNodeHostId), "node-a");
  // SetNodeSetting replaces the whole file and then calls RereadStoreSettings, so host_id must
  // survive the rewrite.
  ASSERT_EQ(mailsvc::SetNodeSetting(mailsvc::kNodeHostIp, "10.0.0.9"), 0);
  EXPECT_EQ(mailsvc::NodeSetting(mailsvc::kNodeHostIp), "10.0.0.9");
  EXPECT_EQ(mailsvc::NodeSetting(mailsvc::kNodeHostId), "node-a");
  // The platform writer is expected to refuse a value holding a line break; SetNodeSetting turns
  // that into -1 and the "cannot set" log line.
  EXPECT_EQ(mailsvc::SetNodeSetting(mailsvc::kNodeHostIp, "two\nlines"), -1);
  EXPECT_TRUE(Logged("cannot set [host_ip] in node file"));
}

// StoreSettings compares the cached file name with NodeFile(), so switching node files with
// SetNodeFile takes effect at once, without waiting kNodeStoreSettingsRecheckMs.
TEST_F(NodeTest, TwoNodeFilesOnOneStoreSeeTheSameRecords) {
  const std::string shared = Path("shared/backend.db");
  WriteFile("node-a.conf", "host_id= node-a\nstore_path= " + shared + "\n");
  WriteFile("node-b.conf", "host_id= node-b\nstore_path= " + shared + "\n");
  mailsvc::testing::SetStoreLocation("", mailsvc_test::kStoreOwner);
  mailsvc::testing::SetNodeFile(Path("node-a.conf"));
  ASSERT_EQ(BackendStore().Put("conf/k", "from a"), 0);
  mailsvc::testing::SetNodeFile(Path("node-b.conf"));
  std::string value;
  ASSERT_EQ(BackendStore().Get("conf/k", &value), 0);
  EXPECT_EQ(value, "from a");
  // The shared store file exists only because the Put through node-a created it.
  EXPECT_EQ(access(shared.c_str(), F_OK), 0);
  EXPECT_NE(access(StorePath().c_str(), F_OK), 0) << "the test's own store stays unused";
}

TEST_F(NodeTest, WriterHeldLongerThanTheBusyTimeOutFailsWithALogLine) {
  UseNodeFile("store_path= " + StorePath() + "\nstore_busy_timeout_ms= 200\n");
  ASSERT_EQ(BackendStore().Put("conf/k", "old"), 0);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(StorePath().c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the Put below must wait on it.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BackendStore().Put("conf/k", "new"), mailsvc::kStoreError);
  // The 5-second bound is far below the 60000 ms default, so the failure shows that the 200 ms
  // from the node file was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Logged("database is locked"));
  std::string value;
  ASSERT_EQ(BackendStore().Get("conf/k", &value), 0) << "readers go on in WAL mode";
  EXPECT_EQ(value, "old");
  sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the holder rolls back, the same Put succeeds, so the lock and nothing else caused the
  // failure.
  EXPECT_EQ(BackendStore().Put("conf/k", "new"), 0);
}

// An engine name the store does not know makes Put, Get and AcquireLease alike return kStoreError.
TEST_F(NodeTest, UnknownEngineFailsEveryOperation) {
  UseNodeFile("store_engine= cassandra\n");
  std::string value;
  EXPECT_EQ(BackendStore().Put("conf/k", "v"), mailsvc::kStoreError);
  EXPECT_EQ(BackendStore().Get("conf/k", &value), mailsvc::kStoreError);
  EXPECT_EQ(BackendStore().AcquireLease("lock/k", "a", 5), mailsvc::kStoreError);
  EXPECT_TRUE(Logged("unknown store engine [cassandra]"));
}

}  // namespace
