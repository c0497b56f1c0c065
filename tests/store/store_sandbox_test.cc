// The store as root tools and the service account's daemons share it: root
// creates it for the service account, leaves the package's etc/ folder its
// own, and never hands over or writes a file that the service account (who
// owns the store's folder) put in place of a store file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/package_paths.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

using namespace orva::sandbox;

namespace {

const char kEtcDir[] = "/var/packages/Brevant-Server/etc";
// A root-only file of the package beside the store's folder.
const char kRootFile[] = "/var/packages/Brevant-Server/etc/mailserver.db";

const char kStorePut[] = "/tmp/store_put";

// Puts one store record from inside the world, as uid.
RunResult Put(World& world, const std::string& key, const std::string& value, uid_t uid = 0) {
  if (!world.Exists(kStorePut)) {
    EXPECT_EQ(world.InstallFile(STORE_PUT_PATH, kStorePut), 0);
  }
  RunOptions options;
  options.uid = uid;
  return world.Run(kStorePut, {key, value}, options);
}

struct stat Lstat(const World& world, const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(world.Path(path).c_str(), &st), 0) << path;
  return st;
}

std::string Member(const char* suffix) { return std::string(orva::kStoreFile) + suffix; }

TEST(StoreSharing, RootCreatesItForTheServiceAccountAndKeepsEtcItsOwn) {
  World world;
  ASSERT_EQ(Put(world, "conf/a", "1").exit_status, 0);
  for (const std::string& path : {std::string(orva::kStoreDir), Member(""), Member("-wal"), Member("-shm")}) {
    struct stat st = Lstat(world, path);
    EXPECT_EQ(st.st_uid, kServiceUid) << path;
    EXPECT_EQ(st.st_gid, kServiceGid) << path;
  }
  EXPECT_EQ(Lstat(world, orva::kStoreDir).st_mode & 07777, 0755u);
  struct stat etc = Lstat(world, kEtcDir);
  EXPECT_EQ(etc.st_uid, 0u);
  EXPECT_EQ(etc.st_gid, 0u);

  // A daemon of the service account writes what root created.
  ASSERT_EQ(Put(world, "conf/b", "2", kServiceUid).exit_status, 0);
  std::string value;
  ASSERT_TRUE(GetConfKey(world, "b", &value));
  EXPECT_EQ(value, "2");
}

// The store's files are the service account's alone, whoever opens the
// store first, and a store that an older install left readable to all is
// corrected by the next root tool or daemon that opens it. Root's write is
// then read by the service account, and the service account's by root.
TEST(StoreSharing, TheStoreFilesArePrivateToTheServiceAccount) {
  struct Case {
    const char* name;
    bool readable_to_all_before;  // an older install's store, mode 0644
    uid_t writer;                 // then read back as the other one
  };
  const Case cases[] = {
      {"new store, root tool", false, 0},
      {"new store, daemon", false, kServiceUid},
      {"older store, root tool", true, 0},
      {"older store, daemon", true, kServiceUid},
  };
  const std::string tool = std::string(kBinDir) + "/orva_store_tool";
  const std::vector<std::string> members = {Member(""), Member("-wal"), Member("-shm")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // The store's folder, as the package makes it.
    ASSERT_EQ(world.MakeDir(orva::kStoreDir), 0);
    ASSERT_EQ(world.Chown(orva::kStoreDir, kServiceUid, kServiceGid), 0);
    if (c.readable_to_all_before) {
      ASSERT_EQ(Put(world, "conf/old", "kept", kServiceUid).exit_status, 0);
      for (const std::string& path : members) ASSERT_EQ(chmod(world.Path(path).c_str(), 0644), 0) << path;
    }
    RunOptions writer;
    writer.uid = c.writer;
    RunResult r = world.Run(tool, {"--setConfKeyVal", "relay/host", "smtp.example.com"}, writer);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    for (const std::string& path : members) {
      struct stat st = Lstat(world, path);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
      EXPECT_EQ(st.st_uid, kServiceUid) << path;
      EXPECT_EQ(st.st_gid, kServiceGid) << path;
    }
    RunOptions reader;
    reader.uid = c.writer == 0 ? kServiceUid : 0;
    r = world.Run(tool, {"--getConfKeyVal", "relay/host"}, reader);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "smtp.example.com");
    if (c.readable_to_all_before) {
      r = world.Run(tool, {"--getConfKeyVal", "old"}, reader);
      EXPECT_EQ(r.out, "kept");
    }
  }
}

// The service account swaps a store file for a link to (or a second name of)
// a root-only file; a root writer then refuses that file: it neither hands
// the file over nor writes into it.
TEST(StoreSharing, RootNeverTakesOverAFilePlantedInTheStoreFolder) {
  struct Case {
    const char* member;  // the store file swapped
    bool hard_link;      // a second name instead of a symbolic link
  };
  const Case cases[] = {{"", false}, {"-wal", false}, {"-shm", false}, {"-wal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + (c.hard_link ? " hard link" : " link"));
    World world;
    ASSERT_EQ(Put(world, "conf/a", "1").exit_status, 0);
    ASSERT_EQ(world.WriteFile(kRootFile, "", 0600), 0);
    const std::string swapped = world.Path(Member(c.member));
    ASSERT_EQ(unlink(swapped.c_str()), 0);
    if (c.hard_link) {
      ASSERT_EQ(link(world.Path(kRootFile).c_str(), swapped.c_str()), 0);
    } else {
      ASSERT_EQ(symlink("../mailserver.db", swapped.c_str()), 0);
    }

    RunResult r = Put(world, "conf/a", "2");

    struct stat st = Lstat(world, kRootFile);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (!c.hard_link) {
      EXPECT_EQ(st.st_size, 0) << "root wrote through the link";
      EXPECT_NE(r.exit_status, 0);
    }
  }
}

}  // namespace
