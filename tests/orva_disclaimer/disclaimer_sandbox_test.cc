// orva_disclaimer_apply and orva_disclaimer_migrate run for real in a sandbox
// world: the disclaimer list in the world's store, orva_set_config and the
// filter's control script as recording stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/package_paths.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Paths are as seen inside the world; world_.Path maps one to the host file, as ApplyFailures does
// when it removes a program.
const std::string kApply = std::string(kBinDir) + "/orva_disclaimer_apply";
const std::string kMigrate = std::string(kBinDir) + "/orva_disclaimer_migrate";
const std::string kSetConfig = std::string(kBinDir) + "/orva_set_config";
const std::string kFilterScript = "/var/packages/Brevant-Server/target/scripts/daemon/mimedefang.sh";
// Both programs read and write this key, and StoredList reads it back, so the tests compare its
// exact stored text.
const char kListKey[] = "mimedefang_disclaimer_list";
// The list in the form older versions stored (a bare array), and in the
// current form (as the library writes it, with a line end).
const char kOldForm[] = R"([{"name":"legal","text":"Confidential."}])";
// The upgrade tests expect exactly this text after converting kOldForm, so its field order and
// version number must match what the programs write.
const char kCurrentForm[] = R"({"disclaimers":[{"name":"legal","text":"Confidential."}],"version":2})" "\n";

class DisclaimerTest : public ::testing::Test {
 protected:
  // Both programs that apply runs are replaced by recording ones before each test, so Runs() can
  // show their calls in order. ApplyFailures makes its own World instead, because it needs one of
  // them absent.
  void SetUp() override {
    ASSERT_EQ(world_.InstallStandin(kSetConfig), 0);
    ASSERT_EQ(world_.InstallStandin(kFilterScript), 0);
  }

  std::string StoredList() {
    std::string value;
    return GetConfKey(world_, kListKey, &value) ? value : "<none>";
  }

  // The stand-ins' runs as "name arg...", in order.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const StandinCall& call : world_.StandinCalls()) {
      std::string line = call.name;
      // Arguments are joined with single spaces, so "orva_set_config mimedefang" is the program
      // name followed by the one argument mimedefang.
      for (const std::string& arg : call.args) line += " " + arg;
      runs.push_back(line);
    }
    return runs;
  }

  World world_;
};

TEST_F(DisclaimerTest, ApplyGeneratesTheFilterConfigurationThenReloads) {
  SetConfKey(world_, "mimedefang_enable", "yes");
  SetConfKey(world_, kListKey, kCurrentForm);
  // The programs' exit statuses are not looked at.
  world_.SetStandinControl("orva_set_config", "exit", "3");
  // The extra argument changes nothing: apply neither refuses it nor passes it to the programs it
  // runs.
  RunResult result = world_.Run(kApply, {"ignored"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(Runs(), ElementsAre("orva_set_config mimedefang", "mimedefang.sh reload"));
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  // The list is already in the current form, so it is left byte for byte.
  EXPECT_EQ(StoredList(), kCurrentForm);
}

TEST_F(DisclaimerTest, ApplyDoesNothingWhileDisclaimersAreOff) {
  // world_ is shared by both passes and its recorded calls accumulate, so a call made in the first
  // pass would also fail the second.
  for (const char* enable : {"", "no"}) {  // unset: off by default
    SCOPED_TRACE(enable);
    if (*enable) SetConfKey(world_, "mimedefang_enable", enable);
    SetConfKey(world_, kListKey, kOldForm);
    RunResult result = world_.Run(kApply);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(Runs(), IsEmpty());
    // While disclaimers are off, the old-form list is not converted either.
    EXPECT_EQ(StoredList(), kOldForm);
  }
}

// The node file names this host node-2, so only the case whose balancer is node-2 converts the
// old-form list. With an old-form list, apply generates and reloads nothing, even though
// disclaimers are on.
TEST_F(DisclaimerTest, ApplyStoresAnOldFormListOnTheBalancerMasterOnly) {
  SetConfKey(world_, "mimedefang_enable", "yes");
  ASSERT_EQ(world_.WriteFile(orva::kNodeFile, "host_id= node-2\n"), 0);
  struct Case {
    const char* balancer;
    const char* stored;
  } cases[] = {{"node-1", kOldForm}, {"node-2", kCurrentForm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.balancer);
    SetConfKey(world_, kListKey, kOldForm);
    SetStoreRecord(world_, "cluster/balancer", c.balancer);
    RunResult result = world_.Run(kApply);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(StoredList(), c.stored);
    EXPECT_THAT(Runs(), IsEmpty());  // nothing generated or reloaded
  }
}

// Each case builds a fresh World so that a removed program does not carry over, and each expects
// exit 255 and exactly one error line from orva_disclaimer_apply.
TEST_F(DisclaimerTest, ApplyFailures) {
  struct Case {
    const char* name;
    const char* enable;
    const char* missing_program;
    std::vector<std::string> runs;
    std::string error;
  } cases[] = {
      {"settings do not load", "maybe", "", {}, "Failed to load mimedefang settings"},
      // No reload after a generation that could not run.
      {"no orva_set_config", "yes", "orva_set_config", {}, "Failed to gen mimedefang config"},
      {"no control script", "yes", "mimedefang.sh", {"orva_set_config mimedefang"},
       "Failed to reload mimedefang"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // "maybe" is neither yes nor no; the case expects the settings load to fail before any program
    // runs.
    SetConfKey(world, "mimedefang_enable", c.enable);
    SetConfKey(world, kListKey, kCurrentForm);
    for (const std::string& program : {kSetConfig, kFilterScript}) {
      // Compares the file name after the last '/' with the case's missing program. An empty
      // missing_program matches neither name, so both programs get installed.
      if (program.substr(program.rfind('/') + 1) != c.missing_program) {
        world.InstallStandin(program);
      } else {
        unlink(world.Path(program).c_str());  // the built program's link, if any
      }
    }
    RunResult result = world.Run(kApply);
    EXPECT_EQ(result.exit_status, 255);
    std::vector<std::string> runs;
    // Only the first argument is kept, matching the runs listed in the cases; at() throws if a
    // call had no arguments.
    for (const StandinCall& call : world.StandinCalls()) runs.push_back(call.name + " " + call.args.at(0));
    EXPECT_EQ(runs, c.runs);
    EXPECT_THAT(ErrorTexts(result, "orva_disclaimer_apply"), ElementsAre(c.error));
  }
}

// world_ is shared, so each case overwrites the list the previous one stored. The unparsable text
// still produces an empty current-form list, not the previous one.
TEST_F(DisclaimerTest, UpgradeMovesTheOldKeyIntoTheSettings) {
  struct Case {
    const char* old_text;
    const char* stored;
  } cases[] = {
      {R"([{"name":"legal","text":"Confidential."}])", kCurrentForm},
      // Comments are collected, not refused.
      {"// from 1.x\n[{\"name\":\"legal\",\"text\":\"Confidential.\"}]", kCurrentForm},
      // Text that does not parse leaves no list.
      {"not json", "{\"disclaimers\":[],\"version\":2}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_text);
    SetConfKey(world_, "mimedefang_disclaimers", c.old_text);
    RunResult result = world_.Run(kMigrate, {"upgrade"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(StoredList(), c.stored);
  }
}

TEST_F(DisclaimerTest, UpgradeWithoutTheOldKeyFails) {
  RunResult result = world_.Run(kMigrate, {"upgrade"});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_disclaimer_migrate"),
              ElementsAre("Failed to get the disclamer of old version"));
  EXPECT_EQ(StoredList(), "<none>");
}

// upgrade_v2 converts kListKey in place, unlike upgrade, which reads the old key.
TEST_F(DisclaimerTest, UpgradeV2RewritesTheListInTheCurrentForm) {
  SetConfKey(world_, kListKey, kOldForm);
  RunResult result = world_.Run(kMigrate, {"upgrade_v2"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(StoredList(), kCurrentForm);
}

// A list the library cannot read (a later version's form, or text that does
// not parse) is never replaced by an empty one.
TEST_F(DisclaimerTest, UpgradeV2LeavesAnUnknownListAsItIsAndFails) {
  // Two version 3 objects (with and without a line end) and a truncated text. In each case the
  // stored text must come back unchanged, and the settings library logs its own reason besides the
  // program's line.
  const struct {
    const char* stored;
    const char* library_error;
  } cases[] = {
      {R"({"version":3,"items":[{"name":"legal","text":"Confidential."}]})" "\n",
       "mimedefang_disclaimer_list holds no disclaimer list of a known form"},
      {R"({"version":3,"disclaimers":[{"name":"legal","text":"Confidential."}]})",
       "mimedefang_disclaimer_list holds no disclaimer list of a known form"},
      {"[{\"name\":", "mimedefang_disclaimer_list does not parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SetConfKey(world_, kListKey, c.stored);
    RunResult result = world_.Run(kMigrate, {"upgrade_v2"});
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(StoredList(), c.stored);
    EXPECT_THAT(ErrorTexts(result, "orva_disclaimer_migrate"),
                ElementsAre("Failed to read the disclaimer list, left as it is"));
    // Exactly one line is tagged settings. Only its start is compared, because text follows the
    // colon in the parse message.
    ASSERT_EQ(ErrorTexts(result, "settings").size(), 1u);
    EXPECT_THAT(ErrorTexts(result, "settings")[0], ::testing::StartsWith(c.library_error));
  }
}

// Command words are exact and case-sensitive, and only one is accepted. A refused command line
// prints nothing on either stream and leaves both keys as they were.
TEST_F(DisclaimerTest, MigrateRefusesAnyOtherCommandLine) {
  SetConfKey(world_, "mimedefang_disclaimers", kOldForm);
  SetConfKey(world_, kListKey, kOldForm);
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"Upgrade"}, {"upgrade", "upgrade_v2"}, {"upgrade_v3"}, {""}};
  for (const auto& args : command_lines) {
    // An empty argument vector has no first word to trace, hence the "(none)" label.
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    RunResult result = world_.Run(kMigrate, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(StoredList(), kOldForm);
  }
}

}  // namespace
