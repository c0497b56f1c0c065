// orva_login_map run for real in a sandbox world: users and addresses in the
// world's store, the map compiled by Debian's postmap and queried with
// postmap -q.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kProgram = std::string(kBinDir) + "/orva_login_map";
// Path of the program under test inside the world, built from the sandbox's binary folder.
const std::string kMap = "/var/packages/Brevant-Server/target/etc/login_map";
// The folder that MapFiles lists to find the map, its compiled form and any leftover temporary
// file.
const std::string kEtc = "/var/packages/Brevant-Server/target/etc";

// Each test gets a fresh World with sender restriction on, local accounts and one domain record,
// so a test only adds users and addresses or overrides one setting.
class LoginMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallPackagePostmap(world_), 0);
    ASSERT_EQ(SetConfKey(world_, "restrict_sender", "yes"), 0);
    ASSERT_EQ(SetConfKey(world_, "account_type", "local"), 0);
    // Only one domain record is stored, yet addresses under other domains still reach the map in
    // the first test.
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::DomainKey(1), "example.com"), 0);
  }

  // Creates the account in group 100, its user record keyed by uid, and one record with the value
  // "1" per address. An ASSERT failure here returns from this helper only, and the calling test
  // goes on. An empty list gives a user with no address records.
  void AddMailUser(const std::string& name, uid_t uid, const std::vector<std::string>& addresses) {
    ASSERT_EQ(world_.AddUser(name, uid, 100), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(uid), name), 0);
    for (const std::string& address : addresses) {
      ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::AddressKey(uid, address), "1"), 0);
    }
  }

  // Looks up each key in the compiled map with postmap -q; a key with no entry comes back as
  // "(none)".
  std::vector<std::string> Query(const std::vector<std::string>& keys) { return PostmapQuery(world_, kMap, keys); }

  // Every entry of the map's folder whose name starts with "login_map".
  std::vector<std::string> MapFiles() {
    // "|| true" keeps the scenario's exit status zero when grep matches nothing, so the result is
    // an empty list and not a failure.
    RunResult result = world_.RunScenario("cd " + kEtc + " && ls -a | grep '^login_map' || true");
    std::vector<std::string> names;
    std::string name;
    // Splits the output on newlines; a last piece with no trailing newline would be dropped, but
    // ls ends every name with one.
    for (char c : result.out) {
      if (c == '\n') {
        names.push_back(name);
        name.clear();
      } else {
        name += c;
      }
    }
    return names;
  }

  World world_;
};

TEST_F(LoginMapTest, PairsEveryAddressAndItsMatchingFormWithItsUser) {
  AddMailUser("alice", 1025, {"alice@example.com", "Alice.Smith@Example.com", "alice@bücher.example"});
  AddMailUser("bob", 1026, {"jörg@xn--bcher-kva.example", "bob@example.com"});
  AddMailUser("carol", 1027, {});  // no address, no line
  AddMailUser("dave", 1028, {"dave@xn--zz.example"});  // the conversion fails: the address alone

  // Alice's mixed-case address is kept as written in the map, and her UTF-8 and punycode domains
  // each produce both forms. Carol has no line, and dave appears once because his form cannot be
  // converted.
  RunResult result = world_.Run(kProgram);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  // Users in name order, each user's addresses in the store's (address)
  // order; the second line of an address is its punycode-or-UTF-8 form.
  EXPECT_EQ(world_.ReadFile(kMap),
            "Alice.Smith@Example.com alice\n"
            "alice@bücher.example alice\n"
            "alice@xn--bcher-kva.example alice\n"
            "alice@example.com alice\n"
            "bob@example.com bob\n"
            "jörg@xn--bcher-kva.example bob\n"
            "jörg@bücher.example bob\n"
            "dave@xn--zz.example dave\n");
  // The mask 07777 keeps the permission, set-id and sticky bits, so comparing with 0644 also rules
  // out any of the special bits.
  struct stat info;
  ASSERT_EQ(stat(world_.Path(kMap).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // ElementsAre needs exactly these two names in this order, so a temporary file named
  // login_map-something would fail the check.
  EXPECT_THAT(MapFiles(), ElementsAre("login_map", "login_map.db")) << "no temporary file is left";

  EXPECT_THAT(Query({"alice.smith@example.com", "ALICE@EXAMPLE.COM", "alice@xn--bcher-kva.example",
                     "alice@bücher.example", "jörg@bücher.example", "jörg@xn--bcher-kva.example",
                     "carol@example.com"}),
              ElementsAre("alice", "alice", "alice", "alice", "bob", "bob", "(none)"));
}

// With restrict_sender set to "no", the program exits 255 but logs no error text, leaves the old
// map as it was and never calls postmap.
TEST_F(LoginMapTest, NothingHappensWhileSenderRestrictionIsOff) {
  ASSERT_EQ(world_.InstallStandin(std::string(kSbinDir) + "/postmap"), 0);
  ASSERT_EQ(world_.WriteFile(kMap, "old@example.com old\n"), 0);
  AddMailUser("alice", 1025, {"alice@example.com"});
  ASSERT_EQ(SetConfKey(world_, "restrict_sender", "no"), 0);

  RunResult result = world_.Run(kProgram);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  EXPECT_EQ(world_.ReadFile(kMap), "old@example.com old\n");
  EXPECT_THAT(world_.StandinCalls("postmap"), IsEmpty());
}

// No users at all: the old entry is replaced by an empty file, and the recompiled map no longer
// answers for it.
TEST_F(LoginMapTest, AnEmptyDirectoryGivesAnEmptyCompiledMap) {
  ASSERT_EQ(world_.WriteFile(kMap, "old@example.com old\n"), 0);
  RunResult result = world_.Run(kProgram);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(world_.ReadFile(kMap), "");
  EXPECT_THAT(Query({"old@example.com"}), ElementsAre("(none)"));
}

TEST_F(LoginMapTest, EntriesThatWouldBreakTheTableAreLeftOut) {
  // A line break in an address would add a line of its own: "boss" would
  // be allowed to send as the boss's address.
  AddMailUser("mallory", 1025, {"mallory@example.com", "x@example.com\nboss@example.com mallory",
                                "two words@example.com"});
  RunResult result = world_.Run(kProgram);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Only the plain address survives; an entry containing a space would also split into a key and a
  // value at the wrong place.
  EXPECT_EQ(world_.ReadFile(kMap), "mallory@example.com mallory\n");
  // One message per dropped address: two in total.
  EXPECT_EQ(result.SyslogMessages(22).size(), 2u) << "each left-out address is noted";
}

TEST_F(LoginMapTest, FailuresLeaveTheOldMapInPlace) {
  ASSERT_EQ(world_.WriteFile(kMap, "old@example.com old\n"), 0);
  // A map larger than the file size limit, which the store's own files
  // (32 KiB) stay within: the write fails in the middle of the map.
  const std::string long_name(1000, 'u');
  ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1025), long_name), 0);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::AddressKey(1025, "a" + std::to_string(i) + "@example.com"), "1"),
              0);
  }
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> errors;
  };
  // "trap '' XFSZ" ignores the file-size signal, so the write past "ulimit -f 64" fails with "File
  // too large" and does not kill the process. An empty script marks the case that breaks the
  // settings instead.
  const std::vector<Case> cases = {
      {"write fails in the middle", "trap '' XFSZ; ulimit -f 64; " + kProgram,
       {"orva_login_map: write login map fail, File too large", "orva_login_map: generate login map fail"}},
      {"settings do not load", "", {"orva_login_map: postfix setting load fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.script.empty()) {
      // The bad value stays for any later case; it is the last case, so the order of the list
      // matters.
      ASSERT_EQ(SetConfKey(world_, "restrict_sender", "perhaps"), 0);
    }
    RunResult result = c.script.empty() ? world_.Run(kProgram) : world_.RunScenario(c.script);
    EXPECT_EQ(result.exit_status, 255);
    // The program prefix is put back on each text before comparing. IsSupersetOf accepts extra
    // messages beyond the expected ones.
    std::vector<std::string> errors = ErrorTexts(result, "orva_login_map");
    for (std::string& error : errors) error = "orva_login_map: " + error;
    EXPECT_THAT(errors, testing::IsSupersetOf(c.errors));
    EXPECT_EQ(world_.ReadFile(kMap), "old@example.com old\n");
    EXPECT_THAT(MapFiles(), ElementsAre("login_map")) << "the temporary file is removed";
  }
}

TEST_F(LoginMapTest, AFailingPostmapIsLoggedButTheMapStands) {
  ASSERT_EQ(world_.InstallStandin(std::string(kSbinDir) + "/postmap"), 0);
  ASSERT_EQ(world_.SetStandinControl("postmap", "exit", "1"), 0);
  AddMailUser("alice", 1025, {"alice@example.com"});
  RunResult result = world_.Run(kProgram);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(ErrorTexts(result, "orva_login_map"), ElementsAre("fail to exec postmap"));
  EXPECT_EQ(world_.ReadFile(kMap), "alice@example.com alice\n");
  auto calls = world_.StandinCalls("postmap");
  ASSERT_EQ(calls.size(), 1u);
  // postmap receives the map path as its only argument.
  EXPECT_THAT(calls[0].args, ElementsAre(kMap));
}

}  // namespace
