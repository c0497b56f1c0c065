// orva_user_policy in a world: users in the domain store and the world's
// accounts, policies read back through the program's own queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

// Full path of the program under test.
const std::string kProgram = std::string(kBinDir) + "/orva_user_policy";
// The whole standard output for any command line the program does not accept, compared byte for
// byte.
const char kUsage[] = "tools for personal policy\n\trefresh\n\tupgrade\n\tgetFullNameList\n\tuserSettingInfo\n";

class UserPolicy : public ::testing::Test {
 protected:
  // Three accounts with uids 1025 to 1027 and the same group. Alice's full-name field holds a
  // comma with more text after it, and the second login is itself an address. The store then maps
  // each uid to its login.
  void SetUp() override {
    ASSERT_EQ(world_.AddUser("alice", 1025, 100, "Alice Liddell,Room 1"), 0);
    ASSERT_EQ(world_.AddUser("bob@example.com", 1026, 100, "Robert Lidd"), 0);
    ASSERT_EQ(world_.AddUser("carol", 1027, 100, "Carol"), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1025), "alice"), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1026), "bob@example.com"), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1027), "carol"), 0);
  }
  // Asks the program for one setting of one user. On success the value is printed on a line of its
  // own.
  RunResult Setting(const std::string& user, const std::string& setting) {
    return world_.Run(kProgram, {"userSettingInfo", user, setting});
  }
  World world_;
};

// First pass: cluster/inited is not set. refresh still exits 0 but stores nothing, so bob's quota
// follows the default even after it is raised to 900.
TEST_F(UserPolicy, RefreshWorksOnlyOnASetUpCluster) {
  ASSERT_EQ(SetConfKey(world_, "policy_default_daily_quota", "300"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "policy/user/1025/daily_quota", "40"), 0);
  EXPECT_EQ(world_.Run(kProgram, {"refresh"}).exit_status, 0);
  ASSERT_EQ(SetConfKey(world_, "policy_default_daily_quota", "900"), 0);
  EXPECT_EQ(Setting("bob@example.com", "daily_quota").out, "900\n") << "not refreshed: the default shows";

  ASSERT_EQ(SetConfKey(world_, "policy_default_daily_quota", "300"), 0);
  // Second pass: with cluster/inited set, refresh writes each user's policy from the default of
  // that moment, 300. Raising the default to 900 afterwards no longer changes bob's value. Alice's
  // own record of 40 wins over the default.
  ASSERT_EQ(SetStoreRecord(world_, "cluster/inited", "yes"), 0);
  RunResult refreshed = world_.Run(kProgram, {"refresh"});
  EXPECT_EQ(refreshed.exit_status, 0);
  EXPECT_EQ(refreshed.out, "");
  ASSERT_EQ(SetConfKey(world_, "policy_default_daily_quota", "900"), 0);
  EXPECT_EQ(Setting("bob@example.com", "daily_quota").out, "300\n") << "refreshed: the user's own policy";
  EXPECT_EQ(Setting("alice", "daily_quota").out, "40\n");
  EXPECT_EQ(Setting("alice", "fts").out, "yes\n");
}

// The earlier per-uid records become carol's policy: her quota record of 15 gives daily_quota 15.
// The fts_forbidden record is present with an empty value, and that gives fts "no".
TEST_F(UserPolicy, UpgradeMovesEarlierSettingsIntoThePolicies) {
  ASSERT_EQ(SetStoreRecord(world_, "daily_quota/1027", "15"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "fts_forbidden/1027", ""), 0);
  RunResult upgraded = world_.Run(kProgram, {"upgrade"});
  EXPECT_EQ(upgraded.exit_status, 0);
  EXPECT_EQ(Setting("carol", "daily_quota").out, "15\n");
  EXPECT_EQ(Setting("carol", "fts").out, "no\n");
}

// The first word is matched against both login and full name, ignoring case. "lidd" finds alice
// and bob, and "EXAMPLE.com" finds bob's login. The full name is shown only up to its first comma,
// and an empty or blank input prints nothing but still exits 0.
TEST_F(UserPolicy, FullNameListReadsOneWordFromStandardInput) {
  const struct {
    const char* input;
    const char* out;
  } cases[] = {
      {"lidd\n", "alice\tAlice Liddell\nbob@example.com\tRobert Lidd\n"},
      {"  EXAMPLE.com and more", "bob@example.com\tRobert Lidd\n"},
      {"zzz alice", ""},  // only the first word counts
      {"", ""},
      {"   \n", ""},
  };
  for (const auto& c : cases) {
    // The program's standard input is given by the run options, not by an argument.
    RunOptions options;
    options.stdin_text = c.input;
    RunResult result = world_.Run(kProgram, {"getFullNameList"}, options);
    EXPECT_EQ(result.exit_status, 0) << c.input;
    EXPECT_EQ(result.out, c.out) << c.input;
  }
}

// A known user with a known setting succeeds. An unknown user or an unknown setting name fails
// with status 1, prints nothing and logs exactly one error line.
TEST_F(UserPolicy, SettingInfoFailsForAnUnknownUserOrSetting) {
  EXPECT_EQ(Setting("alice", "fts").exit_status, 0);
  for (const auto& query : {std::make_pair("nobody-here", "fts"), std::make_pair("alice", "colour")}) {
    RunResult result = Setting(query.first, query.second);
    EXPECT_EQ(result.exit_status, 1) << query.first;
    EXPECT_EQ(result.out, "") << query.first;
    EXPECT_EQ(ErrorTexts(result).size(), 1u) << query.first;
  }
}

// Each command gets one argument too many or too few, and one is a command whose name differs only
// in case. The argument count is printed with a failure to tell the cases apart.
TEST_F(UserPolicy, AnyOtherCommandLinePrintsTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"refresh", "now"}, {"upgrade", "x"}, {"getFullNameList", "ali"},
        {"userSettingInfo", "alice"}, {"userSettingInfo", "alice", "fts", "x"}, {"Refresh"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255) << args.size();
    EXPECT_EQ(result.out, kUsage);
  }
}

}  // namespace
