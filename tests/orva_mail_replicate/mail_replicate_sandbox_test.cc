// orva_mail_replicate in a world: the cluster's nodes in the store, doveadm a
// recording stand-in (a sync needs a second node running Dovecot). A user
// runs it as the package installs it: set-user-id to the service account,
// whose store nobody else may read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/package_paths.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

const std::string kProgram = std::string(kBinDir) + "/orva_mail_replicate";
const std::string kDoveadm = std::string(kBinDir) + "/doveadm";

class MailReplicate : public ::testing::Test {
 protected:
  // as_alice_ runs the program as alice (uid 1025, group 100), with the set-user-id bit to the
  // service account as the package installs it.
  void SetUp() override {
    ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
    ASSERT_EQ(world_.InstallStandin(kDoveadm), 0);
    as_alice_.uid = 1025;
    as_alice_.set_user_id = kServiceUid;
  }
  // Marks the cluster as set up and writes the node file in its "key= value" form. The store gets
  // one record per address, named node-1, node-2 and so on. host_id is always node-2, whatever the
  // list holds.
  void Nodes(const std::string& host_ip, const std::vector<std::string>& ips) {
    ASSERT_EQ(SetStoreRecord(world_, "cluster/inited", "yes"), 0);
    ASSERT_EQ(world_.WriteFile(orva::kNodeFile, "host_id= node-2\nhost_ip= " + host_ip + "\n"), 0);
    for (size_t i = 0; i < ips.size(); ++i)
      ASSERT_EQ(SetStoreRecord(world_, "cluster/node/node-" + std::to_string(i + 1), ips[i]), 0);
  }
  std::vector<std::string> Sync(const std::string& destination) {
    // Arguments expected for syncing alice to one destination.
    return {"sync", "-u", "alice", "-l", "300", destination};
  }
  World world_;
  RunOptions as_alice_;
};

TEST_F(MailReplicate, SynchronisesWithEveryOtherNodeInTurn) {
  Nodes("10.0.0.2", {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  RunResult result = world_.Run(kProgram, {}, as_alice_);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
  auto calls = world_.StandinCalls("doveadm");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, Sync("tcps:10.0.0.1:24245"));
  EXPECT_EQ(calls[1].args, Sync("tcps:10.0.0.3:24245"));
  // doveadm runs with the user's ids alone.
  for (const StandinCall& call : calls) {
    EXPECT_EQ(call.ruid, 1025u);
    EXPECT_EQ(call.euid, 1025u);
  }

  // With SSL off the scheme becomes plain tcp. The recorder keeps the earlier two calls, so this
  // run's calls are at indices 2 and 3.
  ASSERT_EQ(SetConfKey(world_, "dsync_ssl_enable", "no"), 0);
  EXPECT_EQ(world_.Run(kProgram, {}, as_alice_).exit_status, 0);
  calls = world_.StandinCalls("doveadm");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].args, Sync("tcp:10.0.0.1:24245"));
}

// Without the set-user-id bit a user cannot read the store, and nothing is
// synchronised.
TEST_F(MailReplicate, AUserAloneCannotReadTheNodeList) {
  Nodes("10.0.0.2", {"10.0.0.1", "10.0.0.2"});
  // set_user_id is left unset, so the run keeps alice's ids and cannot read the store.
  RunOptions plain_alice;
  plain_alice.uid = 1025;
  RunResult result = world_.Run(kProgram, {}, plain_alice);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(ErrorTexts(result, "orva_mail_replicate"), std::vector<std::string>({"Failed to list cluster ip"}));
  EXPECT_TRUE(world_.StandinCalls("doveadm").empty());
}

TEST_F(MailReplicate, OnlyThisNodeEndsWithOne) {
  // The list holds only this node, so there is nothing to sync: the exit status is 1 and doveadm
  // is never called.
  Nodes("10.0.0.2", {"10.0.0.2"});
  EXPECT_EQ(world_.Run(kProgram, {}, as_alice_).exit_status, 1);
  EXPECT_TRUE(world_.StandinCalls("doveadm").empty());
}

TEST_F(MailReplicate, AFailedSyncStopsTheRun) {
  Nodes("10.0.0.2", {"10.0.0.1", "10.0.0.3"});
  ASSERT_EQ(world_.SetStandinControl("doveadm", "exit", "75"), 0);
  RunResult result = world_.Run(kProgram, {}, as_alice_);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(ErrorTexts(result, "orva_mail_replicate"), std::vector<std::string>({"Failed to sync mail to user[alice]"}));
  EXPECT_EQ(world_.StandinCalls("doveadm").size(), 1u);
}

TEST_F(MailReplicate, NoHostAddressOrNoUserNameIsAFailure) {
  // Nodes has not been called yet, so no node file exists and the run fails before any lookup.
  RunResult no_host = world_.Run(kProgram, {}, as_alice_);
  EXPECT_EQ(no_host.exit_status, 255) << no_host.err;
  EXPECT_EQ(ErrorTexts(no_host, "orva_mail_replicate"), std::vector<std::string>({"Failed to get host ip"}));

  Nodes("10.0.0.2", {"10.0.0.1"});
  RunOptions stranger;
  stranger.uid = 1099;  // no entry in the password database
  stranger.gid = 100;
  RunResult no_name = world_.Run(kProgram, {}, stranger);
  EXPECT_EQ(no_name.exit_status, 255);
  EXPECT_EQ(ErrorTexts(no_name, "orva_mail_replicate"), std::vector<std::string>({"Failed to get the name of uid [1099]"}));
  EXPECT_TRUE(world_.StandinCalls("doveadm").empty());
}

}  // namespace
