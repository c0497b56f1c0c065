// orva_acl_fix in a world: entry lists set with the platform's calls (through
// acl_probe), repaired by the program, read back, and the kernel's answer to
// the service account, the owner and a stranger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

// The probe is copied into each world at this path; SetEntries and Entries run it to write and
// read entry lists through the platform's calls.
const char kProbe[] = "/var/tmp/acl_probe";
const char kMailRoot[] = "/var/packages/Brevant-Server/target/var/mail/1025";
const char kMaildir[] = "/var/packages/Brevant-Server/target/var/mail/1025/Maildir";
const char kMailbox[] = "/var/packages/Brevant-Server/target/var/mail/1025/Maildir/.Junk";
const std::string kProgram = std::string(kBinDir) + "/orva_acl_fix";
// alice owns the maildir and mailbox that SetUp creates. bob is a second account with the same
// group 100, so he is neither the owner nor the service.
constexpr uid_t kAlice = 1025, kBob = 1026;

// Splits on '\n', and each line that ends in '\n' gives one element: "a\n\nb\n" gives {"a", "",
// "b"}, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Each test starts from a fresh World with alice, bob, the probe and a 0755 mail root. Under it
// are alice's 0700 Maildir and its .Junk mailbox, created parent first because the mailbox lies
// inside the Maildir.
class AclFix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.AddUser("alice", kAlice, 100), 0);
    ASSERT_EQ(world_.AddUser("bob", kBob, 100), 0);
    ASSERT_EQ(world_.InstallFile(ACL_PROBE_PATH, kProbe), 0);
    ASSERT_EQ(world_.MakeDir(kMailRoot, 0755), 0);
    MakeOwnedDir(kMaildir);
    MakeOwnedDir(kMailbox);
  }

  // A failed ASSERT here returns only from this helper, so SetUp goes on to its next step rather
  // than ending the test.
  void MakeOwnedDir(const std::string& path) {
    ASSERT_EQ(world_.MakeDir(path, 0700), 0);
    ASSERT_EQ(world_.Chown(path, kAlice, 100), 0);
  }

  // Replaces the path's whole explicit list. Each text has the probe's form
  // kind:name:allow|deny:permission letters:inheritance letters, and a dash marks an unset bit.
  void SetEntries(const std::string& path, const std::vector<std::string>& entries) {
    std::vector<std::string> args = {"set", path};
    args.insert(args.end(), entries.begin(), entries.end());
    RunResult result = world_.Run(kProbe, args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }

  // Uses EXPECT rather than ASSERT because the helper returns a value. The result has one element
  // per entry, in the probe's text form.
  std::vector<std::string> Entries(const std::string& path) {
    RunResult result = world_.Run(kProbe, {"show", path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return Lines(result.out);
  }

  World world_;
};

TEST_F(AclFix, RewritesOnlyTheServiceAccountsEntriesByTheRulesOfEachOption) {
  // For each case, before is the list set first and after is the list expected after one run. In
  // the first -d case, the service's r entry becomes rwxpd and keeps f-i-; bob's entry is
  // untouched; the f-in entry gets fd--; and an owner entry for alice is appended.
  const struct {
    const char* option;
    const char* path;
    std::vector<std::string> before;
    std::vector<std::string> after;
  } cases[] = {
      {"-d",
       kMaildir,
       {"user:Brevant-Server:allow:r------------:f-i-", "user:bob:allow:r------------:f-i-",
        "user:Brevant-Server:allow:rwxpdDaARWcCo:f-in"},
       {"user:Brevant-Server:allow:rwxpd--------:f-i-", "user:bob:allow:r------------:f-i-",
        "user:Brevant-Server:allow:rwxpdDaARWcCo:fd--", "user:alice:allow:rwxpdDaARWcCo:fd--"}},
      {"-d",  // the second "from" text of the first rule; inheritance is not compared
       kMaildir,
       {"user:Brevant-Server:allow:r---d--------:fd--", "user:alice:allow:rwxpdDaARWcCo:fd--"},
       {"user:Brevant-Server:allow:rwxpd--------:fd--", "user:alice:allow:rwxpdDaARWcCo:fd--"}},
      {"-e",
       kMaildir,
       {"user:Brevant-Server:allow:rwxpd--------:f-i-", "user:Brevant-Server:allow:r-x----------:---n",
        "user:Brevant-Server:allow:rwxpd--------:fd--", "group:users:allow:rwxpd--------:f-i-"},
       {"user:Brevant-Server:allow:rwxpd--------:fdi-", "user:Brevant-Server:allow:rwxp---------:---n",
        "user:Brevant-Server:allow:rwxpd--------:fd--", "group:users:allow:rwxpd--------:f-i-"}},
      {"-m",
       kMailbox,
       {"user:Brevant-Server:allow:rwx-d--------:fd--", "user:alice:allow:rwxpdDaARWcCo:f-i-",
        "user:alice:allow:rwxpd--------:fd--", "user:alice:allow:rwxpdDaARWcCo:fd--"},
       {"user:Brevant-Server:allow:rwxpd--------:fd--", "user:alice:allow:rwxpd--------:fd--"}},
  };
  // Every case rewrites the list from its before state, so one case's result never leaks into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.before.front());
    SetEntries(c.path, c.before);
    RunResult result = world_.Run(kProgram, {c.option, c.path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // An empty ErrorTexts means the run logged no error lines.
    EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
    EXPECT_EQ(Entries(c.path), c.after);
    // A second run finds nothing left to do: the owner entry is not doubled.
    world_.Run(kProgram, {c.option, c.path});
    EXPECT_EQ(Entries(c.path), c.after);
  }
}

// What the mail service meets after a repair: the service account and the
// maildir's owner create and read a message file there; another user cannot.
TEST_F(AclFix, AfterARepairTheServiceAndTheOwnerUseTheMaildirAndOthersCannot) {
  // Both service entries lack write rights, so the delivery below is expected to fail until the
  // repair.
  SetEntries(kMaildir, {"user:Brevant-Server:allow:r-x----------:---n", "user:Brevant-Server:allow:r------------:f-i-"});
  const std::string message = std::string(kMaildir) + "/1700000000.M1P1.host";
  // The write and the read back are joined by &&, so a zero exit status means the service both
  // created the file and read it.
  const std::string deliver = "echo 'Subject: hello' > " + message + " && cat " + message;
  RunOptions as_service;
  as_service.uid = kServiceUid;
  EXPECT_NE(world_.RunScenario(deliver, as_service).exit_status, 0) << "the service may not write before the repair";

  // One run takes both options on the same path, one after the other.
  RunResult repair = world_.Run(kProgram, {"-d", kMaildir, "-e", kMaildir});
  ASSERT_EQ(repair.exit_status, 0) << repair.err;
  EXPECT_EQ(ErrorTexts(repair), std::vector<std::string>());

  RunResult delivered = world_.RunScenario(deliver, as_service);
  EXPECT_EQ(delivered.exit_status, 0) << delivered.err;
  EXPECT_EQ(delivered.out, "Subject: hello\n");

  RunOptions as_alice;
  as_alice.uid = kAlice;
  // The owner must read the file the service wrote and also create her own; the service then reads
  // alice's file, which checks rights in both directions.
  RunResult owner = world_.RunScenario("cat " + message + " && echo 'Subject: own' > " + message + ".2", as_alice);
  EXPECT_EQ(owner.exit_status, 0) << owner.err;
  EXPECT_EQ(owner.out, "Subject: hello\n");
  EXPECT_EQ(world_.RunScenario("cat " + message + ".2", as_service).out, "Subject: own\n");

  RunOptions as_bob;  // bob shares the maildir's group, which has no rights
  as_bob.uid = kBob;
  // The ';' makes the write run even after cat fails. The shell's status is then the echo's, so a
  // nonzero status means the write itself was refused.
  RunResult stranger = world_.RunScenario("cat " + message + "; echo x > " + std::string(kMaildir) + "/bob", as_bob);
  EXPECT_NE(stranger.exit_status, 0);
  EXPECT_EQ(stranger.out, "");
  // Checks the file's absence as well, so a write that fails after creating the file would still
  // be caught.
  EXPECT_FALSE(world_.Exists(std::string(kMaildir) + "/bob"));
}

// Only the last path option decides the exit status; a rejected path runs
// its steps on the empty path, which fail with their log lines.
TEST_F(AclFix, RejectsLinksAndMissingPathsAndReportsTheLastPath) {
  const std::vector<std::string> before = {"user:Brevant-Server:allow:r------------:f-i-"};
  SetEntries(kMaildir, before);
  const std::string link = "/var/tmp/maildir-link";
  // The link is made inside the world, so the program sees it as a symlink to the real Maildir.
  ASSERT_EQ(world_.RunScenario(std::string("ln -s ") + kMaildir + " " + link).exit_status, 0);

  // A link path is rejected, and the run still logs the "Fail to get acl" line that comes from the
  // step running on the empty path.
  RunResult via_link = world_.Run(kProgram, {"-d", link});  // the log drops the message's line end
  EXPECT_EQ(via_link.exit_status, 1);
  EXPECT_EQ(ErrorTexts(via_link, "orva_acl_fix"),
            std::vector<std::string>({"Fail to get acl to []", "invalid directory path [" + link + "] "}));
  EXPECT_EQ(Entries(kMaildir), before) << "nothing reached the link's target";

  // The exit status follows the last path only. The missing path at the end gives 1; a valid path
  // after the missing one gives 0.
  const struct {
    std::vector<std::string> args;
    int exit_status;
  } orders[] = {
      {{"-d", kMaildir, "-m", "/var/tmp/missing"}, 1},
      {{"-m", "/var/tmp/missing", "-d", kMaildir}, 0},
      {{"-e", "/var/tmp/missing", "--console", "-e", kMaildir}, 0},
  };
  for (const auto& order : orders) {
    RunResult result = world_.Run(kProgram, order.args);
    // args[1] is the first path, which sets the cases apart in a failure message.
    EXPECT_EQ(result.exit_status, order.exit_status) << order.args[1];
    EXPECT_EQ(result.out, "");
  }

  // With --console in front, the invalid-path message goes to standard output with a newline,
  // while the "Fail to get acl" line is still only logged.
  RunResult console = world_.Run(kProgram, {"--console", "-e", "/var/tmp/missing"});
  EXPECT_EQ(console.exit_status, 1);
  EXPECT_EQ(console.out, "invalid directory path [/var/tmp/missing] \n");
  EXPECT_EQ(ErrorTexts(console, "orva_acl_fix"), std::vector<std::string>({"Fail to get acl to []"}));

  // With no path at all, the run still checks the empty path and exits 1.
  RunResult nothing = world_.Run(kProgram, {});
  EXPECT_EQ(nothing.exit_status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(ErrorTexts(nothing, "orva_acl_fix"), std::vector<std::string>({"invalid directory path [] "}));
  RunResult nothing_console = world_.Run(kProgram, {"--console"});
  EXPECT_EQ(nothing_console.exit_status, 1);
  EXPECT_EQ(nothing_console.out, "invalid directory path [] \n");
}

// alice owns her Maildir and may put a link to a root folder in its place:
// neither a link on the way to a mailbox nor one that a trailing "/" or "."
// would resolve leads root to change another folder's entries. Once the
// Maildir is a folder again, the same paths are repaired.
TEST_F(AclFix, ALinkOnTheWayIsRefusedAndTheFolderItLeadsToKeepsItsEntries) {
  // root_box and its .Junk are root's 0755 folders, which stand as the targets a link from alice
  // could point at.
  const std::string root_box = "/var/rootbox";
  ASSERT_EQ(world_.MakeDir(root_box + "/.Junk", 0755), 0);
  // The same lists go on root's folders and on alice's, so a change made through a link would show
  // up in root_box.
  const std::vector<std::string> box_entries = {"user:Brevant-Server:allow:r------------:f-i-",
                                                "user:Brevant-Server:allow:rwxpd--------:f-i-"};
  const std::vector<std::string> junk_entries = {"user:Brevant-Server:allow:rwx-d--------:fd--",
                                                 "user:root:allow:rwxpdDaARWcCo:fd--"};
  SetEntries(root_box, box_entries);
  SetEntries(root_box + "/.Junk", junk_entries);
  SetEntries(kMaildir, box_entries);
  SetEntries(kMailbox, junk_entries);
  const std::string parked = std::string(kMaildir) + ".real";
  // plant parks the real Maildir under .real and puts a link to root_box in its place; restore
  // undoes this. Each case runs plant, then restore.
  const std::string plant = std::string("mv ") + kMaildir + " " + parked + " && ln -s " + root_box + " " + kMaildir;
  const std::string restore = std::string("rm ") + kMaildir + " && mv " + parked + " " + kMaildir;

  const struct {
    const char* option;
    std::string path;
    std::vector<std::string> repaired;  // the genuine folder's entries after the run
  } cases[] = {
      {"-m",
       kMailbox,
       {"user:Brevant-Server:allow:rwxpd--------:fd--", "user:root:allow:rwxpdDaARWcCo:fd--"}},
      {"-d",
       std::string(kMaildir) + "/",
       {"user:Brevant-Server:allow:rwxpd--------:f-i-", "user:Brevant-Server:allow:rwxpd--------:f-i-",
        "user:alice:allow:rwxpdDaARWcCo:fd--"}},
      {"-e",
       std::string(kMaildir) + "/.",
       {"user:Brevant-Server:allow:r------------:f-i-", "user:Brevant-Server:allow:rwxpd--------:fdi-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    ASSERT_EQ(world_.RunScenario(plant).exit_status, 0);
    RunResult refused = world_.Run(kProgram, {c.option, c.path});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(ErrorTexts(refused, "orva_acl_fix"),
              std::vector<std::string>({"Fail to get acl to []", "invalid directory path [" + c.path + "] "}));
    // Both of root's lists must be exactly as set, so not one entry was changed through the link.
    EXPECT_EQ(Entries(root_box), box_entries);
    EXPECT_EQ(Entries(root_box + "/.Junk"), junk_entries);

    ASSERT_EQ(world_.RunScenario(restore).exit_status, 0);
    const std::string genuine = c.option == std::string("-m") ? kMailbox : kMaildir;
    // The genuine list is saved and written back at the end of the loop, so every case starts from
    // box_entries or junk_entries.
    const std::vector<std::string> before = Entries(genuine);
    RunResult repaired = world_.Run(kProgram, {c.option, c.path});
    EXPECT_EQ(repaired.exit_status, 0) << repaired.err;
    EXPECT_EQ(ErrorTexts(repaired), std::vector<std::string>());
    // With the real folder back, the same text, "/" or "/." included, repairs it. -d appends
    // alice's owner entry and -e does not.
    EXPECT_EQ(Entries(genuine), c.repaired);
    SetEntries(genuine, before);
  }
}

TEST_F(AclFix, AnUnknownOptionPrintsTheUsageAndStopsBeforeLaterOptions) {
  const std::vector<std::string> before = {"user:Brevant-Server:allow:r------------:f-i-"};
  SetEntries(kMaildir, before);
  // The expected usage text is on standard error, and it includes the program's full path from
  // argv.
  const std::string usage =
      "/var/packages/Brevant-Server/target/bin/orva_acl_fix \n-d [maildir path] \n-e [maildir path] \n"
      "-m [mailbox path] \n--console: print error to console, default print error to log \n"
      "example: orva_acl_fix -d /volume1/Brevant/@local/1024/1024/Maildir  \n"
      "example: orva_acl_fix -e /volume1/Brevant/@local/1024/1024/Maildir  \n"
      "         orva_acl_fix -m /volume1/Brevant/@local/1024/1024/Maildir/.Mailbox  \n";
  // An unknown short option, an unknown long option and a -d with no path each stop the run. In
  // the first two, the later -d never touches the Maildir.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "-d", kMaildir},
                                               std::vector<std::string>{"--bogus", "-d", kMaildir},
                                               std::vector<std::string>{"-d"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 1) << args[0];
    EXPECT_EQ(result.err, usage) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Entries(kMaildir), before) << args[0];
  }
}

// A maildir whose owner has no account gets no owner entry, and the
// service account's entries are still repaired.
TEST_F(AclFix, AnOwnerWithoutAccountGetsNoEntry) {
  // SetUp adds no account with uid 1099, so the Maildir's owner has none in this world.
  ASSERT_EQ(world_.Chown(kMaildir, 1099, 100), 0);
  SetEntries(kMaildir, {"user:Brevant-Server:allow:r------------:f-i-"});
  RunResult result = world_.Run(kProgram, {"-d", kMaildir});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
  // Only the service entry remains, repaired to rwxpd; no user entry is added for 1099.
  EXPECT_EQ(Entries(kMaildir), std::vector<std::string>({"user:Brevant-Server:allow:rwxpd--------:f-i-"}));
}

}  // namespace
