// orva_junk_purge in a world: against Debian's real Dovecot (messages saved
// into Junk with a clock moved back, then purged by the real doveadm), the
// name forms of each directory type with a recording doveadm, and the
// scheduler entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/dovecot_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

const std::string kProgram = std::string(kBinDir) + "/orva_junk_purge";
// The trailing slash lets a user's uid be appended directly to form their mail folder.
const char kMailRoot[] = "/var/packages/Brevant-Server/target/var/mail/";
const char kCrontab[] = "/var/lib/orva/crontab";
// The usage text, as it should appear on standard output, for every argument set that is refused.
const char kUsage[] =
    "Use to clean spam mail in Junk\n \t--set   : set in crontab\n\t--unset : unset from crontab\n\t--clean : clean junk\n";

class JunkPurge : public ::testing::Test {
 protected:
  // A user with a mail directory of their own.
  void AddMailUser(const std::string& name, uid_t uid) {
    // Every user is placed in group 100, which also owns each mail folder.
    ASSERT_EQ(world_.AddUser(name, uid, 100), 0);
    // The folder is named by uid, not by user name, under kMailRoot; a user who has no such folder
    // is skipped by the purge.
    std::string dir = kMailRoot + std::to_string(uid);
    ASSERT_EQ(world_.MakeDir(dir, 0700), 0);
    ASSERT_EQ(world_.Chown(dir, uid, 100), 0);
  }

  World world_;
};

// Saves a message with the subject into the user's folder, the clock moved
// by faketime_spec ("" for now).
std::string SaveLine(const std::string& user, const std::string& folder, const std::string& subject,
                     const std::string& faketime_spec) {
  // The C++ "\\n" becomes "\n" in the shell, so printf writes a header, a blank line and a body.
  // Exit status 80 marks a failed save apart from the later failure codes 81 and 82.
  return "printf 'Subject: " + subject + "\\n\\nbody\\n' | " +
         DoveadmCommand("save -u " + user + " -m " + folder, faketime_spec) + " || exit 80\n";
}

TEST_F(JunkPurge, TheRealDoveadmRemovesOldJunkAndKeepsNewJunkAndOtherFolders) {
  AddMailUser("alice", 1025);
  AddMailUser("erin", 1026);
  ASSERT_EQ(world_.AddUser("nomail", 1027, 100), 0);  // no mail directory: skipped
  ASSERT_EQ(WriteDovecotConfig(world_), 0);
  ASSERT_EQ(InstallDoveadm(world_), 0);
  // A spam_clean_interval of 7 means only messages saved more than seven days ago are purged.
  ASSERT_EQ(SetConfKey(world_, "spam_clean_interval", "7"), 0);

  std::string script = StartDovecotLines();
  for (const char* user : {"alice", "erin"}) {
    script += DoveadmCommand(std::string("mailbox create -u ") + user + " Junk") + " || exit 81\n";
    // With a seven-day interval, the messages at -20d and -8d are purged, while the ones at -6d
    // and now stay; INBOX is never touched, even at -20d.
    script += SaveLine(user, "Junk", "old junk", "-20d");
    script += SaveLine(user, "Junk", "week-old junk", "-8d");
    script += SaveLine(user, "Junk", "recent junk", "-6d");
    script += SaveLine(user, "Junk", "new junk", "");
    script += SaveLine(user, "INBOX", "old inbox", "-20d");
  }
  script += kProgram + " --clean || exit 82\n";
  for (const char* user : {"alice", "erin"}) {
    script += std::string("echo ") + user + "\n";
    script += DoveadmCommand(std::string("fetch -u ") + user + " hdr.subject mailbox Junk all") + "\n";
    script += DoveadmCommand(std::string("fetch -u ") + user + " hdr.subject mailbox INBOX all") + "\n";
  }
  RunResult result = world_.RunScenario(script);
  ASSERT_EQ(result.exit_status, 0) << result.err << world_.ReadFile("/var/log/dovecot.log");
  // doveadm fetch separates messages with a form-feed line. Junk keeps two messages, so one
  // separator appears; INBOX holds one message, so none appears.
  const std::string kept =
      "hdr.subject: recent junk\n\f\nhdr.subject: new junk\nhdr.subject: old inbox\n";
  EXPECT_EQ(result.out, "alice\n" + kept + "erin\n" + kept);
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
}

TEST_F(JunkPurge, EachDirectoryTypePurgesUnderTheNameDovecotKnows) {
  AddMailUser("alice", 1025);
  AddMailUser("ann", 1026);
  // Users whose names carry a domain part show how each account type turns a user name into the
  // name doveadm receives.
  AddMailUser("bob@example.com", 1030);
  AddMailUser("CORP\\carol", 1040);
  AddMailUser("CORP\\dora", 1041);
  ASSERT_EQ(world_.AddUser("CORP\\nomail", 1042, 100), 0);
  ASSERT_EQ(world_.InstallStandin(kDoveadm), 0);
  ASSERT_EQ(SetConfKey(world_, "spam_clean_interval", "7"), 0);

  const struct {
    const char* account_type;
    std::vector<std::string> users;
    bool error_type;
  } cases[] = {
      {"local", {"alice", "ann"}, false},
      {"ldap", {"bob"}, false},
      {"win", {"carol", "dora"}, false},
      {"nis", {"alice", "ann"}, true},  // unknown: logged, local users
  };
  // The same world records calls across runs, so seen marks where each run's new doveadm calls
  // begin.
  size_t seen = 0;
  // local and the unknown "nis" both purge alice and ann, ldap purges bob without its domain, and
  // win purges carol and dora without the CORP prefix; CORP\nomail has no mail folder and never
  // appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_type);
    ASSERT_EQ(SetConfKey(world_, "account_type", c.account_type), 0);
    RunResult result = world_.Run(kProgram, {"--clean"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ErrorTexts(result, "orva_junk_purge"),
              c.error_type ? std::vector<std::string>{"error type"} : std::vector<std::string>{});
    auto calls = world_.StandinCalls("doveadm");
    ASSERT_EQ(calls.size(), seen + c.users.size());
    for (size_t i = 0; i < c.users.size(); ++i) {
      EXPECT_EQ(calls[seen + i].args,
                std::vector<std::string>({"expunge", "-u", c.users[i], "mailbox", "Junk", "savedbefore", "7d"}));
      // doveadm runs with effective uid 0 for every user.
      EXPECT_EQ(calls[seen + i].euid, 0u);
    }
    seen = calls.size();
  }

  // A failing doveadm only skips that user.
  ASSERT_EQ(SetConfKey(world_, "account_type", "local"), 0);
  // Every doveadm call now fails, yet the purge still calls it for both local users and exits with
  // 0.
  ASSERT_EQ(world_.SetStandinControl("doveadm", "exit", "75"), 0);
  RunResult failing = world_.Run(kProgram, {"--clean"});
  EXPECT_EQ(failing.exit_status, 0);
  EXPECT_EQ(world_.StandinCalls("doveadm").size(), seen + 2);
}

TEST_F(JunkPurge, UnreadableSettingsEndThePurgeWithStatusZero) {
  AddMailUser("alice", 1025);
  ASSERT_EQ(world_.InstallStandin(kDoveadm), 0);
  // A non-numeric interval makes the settings unreadable, so the purge logs this as its last
  // error, exits with 0 and never calls doveadm.
  ASSERT_EQ(SetConfKey(world_, "spam_clean_interval", "seven"), 0);
  RunResult result = world_.Run(kProgram, {"--clean"});
  EXPECT_EQ(result.exit_status, 0);
  std::vector<std::string> errors = ErrorTexts(result, "orva_junk_purge");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "fail to get Security settings");
  EXPECT_TRUE(world_.StandinCalls("doveadm").empty());
}

TEST_F(JunkPurge, SetAndUnsetTheDailyJob) {
  const std::string line = "0 0 * * * root /var/packages/Brevant-Server/target/bin/orva_junk_purge --clean\n";
  EXPECT_EQ(world_.Run(kProgram, {"--set"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kCrontab), line);
  // A second --set does not add a second line.
  EXPECT_EQ(world_.Run(kProgram, {"--set"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kCrontab), line) << "set twice: still one entry";
  // --unset leaves an empty file rather than deleting it, and a second --unset still succeeds.
  EXPECT_EQ(world_.Run(kProgram, {"--unset"}).exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kCrontab), "");
  EXPECT_EQ(world_.Run(kProgram, {"--unset"}).exit_status, 0);

  // The scheduler's failure is the exit status.
  ASSERT_EQ(world_.RunScenario(std::string("rm ") + kCrontab + " && mkdir " + kCrontab).exit_status, 0);
  RunResult failed = world_.Run(kProgram, {"--set"});
  EXPECT_EQ(failed.exit_status, 255);
  EXPECT_FALSE(ErrorTexts(failed).empty());
}

TEST_F(JunkPurge, AnythingButOneKnownArgumentPrintsTheUsage) {
  ASSERT_EQ(world_.InstallStandin(kDoveadm), 0);
  AddMailUser("alice", 1025);
  // Only exactly one of --set, --unset or --clean is accepted, matched case-sensitively and with
  // its dashes; extra or combined arguments are refused too.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--clean", "now"}, {"--CLEAN"},
                                               {"clean"}, {"--set", "--unset"}}) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, kUsage);
  }
  // A refused call neither purges anything nor creates the crontab file.
  EXPECT_TRUE(world_.StandinCalls("doveadm").empty());
  EXPECT_FALSE(world_.Exists(kCrontab));
}

}  // namespace
