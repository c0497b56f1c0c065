// orva_fts_status in a world: the settings and rules in the store, users and
// groups in the world's accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

// The program under test, run inside the sandbox world.
const std::string kProgram = std::string(kBinDir) + "/orva_fts_status";

// The fixture user alice has uid 1025, primary gid 100, and is a member of sales and support.
class FtsStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
    ASSERT_EQ(world_.AddGroup("sales", 2001, {"alice"}), 0);
    ASSERT_EQ(world_.AddGroup("support", 2002, {"alice"}), 0);
  }
  void Settings(const char* enabled, const char* limit, const char* default_allowed) {
    for (const auto& key : {std::make_pair("fts_enabled", enabled), std::make_pair("fts_member_limit", limit),
                            std::make_pair("fts_member_default_allowed", default_allowed)})
      ASSERT_EQ(SetConfKey(world_, key.first, key.second), 0);
  }
  void Rules(const std::vector<std::pair<std::string, std::string>>& rules) {
    // Every rule key the cases use is first reset to "none", because the world persists across the
    // loop iterations of one test and an earlier case's rule would otherwise still apply.
    for (const char* key : {"fts_rule/user/1025", "fts_rule/group/sales", "fts_rule/group/support"})
      ASSERT_EQ(SetStoreRecord(world_, key, "none"), 0);  // ignored by the reader
    for (const auto& rule : rules) ASSERT_EQ(SetStoreRecord(world_, rule.first, rule.second), 0);
  }
  World world_;
};

// By these cases: with fts_enabled off the answer is no; with fts_member_limit off it is yes
// whatever the rules say; otherwise a deny from the user or any group gives no even when another
// rule allows, an allow gives yes over a default of no, and with no matching rule the default
// decides.
TEST_F(FtsStatus, TheFirstDecidingRuleAnswers) {
  const struct {
    const char* enabled;
    const char* limit;
    const char* default_allowed;
    std::vector<std::pair<std::string, std::string>> rules;
    const char* answer;
  } cases[] = {
      {"no", "yes", "yes", {{"fts_rule/user/1025", "allow"}}, "no\n"},  // switched off: the rules do not count
      {"yes", "no", "no", {{"fts_rule/user/1025", "deny"}}, "yes\n"},
      {"yes", "yes", "yes", {{"fts_rule/user/1025", "allow"}, {"fts_rule/group/support", "deny"}}, "no\n"},
      {"yes", "yes", "yes", {{"fts_rule/user/1025", "deny"}, {"fts_rule/group/sales", "allow"}}, "no\n"},
      {"yes", "yes", "no", {{"fts_rule/group/sales", "allow"}}, "yes\n"},
      {"yes", "yes", "no", {{"fts_rule/user/1025", "allow"}}, "yes\n"},
      {"yes", "yes", "yes", {}, "yes\n"},
      {"yes", "yes", "no", {}, "no\n"},
      {"yes", "yes", "no", {{"fts_rule/user/1026", "allow"}, {"fts_rule/group/other", "allow"}}, "no\n"},
  };
  for (const auto& c : cases) {
    // The label joins the three settings, e.g. "yesyesno", which is not unique across cases.
    SCOPED_TRACE(std::string(c.enabled) + c.limit + c.default_allowed);
    Settings(c.enabled, c.limit, c.default_allowed);
    Rules(c.rules);
    RunResult result = world_.Run(kProgram, {"alice"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.answer);
  }
}

TEST_F(FtsStatus, AnUnknownUserIsAnErrorOnlyWhenRulesAreConsulted) {
  // With fts_enabled never set, the answer is no without looking the user up, so an unknown name
  // is no error.
  RunResult off = world_.Run(kProgram, {"nobody-here"});  // fts_enabled not set
  EXPECT_EQ(off.exit_status, 0);
  EXPECT_EQ(off.out, "no\n");

  Settings("yes", "yes", "yes");
  RunResult unknown = world_.Run(kProgram, {"nobody-here"});
  EXPECT_EQ(unknown.exit_status, 255);
  EXPECT_EQ(unknown.out, "Error: Failed to get fts status [nobody-here]\n");
  std::vector<std::string> errors = ErrorTexts(unknown, "orva_fts_status");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 is a starts-with test; only the prefix is compared because the text
  // after "users.cc:" is not fixed here.
  EXPECT_EQ(errors[0].rfind("Failed to call ORVAUserGetUGID(). [0x0300 users.cc:", 0), 0u) << errors[0];
}

TEST_F(FtsStatus, UsageForAnyOtherCommandLine) {
  // No arguments and two arguments are each refused with the usage line on stdout and exit status
  // 255.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"alice", "bob"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "Usage: orva_fts_status username\n");
  }
}

}  // namespace
