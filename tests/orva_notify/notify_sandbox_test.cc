// orva_notify and orva_directory_hook run for real in a sandbox world: what
// they hand to the platform's notification call is read back from the
// world's notification log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kNotify = std::string(kBinDir) + "/orva_notify";
const std::string kHook = std::string(kBinDir) + "/orva_directory_hook";
const std::string kTexts = "/var/packages/Brevant-Server/target/app/texts/";
// The exact standard output of every failure. -h prints it twice, so the expected output is built
// by repeating this string.
const std::string kUsage =
    "Tavik appliance platform library\n"
    "Copyright (c) Orvanta. All rights reserved.\n"
    "Orvanta BrevantServer Send Notification Tool\n"
    "A command line tool to send notification in Tavik.\n"
    "Usage: orva_notify [-e EVENT] KEY=VALUE ....\n\n";

using Placeholders = std::map<std::string, std::string>;

// One line of the world's notification log: what the platform's notification call received, with
// the text after substitution.
struct Notification {
  std::string tag;
  Placeholders placeholders;
  std::string text;
};

// A line that does not parse fails the expectation but is still pushed, so the vector's size
// always equals the log's line count.
std::vector<Notification> Notifications(const World& world) {
  std::vector<Notification> sent;
  for (const std::string& line : world.NotificationLines()) {
    Json::Value record;
    EXPECT_TRUE(Json::Reader().parse(line, record)) << line;
    Notification notification{record["tag"].asString(), {}, record["text"].asString()};
    // The keys are copied into a std::map, so comparing with Placeholders ignores the order they
    // had in the log.
    for (const std::string& key : record["placeholders"].getMemberNames()) {
      notification.placeholders[key] = record["placeholders"][key].asString();
    }
    sent.push_back(notification);
  }
  return sent;
}

// The cases pin the parsing rules. A pair splits at the first '='. An empty key or value is kept.
// The first value of a repeated key wins, and so does the last -e. A 511-byte key and value pass,
// while 512 bytes fail in the next test.
TEST(NotifyTool, SendsTheTagWithEveryPlaceholder) {
  struct Case {
    std::vector<std::string> args;
    Placeholders placeholders;
  } cases[] = {
      {{"-e", "SOME_TAG", "A=1", "B=2"}, {{"A", "1"}, {"B", "2"}}},
      {{"-e", "SOME_TAG"}, {}},
      {{"-e", "SOME_TAG", "KEY="}, {{"KEY", ""}}},
      {{"-e", "SOME_TAG", "K=a=b"}, {{"K", "a=b"}}},
      {{"-e", "SOME_TAG", "LONGKEY=1", "K=2"}, {{"LONGKEY", "1"}, {"K", "2"}}},
      {{"-e", "SOME_TAG", "X=1", "X=2"}, {{"X", "1"}}},  // the first value wins
      {{"-e", "OTHER", "-e", "SOME_TAG", "=v"}, {{"", "v"}}},  // the last -e wins
      {{"-e", "SOME_TAG", std::string(511, 'k') + "=" + std::string(511, 'v')},
       {{std::string(511, 'k'), std::string(511, 'v')}}},
  };
  for (const Case& c : cases) {
    // The label is the last argument cut to 20 characters, so the 511-byte case stays readable.
    SCOPED_TRACE(c.args.back().substr(0, 20));
    // A fresh World per case keeps earlier notifications out of the count.
    World world;
    RunResult result = world.Run(kNotify, c.args);
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    std::vector<Notification> sent = Notifications(world);
    // ASSERT ends the test before sent[0] is read when zero or several notifications went out.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, "SOME_TAG");
    EXPECT_EQ(sent[0].placeholders, c.placeholders);
  }
}

TEST(NotifyTool, PlaceholdersFillTheTagsText) {
  World world;
  world.WriteFile(kTexts + "BREVANT_SERVER_SENDER_QUOTA_EXCEED", "%SENDER% sent %COUNT% messages\n");
  RunResult result = world.Run(kNotify, {"-e", "BREVANT_SERVER_SENDER_QUOTA_EXCEED", "%SENDER%=alice@example.com",
                                         "%COUNT%=500"});
  EXPECT_EQ(result.exit_status, 0);
  std::vector<Notification> sent = Notifications(world);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "alice@example.com sent 500 messages");
}

// Every failure exits 255 and prints only the usage to standard output, with nothing on standard
// error and nothing logged. Only the length check and the platform's refusal leave an error text;
// parse errors leave none.
TEST(NotifyTool, FailuresPrintTheUsageAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int usages;  // -h prints it once more
    std::vector<std::string> errors;
  } cases[] = {
      {{"A=1"}, 1, {}},  // no event
      {{"-e", "T", "NOEQUALS"}, 1, {}},
      {{"-e", "T", "A=1", "NOEQUALS"}, 1, {}},
      {{"-x", "-e", "T"}, 1, {}},
      {{"-e"}, 1, {}},
      {{"-h"}, 2, {}},
      {{"-e", "T", std::string(512, 'k') + "=1"}, 1, {"placeholder longer than 511 bytes"}},
      {{"-e", "T", "K=" + std::string(512, 'v')}, 1, {"placeholder longer than 511 bytes"}},
      // A tag the platform refuses.
      {{"-e", "BAD TAG"}, 1, {"send notify fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back().substr(0, 20));
    World world;
    RunResult result = world.Run(kNotify, c.args);
    EXPECT_EQ(result.exit_status, 255);
    std::string usages;
    // For example, usages 2 for -h expects kUsage twice in a row.
    for (int i = 0; i < c.usages; ++i) usages += kUsage;
    EXPECT_EQ(result.out, usages);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(Notifications(world), IsEmpty());
    EXPECT_EQ(ErrorTexts(result, "orva_notify"), c.errors);
  }
}

// The filter file lists SOME_TAG after a comment line. The tool still exits 0, yet the log stays
// empty.
TEST(NotifyTool, AFilteredTagIsHandedOverAndNotSent) {
  World world;
  world.WriteFile("/var/packages/Brevant-Server/target/etc/notify.filter", "# muted\nSOME_TAG\n");
  RunResult result = world.Run(kNotify, {"-e", "SOME_TAG", "A=1"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(Notifications(world), IsEmpty());
}

// One World is shared across a test's steps, so conf keys and log lines accumulate. PostLeave
// passes DOMAIN=corp.example unless given an env; passing {} runs with no DOMAIN at all.
class DirectoryHook : public ::testing::Test {
 protected:
  RunResult PostLeave(const std::vector<std::pair<std::string, std::string>>& env = {{"DOMAIN", "corp.example"}}) {
    RunOptions options;
    options.env = env;
    return world_.Run(kHook, {"--post-leave"}, options);
  }
  World world_;
};

TEST_F(DirectoryHook, AnswersItsVersion) {
  RunResult result = world_.Run(kHook, {"--sdk-mod-ver"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "1.0\n");
}

// Each known flag is accepted only on its own. Extra or repeated arguments, unknown flags and
// single-dash forms exit 255 with no output and no syslog line.
TEST_F(DirectoryHook, AnyOtherCommandLineFailsSilently) {
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"--sdk-mod-ver", "x"}, {"--post-leave", "--post-leave"}, {"--pre-leave"}, {"-sdk-mod-ver"}};
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    RunResult result = world_.Run(kHook, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.syslog.empty());
  }
}

// A warning goes out only when smtp_enabled is "yes" and account_type is ldap or win.
TEST_F(DirectoryHook, LeavingADomainWarnsWhenItsAccountsServeMail) {
  world_.WriteFile(kTexts + "BREVANT_SERVER_DOMAIN_LEAVE", "Left %DOMAIN%: its mail accounts no longer sign in.");
  struct Case {
    const char* smtp_enabled;
    const char* account_type;
    bool sent;
  } cases[] = {{"yes", "ldap", true}, {"yes", "win", true}, {"yes", "local", false}, {"no", "ldap", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.smtp_enabled) + " " + c.account_type);
    // world_ is reused across the cases, so each case checks growth rather than a total. For
    // example, after the first two cases the log holds 2 lines, and the "local" case must leave it
    // at 2.
    size_t before = Notifications(world_).size();
    SetConfKey(world_, "smtp_enabled", c.smtp_enabled);
    SetConfKey(world_, "account_type", c.account_type);
    RunResult result = PostLeave();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    std::vector<Notification> sent = Notifications(world_);
    ASSERT_EQ(sent.size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(sent.back().tag, "BREVANT_SERVER_DOMAIN_LEAVE");
      EXPECT_EQ(sent.back().placeholders, (Placeholders{{"%DOMAIN%", "corp.example"}}));
      EXPECT_EQ(sent.back().text, "Left corp.example: its mail accounts no longer sign in.");
    }
  }
}

// A DOMAIN that is set but empty is still the value the directory service
// gave: it fills the placeholder and the warning goes out.
TEST_F(DirectoryHook, AnEmptyDomainIsSubstitutedAndSent) {
  world_.WriteFile(kTexts + "BREVANT_SERVER_DOMAIN_LEAVE", "Left [%DOMAIN%].");
  SetConfKey(world_, "smtp_enabled", "yes");
  SetConfKey(world_, "account_type", "ldap");
  RunResult result = PostLeave({{"DOMAIN", ""}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  std::vector<Notification> sent = Notifications(world_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, "BREVANT_SERVER_DOMAIN_LEAVE");
  EXPECT_EQ(sent[0].placeholders, (Placeholders{{"%DOMAIN%", ""}}));
  // The brackets make the empty substitution visible: "Left [%DOMAIN%]." becomes "Left []."
  EXPECT_EQ(sent[0].text, "Left [].");
}

// The steps run in order on one world. Each one exits 255 with exactly one error text.
TEST_F(DirectoryHook, LeaveFailures) {
  SetConfKey(world_, "smtp_enabled", "yes");
  SetConfKey(world_, "account_type", "ldap");
  // Unset, the warning could not say which accounts are hit.
  RunResult result = PostLeave({});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_directory_hook"), ElementsAre("DOMAIN is not set"));

  // The notification log cannot be written.
  ASSERT_EQ(world_.MakeDir(kNotificationLog), 0);
  // A folder now sits at the log's path, so writing the notification fails.
  result = PostLeave();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_directory_hook"), ElementsAre("send notify fail"));

  // The log folder is still in place, yet only the configuration error is reported. So an
  // smtp_enabled value that is neither yes nor no is rejected before any send is tried.
  SetConfKey(world_, "smtp_enabled", "maybe");
  result = PostLeave();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_directory_hook"), ElementsAre("postfix cannot loaded"));
}

}  // namespace
