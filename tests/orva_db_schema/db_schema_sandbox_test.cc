// orva_db_schema run for real in sandbox worlds over configuration
// databases of several layouts.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/mailserver_db.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The program under test, run as "update mailserver" or "update alias".
const std::string kProgram = std::string(kBinDir) + "/orva_db_schema";
const char kUsage[] =
    "mail server db tool\n\toptions:\n\t\tupdate {mailserver|alias} : update db schema\n\texample:\n\t\t"
    "orva_db_schema update mailserver\n";

class DbSchema : public ::testing::Test {
 protected:
  // Host path of a world file, for tests that open the database directly with SQLite.
  std::string Host(const std::string& path) const { return world_.Path(path); }
  RunResult Update(const char* target) { return world_.Run(kProgram, {"update", target}); }
  // Index names on the given table, sorted by name, so the expected lists are in alphabetical
  // order.
  std::vector<std::string> Indexes(const std::string& table) {
    return QueryRows(Host(kMailserverDBPath), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" +
                                                  table + "' ORDER BY name;");
  }
  World world_;
};

// The usage appears and exit is 0 for a missing, unknown or wrong-case target, an unknown command
// and an extra argument.
TEST_F(DbSchema, OtherCommandLinesPrintTheUsageAndSucceed) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"update"}, {"update", "users"}, {"check", "mailserver"}, {"update", "mailserver", "alias"}, {"update", "Alias"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = world_.Run(kProgram, args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kUsage);
  }
}

// update does not create a database file that does not exist.
TEST_F(DbSchema, MissingDatabasesStayMissing) {
  for (const char* target : {"mailserver", "alias"}) {
    RunResult r = Update(target);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(world_.Exists(kMailserverDBPath));
  EXPECT_FALSE(world_.Exists(kAliasDBPath));
}

// The whole alias schema is stored in upper case. Since every statement is still found, nothing is
// run, and the file stays byte for byte the same.
TEST_F(DbSchema, ADatabaseHoldingEveryStatementIsNotWritten) {
  // Stored texts compare without regard to ASCII case.
  std::string upper = kAliasDBSchemaScript;
  // The lambda takes unsigned char, because std::toupper must not receive a negative char value.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_EQ(ExecSql(Host(kAliasDBPath), upper + "INSERT INTO ALIAS_INFO_TABLE VALUES('root','admin',0,0);"), 0);
  const std::string before = world_.ReadFile(kAliasDBPath);
  RunResult r = Update("alias");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(ErrorTexts(r), IsEmpty());
  EXPECT_EQ(world_.ReadFile(kAliasDBPath), before);

  // The main script's "if not exists" statements are run every time and
  // change nothing.
  ASSERT_EQ(ExecSql(Host(kMailserverDBPath), kMailserverDBCreateScript), 0);
  const std::string dump = DumpDB(Host(kMailserverDBPath));
  r = Update("mailserver");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(ErrorTexts(r), IsEmpty());
  EXPECT_EQ(DumpDB(Host(kMailserverDBPath)), dump);
}

// Only bcc_name_index is missing from the script's statements, so it is created next to the extra
// index, and the existing row stays.
TEST_F(DbSchema, AnUpgradedMainDatabaseGetsTheScriptsIndexBack) {
  ASSERT_EQ(ExecSql(Host(kMailserverDBPath),
                    std::string(kMailserverDBCreateScript) +
                        "DROP INDEX bcc_name_index;"
                        "CREATE UNIQUE INDEX bcc_name_domain_index on bcc_table(name, type, domain_id);"
                        "INSERT INTO bcc_table VALUES('a@example.com', 0, 'b@example.com', 1);"),
            0);
  RunResult r = Update("mailserver");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(ErrorTexts(r), IsEmpty());
  EXPECT_THAT(Indexes("bcc_table"), ElementsAre("bcc_name_domain_index", "bcc_name_index"));
  EXPECT_THAT(QueryRows(Host(kMailserverDBPath), "SELECT * FROM bcc_table;"),
              ElementsAre("a@example.com|0|b@example.com|1"));
}

// The database lacks bcc_name_index and blackwhite_name_index, and it holds an older
// blackwhite_table. Creating blackwhite_table fails because the table exists, and that undoes the
// bcc_name_index already created: the dump is unchanged, and bcc_table has no index.
TEST_F(DbSchema, TheFirstFailingStatementRollsTheWholeUpdateBack) {
  // Missing: bcc_name_index (runs), then blackwhite_table, whose older
  // definition makes its create statement fail.
  std::string script = kMailserverDBCreateScript;
  const std::string blackwhite =
      "create table blackwhite_table(name_type INTEGER, name TEXT, type INTEGER, blackwhite INTEGER);";
  script.replace(script.find(blackwhite), blackwhite.size(), "create table blackwhite_table(name TEXT);");
  const std::string bw_index = "create unique index blackwhite_name_index on blackwhite_table(name_type, name, type);";
  script.erase(script.find(bw_index), bw_index.size());
  ASSERT_EQ(ExecSql(Host(kMailserverDBPath), script + "DROP INDEX bcc_name_index;"), 0);
  const std::string before = DumpDB(Host(kMailserverDBPath));

  RunResult r = Update("mailserver");
  EXPECT_EQ(r.exit_status, 0);
  // The logged statement is the script's text without its trailing semicolon, followed by SQLite's
  // error code and message.
  EXPECT_THAT(ErrorTexts(r, "orva_db_schema"),
              ElementsAre("exec cmd: " + blackwhite.substr(0, blackwhite.size() - 1) +
                          " fail, err: 1, table blackwhite_table already exists"));
  EXPECT_EQ(DumpDB(Host(kMailserverDBPath)), before);
  EXPECT_THAT(Indexes("bcc_table"), IsEmpty());
}

// A file that is not a database gives three errors with SQLite code 26, yet the update exits 0 and
// leaves the file unchanged.
TEST_F(DbSchema, AFileThatIsNoDatabaseIsLoggedAndLeftAlone) {
  ASSERT_EQ(world_.WriteFile(kAliasDBPath, "plain text, no SQLite header, long enough to be read as a page\n"), 0);
  RunResult r = Update("alias");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(ErrorTexts(r, "orva_db_schema"),
              ElementsAre("sqlite3_step: [26] file is not a database", "get db schema fail",
                          "exec cmd: create table alias_info_table(alias TEXT, member TEXT, type INTEGER, "
                          "domain_idx INTEGER) fail, err: 26, file is not a database"));
  EXPECT_EQ(world_.ReadFile(kAliasDBPath), "plain text, no SQLite header, long enough to be read as a page\n");
}

}  // namespace
