// orva_group_cache run for real in a sandbox world: mail users in the
// world's store, their groups in the world's group file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kProgram = std::string(kBinDir) + "/orva_group_cache";
const std::string kCache = "/var/run/dovecot/orva_group_cache_file";
const std::string kTemporary = "/var/run/brevant_server/dovecot_group_cache_tmp";
const std::string kPidFile = "/var/run/brevant_server/dovecot_group_cache.pid";
const std::string kUsage = "usage: {generate|force-generate|delete}\n";

class GroupCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the package's start script leaves them.
    ASSERT_EQ(world_.MakeDir("/run/brevant_server"), 0);
    ASSERT_EQ(world_.Chown("/run/brevant_server", kServiceUid, kServiceGid), 0);
    ASSERT_EQ(world_.MakeDir("/run/dovecot"), 0);
  }

  // A mail user (enabled for the mail service) with primary group gid.
  void AddMailUser(const std::string& name, uid_t uid, gid_t gid) {
    ASSERT_EQ(world_.AddUser(name, uid, gid), 0);
    ASSERT_EQ(SetStoreRecord(world_, "active_user/" + std::to_string(uid), name), 0);
  }

  World world_;
};

TEST_F(GroupCacheTest, WritesEachMailUsersGroupsAndReplacesTheCache) {
  ASSERT_EQ(world_.WriteFile(kCache, "old=line\n"), 0);
  ASSERT_EQ(world_.AddGroup("team", 2000), 0);
  ASSERT_EQ(world_.AddGroup("sales", 2001, {"alice"}), 0);
  // A group name longer than the display-name buffer: its lookup fails and
  // the name itself, cut to 491 characters, stands in.
  const std::string long_name(500, 'g');
  ASSERT_EQ(world_.AddGroup(long_name, 2002, {"bob"}), 0);
  AddMailUser("alice", 1025, 2000);
  AddMailUser("bob", 1026, 2000);
  AddMailUser("carol", 1027, 3000);  // her primary group has no entry: no group at all
  ASSERT_EQ(world_.AddUser("dave", 1028, 2000), 0);  // not a mail user

  RunResult result = world_.Run(kProgram, {"generate"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const std::string cache = world_.ReadFile(kCache);
  const std::string bob = "bob=team," + long_name.substr(0, 491) + "\n";
  const std::string bob_swapped = "bob=" + long_name.substr(0, 491) + ",team\n";
  // Groups come in the order of the platform's group hash.
  EXPECT_THAT(cache, AnyOf("alice=team,sales\n" + bob + "carol=\n", "alice=sales,team\n" + bob + "carol=\n",
                           "alice=team,sales\n" + bob_swapped + "carol=\n",
                           "alice=sales,team\n" + bob_swapped + "carol=\n"));
  EXPECT_THAT(ErrorTexts(result, "orva_group_cache"), ElementsAre("Convert realname fail " + long_name));
  struct stat info;
  ASSERT_EQ(stat(world_.Path(kCache).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(world_.Exists(kTemporary));
  EXPECT_FALSE(world_.Exists(kPidFile));
}

TEST_F(GroupCacheTest, NamesThatWouldAddOrSplitALineAreLeftOut) {
  // Names the store or the directory may hold but the cache's line form
  // cannot: each is left out with an error line, the rest stays as it was.
  ASSERT_EQ(world_.AddGroup("team", 2000), 0);
  ASSERT_EQ(world_.AddGroup("wheel,admins", 2001, {"alice"}), 0);
  ASSERT_EQ(world_.AddGroup("sales team", 2002, {"alice"}), 0);
  ASSERT_EQ(world_.AddGroup("ops\tnight", 2003, {"alice"}), 0);
  AddMailUser("alice", 1025, 2000);
  ASSERT_EQ(SetStoreRecord(world_, "active_user/1026", "mallory\nbob=wheel,admins"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "active_user/1027", "eve=team"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "active_user/1028", "trudy\r"), 0);
  AddMailUser("bob", 1029, 2000);

  RunResult result = world_.Run(kProgram, {"generate"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(world_.ReadFile(kCache), "alice=team\nbob=team\n");
  EXPECT_THAT(ErrorTexts(result, "orva_group_cache"),
              ::testing::UnorderedElementsAre(
                  "group [wheel,admins] of user [alice] left out of the group cache: its name holds \",\" or a blank",
                  "group [sales team] of user [alice] left out of the group cache: its name holds \",\" or a blank",
                  "group [ops\tnight] of user [alice] left out of the group cache: its name holds \",\" or a blank",
                  "user [mallory\nbob=wheel,admins] left out of the group cache: its name holds a line break or \"=\"",
                  "user [eve=team] left out of the group cache: its name holds a line break or \"=\"",
                  "user [trudy\r] left out of the group cache: its name holds a line break or \"=\""));
}

TEST_F(GroupCacheTest, AnEmptyUserListGivesAnEmptyCache) {
  ASSERT_EQ(world_.WriteFile(kCache, "old=line\n"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "conf/account_type", "local"), 0);  // a store without users
  RunResult result = world_.Run(kProgram, {"force-generate"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(world_.Exists(kCache));
  EXPECT_EQ(world_.ReadFile(kCache), "");
}

TEST_F(GroupCacheTest, CommandWordsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, 255, kUsage},
      {{"generate", "extra"}, 255, kUsage},
      {{"rebuild"}, 1, kUsage},
      {{"Generate"}, 1, kUsage},
      {{"delete"}, 0, ""},  // nothing to delete, nothing running: fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    RunResult result = world_.Run(kProgram, c.args);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
  }
  ASSERT_EQ(world_.WriteFile(kCache, "old=line\n"), 0);
  EXPECT_EQ(world_.Run(kProgram, {"delete"}).exit_status, 0);
  EXPECT_FALSE(world_.Exists(kCache));
}

TEST_F(GroupCacheTest, ARunningBuildIsStoppedButNoOtherProcess) {
  AddMailUser("alice", 1025, 100);
  // A build in progress: a process of this program's name, its pid file and
  // its half-written file. A pid file naming another program is never
  // signalled.
  const std::string fake = "/tmp/fake/orva_group_cache";
  RunResult result = world_.RunScenario(
      "mkdir -p /tmp/fake && cp /bin/sleep " + fake + " && cp /bin/sleep /tmp/fake/other\n" +
      fake + " 30 & build=$!\n"
      "/tmp/fake/other 30 & other=$!\n"
      "echo $build > " + kPidFile + "; echo half > " + kTemporary + "\n" +
      kProgram + " generate; echo generate=$?\n"
      "wait $build; echo build=$?\n"
      "echo $other > " + kPidFile + "\n" +
      kProgram + " generate; echo again=$?\n"
      "kill -0 $other && echo other=alive\n");
  EXPECT_EQ(result.out, "generate=0\nbuild=143\nagain=0\nother=alive\n") << result.err;
  EXPECT_EQ(world_.ReadFile(kCache), "alice=users\n");
  EXPECT_FALSE(world_.Exists(kPidFile));
}

TEST_F(GroupCacheTest, FailedBuildsKeepTheOldCacheUnlessForced) {
  // A cache larger than the file size limit (the store's files stay
  // within it): the write fails in the middle.
  const std::string long_name(1000, 'u');
  for (uid_t uid = 1025; uid < 1065; ++uid) {
    ASSERT_EQ(SetStoreRecord(world_, "active_user/" + std::to_string(uid), long_name + std::to_string(uid)), 0);
  }
  ASSERT_EQ(world_.WriteFile(kCache, "old=line\n"), 0);
  RunResult result = world_.RunScenario("trap '' XFSZ; ulimit -f 64; " + kProgram + " generate");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(ErrorTexts(result, "orva_group_cache"),
              ElementsAre("write /var/run/brevant_server/dovecot_group_cache_tmp fail, File too large"));
  EXPECT_EQ(world_.ReadFile(kCache), "old=line\n");
  EXPECT_FALSE(world_.Exists(kTemporary));
  EXPECT_FALSE(world_.Exists(kPidFile));

  result = world_.RunScenario("trap '' XFSZ; ulimit -f 64; " + kProgram + " force-generate");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(world_.Exists(kCache)) << "force-generate deleted it first";
}

TEST_F(GroupCacheTest, MissingFoldersFailTheBuild) {
  AddMailUser("alice", 1025, 100);
  struct Case {
    const char* removed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/run/dovecot", "rename /var/run/brevant_server/dovecot_group_cache_tmp fail, No such file or directory"},
      {"/run/brevant_server", "Cannot create pid file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    ASSERT_EQ(world_.RunScenario(std::string("rm -rf ") + c.removed).exit_status, 0);
    RunResult result = world_.Run(kProgram, {"generate"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(ErrorTexts(result, "orva_group_cache"), ElementsAre(c.error));
    EXPECT_FALSE(world_.Exists(kTemporary));
  }
}

TEST_F(GroupCacheTest, NeverFollowsALinkPlantedInTheRunFolder) {
  AddMailUser("alice", 1025, 100);
  ASSERT_EQ(world_.WriteFile("/var/packages/Brevant-Server/etc/precious", "keep me\n"), 0);
  // A link planted where the build writes its file is removed, never written through.
  RunResult result = world_.RunScenario("ln -s /var/packages/Brevant-Server/etc/precious " + kTemporary + "; " +
                                        kProgram + " generate");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(world_.ReadFile("/var/packages/Brevant-Server/etc/precious"), "keep me\n");
  EXPECT_EQ(world_.ReadFile(kCache), "alice=users\n");
}

}  // namespace
