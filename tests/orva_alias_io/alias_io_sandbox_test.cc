// orva_alias_io run for real in sandbox worlds: aliases moved between the
// alias database and alias list files (docs/alias-file.md).
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/mailsvc/alias_db.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

using namespace orva::sandbox;
using ::testing::ElementsAre;

namespace {

const std::string kProgram = std::string(kBinDir) + "/orva_alias_io";
// The usage goes to standard output, and any command line other than the two shown gets it.
const char kUsage[] = "tools for alias import/export\n\timport import_path import_domain\n\texport export_path export_domain\n";

// Each test starts with a fresh alias database: root→admin in domain 0 and sales→alice in domain
// 1. The fourth VALUES column is the domain, as Rows shows, so sales→bob is in domain 2.
class AliasIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ExecSql(world_.Path(kAliasDBPath), std::string(kAliasDBSchemaScript) +
                                                     "INSERT INTO alias_info_table VALUES('root','admin',0,0),"
                                                     "('sales','alice',0,1),('sales','bob',0,2);"),
              0);
  }
  // One "domain|alias|type|member" string per row, sorted so that comparisons do not depend on
  // insert order.
  std::vector<std::string> Rows() {
    return QueryRows(world_.Path(kAliasDBPath),
                     "SELECT domain_idx, alias, type, member FROM alias_info_table ORDER BY domain_idx, alias, member;");
  }
  RunResult Run(const std::vector<std::string>& args) { return world_.Run(kProgram, args); }
  World world_;
};

TEST_F(AliasIo, OtherCommandLinesPrintTheUsage) {
  // No arguments, too few, too many, an unknown command, and "Export", which shows the command
  // name is case-sensitive.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"import", "/tmp/a"}, {"import", "/tmp/a", "1", "x"}, {"copy", "/tmp/a", "1"}, {"Export", "/tmp/a", "1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST_F(AliasIo, ImportedAliasesExportBackInTheFileFormat) {
  // The file mixes a comment line, a CRLF line end, UTF-8 text, a quoted alias with a tab after
  // it, an escaped backslash, and a row that already exists in domain 2.
  ASSERT_EQ(world_.WriteFile("/tmp/in.txt",
                             "# from the administrator\n"
                             "équipe 0 josé@bücher.example\r\n"
                             "\"help desk\"\t1   \"CORP\\\\dave\"\n"
                             "sales 0 bob\n"),
            0);
  RunResult imported = Run({"import", "/tmp/in.txt", "2"});
  ASSERT_EQ(imported.exit_status, 0) << ::testing::PrintToString(ErrorTexts(imported));
  // sales→bob in domain 2 appears once, so a row already present is not added again; domains 0 and
  // 1 are untouched.
  EXPECT_THAT(Rows(), ElementsAre("0|root|0|admin", "1|sales|0|alice", "2|help desk|1|CORP\\dave",
                                  "2|sales|0|bob", "2|équipe|0|josé@bücher.example"));

  RunResult exported = Run({"export", "/tmp/out.txt", "2"});
  ASSERT_EQ(exported.exit_status, 0);
  // Export quotes the alias with a space, doubles the backslash again and orders by bytes, which
  // puts "équipe" after "sales".
  EXPECT_EQ(world_.ReadFile("/tmp/out.txt"),
            "# aliases of domain 2: alias type member\n"
            "\"help desk\" 1 \"CORP\\\\dave\"\nsales 0 bob\néquipe 0 josé@bücher.example\n");

  // A domain text without digits is domain 0.
  ASSERT_EQ(Run({"import", "/tmp/out.txt", "abc"}).exit_status, 0);
  // The five rows plus the three exported ones copied into domain 0; help desk sorts first there
  // because 'h' comes before 'r'.
  EXPECT_EQ(Rows().size(), 8u);
  EXPECT_THAT(Rows()[0], "0|help desk|1|CORP\\dave");
}

TEST_F(AliasIo, AnImportKeepsWhatAnotherWriterChangedMeanwhile) {
  // The list comes through a pipe, which the import opens only once it has
  // loaded the database: in that gap the scenario changes the domain as
  // another writer would, then lets the import go on.
  RunResult result = world_.RunScenario(
      "mkfifo /tmp/list\n" + kProgram + " import /tmp/list 1 & import=$!\n" +
      "exec 3>/tmp/list\n"
      "sqlite3 " + kAliasDBPath + " \"DELETE FROM alias_info_table WHERE alias = 'sales' AND member = 'alice';"
      " INSERT INTO alias_info_table VALUES('staff', 'carol', 0, 1);\"\n"
      "echo 'sales 0 dave' >&3\n"
      "exec 3>&-\n"
      "wait $import; echo import=$?\n");
  EXPECT_EQ(result.out, "import=0\n") << result.err;
  // The other writer's delete of alice and insert of carol both survive beside the imported dave.
  EXPECT_THAT(Rows(), ElementsAre("0|root|0|admin", "1|sales|0|dave", "1|staff|0|carol", "2|sales|0|bob"));
}

TEST_F(AliasIo, AnExportTakesNoAttributesFromAFileAnotherUserPlantedInASharedFolder) {
  ASSERT_EQ(world_.AddUser("alice", 1025, 1025), 0);
  struct Case {
    std::string path;
    uid_t owner;
    mode_t mode;
    uid_t result_owner;
    mode_t result_mode;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      // Planted by alice in the sticky /tmp: replaced by root's own file.
      {"/tmp/planted.txt", 1025, 0666, 0, 0644,
       {"file_replace: replace /tmp/planted.txt: the file in place belongs to uid 1025 in a sticky folder, its owner "
        "and mode are not kept"}},
      // Root's own file there, and alice's where only root could put it, keep theirs.
      {"/tmp/own.txt", 0, 0600, 0, 0600, {}},
      {"/var/packages/Brevant-Server/etc/alice.txt", 1025, 0640, 1025, 0640, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(world_.WriteFile(c.path, "old\n", c.mode), 0);
    // The group is 1025 for every case; only the owner and mode differ between cases.
    ASSERT_EQ(world_.Chown(c.path, c.owner, 1025), 0);
    RunResult exported = Run({"export", c.path, "2"});
    ASSERT_EQ(exported.exit_status, 0);
    EXPECT_EQ(ErrorTexts(exported), c.errors);
    EXPECT_EQ(world_.ReadFile(c.path), "# aliases of domain 2: alias type member\nsales 0 bob\n");
    struct stat info;
    // lstat on the world's host path checks the file itself, not whatever a link there points to.
    ASSERT_EQ(lstat(world_.Path(c.path).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.result_owner);
    EXPECT_EQ(info.st_mode & 07777, c.result_mode);
  }
  // alice can no longer write the list root exported over her file.
  RunOptions as_alice;
  as_alice.uid = 1025;
  // The list is now root's 0644 file, so alice's write fails and the content stays as exported.
  RunResult rewrite = world_.Run("/bin/sh", {"-c", "echo 'sales 0 mallory' > /tmp/planted.txt"}, as_alice);
  EXPECT_NE(rewrite.exit_status, 0);
  EXPECT_EQ(world_.ReadFile("/tmp/planted.txt"), "# aliases of domain 2: alias type member\nsales 0 bob\n");
}

TEST_F(AliasIo, FailuresChangeNothing) {
  const std::vector<std::string> before = Rows();
  // The first line is valid, yet Rows is unchanged at the end, so a bad line in a file stops the
  // whole import.
  ASSERT_EQ(world_.WriteFile("/tmp/bad.txt", "new 0 member\nbroken 0 \"quote\n"), 0);
  RunResult bad = Run({"import", "/tmp/bad.txt", "1"});
  EXPECT_EQ(bad.exit_status, 255);
  EXPECT_THAT(ErrorTexts(bad), ElementsAre("alias: alias file [/tmp/bad.txt] line 2: missing closing quote",
                                           "orva_alias_io: alias import fail"));
  RunResult missing = Run({"import", "/tmp/none.txt", "1"});
  EXPECT_EQ(missing.exit_status, 255);
  RunResult unwritable = Run({"export", "/tmp/no/such/folder/out.txt", "1"});
  EXPECT_EQ(unwritable.exit_status, 255);
  EXPECT_THAT(ErrorTexts(unwritable, "orva_alias_io"), ElementsAre("alias export fail"));
  EXPECT_EQ(Rows(), before);

  // An alias database of the old layout cannot be loaded.
  ASSERT_EQ(ExecSql(world_.Path(kAliasDBPath), "DROP TABLE alias_info_table;" + std::string(kOldAliasScript)), 0);
  RunResult old = Run({"export", "/tmp/out.txt", "1"});
  EXPECT_EQ(old.exit_status, 255);
  EXPECT_THAT(ErrorTexts(old, "orva_alias_io"), ElementsAre("alias load fail"));
  // The failed export leaves no output file behind.
  EXPECT_FALSE(world_.Exists("/tmp/out.txt"));
}

}  // namespace
