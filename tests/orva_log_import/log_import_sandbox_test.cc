// orva_log_import run for real in a sandbox world.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/orva_log.h"
#include "tests/orva_log_import/log_db_world.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world_store.h"
#include "tests/sandbox/world.h"

using namespace orva::sandbox;

namespace {

const std::string kImport = std::string(kBinDir) + "/orva_log_import";
const std::string kMainDB = std::string(kLogDir) + "aggr_mail_log_main.db";
const std::string kWorkDB = std::string(kLogDir) + "convert_tmp_mail_log.db";
const std::string kProgress = std::string(kLogDir) + "convert_tmp/progress";

const char kUsage[] =
    "Orvanta BrevantServer Log Database Generating Tool\n"
    "A command line tool to generate log database from plain-text Files. At most 30 files a time.\n"
    "Usage: orva_log_import [-d DIRECTORY_PATH] {-t mail | security} FILE...\n"
    "Available command: \n"
    "\t-d DIRECTORY_PATH\n"
    "\t-h\n";

std::string MailLine(const std::string& messid, int date) {
  return "{\"MESSID\":\"" + messid + "\",\"QUEID\":\"Q1\",\"TIMESTAMP\":" + std::to_string(date) +
         ",\"SENDER\":\"a@x.org\",\"RECEIVER\":\"b@y.org\",\"SIZE\":100,\"STATUS\":2,"
         "\"HOST\":\"mx\",\"SUBJECT\":\"hi\",\"ORIMAILTO\":\"b@y.org\"}\n";
}

class LogImport : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.MakeDir(kLogDir);
    world_.MakeDir(std::string(kLogDir) + "convert_tmp");
  }
  std::string Host(const std::string& path) const { return world_.Path(path); }
  bool Logged(const RunResult& r, const std::string& text) const {
    for (const std::string& m : r.SyslogMessages(19)) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Column(const std::string& db, const std::string& sql) const {
    return Query(Host(db), sql);
  }
  World world_;
};

TEST_F(LogImport, BadCommandLinesPrintUsageAndWriteNothing) {
  world_.WriteFile("/tmp/a.log", MailLine("m1", 1));
  std::vector<std::string> many(31, "/tmp/a.log");
  std::vector<std::string> with_type = {"-t", "mail"};
  with_type.insert(with_type.end(), many.begin(), many.end());
  const std::vector<std::vector<std::string>> cases = {
      {"/tmp/a.log"},                       // no -t
      {"-t", "mail"},                       // no file
      with_type,                            // 31 files
      {"-t", "Mail", "/tmp/a.log"},         // type word in another case
      {"-t", "audit", "/tmp/a.log"},
      {"-x", "-t", "mail", "/tmp/a.log"},   // unknown option
  };
  for (const auto& args : cases) {
    RunResult r = world_.Run(kImport, args);
    EXPECT_EQ(r.exit_status, 255) << args[0];
    EXPECT_NE(r.out.find(kUsage), std::string::npos) << r.out;
    EXPECT_FALSE(world_.Exists(kWorkDB));
    EXPECT_FALSE(world_.Exists(kMainDB));
  }
}

TEST_F(LogImport, DefaultModeLoadsQuotesDefaultsAndCutsThenBecomesTheMainDB) {
  std::string lines = R"({"MESSID":"a'b","SIZE":"12","TIMESTAMP":7})" "\n";
  lines += "{\"MESSID\":\"q\",\"SUBJECT\":\"" + std::string(2000, '\'') + "\"}\n";
  lines += R"({"MESSID":"big","TIMESTAMP":2147483648,"STATUS":-5,"SIZE":1e3})" "\n";
  world_.WriteFile("/tmp/a.log", lines);
  // -h with a valid command line prints the usage and then imports.
  RunResult r = world_.Run(kImport, {"-h", "-t", "mail", "/tmp/a.log"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(kUsage), std::string::npos);
  EXPECT_TRUE(r.SyslogMessages(19).empty());

  EXPECT_EQ(Column(kMainDB, "SELECT message_id || '/' || size || '/' || date FROM mail_log_table "
                            "WHERE message_id='a''b';"),
            std::vector<std::string>{"a'b/0/7"});
  EXPECT_EQ(Column(kMainDB, "SELECT length(subject) FROM mail_log_table WHERE message_id='q';"),
            std::vector<std::string>{"511"});
  EXPECT_EQ(Column(kMainDB, "SELECT date || '/' || status || '/' || size || '/' || queue_id "
                            "FROM mail_log_table WHERE message_id='big';"),
            std::vector<std::string>{"0/-5/1000/"});
  // Eight rebuilt indexes; the main database is a copy of the working one,
  // which stays, owned by the service account.
  EXPECT_EQ(Column(kMainDB, "SELECT count(*) FROM sqlite_master WHERE type='index';"),
            std::vector<std::string>{"8"});
  EXPECT_EQ(world_.ReadFile(kMainDB), world_.ReadFile(kWorkDB));
  struct stat st;
  ASSERT_EQ(stat(Host(kWorkDB).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kServiceUid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(world_.ReadFile(kProgress), "3");
}

// The service account may write the progress folder and put a link there,
// or a second name of a root-only file; the importer replaces the entry with
// its own file and never writes through it.
TEST_F(LogImport, ProgressIsNeverWrittenThroughAPlantedEntry) {
  const std::string secret = "/var/packages/Brevant-Server/etc/secret";
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "hard link" : "link");
    ASSERT_EQ(world_.WriteFile(secret, "root only\n", 0600), 0);
    ASSERT_EQ(world_.Chown(std::string(kLogDir) + "convert_tmp", kServiceUid, kServiceGid), 0);
    unlink(Host(kProgress).c_str());
    if (hard_link) {
      ASSERT_EQ(link(Host(secret).c_str(), Host(kProgress).c_str()), 0);
    } else {
      ASSERT_EQ(symlink(secret.c_str(), Host(kProgress).c_str()), 0);
    }
    world_.WriteFile("/tmp/a.log", R"({"MESSID":"m1"})" "\n");
    RunResult r = world_.Run(kImport, {"-t", "mail", "/tmp/a.log"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(world_.ReadFile(secret), "root only\n");
    struct stat st;
    ASSERT_EQ(lstat(Host(kProgress).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(world_.ReadFile(kProgress), "3");
  }
}

// An input whose name starts with "-" is counted as a file, never read as an
// option of the line count.
TEST_F(LogImport, AnInputNamedLikeAnOptionIsAFile) {
  world_.WriteFile("/tmp/-n.log", R"({"MESSID":"m1"})" "\n" R"({"MESSID":"m2"})" "\n");
  RunResult r = world_.RunScenario("cd /tmp && " + kImport + " -t mail -- -n.log");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Column(kMainDB, "SELECT count(*) FROM mail_log_table;"), std::vector<std::string>{"2"});
  EXPECT_EQ(world_.ReadFile(kProgress), "3");
}

TEST_F(LogImport, MergesTheMainDBOnceAcrossRuns) {
  ASSERT_EQ(CreateLogDB(Host(kMainDB), LOG_DB_MAIL), 0);
  MailRow old_row;
  old_row.message_id = "old";
  old_row.date = 1;
  ASSERT_EQ(InsertMailRows(Host(kMainDB), {old_row}), 0);
  // The rotation's mark in the main database's header survives the merge.
  ASSERT_TRUE(Query(Host(kMainDB), "PRAGMA user_version=1718064000;").empty());
  world_.WriteFile("/tmp/a.log", MailLine("n1", 10) + MailLine("n2", 11));
  world_.WriteFile("/tmp/b.log", MailLine("n3", 12));
  ASSERT_EQ(world_.Run(kImport, {"-t", "mail", "/tmp/a.log"}).exit_status, 0);
  // The second run starts from an empty working database: the rows of the
  // first one reach the main database only through the main database.
  ASSERT_EQ(world_.Run(kImport, {"-t", "mail", "/tmp/b.log"}).exit_status, 0);
  EXPECT_EQ(Column(kMainDB, "SELECT message_id FROM mail_log_table ORDER BY message_id;"),
            (std::vector<std::string>{"n1", "n2", "n3", "old"}));
  EXPECT_EQ(IntegrityCheck(Host(kMainDB)), "ok");
  EXPECT_EQ(Column(kMainDB, "PRAGMA user_version;"), std::vector<std::string>{"1718064000"});
}

TEST_F(LogImport, FailuresLeaveTheMainDBAndRemoveOnlyWhatTheRunMade) {
  ASSERT_EQ(CreateLogDB(Host(kMainDB), LOG_DB_MAIL), 0);
  std::string main_before = world_.ReadFile(kMainDB);
  world_.WriteFile("/tmp/good.log", MailLine("g1", 1));
  world_.WriteFile("/tmp/bad.log", MailLine("b1", 2) + "not json\n");

  // A missing file fails at the line count with the one final message.
  RunResult missing = world_.Run(kImport, {"-t", "mail", "/tmp/good.log", "/tmp/none.log"});
  EXPECT_EQ(missing.exit_status, 255);
  ASSERT_EQ(missing.SyslogMessages(19).size(), 1u);
  EXPECT_TRUE(Logged(missing, "orva_log_import:") && Logged(missing, "log convert fail!"));
  EXPECT_FALSE(world_.Exists(kWorkDB));

  // A parse error stops the run, even after loaded lines and files.
  RunResult bad = world_.Run(kImport, {"-t", "mail", "/tmp/good.log", "/tmp/bad.log"});
  EXPECT_EQ(bad.exit_status, 255);
  EXPECT_TRUE(Logged(bad, "Data parse error in file: /tmp/bad.log, not json"));
  EXPECT_FALSE(world_.Exists(kWorkDB));
  EXPECT_EQ(world_.ReadFile(kMainDB), main_before);

  // -d to a missing folder creates and deletes nothing.
  RunResult no_dir = world_.Run(kImport, {"-d", "/tmp/nowhere", "-t", "mail", "/tmp/good.log"});
  EXPECT_EQ(no_dir.exit_status, 255);
  EXPECT_TRUE(Logged(no_dir, "Specified destination directory does not exist"));
  EXPECT_FALSE(world_.Exists("/tmp/nowhere"));

  // -d: a database the run created is removed; one that was there stays as
  // it was.
  world_.MakeDir("/tmp/out");
  EXPECT_EQ(world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/bad.log"}).exit_status, 255);
  EXPECT_FALSE(world_.Exists("/tmp/out/mail_log.db"));
  ASSERT_EQ(world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/good.log"}).exit_status, 0);
  std::string kept = world_.ReadFile("/tmp/out/mail_log.db");
  EXPECT_EQ(world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/good.log", "/tmp/bad.log"})
                .exit_status,
            255);
  EXPECT_EQ(world_.ReadFile("/tmp/out/mail_log.db"), kept);
  EXPECT_FALSE(world_.Exists("/tmp/out/.import_mail_log.db"));
  // A successful -d run into it appends and leaves the main database alone.
  ASSERT_EQ(world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/good.log"}).exit_status, 0);
  EXPECT_EQ(Column("/tmp/out/mail_log.db", "SELECT count(*) FROM mail_log_table;"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(world_.ReadFile(kMainDB), main_before);
}

// On a file system without hard links (vfat, exFAT, some network mounts,
// where a -d folder may well be) every new database is still put in place,
// and nothing of its making is left beside it.
TEST_F(LogImport, NewDatabasesArePutInPlaceWhereTheFileSystemHasNoHardLinks) {
  RunOptions no_hard_links;
  no_hard_links.refuse_hard_links = true;
  ASSERT_NE(world_.RunScenario("ln /etc/passwd /tmp/passwd", no_hard_links).exit_status, 0);
  world_.WriteFile("/tmp/a.log", MailLine("n1", 10) + MailLine("n2", 11));
  world_.MakeDir("/tmp/out");
  RunResult to_folder = world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/a.log"}, no_hard_links);
  EXPECT_EQ(to_folder.exit_status, 0) << to_folder.err;
  RunResult scheduled = world_.Run(kImport, {"-t", "mail", "/tmp/a.log"}, no_hard_links);
  EXPECT_EQ(scheduled.exit_status, 0) << scheduled.err;
  const std::string ids = "SELECT message_id FROM mail_log_table ORDER BY message_id;";
  EXPECT_EQ(Column("/tmp/out/mail_log.db", ids), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(Column(kMainDB, ids), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(world_.RunScenario("ls -A /tmp/out").out, "mail_log.db\n");
}

// A row the database refuses (here a -d destination without the table) is
// logged with SQLite's reason and with its whole statement, and skipped; the
// index rebuild then fails the run and the destination stays as it was.
TEST_F(LogImport, RefusedInsertIsLoggedWithItsStatement) {
  world_.MakeDir("/tmp/out");
  const std::string dest = "/tmp/out/mail_log.db";
  ASSERT_EQ(CreateLogDB(Host(dest), LOG_DB_MAIL), 0);
  ASSERT_TRUE(Query(Host(dest), "DROP TABLE mail_log_table;").empty());
  const std::string before = world_.ReadFile(dest);
  world_.WriteFile("/tmp/a.log", R"({"MESSID":"a'b","TIMESTAMP":7,"STATUS":-3})" "\n");
  RunResult r = world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/a.log"});
  EXPECT_EQ(r.exit_status, 255);
  const std::string statement =
      "INSERT INTO mail_log_table (message_id, queue_id, date, mail_from, mail_to, size, status, "
      "host, subject, ori_mail_to) VALUES ('a''b', '', 7, '', '', 0, -3, '', '', '');";
  EXPECT_TRUE(Logged(r, "sqlite3_exec [" + statement + "] error"));
  EXPECT_TRUE(Logged(r, "Data insert error, cmd: " + statement));
  EXPECT_TRUE(Logged(r, "Encounter error when creating index"));
  EXPECT_TRUE(Logged(r, "log convert fail!"));
  EXPECT_EQ(world_.ReadFile(dest), before);
  EXPECT_FALSE(world_.Exists("/tmp/out/.import_mail_log.db"));
}

// A private copy left by a killed -d run, with the hot journal of its open
// transaction, must not be rolled back into the next run's copy.
TEST_F(LogImport, StalePrivateCopyOfAKilledRunIsNotRolledBackIntoTheNextOne) {
  world_.MakeDir("/tmp/out");
  const std::string dest = "/tmp/out/mail_log.db";
  world_.WriteFile("/tmp/a.log", MailLine("m1", 1));
  ASSERT_EQ(world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/a.log"}).exit_status, 0);
  // The killed run: a copy of another database in the middle of a
  // transaction that has already written changed pages.
  const std::string other = Host("/tmp/other.db");
  ASSERT_EQ(CreateLogDB(other, LOG_DB_MAIL), 0);
  MailRow filler;
  filler.subject = std::string(900, 'x');
  ASSERT_EQ(InsertMailRows(other, std::vector<MailRow>(300, filler)), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; UPDATE mail_log_table SET subject='y';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(world_.Exists("/tmp/other.db-journal"));
  world_.WriteFile("/tmp/out/.import_mail_log.db", world_.ReadFile("/tmp/other.db"));
  world_.WriteFile("/tmp/out/.import_mail_log.db-journal", world_.ReadFile("/tmp/other.db-journal"));
  sqlite3_close(db);

  world_.WriteFile("/tmp/b.log", MailLine("m2", 2));
  RunResult r = world_.Run(kImport, {"-d", "/tmp/out", "-t", "mail", "/tmp/b.log"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(IntegrityCheck(Host(dest)), "ok");
  EXPECT_EQ(Column(dest, "SELECT message_id FROM mail_log_table ORDER BY message_id;"),
            (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(world_.Exists("/tmp/out/.import_mail_log.db-journal"));
}

TEST_F(LogImport, EmptyFileCommitsNothingAndSucceeds) {
  world_.WriteFile("/tmp/empty.log", "");
  RunResult r = world_.Run(kImport, {"-t", "mail", "/tmp/empty.log"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(Column(kMainDB, "SELECT count(*) FROM mail_log_table;"), std::vector<std::string>{"0"});
  EXPECT_EQ(world_.ReadFile(kProgress), "3");
}

TEST_F(LogImport, SecurityLogKeepsSenderAndRecipientIndexes) {
  world_.WriteFile("/tmp/s.log",
                   R"({"MailTimeStamp":5,"from":"1.2.3.4","type":"auth","event":"it's","HOST":"h","SUBJECT":"s","sender":"x"})"
                   "\n");
  RunResult r = world_.Run(kImport, {"-t", "security", "/tmp/s.log"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string main_db = std::string(kLogDir) + "aggr_security_log_main.db";
  EXPECT_EQ(Column(main_db, "SELECT date || '|' || src || '|' || event || '|' || "
                            "ifnull(sender, 'NULL') FROM security_log_table;"),
            std::vector<std::string>{"5|1.2.3.4|it's|NULL"});
  EXPECT_EQ(Column(main_db, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name;"),
            (std::vector<std::string>{"security_log_table_date_idx", "security_log_table_recipient_idx",
                                      "security_log_table_sender_idx", "security_log_table_src_idx",
                                      "security_log_table_subject_idx", "security_log_table_type_idx"}));
}

}  // namespace
