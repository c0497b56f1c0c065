// orva_usage_cache in a world with Debian's memcached started in the
// scenario and the user's addresses in the domain store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/memcached_world.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

// Full path of the program under test. Every run of it, direct or inside a scenario script, uses
// this path.
const std::string kProgram = std::string(kBinDir) + "/orva_usage_cache";
// The whole standard output the program must print for a command line it does not accept. It is
// compared byte for byte, with no banner before it.
const char kUsage[] = "tools for operating daily quota usage in memcached\n\tupdate_user domain old_username new_username\n";

class UsageCache : public ::testing::Test {
 protected:
  // Builds the world before each test. The memcached client comes first, because every scenario
  // script calls it to seed and read keys. Then the store gets two domain ids, user 1025 with its
  // address records, and user 1026.
  void SetUp() override {
    ASSERT_EQ(InstallMemcachedClient(world_), 0);
    // alison (renamed from alice) has addresses in two domains, one twice.
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::DomainKey(1), "example.com"), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::DomainKey(2), "example.org"), 0);
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1025), "alison"), 0);
    for (const auto& address : {std::make_pair("alison@example.com", "1"), std::make_pair("sales@example.com", "1"),
                                std::make_pair("alison@example.org", "2")})
      ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::AddressKey(1025, address.first), address.second), 0);
    // User 1026 has a name record but no address record. This lets a rename onto this user find no
    // domain to move usage in.
    ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(1026), "noaddress"), 0);
  }

  // Runs the program inside a scenario with memcached, after storing `seed`
  // (key, value) and before printing the values of `shown`.
  RunResult RunWithMemcached(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& seed,
                             const std::vector<std::string>& shown) {
    // The server is started before anything else, so every seed, the program and every read after
    // it see the same running memcached.
    std::string script = StartMemcachedLines();
    // Each seed is written with the client. A failed write ends the scenario with status 70, which
    // the status checks then catch. Keys and values are wrapped in single quotes, so none of them
    // may hold one.
    for (const auto& entry : seed)
      script += std::string(kMemcachedClient) + " set '" + entry.first + "' '" + entry.second + "' || exit 70\n";
    script += kProgram;
    // Each argument is single-quoted on its own, so it reaches the program as one word even if it
    // holds spaces.
    for (const std::string& arg : args) script += " '" + arg + "'";
    // The program's status is kept at once. The later get commands would otherwise replace $?, and
    // the final exit hands it back as the run's status.
    script += "\nstatus=$?\n";
    // Keys are read back in the order given, one output line each. The expected output therefore
    // lists the values in the same order as `shown`, with "(missing)" for an absent key.
    for (const std::string& key : shown) script += std::string(kMemcachedClient) + " get '" + key + "'\n";
    script += "exit $status\n";
    return world_.RunScenario(script);
  }

  World world_;
};

// Usage moves only in domains where the new user has addresses. Both keys in the user's two
// domains move: 12 and 4096 appear under the new name and vanish under the old. The key in the
// third domain keeps its 3.
TEST_F(UsageCache, MovesTheEntriesInTheDomainsOfTheUsersAddresses) {
  RunResult result = RunWithMemcached(
      {"update_user", "alice", "alison"},
      {{"daily_usage/count/example.com/alice", "12"}, {"daily_usage/size/example.org/alice", "4096"},
       {"daily_usage/count/example.net/alice", "3"}},
      {"daily_usage/count/example.com/alison", "daily_usage/size/example.org/alison",
       "daily_usage/count/example.com/alice", "daily_usage/size/example.org/alice", "daily_usage/count/example.net/alice"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "12\n4096\n(missing)\n(missing)\n3\n");
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
}

// Usage already counted under the new name (mail sent since the rename) is
// added to, not overwritten.
TEST_F(UsageCache, UsageMovedOntoANameThatHasUsageGivesTheSum) {
  // Traced: count 12 + 30 = 42 and size 4096 + 1000 = 5096 under the new name, and both old keys
  // are removed. The second domain has no old entry, so its size stays 7.
  RunResult result = RunWithMemcached(
      {"update_user", "alice", "alison"},
      {{"daily_usage/count/example.com/alice", "12"}, {"daily_usage/count/example.com/alison", "30"},
       {"daily_usage/size/example.com/alice", "4096"}, {"daily_usage/size/example.com/alison", "1000"},
       {"daily_usage/size/example.org/alison", "7"}},
      {"daily_usage/count/example.com/alison", "daily_usage/size/example.com/alison",
       "daily_usage/size/example.org/alison", "daily_usage/count/example.com/alice",
       "daily_usage/size/example.com/alice"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "42\n5096\n7\n(missing)\n(missing)\n");
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
}

TEST_F(UsageCache, AUserWithoutAddressesChangesNothingAndAnUnknownUserFails) {
  // A target user with no addresses gives no domain to move usage in. The run succeeds and the old
  // key keeps its 1.
  RunResult none = RunWithMemcached({"update_user", "old", "noaddress"}, {{"daily_usage/count/example.com/old", "1"}},
                                    {"daily_usage/count/example.com/old"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "1\n");

  // A target name with no user record is an error with status 1, and the seeded key is left as it
  // was.
  RunResult unknown = RunWithMemcached({"update_user", "alice", "nobody-here"}, {{"daily_usage/count/example.com/alice", "1"}},
                                       {"daily_usage/count/example.com/alice"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.out, "1\n");
}

TEST_F(UsageCache, AnUnreachableCacheIsAFailureNotAWait) {
  // Nothing listens, so the connection is refused. The program exits 1 with nothing on standard
  // output and at least one error line.
  RunResult refused = world_.Run(kProgram, {"update_user", "alice", "alison"});  // no memcached started
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(ErrorTexts(refused).empty());

  // A server that takes the connection and never answers: the time-out
  // ends the run with a failure.
  RunResult silent = world_.RunScenario(
      "python3 -c 'import socket,time\ns=socket.socket()\ns.bind((\"127.0.0.1\",11211))\ns.listen()\n"
      "open(\"/tmp/listening\",\"w\").close()\ntime.sleep(120)' &\n"
      "until [ -e /tmp/listening ]; do sleep 0.05; done\n" +
      kProgram + " update_user alice alison");
  // The fake server binds the memcached port and then sleeps without ever reading or replying. The
  // marker file makes the program start only after the bind. Not timing out means the program gave
  // up by itself, well before the server's long sleep would end.
  EXPECT_FALSE(silent.timed_out);
  EXPECT_EQ(silent.exit_status, 1);
  EXPECT_FALSE(ErrorTexts(silent).empty());
}

// The command list takes no arguments, too few, too many, and a command name differing only in
// case. The last one shows that the command is matched case-sensitively.
TEST_F(UsageCache, AnyOtherCommandLinePrintsTheUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"update_user", "alice"},
                                               {"update_user", "example.com", "alice", "alison"},
                                               {"Update_user", "alice", "alison"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, kUsage);
  }
}

}  // namespace
