/*
 * Pins the exact SQL texts, names and paths of the log layout. It then runs the creation script,
 * drop sets and rebuild sets against real SQLite files to check which indexes each one leaves.
 * Tests on OrvaLogTest name their files through the fixture's Path and read log lines through
 * log_lines_ and Logged. Indexes reads index names straight from sqlite_master rather than through
 * DBHandler. The layout tests need no fixture, since the getters they call touch no files and log
 * nothing for the types used.
 */
#include "common/orva_log.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <set>

#include "common/mailsvc/dbhandler.h"
#include "mailsvc/test_support.h"

namespace {

class OrvaLogTest : public mailsvc_test::MailsvcTest {
 protected:
  // Names of the indexes of the database at path.
  std::set<std::string> Indexes(const std::string& path) {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Lists every index of the file from sqlite_master. The log tables declare no key or unique
    // column, so no automatic index appears and the counts equal the created indexes.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index';", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Column 0 is name; each row adds one index name.
      names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
  }
};

// The scripts are compared whole, so any change to a column array or its order shows here. Type 2
// gives an empty script.
TEST(OrvaLogLayoutTest, CreationScripts) {
  EXPECT_EQ(getLogDBCreateScript(LOG_DB_MAIL),
            "BEGIN TRANSACTION;"
            "create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, "
            "mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_message_id_idx ON mail_log_table (message_id);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_date_idx ON mail_log_table (date);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_mail_from_idx ON mail_log_table (mail_from);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_mail_to_idx ON mail_log_table (mail_to);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_size_idx ON mail_log_table (size);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_status_idx ON mail_log_table (status);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_subject_idx ON mail_log_table (subject);"
            "CREATE INDEX IF NOT EXISTS mail_log_table_ori_mail_to_idx ON mail_log_table (ori_mail_to);"
            "COMMIT TRANSACTION;");
  EXPECT_EQ(getLogDBCreateScript(LOG_DB_SECURITY),
            "BEGIN TRANSACTION;"
            "create table security_log_table(date INTEGER, src TEXT, type TEXT, event TEXT, host TEXT, "
            "sender TEXT, recipient TEXT, subject TEXT);"
            "CREATE INDEX IF NOT EXISTS security_log_table_date_idx ON security_log_table (date);"
            "CREATE INDEX IF NOT EXISTS security_log_table_src_idx ON security_log_table (src);"
            "CREATE INDEX IF NOT EXISTS security_log_table_type_idx ON security_log_table (type);"
            "CREATE INDEX IF NOT EXISTS security_log_table_sender_idx ON security_log_table (sender);"
            "CREATE INDEX IF NOT EXISTS security_log_table_recipient_idx ON security_log_table (recipient);"
            "CREATE INDEX IF NOT EXISTS security_log_table_subject_idx ON security_log_table (subject);"
            "COMMIT TRANSACTION;");
  EXPECT_EQ(getLogDBCreateScript(2), "");
}

// The security set has four statements: sender and recipient are absent, unlike in the creation
// script.
TEST(OrvaLogLayoutTest, RebuildSets) {
  EXPECT_EQ(getLogDBRebuildIndexSet(LOG_DB_MAIL),
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_message_id_idx ON mail_log_table (message_id);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_date_idx ON mail_log_table (date);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_mail_from_idx ON mail_log_table (mail_from);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_mail_to_idx ON mail_log_table (mail_to);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_size_idx ON mail_log_table (size);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_status_idx ON mail_log_table (status);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_subject_idx ON mail_log_table (subject);"
            "CREATE INDEX IF NOT EXISTS main.mail_log_table_ori_mail_to_idx ON mail_log_table (ori_mail_to);");
  EXPECT_EQ(getLogDBRebuildIndexSet(LOG_DB_SECURITY),
            "CREATE INDEX IF NOT EXISTS main.security_log_table_date_idx ON security_log_table (date);"
            "CREATE INDEX IF NOT EXISTS main.security_log_table_src_idx ON security_log_table (src);"
            "CREATE INDEX IF NOT EXISTS main.security_log_table_type_idx ON security_log_table (type);"
            "CREATE INDEX IF NOT EXISTS main.security_log_table_subject_idx ON security_log_table (subject);");
  EXPECT_EQ(getLogDBRebuildIndexSet(-1), "");
}

// Both import sets end with the date drop without a schema. The security set also drops an event
// index that nothing creates.
TEST(OrvaLogLayoutTest, DropSets) {
  EXPECT_EQ(getLogDBImportDropSet(LOG_DB_MAIL),
            "DROP INDEX IF EXISTS main.mail_log_table_message_id_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_mail_from_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_mail_to_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_size_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_status_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_subject_idx;"
            "DROP INDEX IF EXISTS main.mail_log_table_ori_mail_to_idx;"
            "DROP INDEX IF EXISTS mail_log_table_date_idx;");
  EXPECT_EQ(getLogDBImportDropSet(LOG_DB_SECURITY),
            "DROP INDEX IF EXISTS main.security_log_table_src_idx;"
            "DROP INDEX IF EXISTS main.security_log_table_type_idx;"
            "DROP INDEX IF EXISTS main.security_log_table_event_idx;"
            "DROP INDEX IF EXISTS main.security_log_table_subject_idx;"
            "DROP INDEX IF EXISTS security_log_table_date_idx;");
  EXPECT_EQ(getLogDBImportDropSet(2), "");
  // The rotation set for archiveDB has seven drops and no date.
  EXPECT_EQ(getMailLogDBRotationDropSet("archiveDB"),
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_message_id_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_mail_from_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_mail_to_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_size_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_status_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_subject_idx;"
            "DROP INDEX IF EXISTS archiveDB.mail_log_table_ori_mail_to_idx;");
  // 56 characters is exactly the first statement with its ';': 21 for "DROP INDEX IF EXISTS ", 5
  // for "main.", 29 for the index name and 1 for ';'. This shows "main" gets exactly one dot
  // added.
  EXPECT_EQ(getMailLogDBRotationDropSet("main").substr(0, 56),
            "DROP INDEX IF EXISTS main.mail_log_table_message_id_idx;");
}

TEST(OrvaLogLayoutTest, NamesAndPaths) {
  EXPECT_EQ(getLogDBTableName(LOG_DB_MAIL), "mail_log_table");
  EXPECT_EQ(getLogDBTableName(LOG_DB_SECURITY), "security_log_table");
  EXPECT_EQ(getLogDBLockFilePath(LOG_DB_MAIL), "/var/lock/brevant_server/mail_log_db.file");
  EXPECT_EQ(getLogDBLockFilePath(LOG_DB_SECURITY), "/var/lock/brevant_server/security_log_db.file");
  EXPECT_EQ(getLogDBLockFilePath(3), "");
  // The macro is the folder and file name joined by string-literal concatenation, with no extra
  // slash.
  EXPECT_STREQ(MAIL_LOG_CURRENT_DB, "/var/packages/Brevant-Server/target/var/aggr_log/aggr_mail_log.db");
  // Adding "/" after LOG_DB_DIR, which already ends in one, gives the double slash the header
  // describes.
  EXPECT_STREQ(LOG_DB_DIR "/" MAIL_LOG_ROTATION_COPY_NAME,
               "/var/packages/Brevant-Server/target/var/aggr_log//tmp_aggr_mail_log_main.db");
}

// Valid types log nothing. Type 2 logs exactly one line, which starts with the source name
// orva_log and contains the message.
TEST_F(OrvaLogTest, ArchiveNames) {
  EXPECT_EQ(getArchiveDBName(LOG_DB_MAIL), "archive_mail_log.db");
  EXPECT_EQ(getArchiveDBName(LOG_DB_SECURITY), "archive_security_log.db");
  EXPECT_TRUE(log_lines_.empty());
  EXPECT_EQ(getArchiveDBName(2), "");
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_EQ(log_lines_[0].rfind("orva_log:", 0), 0u) << log_lines_[0];
  EXPECT_NE(log_lines_[0].find(" Wrong DB type"), std::string::npos);
}

TEST_F(OrvaLogTest, CreateLogDBRejectsEmptyPathSilentlyAndWrongType) {
  // The empty path fails before the type check, so no line is logged.
  EXPECT_EQ(createLogDB("", LOG_DB_MAIL), -1);
  EXPECT_TRUE(log_lines_.empty());
  // A wrong type fails before any DBHandler is made.
  EXPECT_EQ(createLogDB(Path("x.db"), 2), -1);
  EXPECT_TRUE(Logged("Wrong DB type"));
  struct stat st;
  // stat failing shows that no file was left at the path.
  EXPECT_NE(stat(Path("x.db").c_str(), &st), 0) << "nothing is created";
}

TEST_F(OrvaLogTest, CreateLogDBFailsOnAnUnreachablePath) {
  // The subfolder none does not exist, so connect fails and the creation error is logged.
  EXPECT_EQ(createLogDB(Path("none/x.db"), LOG_DB_SECURITY), -1);
  EXPECT_TRUE(Logged("Create destination DB fail"));
}

TEST_F(OrvaLogTest, CreateLogDBKeepsAnExistingDatabase) {
  // The first call creates the file. The block below inserts one row and closes its handler before
  // the second call.
  ASSERT_EQ(createLogDB(Path("m.db"), LOG_DB_MAIL), 0);
  {
    DBHandler db(Path("m.db"), getLogDBCreateScript(LOG_DB_MAIL));
    ASSERT_EQ(db.connect(), 0);
    // Ten values for the ten columns of mail_log_table, in declaration order; date is 5.
    ASSERT_EQ(db.ExecCmd("INSERT INTO mail_log_table VALUES('m', 'q', 5, 'f', 't', 1, 2, 'h', 's', 'o');"),
              0);
  }
  // The second call on the existing file must still succeed.
  ASSERT_EQ(createLogDB(Path("m.db"), LOG_DB_MAIL), 0);
  DBHandler db(Path("m.db"), getLogDBCreateScript(LOG_DB_MAIL));
  ASSERT_EQ(db.connect(), 0);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.getDB(), "SELECT count(*), max(date) FROM mail_log_table;", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // One row with max date 5 shows the inserted data was kept.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 5);
  sqlite3_finalize(stmt);
  // Eight indexes, one per kMailIndexColumns entry, with none duplicated or lost.
  EXPECT_EQ(Indexes(Path("m.db")).size(), 8u);
}

TEST_F(OrvaLogTest, SecurityImportDropKeepsSenderAndRecipientIndexes) {
  ASSERT_EQ(createLogDB(Path("s.db"), LOG_DB_SECURITY), 0);
  DBHandler db(Path("s.db"), getLogDBCreateScript(LOG_DB_SECURITY));
  ASSERT_EQ(db.connect(), 0);
  // The event index never exists; its drop must still succeed.
  ASSERT_EQ(db.ExecCmd(getLogDBImportDropSet(LOG_DB_SECURITY)), 0);
  // Of the six created indexes, the import drop removes date, src, type and subject, leaving
  // sender and recipient.
  EXPECT_EQ(Indexes(Path("s.db")), (std::set<std::string>{"security_log_table_sender_idx",
                                                          "security_log_table_recipient_idx"}));
  // The rebuild set restores the four dropped indexes, bringing the count back to six.
  ASSERT_EQ(db.ExecCmd(getLogDBRebuildIndexSet(LOG_DB_SECURITY)), 0);
  EXPECT_EQ(Indexes(Path("s.db")).size(), 6u);
}

TEST_F(OrvaLogTest, MailDropSetsLeaveOnlyTheDateIndexOrNothing) {
  ASSERT_EQ(createLogDB(Path("m.db"), LOG_DB_MAIL), 0);
  ASSERT_EQ(createLogDB(Path("a.db"), LOG_DB_MAIL), 0);
  DBHandler db(Path("m.db"), getLogDBCreateScript(LOG_DB_MAIL));
  ASSERT_EQ(db.connect(), 0);
  SQLCmd cmds;
  // a.db is attached under the schema name the rotation set is built for.
  std::string attach = "ATTACH DATABASE \"" + Path("a.db") + "\" AS archiveDB;";
  cmds += attach.c_str();
  // The drops run first in the main schema (m.db), then in archiveDB (a.db), all in one batch
  // before detaching.
  cmds += getMailLogDBRotationDropSet("main").c_str();
  cmds += getMailLogDBRotationDropSet("archiveDB").c_str();
  cmds += "DETACH DATABASE archiveDB;";
  ASSERT_EQ(db.exeCmds(cmds, false), 0);
  // Each file keeps only its date index, because kMailDropColumns has no date.
  EXPECT_EQ(Indexes(Path("m.db")), std::set<std::string>{"mail_log_table_date_idx"});
  EXPECT_EQ(Indexes(Path("a.db")), std::set<std::string>{"mail_log_table_date_idx"});
  // The import set's unqualified date drop removes the last index. Its qualified drops of indexes
  // that are already gone pass because of IF EXISTS.
  ASSERT_EQ(db.ExecCmd(getLogDBImportDropSet(LOG_DB_MAIL)), 0);
  EXPECT_TRUE(Indexes(Path("m.db")).empty());
}

TEST_F(OrvaLogTest, LockFailuresCarryTheCallersMessage) {
  int fd = 5;
  // Type 7 is no log type: fd, set to 5 here, is reset to -1 and two lines are logged.
  EXPECT_FALSE(LOCK_LOG_DB(7, &fd, "fail to get file lock for log database."));
  EXPECT_EQ(fd, -1);
  ASSERT_EQ(log_lines_.size(), 2u);
  // The first line is the type error. The second is the caller's text followed by the platform
  // error that the type check set (0x0100 from orva_log.cc).
  EXPECT_NE(log_lines_[0].find("Wrong DB type"), std::string::npos);
  // The line starts with the test file's own name, from the source name the macro passes.
  EXPECT_EQ(log_lines_[1].rfind("orva_log_test:", 0), 0u) << log_lines_[1];
  EXPECT_NE(log_lines_[1].find(" fail to get file lock for log database.[0x0100 orva_log.cc:"),
            std::string::npos)
      << log_lines_[1];

  log_lines_.clear();
  // fd -1 means nothing was locked, so the call returns true and logs no line.
  EXPECT_TRUE(UNLOCK_LOG_DB(-1, "fail to unlock lock of mail log database."));
  EXPECT_TRUE(log_lines_.empty()) << "no lock taken, nothing to release";
  // 1000 is not a handle that lockLogDB returned, so the release fails and the caller's text is
  // logged.
  EXPECT_FALSE(UNLOCK_LOG_DB(1000, "fail to unlock lock of mail log database."));
  EXPECT_TRUE(Logged("orva_log_test:")) << "logged under the caller's name";
  EXPECT_TRUE(Logged(" fail to unlock lock of mail log database.[0x"));
}

}  // namespace
