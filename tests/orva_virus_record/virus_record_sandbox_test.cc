// orva_virus_record run for real in a sandbox world: rows of the virus
// quarantine database, read back with SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kProgram = std::string(kBinDir) + "/orva_virus_record";
const std::string kDB = "/var/packages/Brevant-Server/etc/virus_quarantine.db";
const std::string kUsage =
    "virus db tool\n\toptions:\n\t\tlist\n\t\tinsert time date_num message_id sender recipient subject virus path\n";

class VirusRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(world_.MakeDir("/var/packages/Brevant-Server/etc"), 0); }

  // Every row, its columns joined with "|".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(world_.Path(kDB).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT typeof(time), time, date_num, message_id, sender, recipient, subject, "
                                 "virus, path FROM virus_quarantine_table ORDER BY rowid",
                                 -1, &select, nullptr),
              SQLITE_OK);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 9; ++i) {
        row += (i ? "|" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
  }

  World world_;
};

TEST_F(VirusRecordTest, StoresTheRecordWithAddressesInUtf8) {
  RunResult result = world_.Run(kProgram, {"insert", "1700000000", "20231114", "<id'1@x>", "O'Brien@xn--bcher-kva.example",
                                           "a@xn--bcher-kva.example,bad@xn--zz.example,c@Example.com",
                                           "it's 'quoted'", "Eicar-Test-Signature", "/q/it's"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  // Only the address that cannot be converted stays as given.
  EXPECT_THAT(Rows(), ElementsAre("integer|1700000000|20231114|<id'1@x>|O'Brien@bücher.example|"
                                  "a@bücher.example,bad@xn--zz.example,c@Example.com|it's 'quoted'|"
                                  "Eicar-Test-Signature|/q/it's"));

  // Quotes in every value, the numeric column included, are stored as given.
  result = world_.Run(kProgram, {"insert", "1'2", "d'n", "m", "not-an-address", "", "s", "v", "p"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Rows().back(), "text|1'2|d'n|m|not-an-address||s|v|p");
}

// Senders, recipients and subjects are root's alone: a new database is made
// private, and one an older install left readable to all is made private by
// the next insert, its rows kept.
TEST_F(VirusRecordTest, TheDatabaseIsReadableByRootAlone) {
  for (bool readable_to_all_before : {false, true}) {
    SCOPED_TRACE(readable_to_all_before ? "older database" : "new database");
    World world;
    ASSERT_EQ(world.MakeDir("/var/packages/Brevant-Server/etc"), 0);
    if (readable_to_all_before) {
      ASSERT_EQ(world.Run(kProgram, {"insert", "1", "d", "old", "s", "r", "subject", "v", "p"}).exit_status, 0);
      ASSERT_EQ(chmod(world.Path(kDB).c_str(), 0644), 0);
    }
    RunResult result = world.Run(kProgram, {"insert", "2", "d", "new", "s", "r", "subject", "v", "p"});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    struct stat st = {};
    ASSERT_EQ(lstat(world.Path(kDB).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    // Rows are read back by root, through SQLite like the back end.
    result = world.RunScenario("sqlite3 " + kDB + " 'SELECT message_id FROM virus_quarantine_table ORDER BY rowid'");
    EXPECT_EQ(result.out, readable_to_all_before ? "old\nnew\n" : "new\n") << result.err;
  }
}

TEST_F(VirusRecordTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<std::string> seven = {"insert", "1", "2", "3", "4", "5", "6", "7"};
  std::vector<std::string> nine = seven;
  nine.insert(nine.end(), {"8", "9"});
  const std::vector<Case> cases = {
      {{}, 1, kUsage},
      {seven, 1, kUsage},
      {nine, 1, kUsage},
      {{"remove"}, 1, kUsage},
      {{"list"}, 0, "not support yet\n"},
      {{"list", "extra"}, 0, "not support yet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    RunResult result = world_.Run(kProgram, c.args);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
  }
  EXPECT_FALSE(world_.Exists(kDB)) << "no command made the database";
}

TEST_F(VirusRecordTest, FailuresAreLoggedWithExitOne) {
  const std::vector<std::string> insert = {"insert", "1", "2", "3", "4", "5", "6", "7", "8"};
  // Not a database at all.
  ASSERT_EQ(world_.WriteFile(kDB, "this is no database, just text long enough to be read as a header\n"), 0);
  RunResult result = world_.Run(kProgram, insert);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(ErrorTexts(result, "orva_virus_record"), ElementsAre("Failed to connect db"));

  // A database without the table.
  ASSERT_EQ(world_.RunScenario("rm " + kDB + " && sqlite3 " + kDB + " 'CREATE TABLE other(x);'").exit_status, 0);
  result = world_.Run(kProgram, insert);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(ErrorTexts(result, "orva_virus_record"),
              ElementsAre("Failed to insert the record: [1] no such table: virus_quarantine_table"));
}

TEST_F(VirusRecordTest, AnInsertWaitsForACompetingWriter) {
  ASSERT_EQ(world_.Run(kProgram, {"insert", "1", "d", "first", "s", "r", "subject", "v", "p"}).exit_status, 0);
  // Another writer holds the database for a second; the insert waits for it
  // instead of failing at once.
  RunResult result = world_.RunScenario(
      "( printf 'BEGIN EXCLUSIVE;\\n.shell echo locked > /tmp/locked; sleep 1\\nCOMMIT;\\n' | sqlite3 " + kDB +
      " ) & while [ ! -e /tmp/locked ]; do sleep 0.01; done\n" + kProgram +
      " insert 2 d second s r subject v p; echo insert=$?; wait");
  EXPECT_EQ(result.out, "insert=0\n") << result.err;
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[1], "integer|2|d|second|s|r|subject|v|p");
}

}  // namespace
