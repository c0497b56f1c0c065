// orva_domains upgrade_related_db on configuration databases of the layout
// earlier versions made (no domain_id in bcc_table, no domain_idx in
// alias_info_table, no limit tables), with the alias backup folder.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/mailserver_db.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The program under test, run inside the sandbox world by every test here.
const std::string kProgram = std::string(kBinDir) + "/orva_domains";
// A backup copy of the alias database in the alias backup folder; the tests expect the upgrade to
// bring it to the new layout alongside the live alias database.
const std::string kBackup = std::string(kAliasBackupDir) + "alias.db.1";
// An entry in the backup folder that is no database, so opening it fails; the first test expects
// it to be reported twice and left byte for byte as written.
const std::string kJunk = std::string(kAliasBackupDir) + "junk";

// Each test gets a fresh World, so databases, settings and store records never carry over between
// tests.
class Upgrade : public ::testing::Test {
 protected:
  // Maps a path inside the world to the host path, which ExecSql, QueryRows and DumpDB need
  // because they open the files directly rather than through the world.
  std::string Host(const std::string& path) const { return world_.Path(path); }
  // ASSERT_EQ inside a void helper only returns from the helper, so a failed setting marks the
  // test failed but the test body keeps running.
  void Conf(const std::string& key, const std::string& value) { ASSERT_EQ(SetConfKey(world_, key, value), 0); }
  // The live databases and one backup copy, all of the old layout, and a
  // backup entry that is no database.
  void MakeOldDatabases() {
    // The old bcc_table has no domain_id column; the second row's non-ASCII name checks that such
    // names come through the upgrade unchanged.
    ASSERT_EQ(ExecSql(Host(kMailserverDBPath),
                      std::string(kOldMailserverScript) +
                          "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'audit@example.com'),"
                          "('josé@bücher.example', 1, 'audit@example.com');"),
              0);
    ASSERT_EQ(ExecSql(Host(kAliasDBPath), std::string(kOldAliasScript) +
                                              "INSERT INTO alias_info_table VALUES('root', 'admin', 0),"
                                              "('sales', 'alice', 0),('équipe', 'josé@bücher.example', 0);"),
              0);
    // The backup folder must exist before the backup database and the junk entry can be written
    // into it.
    ASSERT_EQ(world_.MakeDir(kAliasBackupDir), 0);
    ASSERT_EQ(ExecSql(Host(kBackup), std::string(kOldAliasScript) +
                                         "INSERT INTO alias_info_table VALUES('root', 'admin', 0),('old', 'bob', 0);"),
              0);
    // Plain text, so any attempt to open it as a database fails.
    ASSERT_EQ(world_.WriteFile(kJunk, "not a database at all, only some text to fail the open\n"), 0);
  }
  std::vector<std::string> Aliases(const std::string& path) {
    // QueryRows joins a row's columns with '|', so each element reads like "root|admin|0|1"; ORDER
    // BY rowid keeps insertion order for the ElementsAre comparisons.
    return QueryRows(Host(path), "SELECT alias, member, type, domain_idx FROM alias_info_table ORDER BY rowid;");
  }
  // Concatenated dumps of all three databases let a test compare their whole content before and
  // after a run; the junk entry is checked separately.
  std::string DumpAll() { return DumpDB(Host(kMailserverDBPath)) + DumpDB(Host(kAliasDBPath)) + DumpDB(Host(kBackup)); }

  World world_;
};

TEST_F(Upgrade, OldDatabasesReachTheMultipleDomainLayoutAndASecondRunChangesNothing) {
  MakeOldDatabases();
  Conf("always_bcc", "archive@example.com");
  Conf("disable_auto_forward", "yes");
  Conf("reject_sender_flow_exceed", "yes");
  // Against the defaults seen in the last test (1|10|500|2000|10|-1), these two settings move into
  // the rate row as 25 in the fifth field and 42 in the third.
  Conf("message_limit", "25");
  Conf("smtpd_sasl_sender_rate_limit", "42");

  RunResult r = world_.Run(kProgram, {"upgrade_related_db"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  // The entry that is no database is reported by both phases; the others are upgraded.
  EXPECT_THAT(ErrorTexts(r, "upgrade"), ElementsAre("Update usage limit data fail: " + kJunk,
                                                   "Update usage limit data fail: " + kJunk));

  const std::string mailserver = Host(kMailserverDBPath);
  // Existing rows keep their name, type and address and get domain_id 1; the always_bcc setting
  // becomes a new type 2 row with an empty name.
  EXPECT_THAT(QueryRows(mailserver, "SELECT name, type, bcc_to, domain_id FROM bcc_table ORDER BY rowid;"),
              ElementsAre("alice@example.com|0|audit@example.com|1", "josé@bücher.example|1|audit@example.com|1",
                          "|2|archive@example.com|1"));
  EXPECT_THAT(QueryRows(mailserver, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='bcc_table';"),
              ElementsAre("bcc_name_domain_index"));
  // Compared with the row from a run without settings (1|0|0|0|1|0), the fourth field follows
  // reject_sender_flow_exceed=yes and the fifth drops to 0 with disable_auto_forward=yes.
  EXPECT_THAT(QueryRows(mailserver, "SELECT * FROM multi_domain_enable_table;"), ElementsAre("1|0|0|1|0|0"));
  EXPECT_THAT(QueryRows(mailserver, "SELECT * FROM multi_domain_rate_table;"), ElementsAre("1|10|42|2000|25|-1"));
  EXPECT_THAT(Aliases(kAliasDBPath),
              ElementsAre("root|admin|0|1", "sales|alice|0|1", "équipe|josé@bücher.example|0|1"));
  // The backup copy is upgraded the same way: every alias gets domain_idx 1.
  EXPECT_THAT(Aliases(kBackup), ElementsAre("root|admin|0|1", "old|bob|0|1"));
  EXPECT_EQ(world_.ReadFile(kJunk), "not a database at all, only some text to fail the open\n");

  // A second run must leave all three databases exactly as the first run left them.
  const std::string before = DumpAll();
  RunResult again = world_.Run(kProgram, {"upgrade_related_db"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(DumpAll(), before);
  int noted = 0;
  for (const std::string& line : again.SyslogMessages()) {
    // Each alias database already holding the new column logs this line instead of altering the
    // table again.
    if (line.find("column [domain_idx] in table [alias_info_table] existed, so don't ExecCmd") != std::string::npos) {
      ++noted;
    }
  }
  EXPECT_EQ(noted, 2);  // the backup copy and the live database
}

// Also: an always-BCC setting that was never made adds no rule and is no error.
TEST_F(Upgrade, LimitsFollowTheGlobalSettingsOnEveryRun) {
  MakeOldDatabases();
  ASSERT_EQ(world_.Run(kProgram, {"upgrade_related_db"}).exit_status, 0);
  // No always_bcc setting was made, so no type 2 rule is added and the run still exits 0.
  EXPECT_THAT(QueryRows(Host(kMailserverDBPath), "SELECT count(*) FROM bcc_table WHERE type = 2;"), ElementsAre("0"));
  EXPECT_THAT(QueryRows(Host(kMailserverDBPath), "SELECT * FROM multi_domain_enable_table;"),
              ElementsAre("1|0|0|0|1|0"));
  // The second run rewrites both limit tables from the current settings: the enable row's fifth
  // field drops to 0, and the attachment limit 3 replaces the default 10 in the rate row's second
  // field.
  Conf("disable_auto_forward", "yes");
  Conf("cleanup_sender_attachment_limit", "3");
  ASSERT_EQ(world_.Run(kProgram, {"upgrade_related_db"}).exit_status, 0);
  EXPECT_THAT(QueryRows(Host(kMailserverDBPath), "SELECT * FROM multi_domain_enable_table;"),
              ElementsAre("1|0|0|0|0|0"));
  EXPECT_THAT(QueryRows(Host(kMailserverDBPath), "SELECT * FROM multi_domain_rate_table;"),
              ElementsAre("1|3|500|2000|10|-1"));
}

TEST_F(Upgrade, AFailingBccUpgradeIsRolledBackAndStopsTheRun) {
  MakeOldDatabases();
  Conf("always_bcc", "archive@example.com");
  // Without the index the upgrade drops, its third statement fails.
  ASSERT_EQ(ExecSql(Host(kMailserverDBPath), "DROP INDEX bcc_name_index;"), 0);
  // Snapshot taken after the index is dropped, so the comparison at the end checks that the failed
  // run changed nothing further.
  const std::string before = DumpAll();

  RunResult r = world_.Run(kProgram, {"upgrade_related_db"});
  // The run stops at the bcc step with exit status 255, so the alias databases are never reached.
  EXPECT_EQ(r.exit_status, 255);
  // Each line names the file it comes from: the database layer, the
  // upgrade's own file, then the program's main file.
  EXPECT_THAT(ErrorTexts(r), ElementsAre(HasSubstr("dbhandler: sqlite3_exec [BEGIN TRANSACTION;"),
                                         "upgrade: Failed to add columns for bcc_table",
                                         "orva_domains: Failed to UpdateBcc"));
  // The failed transaction is rolled back, and the alias databases are untouched because the run
  // stopped first.
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(Upgrade, WithoutDatabasesTheLiveOnesAreMadeWithTheAccountTypesRoot) {
  Conf("account_type", "ldap");
  Conf("always_bcc", "archive@example.com");
  // The domain record supplies the domain that the root alias's member gets, as the expectation
  // below shows.
  ASSERT_EQ(SetStoreRecord(world_, "domain/1", "example.com"), 0);

  RunResult r = world_.Run(kProgram, {"upgrade_related_db"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(ErrorTexts(r), ElementsAre());
  EXPECT_THAT(Aliases(kAliasDBPath), ElementsAre("root|admin@example.com|0|0"));
  const std::string mailserver = Host(kMailserverDBPath);
  // Phase 1 found no database, so the always-BCC address was not moved.
  EXPECT_THAT(QueryRows(mailserver, "SELECT count(*) FROM bcc_table;"), ElementsAre("0"));
  // Without limit settings, the rate row holds the defaults.
  EXPECT_THAT(QueryRows(mailserver, "SELECT * FROM multi_domain_rate_table;"), ElementsAre("1|10|500|2000|10|-1"));
}

}  // namespace
