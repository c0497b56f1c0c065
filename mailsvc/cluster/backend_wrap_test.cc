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
using mailsvc::cluster::kRecordDamaged;
using mailsvc::cluster::kRecordProven;
using mailsvc::cluster::kRecordUnproven;
using mailsvc::cluster::SyncFileRecord;
using ORVA::BREVANT_SERVER::ORVAMailNodeCluster;

// Streams the whole file in binary so comparisons keep embedded NUL and 0xff bytes; a file that
// cannot be opened yields an empty string, because nothing is copied into the buffer.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The record key installed for every case; its 32 bytes matter, since the MAC cases below show
// that a 31-byte key does not prove a record and a 16-byte key encodes nothing.
const std::string kKey(32, 'k');

// Each case starts as node a over one shared store with the record key set. OnNode swaps the node
// file, so the same cluster_ object then answers as the other node.
class BackendWrapTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    // The key must be in place before any record is encoded or decoded; TearDown resets it so it
    // does not carry into later cases.
    mailsvc::testing::SetRecordKey(kKey);
    WriteFile("node-a.conf", "host_id= node-a\n");
    WriteFile("node-b.conf", "host_id= node-b\n");
    OnNode("a");
  }
  void TearDown() override {
    mailsvc::testing::ResetRecordKey();
    MailsvcTest::TearDown();
  }
  // Later calls take this node's settings, such as its host ID, from the chosen file.
  void OnNode(const std::string& name) { mailsvc::testing::SetNodeFile(Path("node-" + name + ".conf")); }
  // The stream is a temporary, so it is flushed and closed before chmod runs. The explicit chmod
  // sets the exact mode regardless of the umask the stream's file creation used, which the 0600
  // check after a receive depends on.
  void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
  }
  ORVAMailNodeCluster cluster_;
};

TEST_F(BackendWrapTest, LockIsHeldAgainstEveryNodeUntilReleased) {
  ASSERT_TRUE(cluster_.acquireLock("job", 60));
  // Even the holder's own node is refused a second time, so the lock does not nest.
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

// After node a takes the lock with a 1 s hold, node b is refused until it runs out; node a's
// release then fails because node b now holds the lock.
TEST_F(BackendWrapTest, LockRunsOutAfterItsHoldTime) {
  ASSERT_TRUE(cluster_.acquireLock("job", 1));
  OnNode("b");
  EXPECT_FALSE(cluster_.acquireLock("job", 1));
  // 1.1 s, just past the 1 s hold.
  usleep(1100 * 1000);
  EXPECT_TRUE(cluster_.acquireLock("job", 60));
  OnNode("a");
  EXPECT_FALSE(cluster_.releaseLock("job"));
}

// A hold of zero and an empty key are both refused. A hold of UINT64_MAX is accepted but must not
// wrap when added to the current time, which would leave an expiry in the past.
TEST_F(BackendWrapTest, HoldTimeOfZeroIsRefusedAndHugeOnesAreCapped) {
  EXPECT_FALSE(cluster_.acquireLock("job", 0));
  EXPECT_TRUE(Logged("hold time-out of at least 1 s"));
  EXPECT_FALSE(cluster_.acquireLock("", 5));
  ASSERT_TRUE(cluster_.acquireLock("job", UINT64_MAX));
  // Had the expiry overflowed, the lock would read as already expired and this acquire would
  // succeed.
  EXPECT_FALSE(cluster_.acquireLock("job", 5)) << "held, not expired by an overflow";
}

// "conf/mailx/d" shares the prefix's text but not its folder, and "conf/mail" is the prefix's own
// key; neither may appear in the tree. Names are the key with the prefix and its slash removed, so
// "b/c" stays one flat name.
TEST_F(BackendWrapTest, TreeIsEveryRecordUnderItsPrefix) {
  for (const char* key : {"conf/mail/a", "conf/mail/b/c", "conf/mailx/d", "conf/mail"}) {
    ASSERT_EQ(BackendStore().Put(key, std::string("v:") + key), 0);
  }
  // All three spellings must give the same tree, so trailing slashes on the prefix are folded
  // away.
  for (const char* tree : {"conf/mail", "conf/mail/", "conf/mail//"}) {
    Json::Value value;
    ASSERT_TRUE(cluster_.getTree(tree, value));
    Json::Value expected;
    expected["a"] = "v:conf/mail/a";
    expected["b/c"] = "v:conf/mail/b/c";
    EXPECT_EQ(value, expected) << tree;
  }
  Json::Value none;
  // An empty tree is a success with a null value, which a caller can tell apart from a failed
  // read.
  ASSERT_TRUE(cluster_.getTree("conf/nothing", none));
  EXPECT_TRUE(none.isNull());
  // With the store moved to a path that does not exist, the listing fails and getTree returns
  // false.
  mailsvc::testing::SetStoreLocation(Path("no/such/backend.db"), mailsvc_test::kStoreOwner);
  EXPECT_FALSE(cluster_.getTree("conf", none));
}

TEST_F(BackendWrapTest, TaskIsRemovedOnlyForItsHost) {
  ASSERT_EQ(BackendStore().Put("task/node-b/reindex", "x"), 0);
  // The task is stored only under node-b, so removal for node-a fails and is logged.
  EXPECT_FALSE(cluster_.taskRemove("node-a", "reindex", false, false));
  EXPECT_TRUE(Logged("no task reindex for host node-a"));
  // With the fourth argument true, an absent task counts as removed, and node-b's record must
  // still be there afterwards.
  EXPECT_TRUE(cluster_.taskRemove("node-a", "reindex", false, true)) << "force: absent is fine";
  std::string value;
  EXPECT_EQ(BackendStore().Get("task/node-b/reindex", &value), 0);
  EXPECT_TRUE(cluster_.taskRemove("node-b", "reindex", false, false));
  EXPECT_EQ(BackendStore().Get("task/node-b/reindex", &value), mailsvc::kStoreNotFound);
  // An empty host is refused even with the fourth argument true.
  EXPECT_FALSE(cluster_.taskRemove("", "reindex", false, true));
}

// The fields hold every awkward byte: spaces, a newline, quotes, 0xff, an embedded NUL, the
// delimiters ':' and ',', and a 1 MiB body. Each field must come back unchanged.
TEST_F(BackendWrapTest, SyncFileRecordKeepsEveryByte) {
  SyncFileRecord record;
  record.version = 7;
  record.path = "/etc/a b\n'\"\xff.conf";
  record.mode = 0640;
  record.callback = {"/x/cb.sh", "", "two words", std::string("nul\0byte", 8), "12:3,"};
  record.content = std::string("\0\xff\n,:", 5) + std::string(1 << 20, 'x');
  SyncFileRecord back;
  const std::string good = EncodeSyncFileRecord(record, "sync_file/k", kKey);
  ASSERT_EQ(DecodeSyncFileRecord(good, "sync_file/k", kKey, &back), kRecordProven);
  EXPECT_EQ(back.version, record.version);
  EXPECT_EQ(back.path, record.path);
  EXPECT_EQ(back.mode, record.mode);
  EXPECT_EQ(back.callback, record.callback);
  EXPECT_EQ(back.content, record.content);
  // The damaged texts are: empty; one byte short; an extra trailing element; the 15-byte header
  // "11:sync_file 2," swapped for a well-formed header naming an unknown format 3; and a length
  // too large for any integer. Each must decode as damaged, not merely unproven.
  for (const std::string& damaged :
       {std::string(), good.substr(0, good.size() - 1), good + "0:,", std::string("11:sync_file 3,") + good.substr(15),
        std::string("99999999999999999999999:x,")}) {
    EXPECT_EQ(DecodeSyncFileRecord(damaged, "sync_file/k", kKey, &back), kRecordDamaged) << damaged.substr(0, 40);
  }
}

// A record of one small file with a callback, for the MAC's tests.
SyncFileRecord SmallRecord() {
  // The mode is left at its default, which the expected encoding below shows as 644.
  SyncFileRecord record;
  record.version = 3;
  record.path = "/etc/x.conf";
  record.callback = {"/var/packages/Brevant-Server/target/bin/cb"};
  record.content = "content";
  return record;
}

// The MAC is HMAC-SHA-256 over the store key's netstring and the fields, so a
// record another node wrote (with any HMAC-SHA-256 implementation, earlier
// versions used another library) proves itself byte for byte. The expected
// MAC was computed outside this code base, with Python's hmac module.
TEST_F(BackendWrapTest, SyncFileRecordMacIsHmacSha256OfStoreKeyAndFields) {
  const SyncFileRecord record = SmallRecord();
  // The encoding is a chain of netstrings: the format header, version, path, mode, callback count,
  // each callback word, content, then a 32-byte MAC. The store key is not in the text, so a
  // decoder must be given it again.
  const std::string known =
      "11:sync_file 2,1:3,11:/etc/x.conf,3:644,1:1,42:/var/packages/Brevant-Server/target/bin/cb,7:content,"
      "32:" + std::string("\xb4\xc6\xc7\x49\x11\x7d\x32\xcb\xed\x92\xdb\xf6\xbb\xbb\xdf\x75\xc7\x6b\xb0\x34\xab\x76\xc1\x79\x62\xa6\x02\xeb\xea\xba\x0d\xc9", 32) + ",";
  // Encoding must be exact, byte for byte, for another node's implementation to agree.
  EXPECT_EQ(EncodeSyncFileRecord(record, "sync_file/k", kKey), known);
  SyncFileRecord back;
  EXPECT_EQ(DecodeSyncFileRecord(known, "sync_file/k", kKey, &back), kRecordProven);
  EXPECT_EQ(back.callback, record.callback);
}

// Whoever writes the store without the key cannot make a record that proves
// a root wrote it, nor change or move one that does.
TEST_F(BackendWrapTest, SyncFileRecordProvesItsKeyAndEveryByte) {
  // Every case is well formed but must decode as unproven, not damaged, and must leave the output
  // record untouched.
  const SyncFileRecord record = SmallRecord();
  const std::string good = EncodeSyncFileRecord(record, "sync_file/k", kKey);
  // Each replacement has the same length as the text it replaces, so every netstring length stays
  // valid and only the MAC can reveal the change. Only the first match is replaced, which for
  // "1:3," is the version field.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string store_key;
    // The MAC cut short drops the last 36 bytes ("32:", 32 MAC bytes, ","). It then appends "31:"
    // and the last 32 bytes of the original, which are 31 MAC bytes and the closing comma.
    std::string record_key;
  } cases[] = {
      {"under another key", good, "sync_file/other", kKey},
      {"signed with another cluster's key", good, "sync_file/k", std::string(32, 'o')},
      {"a key of the wrong size", good, "sync_file/k", std::string(31, 'k')},
      {"content changed", changed("content", "CONTENT"), "sync_file/k", kKey},
      {"path changed", changed("/etc/x.conf", "/etc/y.conf"), "sync_file/k", kKey},
      {"version changed", changed("1:3,", "1:4,"), "sync_file/k", kKey},
      {"callback changed", changed("target/bin/cb", "target/bin/xx"), "sync_file/k", kKey},
      {"MAC cut short", good.substr(0, good.size() - 36) + "31:" + good.substr(good.size() - 32), "sync_file/k", kKey},
      {"the unsigned format", "11:sync_file 1,1:1,11:/etc/x.conf,3:644,1:0,7:content,", "sync_file/k", kKey},
  };
  for (const Case& c : cases) {
    SyncFileRecord back;
    // A sentinel that shows a refused record writes no partial field into the output.
    back.path = "untouched";
    EXPECT_EQ(DecodeSyncFileRecord(c.text, c.store_key, c.record_key, &back), kRecordUnproven) << c.what;
    EXPECT_EQ(back.path, "untouched") << c.what;
  }
  // Without a key of the right size nothing is encoded, so no record that cannot be proven is
  // produced.
  EXPECT_EQ(EncodeSyncFileRecord(record, "sync_file/k", std::string(16, 'k')), "") << "no record without a key";
}

TEST_F(BackendWrapTest, FileSetOnOneNodeIsReceivedOnAnother) {
  const std::string file = Path("a.conf");
  const std::string content = std::string("line 1\n\0\xfe\xff", 10) + std::string(1 << 20, 'z');
  // Mode 0600 is registered with the content and must reach the other node.
  WriteBytes(file, content, 0600);
  ASSERT_TRUE(cluster_.setFile("sync_file-a", file, nullptr));

  OnNode("b");
  // Node b's copy differs in both bytes and mode, so the receive has to restore each of them.
  WriteBytes(file, "stale", 0644);
  ASSERT_TRUE(cluster_.setFileReceiver("sync_file-a"));
  EXPECT_EQ(ReadAll(file), content);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A new content is sent with the next version, signed again.
  WriteBytes(file, "second", 0644);
  // Node b now sends its local content. The record becomes version 2 with no callback, since
  // setFile was given a null argument list.
  ASSERT_TRUE(cluster_.setFileSender("sync_file-a"));
  std::string raw;
  ASSERT_EQ(BackendStore().Get("sync_file/sync_file-a", &raw), 0);
  SyncFileRecord record;
  // The store key is "sync_file/" followed by the registered name, and the MAC binds to it.
  ASSERT_EQ(DecodeSyncFileRecord(raw, "sync_file/sync_file-a", kKey, &record), kRecordProven);
  EXPECT_EQ(record.version, 2u);
  EXPECT_EQ(record.content, "second");
  EXPECT_TRUE(record.callback.empty());

  // Sending it again unchanged (a retry of a run that failed after its
  // commit) makes no new version.
  ASSERT_TRUE(cluster_.setFileSender("sync_file-a"));
  // The content is unchanged, so the stored version stays at 2.
  ASSERT_EQ(BackendStore().Get("sync_file/sync_file-a", &raw), 0);
  ASSERT_EQ(DecodeSyncFileRecord(raw, "sync_file/sync_file-a", kKey, &record), kRecordProven);
  EXPECT_EQ(record.version, 2u);
}

TEST_F(BackendWrapTest, ReceivingReplacesALinkAndNeverWritesThroughIt) {
  const std::string file = Path("b.conf");
  WriteBytes(file, "synchronised");
  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  const std::string victim = WriteFile("victim", "untouched");
  ASSERT_EQ(unlink(file.c_str()), 0);
  // After registration, the local file is swapped for a link to another file.
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_TRUE(cluster_.setFileReceiver("k"));
  EXPECT_EQ(ReadAll(victim), "untouched");
  struct stat st;
  // lstat examines the link itself; stat would follow it to its target.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(file), "synchronised");
}

TEST_F(BackendWrapTest, SyncFileFailures) {
  const std::string file = WriteFile("c.conf", "c");
  std::string missing_program = "/var/packages/Brevant-Server/target/bin/no-such-callback";
  // setFile takes a null-terminated array of mutable char pointers, so the word points into a
  // modifiable string.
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
      {"callback missing",
       [&] { return cluster_.setFile("k", file, argv) && cluster_.setFileReceiver("k"); },
       "callback [/var/packages/Brevant-Server/target/bin/no-such-callback] of synchronised file k is not run"},
      {"damaged record",
       [&] { return BackendStore().Put("sync_file/d", "junk") == 0 && cluster_.setFileReceiver("d"); },
       "stored synchronised file d is damaged"},
      {"unsigned record",
       [&] {
         // The version-1 text is well formed but carries no MAC. It is therefore reported as
         // unproven rather than damaged, and the sender refuses it as the receiver does.
         return BackendStore().Put("sync_file/u", "11:sync_file 1,1:1,1:/,3:644,1:0,0:,") == 0 &&
                cluster_.setFileReceiver("u");
       },
       "stored synchronised file u does not prove that a root of the cluster wrote it"},
      {"send an unsigned record",
       [&] {
         return BackendStore().Put("sync_file/u", "11:sync_file 1,1:1,1:/,3:644,1:0,0:,") == 0 &&
                cluster_.setFileSender("u");
       },
       "stored synchronised file u does not prove that a root of the cluster wrote it"},
  };
  for (const Case& c : cases) {
    // Clearing the log makes each message count only for its own case; otherwise the "not
    // registered" line of one case would satisfy the next.
    log_lines_.clear();
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
  }
}

// Even a proven record runs no program from outside the package's program
// folders, and a record whose callback is refused is left alone: its file is
// not written either.
TEST_F(BackendWrapTest, CallbackOutsideThePackageFoldersIsNeverRun) {
  const std::string file = Path("e.conf");
  WriteBytes(file, "e");
  const std::string script = WriteFile("cb.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // The programs are a script outside the package, a system shell, a relative name, a path that
  // starts in the package's folder but climbs out through "..", and a sibling folder whose name
  // only begins with "bin". A plain text-prefix check would pass the last two.
  for (const std::string& program :
       {script, std::string("/usr/bin/bash"), std::string("cb.sh"),
        std::string("/var/packages/Brevant-Server/target/bin/../../../../usr/bin/bash"),
        std::string("/var/packages/Brevant-Server/target/binary/cb")}) {
    log_lines_.clear();
    WriteBytes(file, "e");
    // Run by a shell, these words would create the marker file, so its absence shows nothing ran.
    std::string words[] = {program, "-c", "touch " + script + ".ran"};
    char* argv[] = {&words[0][0], &words[1][0], &words[2][0], nullptr};
    ASSERT_TRUE(cluster_.setFile("cb", file, argv)) << program;
    // Staling the file after registration lets the next checks detect whether the refused receive
    // wrote it.
    WriteBytes(file, "stale");
    EXPECT_FALSE(cluster_.setFileReceiver("cb")) << program;
    EXPECT_EQ(ReadAll(file), "stale") << program;
    EXPECT_NE(access((script + ".ran").c_str(), F_OK), 0) << program;
    EXPECT_TRUE(Logged("callback [" + program + "] of synchronised file cb is not run")) << program;
  }
}

TEST_F(BackendWrapTest, DeleteRemovesTheRecordAndForcedAlsoTheLocalFile) {
  const std::string file = WriteFile("d.conf", "d");
  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  // An empty path removes only the record, so a later receive finds nothing registered.
  ASSERT_TRUE(cluster_.deleteFile("k", ""));
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the plain delete keeps the local file";
  EXPECT_FALSE(cluster_.setFileReceiver("k"));

  ASSERT_TRUE(cluster_.setFile("k", file, nullptr));
  const std::string victim = WriteFile("victim", "kept");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  // The file is again a link; a forced delete removes the link and leaves its target alone.
  ASSERT_TRUE(cluster_.deleteFile("k", file));
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(ReadAll(victim), "kept") << "the link goes, not its target";
  // Repeating the forced delete finds neither record nor file and still succeeds.
  EXPECT_TRUE(cluster_.deleteFile("k", file)) << "forced: nothing left is no failure";
}

}  // namespace
