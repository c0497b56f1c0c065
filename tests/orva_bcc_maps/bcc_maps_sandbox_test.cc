// orva_bcc_maps run for real in a sandbox world: BCC rules in the world's
// main configuration database, the maps compiled by Debian's postmap and
// queried with postmap -q.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/mailsvc/mailserver_db.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The program under test, run through World::Run.
const std::string kProgram = std::string(kBinDir) + "/orva_bcc_maps";
const std::string kBccDir = "/var/packages/Brevant-Server/target/etc/bcc";
const std::string kSenderMap = kBccDir + "/sender_bcc";
const std::string kRecipientMap = kBccDir + "/recipient_bcc";

// Domain ids 1 and 2 are the ones the rules' domain_id column refers to; 9 names no domain.
class BccMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InstallPackagePostmap(world_), 0);
    ASSERT_EQ(SetStoreRecord(world_, "domain/1", "example.com"), 0);
    ASSERT_EQ(SetStoreRecord(world_, "domain/2", "bücher.example"), 0);
  }

  // Makes the main configuration database with script, then runs sql on it.
  void MakeDatabase(const std::string& script, const std::string& sql) {
    ASSERT_EQ(world_.MakeDir("/var/packages/Brevant-Server/etc"), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(world_.Path(kMailserverDBPath).c_str(), &db), SQLITE_OK);
    const std::string all = script + sql;
    EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // ls -a inside the world, so any leftover temporary file would show up in the listing.
  std::string Listing() { return world_.RunScenario("ls -a " + kBccDir).out; }

  World world_;
};

TEST_F(BccMapsTest, WritesAndCompilesBothTablesFromTheRules) {
  MakeDatabase(kMailserverDBCreateScript,
               "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'boss@example.com', 1);"
               "INSERT INTO bcc_table VALUES('carol@example.com', 1, 'archive@example.com', 1);"
               "INSERT INTO bcc_table VALUES('jörg@Bücher.example', 0, 'audit@example.com', 2);"
               "INSERT INTO bcc_table VALUES('', 2, 'all@bücher.example', 2);"
               // A key that another rule took first, and rules that cannot be
               // table lines: left out.
               "INSERT INTO bcc_table VALUES('ALICE@example.com', 0, 'other@example.com', 2);"
               "INSERT INTO bcc_table VALUES('x@example.com', 0, 'a b@example.com', 1);"
               "INSERT INTO bcc_table VALUES('y@example.com\nboss@example.com', 1, 'spy@example.com', 1);"
               // The always-BCC of a domain that no longer exists.
               "INSERT INTO bcc_table VALUES('', 2, 'lost@example.com', 9);");
  RunResult result = world_.Run(kProgram);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
  // Type 0 rules go to the sender map and type 1 rules to the recipient map. A type 2 rule with an
  // empty name becomes a whole-domain entry in both maps, once in Unicode and once in punycode. Of
  // the left-out rules, three are noted once each and domain 9's rule twice, which gives the 5
  // notes below.
  EXPECT_EQ(world_.ReadFile(kSenderMap),
            "alice@example.com boss@example.com\n"
            "jörg@Bücher.example audit@example.com\n"
            "@bücher.example all@bücher.example\n"
            "@xn--bcher-kva.example all@bücher.example\n");
  EXPECT_EQ(world_.ReadFile(kRecipientMap),
            "carol@example.com archive@example.com\n"
            "@bücher.example all@bücher.example\n"
            "@xn--bcher-kva.example all@bücher.example\n");
  // Each left-out rule is noted; the lost domain's entry in both tables.
  EXPECT_EQ(result.SyslogMessages(22).size(), 5u);
  EXPECT_EQ(Listing(), ".\n..\nrecipient_bcc\nrecipient_bcc.db\nsender_bcc\nsender_bcc.db\n");

  EXPECT_THAT(PostmapQuery(world_, kSenderMap,
                           {"Alice@Example.com", "jörg@bücher.example", "@xn--bcher-kva.example", "carol@example.com"}),
              ElementsAre("boss@example.com", "audit@example.com", "all@bücher.example", "(none)"));
  EXPECT_THAT(PostmapQuery(world_, kRecipientMap, {"carol@example.com", "alice@example.com"}),
              ElementsAre("archive@example.com", "(none)"));
}

// With no database, the program creates the main database and writes both maps empty, still
// exiting 0.
TEST_F(BccMapsTest, AMissingDatabaseIsCreatedAndGivesEmptyMaps) {
  RunResult result = world_.Run(kProgram);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(world_.ReadFile(kSenderMap), "");
  EXPECT_EQ(world_.ReadFile(kRecipientMap), "");
  EXPECT_TRUE(world_.Exists(kMailserverDBPath));
}

// When the rules cannot be read, the program exits 255 and keeps both old text maps. It leaves no
// compiled .db files and no temporary files behind.
TEST_F(BccMapsTest, AFailedBuildLeavesTheOldMapsAndNoTemporaryFiles) {
  ASSERT_EQ(world_.WriteFile(kSenderMap, "old@example.com s@example.com\n"), 0);
  ASSERT_EQ(world_.WriteFile(kRecipientMap, "old@example.com r@example.com\n"), 0);
  // A database of the layout before domains (bcc_table without domain_id),
  // not upgraded yet: the rules cannot be read.
  MakeDatabase("create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT);",
               "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'boss@example.com');");
  RunResult result = world_.Run(kProgram);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_bcc_maps"), ElementsAre("fail to write the bcc maps, the old maps stay"));
  EXPECT_EQ(world_.ReadFile(kSenderMap), "old@example.com s@example.com\n");
  EXPECT_EQ(world_.ReadFile(kRecipientMap), "old@example.com r@example.com\n");
  EXPECT_EQ(Listing(), ".\n..\nrecipient_bcc\nsender_bcc\n");
}

// With postmap failing, the program makes one call, for the sender map, and stops. The recipient
// text map has already been moved into place by then.
TEST_F(BccMapsTest, AFailingSenderCompilationStopsBeforeTheRecipientMap) {
  MakeDatabase(kMailserverDBCreateScript, "INSERT INTO bcc_table VALUES('carol@example.com', 1, 'a@example.com', 1);");
  ASSERT_EQ(world_.InstallStandin(std::string(kSbinDir) + "/postmap"), 0);
  ASSERT_EQ(world_.SetStandinControl("postmap", "exit", "1"), 0);
  RunResult result = world_.Run(kProgram);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_bcc_maps"), ElementsAre("fail to gen sender bcc map"));
  auto calls = world_.StandinCalls("postmap");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre(kSenderMap));
  EXPECT_EQ(world_.ReadFile(kRecipientMap), "carol@example.com a@example.com\n") << "moved into place all the same";

  // The recipient map's compilation fails on its own.
  ASSERT_EQ(world_.WriteFile(std::string(kSbinDir) + "/postmap",
                             "#!/bin/sh\ncase \"$1\" in *recipient*) exit 1;; esac\nexit 0\n", 0755),
            0);
  result = world_.Run(kProgram);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(ErrorTexts(result, "orva_bcc_maps"), ElementsAre("fail to gen recipient bcc map"));
}

}  // namespace
