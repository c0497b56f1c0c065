#include "common/mailsvc/store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/mailsvc/conf.h"
#include "common/mailsvc/settings.h"
#include "mailsvc/node.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

using mailsvc::BackendStore;
using mailsvc::kStoreNotFound;

class StoreTest : public mailsvc_test::MailsvcTest {};

// Runs body in a child process and gives its exit status.
int InChild(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StoreTest, PutGetDeleteRoundTrip) {
  std::string value;
  EXPECT_EQ(BackendStore().Get("conf/a", &value), kStoreNotFound);
  ASSERT_EQ(BackendStore().Put("conf/a", "one"), 0);
  ASSERT_EQ(BackendStore().Put("conf/a", "two 'quoted' \"text\""), 0);
  ASSERT_EQ(BackendStore().Get("conf/a", &value), 0);
  EXPECT_EQ(value, "two 'quoted' \"text\"");
  ASSERT_EQ(BackendStore().Put("conf/empty", ""), 0);
  ASSERT_EQ(BackendStore().Get("conf/empty", &value), 0);
  EXPECT_EQ(value, "");
  EXPECT_EQ(BackendStore().Delete("conf/a"), 0);
  EXPECT_EQ(BackendStore().Get("conf/a", &value), kStoreNotFound);
  EXPECT_EQ(BackendStore().Delete("conf/a"), 0) << "deleting an absent key is no error";
}

TEST_F(StoreTest, ListMatchesThePrefixLiterally) {
  for (const char* key : {"cluster/a", "cluster/b", "clusterx", "conf/a", "c%/x", "cX/y"}) {
    ASSERT_EQ(BackendStore().Put(key, std::string("v-") + key), 0);
  }
  std::map<std::string, std::string> entries{{"stale", "x"}};
  ASSERT_EQ(BackendStore().List("cluster/", &entries), 0);
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"cluster/a", "v-cluster/a"},
                                                         {"cluster/b", "v-cluster/b"}}));
  ASSERT_EQ(BackendStore().List("c%/", &entries), 0);
  EXPECT_EQ(entries.size(), 1u) << "% is no wildcard";
  ASSERT_EQ(BackendStore().List("nothing/", &entries), 0);
  EXPECT_TRUE(entries.empty());
}

// Prefixes at the ends of the byte range: a last byte of 0xff, only 0xff,
// and none at all (every record), listed whole and one record at a time.
TEST_F(StoreTest, ListTakesEveryKeyWithThePrefixAndNoOther) {
  const std::vector<std::string> keys = {"a", "a/", "a/\x01", "a/\xff", "a/\xff\xff", "a0", "a\xff", "a\xff\x01z",
                                         "a\xff\xff", "b", "\xff", "\xff\xff", "\xff\xff\x01"};
  for (const std::string& key : keys) ASSERT_EQ(BackendStore().Put(key, "v"), 0);
  const struct {
    std::string prefix;
    std::vector<std::string> listed;
  } cases[] = {
      {"a/", {"a/", "a/\x01", "a/\xff", "a/\xff\xff"}},
      {"a/\xff", {"a/\xff", "a/\xff\xff"}},
      {"a\xff", {"a\xff", "a\xff\x01z", "a\xff\xff"}},
      {"\xff", {"\xff", "\xff\xff", "\xff\xff\x01"}},
      {"\xff\xff", {"\xff\xff", "\xff\xff\x01"}},
      {"", keys},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> entries;
    ASSERT_EQ(BackendStore().List(c.prefix, &entries), 0);
    std::vector<std::string> listed;
    for (const auto& entry : entries) listed.push_back(entry.first);
    EXPECT_EQ(listed, c.listed) << "prefix of " << c.prefix.size() << " bytes";
    // One at a time: the same records, in key order, byte by byte.
    std::vector<std::string> taken;
    ASSERT_EQ(BackendStore().ListEach(c.prefix, [&taken](const std::string& key, const std::string& value) {
      EXPECT_EQ(value, "v");
      taken.push_back(key);
    }), 0);
    EXPECT_EQ(taken, c.listed) << "prefix of " << c.prefix.size() << " bytes, one at a time";
  }
}

TEST_F(StoreTest, CompareAndSwap) {
  const std::string one = "1", two = "2";
  struct Case {
    const char* name;
    const std::string* stored;    // null: key absent
    const std::string* expected;  // null: expect absent
    int result;
    std::string after;  // "" with stored null and result 0: still absent
  } cases[] = {
      {"absent, expected absent", nullptr, nullptr, 1, "new"},
      {"absent, expected a value", nullptr, &one, 0, ""},
      {"present, expected absent", &one, nullptr, 0, "1"},
      {"present, expected matches", &one, &one, 1, "new"},
      {"present, expected differs", &one, &two, 0, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackendStore().Delete("k");
    if (c.stored) {
      ASSERT_EQ(BackendStore().Put("k", *c.stored), 0);
    }
    EXPECT_EQ(BackendStore().CompareAndSwap("k", c.expected, "new"), c.result);
    std::string value;
    int rc = BackendStore().Get("k", &value);
    if (c.after.empty()) {
      EXPECT_EQ(rc, kStoreNotFound);
    } else {
      EXPECT_EQ(value, c.after);
    }
  }
}

TEST_F(StoreTest, LeaseIsExclusiveBetweenProcesses) {
  ASSERT_EQ(BackendStore().AcquireLease("lock/x", "parent", 600), 1);
  EXPECT_EQ(BackendStore().AcquireLease("lock/x", "parent", 600), 0) << "a lock, not a count";
  EXPECT_EQ(InChild([] { return BackendStore().AcquireLease("lock/x", "child", 600); }), 0);
  EXPECT_EQ(InChild([] { return BackendStore().ReleaseLease("lock/x", "child"); }), 0)
      << "only the holder releases";
  EXPECT_EQ(BackendStore().ReleaseLease("lock/x", "parent"), 1);
  EXPECT_EQ(BackendStore().ReleaseLease("lock/x", "parent"), 0) << "released twice";
  EXPECT_EQ(InChild([] { return BackendStore().AcquireLease("lock/x", "child", 600); }), 1);
  EXPECT_EQ(BackendStore().AcquireLease("lock/x", "parent", 600), 0);
}

TEST_F(StoreTest, ExpiredLeaseIsTakenOverAndNoLongerReleased) {
  ASSERT_EQ(BackendStore().AcquireLease("lock/y", "a", 1), 1);
  EXPECT_EQ(BackendStore().AcquireLease("lock/y", "b", 600), 0);
  usleep(1100 * 1000);
  EXPECT_EQ(BackendStore().ReleaseLease("lock/y", "a"), 0) << "its time ran out";
  EXPECT_EQ(BackendStore().AcquireLease("lock/y", "b", 600), 1);
  EXPECT_EQ(BackendStore().AcquireLease("lock/y", "a", 600), 0);
}

TEST_F(StoreTest, LeaseTimeOutOfRangeIsRefused) {
  for (long ttl : {0L, -5L, mailsvc::kMaxLeaseSeconds + 1}) {
    EXPECT_EQ(BackendStore().AcquireLease("lock/z", "a", ttl), mailsvc::kStoreError) << ttl;
  }
  EXPECT_EQ(BackendStore().AcquireLease("lock/z", "a", mailsvc::kMaxLeaseSeconds), 1);
}

TEST_F(StoreTest, CreatedForTheServiceAccountInWalMode) {
  ASSERT_EQ(BackendStore().Put("conf/a", "1"), 0);
  struct passwd* owner = getpwnam(mailsvc_test::kStoreOwner);
  ASSERT_NE(owner, nullptr);
  for (const std::string& path : {StorePath(), Path("store")}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, owner->pw_uid) << path;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // A daemon runs with the service account's effective ids and root as real
  // id; it must read and write what root created.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // mkdtemp made it private to root
  uid_t uid = owner->pw_uid;
  gid_t gid = owner->pw_gid;
  EXPECT_EQ(InChild([uid, gid] {
              if (setegid(gid) != 0 || seteuid(uid) != 0) return 10;
              std::string value;
              if (BackendStore().Get("conf/a", &value) != 0 || value != "1") return 11;
              return BackendStore().Put("conf/b", "2") == 0 ? 0 : 12;
            }),
            0);
  std::string value;
  EXPECT_EQ(BackendStore().Get("conf/b", &value), 0);
  EXPECT_EQ(value, "2");
}

// The WAL is checkpointed once it holds SQLite's auto-checkpoint size (1000
// pages) and then truncated: 300 writes of 16 KiB (some 1,500 pages) leave
// less than that behind.
TEST_F(StoreTest, WalStaysBoundedOverManyOperations) {
  const std::string value(16 * 1024, 'v');
  for (int i = 0; i < 300; ++i) ASSERT_EQ(BackendStore().Put("conf/k" + std::to_string(i % 20), value), 0);
  struct stat st;
  ASSERT_EQ(stat((StorePath() + "-wal").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 1000 * (4096 + 24)) << "the WAL keeps growing";
}

// True when this process holds a POSIX lock on the file at path.
bool HoldsALockOn(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  char inode[64];
  snprintf(inode, sizeof(inode), ":%lu ", static_cast<unsigned long>(st.st_ino));
  const std::string pid = " " + std::to_string(getpid()) + " ";
  FILE* locks = fopen("/proc/locks", "r");
  if (!locks) return false;
  char line[256];
  bool held = false;
  while (!held && fgets(line, sizeof(line), locks)) {
    held = strstr(line, pid.c_str()) && strstr(line, inode);
  }
  fclose(locks);
  return held;
}

// The connection is kept between operations, and a child process works on
// one of its own: it holds its own locks on the store's files (a connection
// carried over the fork would hold none, and another process could then
// reset the shared memory under it), and the parent goes on with its store.
TEST_F(StoreTest, AChildProcessUsesAConnectionOfItsOwn) {
  ASSERT_EQ(BackendStore().Put("conf/a", "parent"), 0);
  EXPECT_TRUE(HoldsALockOn(StorePath() + "-shm")) << "the connection is kept";
  const std::string shm = StorePath() + "-shm";
  EXPECT_EQ(InChild([&shm] {
              if (HoldsALockOn(shm)) return 10;
              std::string value;
              if (BackendStore().Get("conf/a", &value) != 0 || value != "parent") return 11;
              if (BackendStore().Put("conf/b", "child") != 0) return 12;
              return HoldsALockOn(shm) ? 0 : 13;
            }),
            0);
  std::string value;
  ASSERT_EQ(BackendStore().Get("conf/b", &value), 0);
  EXPECT_EQ(value, "child");
  ASSERT_EQ(BackendStore().Put("conf/a", "parent again"), 0);
}

// One connection serves a process across its switches between root and the
// service account, whichever opened it: the files it made are the service
// account's, private to it, and both identities read and write through it.
TEST_F(StoreTest, AConnectionServesBothIdentitiesOfAProcess) {
  struct passwd* owner = getpwnam(mailsvc_test::kStoreOwner);
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const uid_t uid = owner->pw_uid;
  const gid_t gid = owner->pw_gid;
  const std::string store = StorePath();
  for (bool opened_as_root : {true, false}) {
    SCOPED_TRACE(opened_as_root ? "opened as root" : "opened as the service account");
    mailsvc::testing::SetStoreLocation(Path(opened_as_root ? "root/backend.db" : "service/backend.db"),
                                       mailsvc_test::kStoreOwner);
    const std::string path = Path(opened_as_root ? "root/backend.db" : "service/backend.db");
    if (!opened_as_root) {
      // The store's folder, as the package makes it.
      ASSERT_EQ(mkdir(Path("service").c_str(), 0755), 0);
      ASSERT_EQ(chown(Path("service").c_str(), uid, gid), 0);
    }
    EXPECT_EQ(InChild([&] {
                auto as = [&](bool service) {
                  return service ? (setegid(gid) == 0 && seteuid(uid) == 0) : (seteuid(0) == 0 && setegid(0) == 0);
                };
                if (!as(!opened_as_root) || BackendStore().Put("conf/first", "1") != 0) return 10;
                if (!as(opened_as_root) || BackendStore().Put("conf/second", "2") != 0) return 11;
                std::string value;
                if (BackendStore().Get("conf/first", &value) != 0 || value != "1") return 12;
                if (!as(!opened_as_root) || BackendStore().Get("conf/second", &value) != 0 || value != "2") return 13;
                return as(false) ? 0 : 14;
              }),
              0);
    for (const char* member : {"", "-wal", "-shm"}) {
      struct stat st;
      ASSERT_EQ(stat((path + member).c_str(), &st), 0) << member;
      EXPECT_EQ(st.st_uid, uid) << member;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << member;
    }
  }
  mailsvc::testing::SetStoreLocation(store, mailsvc_test::kStoreOwner);
}

// A store moved by a test or by the node file's store_path is used from the
// next operation on.
TEST_F(StoreTest, AMovedStoreIsUsedAtTheNextOperation) {
  ASSERT_EQ(BackendStore().Put("conf/where", "first"), 0);
  mailsvc::testing::SetStoreLocation("", mailsvc_test::kStoreOwner);
  ASSERT_EQ(mailsvc::SetNodeSetting(mailsvc::kNodeStorePath, Path("second/backend.db")), 0);
  ASSERT_EQ(mkdir(Path("second").c_str(), 0755), 0);
  std::string value;
  EXPECT_EQ(BackendStore().Get("conf/where", &value), kStoreNotFound);
  ASSERT_EQ(BackendStore().Put("conf/where", "second"), 0);
  mailsvc::testing::SetStoreLocation(StorePath(), mailsvc_test::kStoreOwner);
  ASSERT_EQ(BackendStore().Get("conf/where", &value), 0);
  EXPECT_EQ(value, "first");
}

// A ListEach callback may write: the write is committed when its call
// returns, while the listing still runs.
TEST_F(StoreTest, AWriteInsideAListingIsCommittedAtOnce) {
  for (const char* key : {"list/a", "list/b"}) ASSERT_EQ(BackendStore().Put(key, "v"), 0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(StorePath().c_str(), &reader), SQLITE_OK);
  std::vector<std::string> seen_by_reader;
  ASSERT_EQ(BackendStore().ListEach("list/", [&](const std::string& key, const std::string&) {
    ASSERT_EQ(BackendStore().Put("done/" + key, "yes"), 0);
    std::string value;
    ASSERT_EQ(BackendStore().Get("done/" + key, &value), 0);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM kv WHERE key LIKE 'done/%';", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    seen_by_reader.push_back(std::to_string(sqlite3_column_int(stmt, 0)));
    sqlite3_finalize(stmt);
  }),
            0);
  sqlite3_close(reader);
  EXPECT_EQ(seen_by_reader, (std::vector<std::string>{"1", "2"}));
}

TEST_F(StoreTest, UnreachableStoreFails) {
  mailsvc::testing::SetStoreLocation(Path("missing/folder/backend.db"), mailsvc_test::kStoreOwner);
  std::string value;
  EXPECT_EQ(BackendStore().Get("conf/a", &value), mailsvc::kStoreError);
  EXPECT_EQ(BackendStore().Put("conf/a", "1"), mailsvc::kStoreError);
  EXPECT_TRUE(Logged("cannot create store folder"));
}

// A store file that is not a database (damaged, or something else put in its
// place): every read and write fails with a log line, a settings load fails
// instead of handing out defaults, and the file is left as it was.
TEST_F(StoreTest, DamagedStoreFailsAndIsLeftAsItWas) {
  ASSERT_EQ(mkdir(Path("store").c_str(), 0755), 0);
  const std::string garbage = "this is not an SQLite database, but it is long enough to be read\n";
  WriteFile("store/backend.db", garbage);
  std::string value = "kept";
  EXPECT_EQ(BackendStore().Get("conf/a", &value), mailsvc::kStoreError);
  EXPECT_EQ(BackendStore().Put("conf/a", "1"), mailsvc::kStoreError);
  EXPECT_LT(mailConfGet("restrict_sender", value), 0);
  EXPECT_EQ(value, "kept");
  EXPECT_LT(mailConfSet("restrict_sender", "yes", true, 0), 0);
  EXPECT_TRUE(Logged("file is not a database"));
  log_lines_.clear();
  Postfix postfix;
  EXPECT_LT(postfix.LoadSettings(), 0);
  EXPECT_TRUE(Logged("Postfix settings: cannot read the store"));
  FILE* file = fopen(StorePath().c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[256] = {};
  size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  EXPECT_EQ(std::string(buffer, got), garbage);
}

}  // namespace
