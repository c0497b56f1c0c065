#include "tests/sandbox/world_store.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/mailsvc/conf.h"
#include "common/mailsvc/store.h"
#include "common/package_paths.h"
#include "mailsvc/testing.h"

namespace orva {
namespace sandbox {
namespace {

// Runs action with the mail-service layer of this process pointed at the
// world's store. The test process is root and the host has no service
// account: the files are then handed to the world's one, as on an
// installed node, where the store is the account's alone.
template <typename Action>
auto WithWorldStore(const World& world, Action action) {
  mailsvc::testing::SetStoreLocation(world.Path(kStoreFile), "root");
  auto result = action();
  mailsvc::testing::ResetStoreLocation();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = world.Path(kStoreFile) + suffix;
    EXPECT_TRUE(lchown(file.c_str(), kServiceUid, kServiceGid) == 0 || errno == ENOENT) << file;
  }
  return result;
}

}  // namespace

int SetConfKey(const World& world, const std::string& key, const std::string& value) {
  int rc = WithWorldStore(world, [&] { return mailConfSet(key, value, false, 0); });
  EXPECT_EQ(rc, 0) << "set " << key;
  return rc;
}

bool GetConfKey(const World& world, const std::string& key, std::string* value) {
  return WithWorldStore(world, [&] { return mailConfGet(key, *value) == 0; });
}

int SetStoreRecord(const World& world, const std::string& key, const std::string& value) {
  int rc = WithWorldStore(world, [&] { return mailsvc::BackendStore().Put(key, value); });
  EXPECT_EQ(rc, 0) << "put " << key;
  return rc;
}

bool GetStoreRecord(const World& world, const std::string& key, std::string* value) {
  return WithWorldStore(world, [&] { return mailsvc::BackendStore().Get(key, value) == 0; });
}

}  // namespace sandbox
}  // namespace orva
