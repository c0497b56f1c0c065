// orva_delegation in a world: delegations and users in the store, the access
// lists written into the owners' Maildirs.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/sandbox/dovecot_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

const std::string kProgram = std::string(kBinDir) + "/orva_delegation";
const char kMailRoot[] = "/var/packages/Brevant-Server/target/var/mail/";
const char kMarker[] = "# mailbox delegations of the mail service\n";

class Delegation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& user : {std::make_pair("alice", 1025), std::make_pair("bob", 1026), std::make_pair("carol", 1027)}) {
      ASSERT_EQ(world_.AddUser(user.first, user.second, 100), 0);
      ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(user.second), user.first), 0);
    }
    for (uid_t uid : {1025, 1026}) {  // carol has no Maildir yet
      std::string maildir = AclFile(uid).substr(0, AclFile(uid).rfind('/'));
      ASSERT_EQ(world_.MakeDir(maildir, 0700), 0);
      ASSERT_EQ(world_.Chown(maildir, uid, 100), 0);
    }
    ASSERT_EQ(SetStoreRecord(world_, "cluster/inited", "yes"), 0);
  }
  static std::string AclFile(uid_t uid) { return kMailRoot + std::to_string(uid) + "/Maildir/dovecot-acl"; }
  World world_;
};

TEST_F(Delegation, WritesEachOwnersAccessListAndDropsDelegationsOfUsersGone) {
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/1027", ""), 0);
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/1026", ""), 0);
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/4242", ""), 0);  // no such user any more
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1027/1025", ""), 0);  // carol has no Maildir: waits
  RunResult result = world_.Run(kProgram, {"refresh"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
  EXPECT_EQ(world_.ReadFile(AclFile(1025)), std::string(kMarker) + "user=bob lrwstipekx\nuser=carol lrwstipekx\n");
  EXPECT_FALSE(world_.Exists(AclFile(1026)));
  EXPECT_FALSE(world_.Exists(AclFile(1027)));

  // The delegation to the user who was gone went with him: a new user with
  // the same uid gets nothing.
  ASSERT_EQ(world_.AddUser("dave", 4242, 100), 0);
  ASSERT_EQ(SetStoreRecord(world_, mdomain_layout::UserKey(4242), "dave"), 0);
  EXPECT_EQ(world_.Run(kProgram, {"refresh"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(AclFile(1025)), std::string(kMarker) + "user=bob lrwstipekx\nuser=carol lrwstipekx\n");
}

// Dovecot's acl plugin reads the list: the delegates get the rights.
TEST_F(Delegation, DovecotGrantsTheDelegatesTheirRights) {
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/1026", ""), 0);
  ASSERT_EQ(WriteDovecotConfig(world_, "mail_plugins = acl\nplugin {\n  acl = vfile\n}\n"), 0);
  ASSERT_EQ(world_.Run(kProgram, {"refresh"}).exit_status, 0);
  RunResult acl = world_.RunScenario(StartDovecotLines() + DoveadmCommand("acl get -u alice INBOX"));
  EXPECT_EQ(acl.exit_status, 0) << acl.err;
  EXPECT_NE(acl.out.find("user=bob        create delete expunge insert lookup post read write write-deleted write-seen\n"),
            std::string::npos)
      << acl.out;
}

TEST_F(Delegation, AListThatLostItsLastDelegateGoes) {
  ASSERT_EQ(world_.WriteFile(AclFile(1026), std::string(kMarker) + "user=alice lrwstipekx\n"), 0);
  RunResult result = world_.Run(kProgram, {"refresh"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(world_.Exists(AclFile(1026)));
}

TEST_F(Delegation, AnAccessListSomeoneElseWroteIsLeftAlone) {
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/1026", ""), 0);
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1026/1025", ""), 0);
  ASSERT_EQ(world_.WriteFile(AclFile(1026), "owner lrwstipekxa\n"), 0);
  // A link planted by the owner is not followed.
  ASSERT_EQ(world_.WriteFile("/var/tmp/target", "untouched\n"), 0);
  ASSERT_EQ(world_.RunScenario("ln -s /var/tmp/target " + AclFile(1025)).exit_status, 0);

  RunResult result = world_.Run(kProgram, {"refresh"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(world_.ReadFile(AclFile(1026)), "owner lrwstipekxa\n");
  EXPECT_EQ(world_.ReadFile("/var/tmp/target"), "untouched\n");
  EXPECT_EQ(ErrorTexts(result).size(), 2u);
}

// An owner owns his Maildir and may put a link in its place, or in the place
// of a folder on the way, pointing into another user's Maildir: root's list
// never lands there, and the refusal fails the run.
TEST_F(Delegation, ALinkInPlaceOfAMaildirOrAFolderOnTheWayIsRefused) {
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1026/1027", ""), 0);
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1027/1026", ""), 0);
  const std::string mail = kMailRoot;
  ASSERT_EQ(world_.RunScenario("rm -r " + mail + "1026/Maildir && ln -s " + mail + "1025/Maildir " + mail +
                               "1026/Maildir && rm -rf " + mail + "1027 && ln -s " + mail + "1025 " + mail + "1027")
                .exit_status,
            0);
  RunResult result = world_.Run(kProgram, {"refresh"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(ErrorTexts(result, "delegation"),
            std::vector<std::string>({"[" + mail + "1026/Maildir] refused, not a folder reached without links: " +
                                          "Not a directory",
                                      "[" + mail + "1027/Maildir] refused, not a folder reached without links: " +
                                          "Too many levels of symbolic links"}));
  EXPECT_FALSE(world_.Exists(AclFile(1025)));
}

// The same link swapped in and out while the refresh runs: bob (1026) keeps
// trading his Maildir for a link to alice's, as fast as renames go.
TEST_F(Delegation, AMaildirSwappedForALinkDuringTheRefreshNeverLeadsIntoAnotherMaildir) {
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1026/1027", ""), 0);
  const std::string mail = kMailRoot;
  ASSERT_EQ(world_.Chown(mail + "1026", 1026, 100), 0);
  const std::string script = "M=" + mail + R"SH(
setpriv --reuid=1026 --regid=100 --clear-groups perl -e '
  chdir "'$M'1026" or die; symlink "'$M'1025/Maildir", "L" or die;
  while (1) { rename "Maildir", "D"; rename "L", "Maildir"; rename "Maildir", "L"; rename "D", "Maildir"; }' &
swapper=$!
end=$(($(date +%s%N) + 1500000000)); ok=0; refused=0; landed=0
while [ "$(date +%s%N)" -lt "$end" ]; do
  if )SH" + kProgram + R"SH( refresh; then ok=$((ok + 1)); else refused=$((refused + 1)); fi
  if [ -e "$M"1025/Maildir/dovecot-acl ]; then landed=$((landed + 1)); rm -f "$M"1025/Maildir/dovecot-acl; fi
done
kill $swapper && echo "$ok $refused $landed"
)SH";
  RunResult result = world_.RunScenario(script);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  int ok = 0, refused = 0, landed = -1;
  ASSERT_EQ(sscanf(result.out.c_str(), "%d %d %d", &ok, &refused, &landed), 3) << result.out;
  EXPECT_EQ(landed, 0) << "runs that wrote into alice's Maildir, of " << ok + refused;
  EXPECT_GT(refused, 0) << "the swapper never had the link in place during a run";
}

TEST_F(Delegation, NothingHappensOffACluster) {
  ASSERT_EQ(SetStoreRecord(world_, "cluster/inited", "no"), 0);
  ASSERT_EQ(SetStoreRecord(world_, "delegation/1025/1026", ""), 0);
  EXPECT_EQ(world_.Run(kProgram, {"refresh"}).exit_status, 0);
  EXPECT_FALSE(world_.Exists(AclFile(1025)));
}

TEST_F(Delegation, AnyOtherCommandLinePrintsTheUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"refresh", "now"}, {"REFRESH"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "tools for delegation\n\trefresh\n");
  }
}

}  // namespace
