/*
 * Checks the policy functions against the test store that MailsvcTest provides. SetUp seeds three
 * users into the domain store; each test then seeds records in the layout of policy_layout.h,
 * calls one function, and checks either the store's records, read back through Records, or what
 * the function printed to standard output, caught by Printed or by capturing it directly. Records
 * keeps the full keys, in the store's sorted order.
 */
#include <gmock/gmock.h>

#include <map>
#include <string>

#include "common/mailsvc/conf.h"
#include "common/mailsvc/fts_rule.h"
#include "common/mailsvc/policy.h"
#include "common/mailsvc/store.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using namespace ORVA::BREVANT_SERVER;

// Users of the domain store: two that the host's user database knows (their
// real names come from it) and one that it does not.
class PolicyTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    Seed(mdomain_layout::UserKey(0), "root");
    Seed(mdomain_layout::UserKey(1), "daemon");
    // 1030 is also the user that the upgrade test gives an fts_forbidden record, and the one
    // GetFullNameList finds by part of this name.
    Seed(mdomain_layout::UserKey(1030), "Zed@example.com");
  }
  void Seed(const std::string& key, const std::string& value) {
    // An ASSERT here ends only this helper, not the calling test, which goes on with the record
    // missing and the failure recorded.
    ASSERT_EQ(mailsvc::BackendStore().Put(key, value), 0) << key;
  }
  std::map<std::string, std::string> Records(const std::string& prefix) {
    std::map<std::string, std::string> records;
    // EXPECT rather than ASSERT: gtest's ASSERT macros work only in functions that return void.
    EXPECT_EQ(mailsvc::BackendStore().List(prefix, &records), 0);
    return records;
  }
  // Runs call(a, b) with standard output captured, puts its result in *result and returns what it
  // printed; call has the signature of PrintUserSettingInfo.
  std::string Printed(bool (*call)(const std::string&, const std::string&), const std::string& a,
                      const std::string& b, bool* result) {
    ::testing::internal::CaptureStdout();
    *result = call(a, b);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(PolicyTest, FtsRulesByTypeSkippingDamagedRecords) {
  Seed("fts_rule/user/1025", "allow");
  Seed("fts_rule/user/1026", "deny");
  Seed("fts_rule/user/01027", "deny");    // not a uid
  Seed("fts_rule/user/1028", "maybe");    // not a rule
  Seed("fts_rule/group/sales", "deny");
  Seed("fts_rule/group/all staff", "allow");
  // The stale entry shows that the map is replaced, not added to: only the valid user rules remain
  // afterwards.
  std::map<std::string, bool> rules = {{"stale", true}};
  // 2 counts 1025 and 1026; 01027 and 1028 are skipped, and only the skip of 1028 is checked in
  // the log.
  EXPECT_EQ(ftsRuleMapGet(FTS_RULE_USER, rules, false), 2);
  EXPECT_THAT(rules, ElementsAre(Pair("1025", true), Pair("1026", false)));
  EXPECT_TRUE(Logged("ignoring full-text-search rule [fts_rule/user/1028]=[maybe]"));
  // Group names are taken as they stand, the space included, and sort as text.
  EXPECT_EQ(ftsRuleMapGet(FTS_RULE_GROUP, rules, false), 2);
  EXPECT_THAT(rules, ElementsAre(Pair("all staff", true), Pair("sales", false)));
  // A type value outside the enum gives a negative result.
  EXPECT_LT(ftsRuleMapGet(static_cast<FTS_RULE_TYPE>(7), rules, false), 0);
}

TEST_F(PolicyTest, RefreshGivesEveryUserEverySettingAndDropsThePoliciesOfUsersGone) {
  // A configured default replaces the layout's "0" for daily_quota; fts keeps its layout default
  // "yes".
  ASSERT_EQ(mailConfSet("policy_default_daily_quota", "500", true, 0), 0);
  Seed("policy/user/0/fts", "no");         // kept: the user set it
  Seed("policy/user/4242/fts", "yes");     // the user is gone
  Seed("policy/user/junk/fts", "yes");     // damaged
  // Each user of the domain store gets both settings, user 0 keeps its own fts, and the records of
  // 4242 and junk are gone.
  ASSERT_TRUE(PolicyRefresh());
  EXPECT_THAT(Records("policy/user/"),
              ElementsAre(Pair("policy/user/0/daily_quota", "500"), Pair("policy/user/0/fts", "no"),
                          Pair("policy/user/1/daily_quota", "500"), Pair("policy/user/1/fts", "yes"),
                          Pair("policy/user/1030/daily_quota", "500"), Pair("policy/user/1030/fts", "yes")));
  // Raising the default to 900 must leave the 500 already written, since a refresh adds only the
  // records that are missing.
  ASSERT_EQ(mailConfSet("policy_default_daily_quota", "900", true, 0), 0);
  ASSERT_TRUE(PolicyRefresh());
  EXPECT_EQ(Records("policy/user/")["policy/user/1/daily_quota"], "500") << "a refresh never overwrites";
}

TEST_F(PolicyTest, UpgradeMovesTheSettingsOfEarlierVersions) {
  Seed("daily_quota/0", "250");
  Seed("daily_quota/1", "lots");  // damaged: left where it is
  Seed("fts_forbidden/1030", "");
  // 250 moves to policy/user/0/daily_quota and the empty fts_forbidden record of 1030 becomes fts
  // "no"; each moved record is deleted.
  ASSERT_TRUE(PolicyUpgradeFTSDailyQuota());
  EXPECT_THAT(Records("policy/user/"),
              ElementsAre(Pair("policy/user/0/daily_quota", "250"), Pair("policy/user/1030/fts", "no")));
  EXPECT_THAT(Records("daily_quota/"), ElementsAre(Pair("daily_quota/1", "lots")));
  EXPECT_TRUE(Records("fts_forbidden/").empty());
  // A second run still succeeds, adds nothing and leaves daily_quota/1 unmoved.
  ASSERT_TRUE(PolicyUpgradeFTSDailyQuota());  // nothing left to move
  EXPECT_EQ(Records("policy/user/").size(), 2u);
}

TEST_F(PolicyTest, FullNameListMatchesNamesAndRealNamesWithoutRegardToCase) {
  ::testing::internal::CaptureStdout();
  // Matching disregards case: "ROO" finds root, "zed" finds 1030's name; a text that matches
  // nobody prints nothing and still returns true.
  ASSERT_TRUE(GetFullNameList("ROO"));
  ASSERT_TRUE(GetFullNameList("zed"));
  ASSERT_TRUE(GetFullNameList("no such user"));
  // root's real name is the first field of its GECOS, "root" on Debian; a
  // user the directory does not know shows its name.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "root\troot\nZed@example.com\tZed@example.com\n");
}

TEST_F(PolicyTest, SettingInfoPrintsTheValueOrTheDefault) {
  // daemon has a quota of its own, 75, which is printed as stored.
  Seed("policy/user/1/daily_quota", "75");
  Seed("policy/user/0/fts", "perhaps");  // damaged: the default shows
  const struct {
    const char* user;
    const char* setting;
    bool result;
    const char* printed;
  } cases[] = {
      {"daemon", "daily_quota", true, "75\n"},  {"daemon", "fts", true, "yes\n"},
      {"root", "fts", true, "yes\n"},           {"root", "daily_quota", true, "0\n"},
      {"nobody-here", "fts", false, ""},        {"root", "colour", false, ""},
  };
  // Each row gives a user name, a setting, the expected return and the printed text; a setting
  // without a valid record prints its default, "yes" for fts and "0" for daily_quota, while an
  // unknown user or setting returns false and prints nothing.
  for (const auto& c : cases) {
    bool result = !c.result;
    EXPECT_EQ(Printed(PrintUserSettingInfo, c.user, c.setting, &result), c.printed) << c.user << " " << c.setting;
    EXPECT_EQ(result, c.result) << c.user << " " << c.setting;
  }
}

}  // namespace
