// orva_log_trim run for real in a sandbox world (TZ=UTC, so the cut-off is
// today's UTC midnight).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/orva_log.h"
#include "common/package_paths.h"
#include "tests/orva_log_import/log_db_world.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world_store.h"
#include "tests/sandbox/world.h"

using namespace orva::sandbox;

namespace {

const std::string kTrim = std::string(kBinDir) + "/orva_log_trim";
const std::string kMainDB = std::string(kLogDir) + "aggr_mail_log_main.db";
const std::string kCurrentDB = std::string(kLogDir) + "aggr_mail_log.db";
const std::string kArchiveDB = std::string(kLogDir) + "archive_mail_log.db";
const std::string kRecord = std::string(kLogDir) + "mail_log_rotation.state";

long long Cutoff() {
  time_t now = time(nullptr);
  return now - now % 86400;
}

MailRow Row(const std::string& id, long long date) {
  MailRow row;
  row.message_id = id;
  row.date = date;
  row.subject = "s '" + id;
  return row;
}

std::vector<std::string> Texts(const std::vector<MailRow>& rows) {
  std::vector<std::string> texts;
  for (const MailRow& row : rows) texts.push_back(RowText(row));
  std::sort(texts.begin(), texts.end());
  return texts;
}

class LogTrim : public ::testing::Test {
 protected:
  void SetUp() override { world_.MakeDir(kLogDir); }
  std::string Host(const std::string& path) const { return world_.Path(path); }
  void MakeCurrent(const std::vector<MailRow>& rows) {
    ASSERT_EQ(CreateLogDB(Host(kCurrentDB), LOG_DB_MAIL), 0);
    ASSERT_EQ(InsertMailRows(Host(kCurrentDB), rows), 0);
  }
  World world_;
};

TEST_F(LogTrim, MovesRowsBelowTheCutoffIntoANewMainAndTheArchive) {
  long long cut = Cutoff();
  std::vector<MailRow> old_rows = {Row("old1", cut - 86400), Row("old2", cut - 1)};
  std::vector<MailRow> new_rows = {Row("edge", cut), Row("new", cut + 5)};
  std::vector<MailRow> all = old_rows;
  all.insert(all.end(), new_rows.begin(), new_rows.end());
  MakeCurrent(all);
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "yes"), 0);

  RunResult r = world_.Run(kTrim, {"ignored"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.SyslogMessages(19).empty());
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts(old_rows));
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts(old_rows));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)), Texts(new_rows));  // the cut-off row stays
  EXPECT_FALSE(world_.Exists(std::string(kLogDir) + "tmp_aggr_mail_log_main.db"));
  EXPECT_EQ(Query(Host(kMainDB), "SELECT count(*) FROM sqlite_master WHERE type='index';"),
            std::vector<std::string>{"8"});
  // The archive keeps only its date index (the others were dropped for the
  // insert and are not rebuilt there).
  EXPECT_EQ(Query(Host(kArchiveDB), "SELECT name FROM sqlite_master WHERE type='index';"),
            std::vector<std::string>{"mail_log_table_date_idx"});

  // A second run the same day moves nothing again.
  ASSERT_EQ(world_.Run(kTrim).exit_status, 0);
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts(old_rows));
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts(old_rows));
}

TEST_F(LogTrim, ArchivingOffDeletesTheArchive) {
  long long cut = Cutoff();
  MakeCurrent({Row("old", cut - 10)});
  ASSERT_EQ(CreateLogDB(Host(kArchiveDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(InsertMailRows(Host(kArchiveDB), {Row("archived", 1)}), 0);
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "no"), 0);
  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_FALSE(world_.Exists(kArchiveDB));
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({Row("old", cut - 10)}));
}

TEST_F(LogTrim, WithoutTheSettingLogsAndRunsWithoutArchive) {
  MakeCurrent({Row("old", Cutoff() - 10)});
  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0);
  ASSERT_EQ(r.SyslogMessages(19).size(), 1u);
  EXPECT_NE(r.SyslogMessages(19)[0].find("Failed to mailConfGet enable archive"), std::string::npos);
  EXPECT_FALSE(world_.Exists(kArchiveDB));
}

// A store that cannot be read does not say "archiving off": the rotation
// fails with nothing moved and the archive kept (its rows left the current
// database and were never exported), and the next run retries.
TEST_F(LogTrim, AnUnreadableStoreKeepsTheArchiveAndMovesNothing) {
  MakeCurrent({Row("old", Cutoff() - 10)});
  ASSERT_EQ(CreateLogDB(Host(kArchiveDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(InsertMailRows(Host(kArchiveDB), {Row("archived", 1)}), 0);
  ASSERT_EQ(world_.WriteFile(orva::kStoreFile, std::string(4096, 'x')), 0);  // not a database
  RunResult r = world_.Run(kTrim);
  EXPECT_EQ(r.exit_status, 1);
  std::vector<std::string> errors = r.SyslogMessages(19);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
    return m.find("Failed to mailConfGet enable archive") != std::string::npos;
  }));
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts({Row("archived", 1)}));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)).size(), 1u);
  EXPECT_FALSE(world_.Exists(kMainDB) && !ReadMailRowTexts(Host(kMainDB)).empty());
}

// The new main database takes the place of the old one with its owner and
// mode, which its readers rely on.
TEST_F(LogTrim, TheMainDBKeepsItsOwnerAndMode) {
  long long cut = Cutoff();
  MakeCurrent({Row("old", cut - 10)});
  ASSERT_EQ(CreateLogDB(Host(kMainDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(chmod(Host(kMainDB).c_str(), 0640), 0);
  ASSERT_EQ(world_.Chown(kMainDB, kServiceUid, kServiceGid), 0);
  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({Row("old", cut - 10)}));
  struct stat st;
  ASSERT_EQ(stat(Host(kMainDB).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kServiceUid);
  EXPECT_EQ(st.st_gid, kServiceGid);
}

// The lock cannot be taken: a file where the lock folder belongs, or a
// folder that another user made first under /run/lock (which everyone may
// write) and could plant entries in or hold the lock from.
TEST_F(LogTrim, LockFailureTouchesNothing) {
  const char* const kLockFolder = "/run/lock/brevant_server";
  for (bool foreign_folder : {false, true}) {
    SCOPED_TRACE(foreign_folder ? "another user's folder" : "a file");
    World world;
    ASSERT_EQ(world.MakeDir(kLogDir), 0);
    ASSERT_EQ(CreateLogDB(world.Path(kCurrentDB), LOG_DB_MAIL), 0);
    ASSERT_EQ(InsertMailRows(world.Path(kCurrentDB), {Row("old", Cutoff() - 10)}), 0);
    if (foreign_folder) {
      ASSERT_EQ(world.MakeDir(kLockFolder, 0777), 0);
      ASSERT_EQ(world.Chown(kLockFolder, 1025, 1025), 0);
    } else {
      ASSERT_EQ(world.WriteFile(kLockFolder, ""), 0);
    }
    RunResult r = world.Run(kTrim);
    EXPECT_EQ(r.exit_status, 1);
    std::vector<std::string> errors = r.SyslogMessages(19);
    ASSERT_GE(errors.size(), 2u);
    if (foreign_folder) {
      EXPECT_NE(errors[0].find("lock folder [/var/lock/brevant_server] refused: another user owns it"),
                std::string::npos)
          << errors[0];
    }
    EXPECT_NE(errors[errors.size() - 2].find("fail to get file lock for mail log database[0x"),
              std::string::npos);
    EXPECT_NE(errors.back().find("Rotate log Error"), std::string::npos);
    EXPECT_FALSE(world.Exists(kMainDB));
    EXPECT_EQ(ReadMailRowTexts(world.Path(kCurrentDB)).size(), 1u);
    EXPECT_FALSE(world.Exists(std::string(kLockFolder) + "/mail_log_db.file"));
  }
}

// A local user tries to hold the log lock, in the lock folder and lock file
// an older version left open to everyone (0755, 0644). After one run of a
// log tool the folder is closed to others (root, group of the service
// account, 0770): the user's flock cannot open the file, and the next run
// does not wait for it.
TEST_F(LogTrim, AnotherUserCannotHoldTheLogLock) {
  MakeCurrent({Row("old", Cutoff() - 10)});
  RunResult r = world_.RunScenario(
      "L=/var/lock/brevant_server; mkdir -m 755 $L; : > $L/mail_log_db.file; chmod 644 $L/mail_log_db.file\n" +
      kTrim +
      " || echo first run failed\n"
      "mkdir -m 777 /tmp/signal\n"
      "(setpriv --reuid=1025 --regid=1025 --clear-groups flock -n $L/mail_log_db.file "
      "sh -c ': > /tmp/signal/held; exec sleep 20' 2>/dev/null; : > /tmp/signal/done) &\n"
      "while [ ! -e /tmp/signal/held ] && [ ! -e /tmp/signal/done ]; do sleep 0.05; done\n"
      "timeout 5 " + kTrim + "; echo \"trim $?\"\n"
      "[ -e /tmp/signal/held ] && echo held\n"
      "stat -c '%a %u %g' $L\n");
  EXPECT_EQ(r.out, "trim 0\n770 0 1024\n") << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)).size(), 1u);
}

TEST_F(LogTrim, WaitsForTheLockHolder) {
  MakeCurrent({Row("old", Cutoff() - 10)});
  RunResult r = world_.RunScenario(
                            "mkdir -p /var/lock/brevant_server; "
                            "flock /var/lock/brevant_server/mail_log_db.file sleep 1 & sleep 0.3; "
                            "start=$(date +%s%N); " + kTrim + "; status=$?; "
                            "echo $status $(( ($(date +%s%N) - start) / 100000000 ))");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  int status = -1, tenths = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &status, &tenths), 2) << r.out;
  EXPECT_EQ(status, 0);
  EXPECT_GE(tenths, 5);  // it waited for the holder's second
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)).size(), 1u);
}

// A run cut short after its rename: the next run deletes the moved rows
// from the current database instead of copying them again.
TEST_F(LogTrim, RunCutShortAfterTheRenameIsFinishedWithoutDuplicates) {
  long long cut = Cutoff();
  std::vector<MailRow> moved = {Row("a", cut - 100), Row("b", cut - 50)};
  MakeCurrent({moved[0], moved[1], Row("new", cut + 1)});
  ASSERT_EQ(CreateLogDB(Host(kMainDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(InsertMailRows(Host(kMainDB), moved), 0);
  ASSERT_EQ(Query(Host(kMainDB), "PRAGMA user_version=" + std::to_string(cut) + ";").size(), 0u);
  world_.WriteFile(kRecord, "archive_rows_before= \nmoved_mark= 0\n");
  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts(moved));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)), Texts({Row("new", cut + 1)}));
}

// A second run on the same day whose delete from the current database fails
// after its rename (a trigger refuses the delete): the next run removes the
// late row it moved instead of moving it again, although both runs had the
// same cut-off.
TEST_F(LogTrim, FailedDeleteOfASecondRunTheSameDayIsFinishedWithoutDuplicates) {
  long long cut = Cutoff();
  MailRow old_row = Row("old", cut - 100), late = Row("late", cut - 5), new_row = Row("new", cut + 1);
  MakeCurrent({old_row, new_row});
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "yes"), 0);
  ASSERT_EQ(world_.Run(kTrim).exit_status, 0);

  ASSERT_EQ(InsertMailRows(Host(kCurrentDB), {late}), 0);
  ASSERT_TRUE(Query(Host(kCurrentDB), "CREATE TRIGGER hold BEFORE DELETE ON mail_log_table "
                                      "BEGIN SELECT RAISE(ABORT, 'held'); END;")
                  .empty());
  RunResult failed = world_.Run(kTrim);
  EXPECT_EQ(failed.exit_status, 1);
  std::vector<std::string> errors = failed.SyslogMessages(19);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
    return m.find("Encounter error when delete entry in current DB") != std::string::npos;
  }));
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({old_row, late}));  // renamed into place
  ASSERT_TRUE(Query(Host(kCurrentDB), "DROP TRIGGER hold;").empty());

  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({old_row, late}));
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts({old_row, late}));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)), Texts({new_row}));
}

// A run cut short before its rename, after rows reached the archive: the
// next run takes them out of the archive again before moving them once.
TEST_F(LogTrim, RunCutShortBeforeTheRenameLeavesNoArchiveDuplicates) {
  long long cut = Cutoff();
  MailRow earlier = Row("earlier", 5);
  MailRow moving = Row("moving", cut - 7);
  MakeCurrent({moving});
  ASSERT_EQ(CreateLogDB(Host(kArchiveDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(InsertMailRows(Host(kArchiveDB), {earlier, moving}), 0);
  world_.WriteFile(kRecord, "archive_rows_before= 1\nmoved_mark= 0\n");
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "yes"), 0);
  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts({earlier, moving}));
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({moving}));
  EXPECT_TRUE(ReadMailRowTexts(Host(kCurrentDB)).empty());
}

// The rotation record cannot be replaced (it is a mount point here, so the
// rename onto it fails while it still reads): without the archive's row
// count on record, a run cut short could later take a good run's rows out of
// the archive, so the run fails with nothing moved, and the next one moves
// the rows once.
TEST_F(LogTrim, AnUnwritableRotationRecordFailsTheRunWithNothingMoved) {
  long long cut = Cutoff();
  MailRow archived = Row("archived", 5), old_row = Row("old", cut - 10), new_row = Row("new", cut + 1);
  MakeCurrent({old_row, new_row});
  ASSERT_EQ(CreateLogDB(Host(kArchiveDB), LOG_DB_MAIL), 0);
  ASSERT_EQ(InsertMailRows(Host(kArchiveDB), {archived}), 0);
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "yes"), 0);
  world_.WriteFile(kRecord, "archive_rows_before= \nmoved_mark= 0\n");
  RunOptions record_fixed;
  record_fixed.binds.emplace_back(Host(kRecord), kRecord);

  RunResult failed = world_.Run(kTrim, {}, record_fixed);
  EXPECT_EQ(failed.exit_status, 1);
  std::vector<std::string> errors = failed.SyslogMessages(19);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
    return m.find("cannot write the rotation record") != std::string::npos;
  }));
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts({archived}));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)), Texts({old_row, new_row}));
  EXPECT_TRUE(!world_.Exists(kMainDB) || ReadMailRowTexts(Host(kMainDB)).empty());

  RunResult r = world_.Run(kTrim);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadMailRowTexts(Host(kArchiveDB)), Texts({archived, old_row}));
  EXPECT_EQ(ReadMailRowTexts(Host(kMainDB)), Texts({old_row}));
  EXPECT_EQ(ReadMailRowTexts(Host(kCurrentDB)), Texts({new_row}));
}

// The bound: rows older than the 4,000,001st newest go; ties with it stay.
TEST_F(LogTrim, BoundsTheMainDBAndKeepsTiesAtTheBound) {
  const std::string main_host = Host(kMainDB);
  ASSERT_EQ(CreateLogDB(main_host, LOG_DB_MAIL), 0);
  // Filled without indexes and indexed afterwards, which is much faster.
  Query(main_host, "DROP INDEX mail_log_table_message_id_idx;");
  std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3999999) "
      "INSERT INTO mail_log_table (message_id, date) SELECT 'r' || i, 1000 + i FROM n;";
  for (const char* sql : {"DROP INDEX mail_log_table_date_idx;", "DROP INDEX mail_log_table_mail_from_idx;",
                          "DROP INDEX mail_log_table_mail_to_idx;", "DROP INDEX mail_log_table_size_idx;",
                          "DROP INDEX mail_log_table_status_idx;", "DROP INDEX mail_log_table_subject_idx;",
                          "DROP INDEX mail_log_table_ori_mail_to_idx;", fill.c_str(),
                          "INSERT INTO mail_log_table (message_id, date) VALUES ('tie1', 1), ('tie2', 1), ('oldest', 0);"}) {
    Query(main_host, sql);
  }
  Query(main_host, "CREATE INDEX mail_log_table_date_idx ON mail_log_table (date);");
  ASSERT_EQ(Query(main_host, "SELECT count(*) FROM mail_log_table;"), std::vector<std::string>{"4000002"});
  MakeCurrent({Row("today-old", Cutoff() - 1)});
  RunOptions options;
  options.timeout_seconds = 300;
  RunResult r = world_.Run(kTrim, {}, options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Query(main_host, "SELECT count(*) FROM mail_log_table;"), std::vector<std::string>{"4000002"});
  EXPECT_EQ(Query(main_host, "SELECT group_concat(message_id) FROM (SELECT message_id FROM "
                             "mail_log_table WHERE date < 1000 ORDER BY message_id);"),
            std::vector<std::string>{"tie1,tie2"});
}

}  // namespace
