// Store locks, trees, tasks and synchronised files, with two node files on
// one store standing for two nodes of a cluster.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <fstream>
#include <sstream>

#include "common/mailsvc/cluster.h"
#include "common/mailsvc/store.h"
#include "mailsvc/cluster/sync_file_record.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

using mailsvc::BackendStore;
using mailsvc::cluster::DecodeSyncFileRecord;
using mailsvc::cluster::EncodeSyncFileRecord;
using mailsvc::cluster::SyncFileRecord;
using ORVA::BREVANT_SERVER::ORVAMailNodeCluster;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BackendWrapTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    WriteFile("node-a.conf", "host_id= node-a\n");
    WriteFile("node-b.conf", "host_id= node-b\n");
    OnNode("a");
  }
  void OnNode(const std::string& name) { mailsvc::testing::SetNodeFile(Path("node-" + name + ".conf")); }
  void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
  }
  ORVAMailNodeCluster cluster_;
};

TEST_F(BackendWrapTest, LockIsHeldAgainstEveryNodeUntilReleased) {
  ASSERT_TRUE(cluster_.acquireLock("job", 60));
  EXPECT_FALSE(cluster_.acquireLock("job", 60)) << "the holder's node too";
  OnNode("b");
  EXPECT_FALSE(cluster_.acquireLock("job", 60));
  EXPECT_FALSE(cluster_.releaseLock("job")) << "node b holds nothing";
  EXPECT_TRUE(cluster_.acquireLock("other", 60)) << "locks are per key";
  OnNode("a");
  EXPECT_TRUE(cluster_.releaseLock("job"));
  EXPECT_FALSE(cluster_.releaseLock("job")) << "nobody holds it any more";
  OnNode("b");
  EXPECT_TRUE(cluster_.acquireLock("job", 60));
}

TEST_F(BackendWrapTest, LockRunsOutAfterItsHoldTime) {
  ASSERT_TRUE(cluster_.acquireLock("job", 1));
  OnNode("b");
  EXPECT_FALSE(cluster_.acquireLock("job", 1));
  usleep(1100 * 1000);
  EXPECT_TRUE(cluster_.acquireLock("job", 60));
  OnNode("a");
  EXPECT_FALSE(cluster_.releaseLock("job"));
}

TEST_F(BackendWrapTest, HoldTimeOfZeroIsRefusedAndHugeOnesAreCapped) {
  EXPECT_FALSE(cluster_.acquireLock("job", 0));
  EXPECT_TRUE(Logged("hold time-out of at least 1 s"));
  EXPECT_FALSE(cluster_.acquireLock("", 5));
  ASSERT_TRUE(cluster_.acquireLock("job", UINT64_MAX));
  EXPECT_FALSE(cluster_.acquireLock("job", 5)) << "held, not expired by an overflow";
}

TEST_F(BackendWrapTest, TreeIsEveryRecordUnderItsPrefix) {
  for (const char* key : {"conf/mail/a", "conf/mail/b/c", "conf/mailx/d", "conf/mail"}) {
    ASSERT_EQ(BackendStore().Put(key, std::string("v:") + key), 0);
  }
  for (const char* tree : {"conf/mail", "conf/mail/", "conf/mail//"}) {
    Json::Value value;
    ASSERT_TRUE(cluster_.getTree(tree, value));
    Json::Value expected;
    expected["a"] = "v:conf/mail/a";
    expected["b/c"] = "v:conf/mail/b/c";
    EXPECT_EQ(value, expected) << tree;
  }
  Json::Value none;
  ASSERT_TRUE(cluster_.getTree("conf/nothing", none));
  EXPECT_TRUE(none.isNull());
  mailsvc::testing::SetStoreLocation(Path("no/such/backend.db"), mailsvc_test::kStoreOwner);
  EXPECT_FALSE(cluster_.getTree("conf", none));
}

TEST_F(BackendWrapTest, TaskIsRemovedOnlyForItsHost) {
  ASSERT_EQ(BackendStore().Put("task/node-b/reindex", "x"), 0);
  EXPECT_FALSE(cluster_.taskRemove("node-a", "reindex", false, false));
  EXPECT_TRUE(Logged("no task reindex for host node-a"));
  EXPECT_TRUE(cluster_.taskRemove("node-a", "reindex", false, true)) << "force: absent is fine";
  std::string value;
  EXPECT_EQ(BackendStore().Get("task/node-b/reindex", &value), 0);
  EXPECT_TRUE(cluster_.taskRemove("node-b", "reindex", false, false));
  EXPECT_EQ(BackendStore().Get("task/node-b/reindex", &value), mailsvc::kStoreNotFound);
  EXPECT_FALSE(cluster_.taskRemove("", "reindex", false, true));
}

TEST_F(BackendWrapTest, SyncFileRecordKeepsEveryByte) {
  SyncFileRecord record;
  record.version = 7;
  record.path = "/etc/a b\n'\"\xff.conf";
  record.mode = 0640;
  record.callback = {"/x/cb.sh", "", "two words", std::string("nul\0byte", 8), "12:3,"};
  record.content = std::string("\0\xff\n,:", 5) + std::string(1 << 20, 'x');
  SyncFileRecord back;
  ASSERT_TRUE(DecodeSyncFileRecord(EncodeSyncFileRecord(record), &back));
  EXPECT_EQ(back.version, record.version);
  EXPECT_EQ(back.path, record.path);
  EXPECT_EQ(back.mode, record.mode);
  EXPECT_EQ(back.callback, record.callback);
  EXPECT_EQ(back.content, record.content);
  const std::string good = EncodeSyncFileRecord(record);
  for (const std::string& damaged :
       {std::string(), good.substr(0, good.size() - 1), good + "0:,", std::string("11:sync_file 2,") + good.substr(15),
        std::string("99999999999999999999999:x,")}) {
    EXPECT_FALSE(DecodeSyncFileRecord(damaged, &back)) << damaged.substr(0, 40);
  }
}

TEST_F(BackendWrapTest, FileSetOnOneNodeIsReceivedWithItsCallbackOnAnother) {
  const std::string file = Path("a.conf");
  const std::string content = std::string("line 1\n\0\xfe\xff", 10) + std::string(1 << 20, 'z');
  WriteBytes(file, content, 0600);
  const std::string script =
      WriteFile("cb.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\n");
  chmod(script.c_str(), 0755);
  std::string callback_words[] = {script, "one", "two words", "$HOME;`id`"};
  char* argv[] = {&callback_words[0][0], &callback_words[1][0], &callback_words[2][0], &callback_words[3][0],
                  nullptr};
  ASSERT_TRUE(cluster_.setFile("sync_file-a", file, argv));

  OnNode("b");
  WriteBytes(file, "stale", 0644);
  ASSERT_TRUE(cluster_.setFileReceiver("sync_file-a"));
  EXPECT_EQ(ReadAll(file), content);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadAll(script + ".out"), "one|two words|$HOME;`id`|") << "no shell between";

  // A new content is sent with the next version.
  WriteBytes(file, "second", 0644);
  ASSERT_TRUE(cluster_.setFileSender("sync_file-a"));
  std::string raw;
  ASSERT_EQ(BackendStore().Get("sync_file/sync_file-a", &raw), 0);
  SyncFileRecord record;
  ASSERT_TRUE(DecodeSyncFileRecord(raw, &record));
  EXPECT_EQ(record.version, 2u);
  EXPECT_EQ(record.content, "second");
  EXPECT_EQ(record.callback.size(), 4u);
}

TEST_F(BackendWrapTest, ReceivingReplacesALinkAndNeverWritesThroughIt) {
  const std::string file = Path("b.conf");
  WriteBytes(file, "synchronised");
  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  const std::string victim = WriteFile("victim", "untouched");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_TRUE(cluster_.setFileReceiver("k"));
  EXPECT_EQ(ReadAll(victim), "untouched");
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(file), "synchronised");
}

TEST_F(BackendWrapTest, SyncFileFailures) {
  const std::string file = WriteFile("c.conf", "c");
  std::string missing_program = Path("no-such-callback");
  char* argv[] = {&missing_program[0], nullptr};
  struct Case {
    const char* what;
    std::function<bool()> call;
    const char* logged;
  } cases[] = {
      {"relative path", [&] { return cluster_.setFile("k", "c.conf", nullptr); }, "needs a key and an absolute path"},
      {"missing file", [&] { return cluster_.setFile("k", Path("none"), nullptr); }, "cannot open synchronised file"},
      {"a folder", [&] { return cluster_.setFile("k", dir_, nullptr); }, "is not a regular file"},
      {"send unregistered", [&] { return cluster_.setFileSender("k"); }, "synchronised file k is not registered"},
      {"receive unregistered", [&] { return cluster_.setFileReceiver("k"); }, "synchronised file k is not registered"},
      {"delete unregistered", [&] { return cluster_.deleteFile("k", ""); }, "synchronised file k is not registered"},
      {"callback cannot run",
       [&] { return cluster_.setFile("k", file, argv) && cluster_.setFileReceiver("k"); },
       "cannot run callback"},
      {"damaged record",
       [&] { return BackendStore().Put("sync_file/d", "junk") == 0 && cluster_.setFileReceiver("d"); },
       "stored synchronised file d is damaged"},
  };
  for (const Case& c : cases) {
    log_lines_.clear();
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
  }
}

// The store can be written by the service account: as root, a callback runs
// only when root owns it and nobody else can change it.
TEST_F(BackendWrapTest, RootRunsOnlyACallbackThatOnlyRootCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  const std::string file = WriteFile("e.conf", "e");
  const std::string script = WriteFile("cb.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool runs;
  } cases[] = {
      {"root's, 0755", 0755, 0, true},
      {"writable by its group", 0775, 0, false},
      {"writable by everyone", 0757, 0, false},
      {"another user's", 0755, 1000, false},
  };
  for (const Case& c : cases) {
    log_lines_.clear();
    unlink((script + ".ran").c_str());
    ASSERT_EQ(chmod(script.c_str(), c.mode), 0);
    ASSERT_EQ(chown(script.c_str(), c.owner, 0), 0);
    std::string words[] = {script};
    char* argv[] = {&words[0][0], nullptr};
    ASSERT_TRUE(cluster_.setFile("cb", file, argv)) << c.what;
    EXPECT_EQ(cluster_.setFileReceiver("cb"), c.runs) << c.what;
    EXPECT_EQ(access((script + ".ran").c_str(), F_OK) == 0, c.runs) << c.what;
    EXPECT_EQ(Logged("is not a program of root's that only root can change, not run"), !c.runs) << c.what;
  }
}

TEST_F(BackendWrapTest, DeleteRemovesTheRecordAndForcedAlsoTheLocalFile) {
  const std::string file = WriteFile("d.conf", "d");
  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  ASSERT_TRUE(cluster_.deleteFile("k", ""));
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the plain delete keeps the local file";
  EXPECT_FALSE(cluster_.setFileReceiver("k"));

  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  const std::string victim = WriteFile("victim", "kept");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_TRUE(cluster_.deleteFile("k", file));
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(ReadAll(victim), "kept") << "the link goes, not its target";
  EXPECT_TRUE(cluster_.deleteFile("k", file)) << "forced: nothing left is no failure";
}

}  // namespace
