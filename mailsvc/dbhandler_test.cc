/*
 * Tests DBHandler on files in the test folder. connect creates a missing database by running its
 * creation script, opens an existing one without rerunning the script, gives the file the
 * handler's mode, and refuses links and files that are not databases. exeCmds runs its texts in
 * order and rolls back only inside a transaction. Failures leave no temporary files behind.
 */
#include "common/mailsvc/dbhandler.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

#include "mailsvc/test_support.h"

namespace {

// Holds both a table and an index, so the lookups below can tell a table apart from an index in
// the same schema.
const char kScript[] =
    "BEGIN TRANSACTION;"
    "create table t(id INTEGER, name TEXT);"
    "CREATE INDEX IF NOT EXISTS t_name_idx ON t (name);"
    "COMMIT TRANSACTION;";

class DBHandlerTest : public mailsvc_test::MailsvcTest {
 protected:
  // The rows of t as "id:name" texts in id order.
  std::vector<std::string> Rows(DBHandler& db) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.getDB(), "SELECT id, name FROM t ORDER BY id;", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Names are read as text; every row these tests insert has a non-null name.
      rows.push_back(std::to_string(sqlite3_column_int(stmt, 0)) + ":" +
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // Names in the test folder, so that leftovers show.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    // Lists every entry except . and .., so any leftover temporary or journal file makes a
    // comparison fail.
    DIR* dir = opendir(dir_.c_str());
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DBHandlerTest, NewFileIsCreatedWithTheScript) {
  // With no mode given, the new file gets 0644, as checked below.
  DBHandler db(Path("a.db"), kScript);
  ASSERT_EQ(db.connect(), 0);
  EXPECT_TRUE(db.IsTableExist("t"));
  EXPECT_FALSE(db.IsTableExist("t_name_idx")) << "an index is no table";
  EXPECT_FALSE(db.IsTableExist("u"));
  EXPECT_TRUE(db.IsColumnExists("t", "name"));
  EXPECT_FALSE(db.IsColumnExists("t", "nom"));
  EXPECT_FALSE(db.IsColumnExists("u", "name"));
  // CreateDatabase removes its .new. temporary file and that file's journal after linking the
  // database into place.
  EXPECT_EQ(Files(), std::vector<std::string>{"a.db"}) << "no temporary file is left";
  struct stat st;
  ASSERT_EQ(stat(Path("a.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DBHandlerTest, ExistingFileIsOpenedUnchanged) {
  {
    DBHandler db(Path("a.db"), kScript);
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.ExecCmd("INSERT INTO t VALUES(1, 'x');"), 0);
  }
  // The script's "create table" would fail on an existing table: running it
  // again would make connect fail.
  DBHandler db(Path("a.db"), kScript);
  ASSERT_EQ(db.connect(), 0);
  EXPECT_EQ(Rows(db), std::vector<std::string>{"1:x"});
  EXPECT_EQ(db.connect(), 0) << "connecting again keeps the handler usable";
  EXPECT_EQ(db.ExecCmd("INSERT INTO t VALUES(2, 'y');"), 0);
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"1:x", "2:y"}));
}

// A handler with a mode gives it to a new file from the start, and to an
// existing file at connect; a link in place of the file is refused, its
// target left as it is.
TEST_F(DBHandlerTest, HandlerModeIsGivenToNewAndExistingFiles) {
  // lstat reads a link's own mode, not the mode of its target.
  auto mode = [this](const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  {
    // 0600 is set on the temporary file before the script runs, so the database file never has a
    // wider mode.
    DBHandler db(Path("new.db"), kScript, 0600);
    ASSERT_EQ(db.connect(), 0);
    EXPECT_EQ(mode("new.db"), 0600u);
  }
  {
    DBHandler db(Path("old.db"), kScript);
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.ExecCmd("INSERT INTO t VALUES(1, 'kept');"), 0);
  }
  // The existing file has 0644; connect narrows it to 0600 and keeps its rows.
  DBHandler old(Path("old.db"), kScript, 0600);
  ASSERT_EQ(old.connect(), 0);
  EXPECT_EQ(mode("old.db"), 0600u);
  EXPECT_EQ(Rows(old), std::vector<std::string>{"1:kept"});

  // Widening new.db back first means an unchanged 0644 below proves that connecting through the
  // link did not reach it.
  ASSERT_EQ(chmod(Path("new.db").c_str(), 0644), 0);
  ASSERT_EQ(symlink("new.db", Path("link.db").c_str()), 0);
  DBHandler linked(Path("link.db"), kScript, 0600);
  EXPECT_LT(linked.connect(), 0);
  EXPECT_EQ(mode("new.db"), 0644u);
}

TEST_F(DBHandlerTest, FailingScriptLeavesNoDatabase) {
  // The second create fails, so the temporary file is dropped and nothing is linked to a.db.
  DBHandler db(Path("a.db"), "create table t(id INTEGER); create table t(id INTEGER);");
  EXPECT_LT(db.connect(), 0);
  EXPECT_EQ(db.getDB(), nullptr);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Logged("table t already exists"));
  EXPECT_LT(db.ExecCmd("SELECT 1;"), 0) << "nothing to run on";
}

// A file in the database's place that is not a database: connect fails with
// the path in its log line, and the file is not touched (no creation script
// runs over it).
TEST_F(DBHandlerTest, FileThatIsNoDatabaseFailsConnect) {
  const std::string text = "plain text where a database belongs, long enough for a header\n";
  WriteFile("a.db", text);
  // The file exists, so no script runs, and the schema probe at connect fails with SQLITE_NOTADB.
  DBHandler db(Path("a.db"), kScript);
  EXPECT_LT(db.connect(), 0);
  EXPECT_EQ(db.getDB(), nullptr);
  EXPECT_TRUE(Logged("cannot open database [" + Path("a.db") + "]: file is not a database"));
  EXPECT_LT(db.ExecCmd("SELECT 1;"), 0);
  FILE* file = fopen(Path("a.db").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[256] = {};
  size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  EXPECT_EQ(std::string(buffer, got), text);
  EXPECT_EQ(Files(), std::vector<std::string>{"a.db"});
}

TEST_F(DBHandlerTest, MissingFolderFailsConnect) {
  // Creation fails because mkstemp cannot make a file in a missing folder.
  DBHandler db(Path("none/a.db"), kScript);
  EXPECT_LT(db.connect(), 0);
}

TEST_F(DBHandlerTest, ExeCmdsRunsTextsInOrder) {
  DBHandler db(Path("a.db"), kScript);
  ASSERT_EQ(db.connect(), 0);
  SQLCmd cmds;
  cmds += "INSERT INTO t VALUES(1, 'a');";
  cmds += "UPDATE t SET name = name || 'b';";
  // One text may hold several statements; sqlite3_exec runs all of them.
  cmds += "INSERT INTO t VALUES(2, 'c'); UPDATE t SET name = name || 'd'";  // no closing ';'
  EXPECT_EQ(db.exeCmds(cmds, false), 0);
  // Trace: row 1 is 'a', then 'ab', then row 2 'c' is inserted, then both get 'd', giving abd and
  // cd.
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"1:abd", "2:cd"}));
  // BEGIN followed by COMMIT with nothing between them returns SQLITE_OK, which is 0.
  EXPECT_EQ(db.exeCmds(SQLCmd(), true), 0) << "an empty list succeeds";
}

TEST_F(DBHandlerTest, FailureStopsTheListAndRollsBackOnlyInATransaction) {
  DBHandler db(Path("a.db"), kScript);
  ASSERT_EQ(db.connect(), 0);
  SQLCmd cmds;
  cmds += "INSERT INTO t VALUES(1, 'a');";
  cmds += "INSERT INTO nowhere VALUES(2);";
  cmds += "INSERT INTO t VALUES(3, 'c');";

  // exeCmds gives the SQLite result code, not -1, when a text fails.
  EXPECT_EQ(db.exeCmds(cmds, true), SQLITE_ERROR);
  EXPECT_TRUE(Rows(db).empty()) << "rolled back";
  EXPECT_TRUE(Logged("no such table: nowhere"));

  // Without a transaction, row 1 stays and the third text is never run.
  EXPECT_EQ(db.exeCmds(cmds, false), SQLITE_ERROR);
  EXPECT_EQ(Rows(db), std::vector<std::string>{"1:a"}) << "earlier texts keep their effect";

  // The handler is still usable after a rolled-back list.
  SQLCmd good;
  good += "INSERT INTO t VALUES(4, 'd');";
  EXPECT_EQ(db.exeCmds(good, true), 0);
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"1:a", "4:d"}));
}

TEST_F(DBHandlerTest, BusyTimeoutNeedsAConnection) {
  DBHandler db(Path("a.db"), kScript);
  // Before connect there is no handle, so the call gives -1.
  EXPECT_LT(db.setBusyTimeout(60000), 0);
  ASSERT_EQ(db.connect(), 0);
  EXPECT_EQ(db.setBusyTimeout(60000), 0);
  EXPECT_EQ(db.disconnect(), 0);
  EXPECT_EQ(db.getDB(), nullptr);
  // A second disconnect on a closed handler does nothing and returns 0.
  EXPECT_EQ(db.disconnect(), 0);
}

}  // namespace
