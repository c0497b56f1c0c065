/*
 * Tests the alias list file format and the Alias store, which imports, exports and saves the
 * aliases of one domain in an SQLite table. The AliasTest fixture seeds a database from the schema
 * script with three rows over domains 1 and 2. It reads every row back as one sorted
 * "domain|alias|type|member" string, so each expectation compares a whole table. Import and export
 * go through an Alias object that must be loaded first, and the tests expect changes to reach the
 * file only through save(). The root-alias tests drive SwitchRootAlias through the account_type
 * and win_domain_short_name settings and the store's "domain/1" record.
 */
#include "common/mailsvc/alias.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/store.h"
#include "mailsvc/alias/alias_file.h"
#include "mailsvc/test_support.h"

namespace {

using ::testing::ElementsAre;

class AliasTest : public mailsvc_test::MailsvcTest {
 protected:
  // Runs sql on the database at path (made if missing).
  void Sql(const std::string& path, const std::string& sql) {
    // sqlite3_open creates a missing file. An ASSERT here returns only from this helper, so the
    // calling test keeps running after a failed open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // sqlite3_exec leaves error null on success, and sqlite3_free accepts null, so this line is
    // correct on both paths.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Every row as "domain|alias|type|member", in that order.
  std::vector<std::string> Rows(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // The ORDER BY makes the list deterministic so ElementsAre can check the order. domain_idx is
    // an integer, so every "1|…" row sorts before every "2|…" row.
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT domain_idx || '|' || alias || '|' || type || '|' || member "
                                 "FROM alias_info_table ORDER BY domain_idx, alias, type, member;",
                                 -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
  }
  std::string SeededDB() {
    std::string path = Path("alias.db");
    // The VALUES follow the schema's column order: alias, member, type, domain_idx. This gives
    // root→admin and sales→alice in domain 1, and sales→bob in domain 2.
    Sql(path, std::string(kAliasDBSchemaScript) +
              "INSERT INTO alias_info_table VALUES('root','admin',0,1),('sales','alice',0,1),"
              "('sales','bob',0,2);");
    return path;
  }
};

TEST(AliasFileTest, EveryFieldSurvivesFormatAndParse) {
  // Each case needs a different quoting feature: a blank, a backslash, a leading "#" with inner
  // quotes, raw tab, LF and CR, non-ASCII bytes, and the largest int together with control bytes
  // that need \xHH.
  const alias_file::Entry cases[] = {
      {"sales", 0, "alice"},
      {"team lead", 3, "CORP\\carol"},
      {"#hash", 1, "say \"hi\""},
      {"tabs\tand\nlines\r", 2, "bjørn@bücher.example"},
      {"x", 2147483647, "\x01\x7f"},
  };
  for (const alias_file::Entry& entry : cases) {
    SCOPED_TRACE(entry.alias);
    std::string line = alias_file::FormatLine(entry);
    // The only newline must be the last character, so a newline inside a field has to come out
    // escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    std::vector<alias_file::Entry> parsed;
    std::string error;
    ASSERT_EQ(alias_file::Parse(line, &parsed, &error), 0) << error;
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].alias, entry.alias);
    EXPECT_EQ(parsed[0].type, entry.type);
    EXPECT_EQ(parsed[0].member, entry.member);
  }
  // A field that needs no quoting is written bare, with single blanks between fields.
  EXPECT_EQ(alias_file::FormatLine({"sales", 0, "alice@example.com"}), "sales 0 alice@example.com\n");
}

TEST(AliasFileTest, CommentsBlankLinesAndCrlfAreAccepted) {
  std::vector<alias_file::Entry> parsed;
  std::string error;
  // Lines that are empty, blank-only, or begin with "#" after leading blanks are expected to be
  // skipped. A CR before LF is dropped, tabs and runs of blanks separate fields, and the last line
  // needs no newline.
  ASSERT_EQ(alias_file::Parse("# list\r\n\n   \t\n  sales\t 0   alice\r\n  # indented comment\nx 1 \"y z\"", &parsed, &error), 0)
      << error;
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].member, "alice");
  EXPECT_EQ(parsed[1].member, "y z");
}

TEST(AliasFileTest, BadLinesAreReportedByNumber) {
  // Each case covers one rule: the field count, a type that is not a number, negative or beyond
  // int, an unclosed quote, a bad escape, an \x with one hex digit, text after a closing quote, a
  // quote inside a bare field, an empty field, and a raw tab inside quotes.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"sales 0", "expected 3 fields"},
      {"sales 0 alice bob", "expected 3 fields"},
      {"sales x alice", "type"},
      {"sales -1 alice", "type"},
      {"sales 99999999999 alice", "type"},
      {"sales 0 \"alice", "missing closing quote"},
      {"sales 0 \"al\\qice\"", "unknown escape"},
      {"sales 0 \"a\\x4\"", "two hexadecimal digits"},
      {"sales 0 \"al\"ice", "after a closing quote"},
      {"sal\"es 0 alice", "bare field"},
      {"sales 0 \"\"", "empty alias or member"},
      {"sales 0 \"a\tb\"", "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<alias_file::Entry> parsed;
    std::string error;
    // Every bad line is placed third, after a comment and a good entry, so Parse must count
    // skipped and accepted lines alike and return 3.
    EXPECT_EQ(alias_file::Parse(std::string("# first\nok 0 fine\n") + c.text + "\n", &parsed, &error), 3);
    EXPECT_THAT(error, ::testing::HasSubstr(c.why));
  }
}

TEST_F(AliasTest, ImportAddsToOneDomainWhenSaved) {
  std::string db = SeededDB();
  // Domain 2 already holds sales→bob, so the expected rows keep bob only once. The C++ literal
  // puts CORP\\dave between quotes in the file, and Parse turns that into a single backslash.
  std::string list = WriteFile("in.txt", "sales 0 carol\nsales 0 bob\n\"help desk\" 1 \"CORP\\\\dave\"\n");
  Alias alias(db);
  ASSERT_EQ(alias.load(), 0);
  ASSERT_EQ(alias.ImportAlias(list, 2), 0);
  // Nothing reaches the database before save().
  EXPECT_EQ(Rows(db).size(), 3u);
  ASSERT_EQ(alias.save(), 0);
  // Domain 1 is unchanged, and all three new rows land in domain 2 only.
  EXPECT_THAT(Rows(db), ElementsAre("1|root|0|admin", "1|sales|0|alice", "2|help desk|1|CORP\\dave",
                                    "2|sales|0|bob", "2|sales|0|carol"));
}

TEST_F(AliasTest, ExportWritesOneDomainThatImportsBackUnchanged) {
  std::string db = SeededDB();
  // These two rows need quoting and non-ASCII text, and both go into domain 2 so that the export
  // has to handle them.
  Sql(db, "INSERT INTO alias_info_table VALUES('équipe','josé@bücher.example',0,2),('a b','\"q\"',1,2);");
  Alias alias(db);
  ASSERT_EQ(alias.load(), 0);
  std::string out = Path("out.txt");
  ASSERT_EQ(alias.ExportAlias(out, 2), 0);
  std::string text;
  {
    FILE* f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    // A single fread of up to 4096 bytes is enough for this small file. assign keeps only the
    // count actually read.
    text.assign(buf, fread(buf, 1, sizeof(buf), f));
    fclose(f);
  }
  // Only domain 2 appears, after a header comment. The order matches sorting by alias bytes,
  // because the UTF-8 lead byte of "é" is above "s".
  EXPECT_EQ(text,
            "# aliases of domain 2: alias type member\n"
            "\"a b\" 1 \"\\\"q\\\"\"\nsales 0 bob\néquipe 0 josé@bücher.example\n");
  // Exporting changes nothing, and importing the file into an empty domain
  // copies the domain.
  ASSERT_EQ(alias.save(), 0);
  // Domain 7 starts empty, so the import should yield exactly the three exported rows. The header
  // comment of the export is skipped as a comment line.
  ASSERT_EQ(alias.ImportAlias(out, 7), 0);
  ASSERT_EQ(alias.save(), 0);
  std::vector<std::string> rows = Rows(db);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r[0] == '7'; }), 3);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "7|équipe|0|josé@bücher.example"), rows.end());
}

// Each call below returns a negative value and must leave the loaded aliases as they were. The
// final save therefore writes back only the three seeded rows, even though the bad file's first
// line was valid.
TEST_F(AliasTest, FailuresLeaveTheDatabaseAsItWas) {
  std::string db = SeededDB();
  Alias alias(db);
  // Not loaded yet.
  EXPECT_LT(alias.ImportAlias(WriteFile("ok.txt", "a 0 b\n"), 1), 0);
  ASSERT_EQ(alias.load(), 0);
  EXPECT_LT(alias.ImportAlias(WriteFile("bad.txt", "new 0 member\nbroken \"line\n"), 1), 0);
  // The log line carries the line number that Parse returned.
  EXPECT_TRUE(Logged("line 2: missing closing quote"));
  EXPECT_LT(alias.ImportAlias(Path("missing.txt"), 1), 0);
  EXPECT_LT(alias.ExportAlias(Path("no/such/folder/out.txt"), 1), 0);
  ASSERT_EQ(alias.save(), 0);
  EXPECT_EQ(Rows(db).size(), 3u);

  // A database of the old layout (no domain_idx) cannot be loaded.
  std::string old_db = Path("old.db");
  Sql(old_db, "create table alias_info_table(alias TEXT, member TEXT, type INTEGER);");
  Alias old_alias(old_db);
  EXPECT_LT(old_alias.load(), 0);
}

TEST_F(AliasTest, RootAliasNamesTheAdministratorOfTheAccountType) {
  // The LDAP administrator takes its domain from this store record, and the Windows one takes its
  // name from the short-name setting.
  ASSERT_EQ(mailsvc::BackendStore().Put("domain/1", "example.com"), 0);
  ASSERT_EQ(mailConfSet("win_domain_short_name", "CORP", true, 0), 0);
  const struct {
    const char* account_type;
    const char* administrator;
  } cases[] = {{"local", "admin"}, {"ldap", "admin@example.com"}, {"win", "CORP\\Administrator"}, {"", "admin"}};
  std::string db = SeededDB();
  Sql(db, "INSERT INTO alias_info_table VALUES('root','postmaster',0,1);");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_type);
    ASSERT_EQ(mailConfSet("account_type", c.account_type, true, 0), 0);
    ASSERT_EQ(SwitchRootAlias(db), 0);
    // Each round expects exactly one administrator row in domain 1, so switching replaces the
    // previous administrator while postmaster and the other aliases stay.
    EXPECT_THAT(Rows(db), ElementsAre(std::string("1|root|0|") + c.administrator, "1|root|0|postmaster",
                                      "1|sales|0|alice", "2|sales|0|bob"));
    // A missing database is made with the account type's seed.
    std::string fresh = Path(std::string("fresh-") + c.account_type + ".db");
    ASSERT_EQ(SwitchRootAlias(fresh), 0);
    // A new database gets only the seed row, which sits in domain 0.
    EXPECT_THAT(Rows(fresh), ElementsAre(std::string("0|root|0|") + c.administrator));
  }
}

TEST_F(AliasTest, RootAliasWithoutANameableAdministratorFails) {
  std::string db = SeededDB();
  // No "domain/1" record is stored in this test, so the LDAP administrator cannot be named.
  ASSERT_EQ(mailConfSet("account_type", "ldap", true, 0), 0);
  EXPECT_LT(SwitchRootAlias(db), 0);
  EXPECT_TRUE(Logged("no primary domain for the LDAP administrator"));
  ASSERT_EQ(mailConfSet("account_type", "win", true, 0), 0);
  EXPECT_LT(SwitchRootAlias(db), 0);
  // Neither failed switch may change any row.
  EXPECT_THAT(Rows(db), ElementsAre("1|root|0|admin", "1|sales|0|alice", "2|sales|0|bob"));
}

}  // namespace
