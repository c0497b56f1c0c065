// Differential test of the importer's row path. The reference is the plain
// form of the job: jsoncpp's Json::Reader for every line, the members taken
// with isString()/isInt(), and one INSERT text per row run with
// sqlite3_exec. The importer's fast reader and prepared statement must give
// the same parse decisions, the same stored bytes and types, and the same
// statement text (the one logged when an insert fails) for hostile lines.
#include "tools/orva_log_import/log_row.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "common/orva_log.h"

namespace {

// One reference column: the JSON member key, and whether the column takes the member's string
// (true) or its 32-bit integer (false).
struct RefColumn {
  const char* key;
  bool is_text;
};
// Listed in the column order of the mail INSERT that Reference builds. TIMESTAMP, SIZE and STATUS
// are the integer columns.
const RefColumn kMailRef[] = {{"MESSID", true},   {"QUEID", true},   {"TIMESTAMP", false},
                              {"SENDER", true},   {"RECEIVER", true}, {"SIZE", false},
                              {"STATUS", false},  {"HOST", true},    {"SUBJECT", true},
                              {"ORIMAILTO", true}};
// Only six columns get values. Dump also reads sender and recipient, which neither path sets, so
// those two columns are compared as left by the table.
const RefColumn kSecurityRef[] = {{"MailTimeStamp", false}, {"from", true}, {"type", true},
                                  {"event", true},          {"HOST", true}, {"SUBJECT", true}};

std::vector<RefColumn> RefColumns(int type) {
  // Any type other than LOG_DB_MAIL falls through to the security columns.
  if (type == LOG_DB_MAIL) return {std::begin(kMailRef), std::end(kMailRef)};
  return {std::begin(kSecurityRef), std::end(kSecurityRef)};
}

// A text as an SQL literal: C string, %q quoting, longest prefix whose
// quoted form has at most 1023 bytes.
std::string RefLiteral(const std::string& value) {
  // A NUL ends the stored text, as for a C string. When there is no NUL, find gives npos and
  // substr keeps the whole value.
  std::string text = value.substr(0, value.find('\0'));
  auto quoted = [](const std::string& s) {
    // %q doubles each single quote, so the quoted length is the text length plus the number of
    // quotes.
    char* q = sqlite3_mprintf("%q", s.c_str());
    std::string out(q);
    sqlite3_free(q);
    return out;
  };
  // Binary search over the prefix length. The quoted length only grows as the prefix grows, and lo
  // always names a prefix that fits. For 2000 quotes, 511 of them quote to 1022 bytes and 512
  // quote to 1024, so lo ends at 511.
  size_t lo = 0, hi = text.size();
  while (lo < hi) {  // largest prefix length whose quoted form fits
    // Rounding mid up makes lo = mid move forward, so the loop cannot stall when hi = lo + 1.
    size_t mid = (lo + hi + 1) / 2;
    if (quoted(text.substr(0, mid)).size() <= 1023) lo = mid; else hi = mid - 1;
  }
  return "'" + quoted(text.substr(0, lo)) + "'";
}

struct RefResult {
  bool parsed = false;
  std::string sql;  // the INSERT text
};

RefResult Reference(int type, const std::string& line) {
  RefResult result;
  Json::Value root;
  Json::Reader reader;
  try {
    // A false return, a non-object root (array, number, string, null) and a thrown exception all
    // count as an unparsed line.
    result.parsed = reader.parse(line, root) && root.isObject();
  } catch (const std::exception&) {
    result.parsed = false;
  }
  if (!result.parsed) return result;
  std::string sql = type == LOG_DB_MAIL
                        ? "INSERT INTO mail_log_table (message_id, queue_id, date, mail_from, "
                          "mail_to, size, status, host, subject, ori_mail_to) VALUES ("
                        : "INSERT INTO security_log_table (date, src, type, event, host, subject) "
                          "VALUES (";
  bool first = true;
  for (const RefColumn& column : RefColumns(type)) {
    // A missing key gives a null value, which fails both isString and isInt and so takes the
    // default.
    const Json::Value& member = root[column.key];
    if (!first) sql += ", ";
    first = false;
    if (column.is_text) {
      sql += RefLiteral(member.isString() ? member.asString() : "");
    } else {
      // A number outside the signed 32-bit range (for example 2147483648) fails isInt and is
      // stored as 0, like a member of another type.
      sql += std::to_string(member.isInt() ? member.asInt() : 0);
    }
  }
  result.sql = sql + ");";
  return result;
}

// Two in-memory log databases: one filled by statement texts, one by the
// prepared statement.
class RowDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both databases get both tables, so either type can be checked. Only by_statement_ gets the
    // prepared statements.
    for (sqlite3** db : {&by_text_, &by_statement_}) {
      ASSERT_EQ(sqlite3_open(":memory:", db), SQLITE_OK);
      for (int type : {LOG_DB_MAIL, LOG_DB_SECURITY}) {
        ASSERT_EQ(sqlite3_exec(*db, getLogDBCreateScript(type).c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
      }
    }
    ASSERT_EQ(mail_.Prepare(by_statement_, LOG_DB_MAIL), SQLITE_OK);
    ASSERT_EQ(security_.Prepare(by_statement_, LOG_DB_SECURITY), SQLITE_OK);
  }
  void TearDown() override {
    mail_.Finalize();
    security_.Finalize();
    sqlite3_close(by_text_);
    sqlite3_close(by_statement_);
  }

  // Every row of a table with the type and bytes of each value.
  static std::string Dump(sqlite3* db, int type) {
    // The security list has eight columns against six inserted ones. The extra two check that
    // neither path writes them.
    std::string columns = type == LOG_DB_MAIL
                              ? "message_id, queue_id, date, mail_from, mail_to, size, status, "
                                "host, subject, ori_mail_to"
                              : "date, src, type, event, host, subject, sender, recipient";
    std::string select = "SELECT ";
    size_t start = 0;
    bool first = true;
    // Splits the list on ", ". Each column becomes typeof(c) || ':' || hex(c), joined by '|', so a
    // row compares its storage types and exact bytes, NUL and non-ASCII included. The last piece
    // has no comma and ends the loop.
    while (start <= columns.size()) {
      size_t comma = columns.find(", ", start);
      std::string column = columns.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
      select += std::string(first ? "" : " || '|' || ") + "typeof(" + column + ") || ':' || hex(" +
                column + ")";
      first = false;
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
    select += " FROM " + getLogDBTableName(type) + " ORDER BY rowid;";
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // typeof never gives NULL and hex(NULL) gives an empty string, so the concatenation is never
      // NULL.
      out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out += "\n";
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // Runs one line through both paths and compares what they decide and store.
  void Check(int type, const std::string& line) {
    // Adds the offending line to every failure message from this call.
    SCOPED_TRACE(::testing::Message() << "line: [" << line << "]");
    RefResult expected = Reference(type, line);
    LogRow row;
    // A fresh row for each line, so nothing from an earlier line can leak into this one.
    ASSERT_TRUE(InitLogRow(type, &row));
    bool parsed = ParseLogLine(line.data(), line.size(), &row) == 0;
    // The parse decision must match first. A line both sides reject inserts nothing, so the tables
    // stay comparable.
    ASSERT_EQ(parsed, expected.parsed);
    if (!parsed) return;
    ++parsed_lines_;
    // The text must match byte for byte, because it is the statement logged when an insert fails.
    ASSERT_EQ(LogRowInsertText(row), expected.sql);
    // Each accepted row goes into both databases. ExpectSameTables later compares what SQLite
    // actually stored.
    ASSERT_EQ(sqlite3_exec(by_text_, expected.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ((type == LOG_DB_MAIL ? mail_ : security_).Insert(row), SQLITE_DONE);
  }

  void ExpectSameTables() {
    for (int type : {LOG_DB_MAIL, LOG_DB_SECURITY}) {
      EXPECT_EQ(Dump(by_statement_, type), Dump(by_text_, type));
    }
  }

  sqlite3* by_text_ = nullptr;
  sqlite3* by_statement_ = nullptr;
  LogRowStatement mail_, security_;
  // Counts accepted lines, so a test can require that enough rows reached the insert path.
  int parsed_lines_ = 0;
};

// A well-formed mail line with all ten members of the right JSON types.
const char kMailLine[] =
    R"({"MESSID":"<a1@example.com>","QUEID":"4F3A2B1C","TIMESTAMP":1718000000,)"
    R"("SENDER":"alice@example.com","RECEIVER":"bob@example.org","SIZE":2048,"STATUS":2,)"
    R"("HOST":"mx1","SUBJECT":"Hello","ORIMAILTO":"bob@example.org"})";

// The argument goes between the quotes unescaped, so any backslash sequences in it are read as
// JSON escapes.
std::string Subject(const std::string& json_string_body) {
  return R"({"MESSID":"m","TIMESTAMP":5,"SUBJECT":")" + json_string_body + R"("})";
}
std::string Size(const std::string& json_value) {
  // The value is placed raw after "SIZE": and can be any JSON, or not JSON at all.
  return R"({"MESSID":"m","SIZE":)" + json_value + "}";
}

TEST_F(RowDiff, HostileMailLines) {
  std::vector<std::string> lines = {
      kMailLine,
      // Quotes: one, many, and the cut that must not split a doubled quote.
      R"({"MESSID":"a'b","SIZE":"12"})",
      Subject(std::string(2000, '\'')),
      Subject(std::string(1500, 'a')),
      Subject(std::string(1022, 'a') + "'" + "b"),
      Subject(std::string(1021, 'a') + "''"),
      Subject(std::string(1023, 'a')),
      Subject(std::string(1024, 'a')),
      // Non-ASCII: raw UTF-8, escapes, surrogate pairs and broken halves.
      Subject("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x98\x80"),
      Subject(R"(caf\u00e9 \u20ac \ud83d\ude00)"),
      Subject(R"(\ud800\u0041)"),
      Subject(R"(\ud800)"),
      Subject(R"(\ud800x)"),
      Subject(R"(\udc00 low)"),
      Subject(R"(\ud83d\ude0)"),
      Subject(R"(bad \u12G4)"),
      Subject(R"(nul \u0000 after)"),
      Subject(std::string("raw nul \0 after", 15)),
      Subject("invalid \xff\xfe utf8 \xc3"),
      Subject("ctl \x01\x1f\t raw"),
      Subject(R"(esc \" \\ \/ \b \f \n \r \t)"),
      Subject(R"(bad \x escape)"),
      Subject(R"(\'single)"),
      // Numbers.
      Size("2147483647"), Size("2147483648"), Size("-2147483648"), Size("-2147483649"),
      Size("0"), Size("-0"), Size("007"), Size("-007"), Size("1e3"), Size("1E3"), Size("1.0"),
      Size("1.5"), Size("-0.0"), Size("2147483647.0"), Size("2147483648.0"), Size("1e400"),
      Size("1e-400"), Size("1e"), Size("1."), Size("-"), Size("--1"), Size("+1"), Size(".5"),
      Size("12abc"), Size("0x10"), Size("99999999999999999999"), Size("9223372036854775808"),
      Size("-9223372036854775808"), Size("-9223372036854775809"), Size("18446744073709551615"),
      Size("18446744073709551616"), Size("0000000000000000000000000000001"),
      Size(std::string(400, '9')), Size("true"), Size("false"), Size("null"), Size("[1]"),
      Size("{\"a\":1}"), Size("\"12\""), Size("1 2"),
      // Other types where strings belong.
      R"({"MESSID":12,"SENDER":true,"RECEIVER":null,"HOST":["h"],"SUBJECT":{"s":1}})",
      // Structure.
      "", "   ", "\r", "{}", "{} trailing", "{}}", "{ }", "[1]", "[]", "null", "\"text\"", "123",
      R"({"MESSID":"x",})", R"({"":1,})", R"({"MESSID":"x" "QUEID":"y"})", R"({"MESSID":"x")",
      R"({"MESSID":"x)", R"({"MESSID" "x"})", R"({MESSID:"x"})", R"({'MESSID':"x"})",
      R"({"MESSID":"first","MESSID":"second"})", R"({"SIZE":5,"SIZE":"x"})",
      // Members out of column order, unknown ones between them.
      R"({"ORIMAILTO":"o","SUBJECT":"s","x":"y","HOST":"h","STATUS":1,"SIZE":2,"RECEIVER":"r",)"
      R"("SENDER":"f","TIMESTAMP":3,"QUEID":"q","MESSID":"m","MESSID2":"n","MESSI":"p"})",
      R"({"SIZE":"x","SIZE":7})", R"(/* c */ {"MESSID":"x"} // tail)",
      R"({"MESSID": /* in */ "x"})", R"({"MESS\u0049D":"escaped key"})",
      std::string("{\"MESSID\0x\":\"nul key\"}", 21), "{\f\"MESSID\":\"ff\"}",
      "\t{ \"MESSID\" :\r\n \"ws\" }\t", std::string(kMailLine) + "\r",
      std::string(kMailLine) + " junk", R"({"MESSID":"x"}{"QUEID":"y"})",
      std::string(5000, '[') + std::string(5000, ']'), std::string(3000, '{'),
      R"({"a":{"b":[1,2,{"c":"d"}]},"MESSID":"after nested"})", R"({"MESSID":tru})",
      R"({"MESSID":truex})", R"({"MESSID":nul})",
  };
  // Each line is checked as a mail line. Failures stop only that line, because ASSERT returns from
  // Check.
  for (const std::string& line : lines) Check(LOG_DB_MAIL, line);
  // Many of these lines are rejected. This bound keeps the table comparison meaningful.
  EXPECT_GT(parsed_lines_, 40);
  ExpectSameTables();
}

TEST_F(RowDiff, HostileSecurityLines) {
  std::vector<std::string> lines = {
      R"({"MailTimeStamp":1718000000,"from":"1.2.3.4","type":"auth","event":"it's bad","HOST":"mx","SUBJECT":"s"})",
      R"({"MailTimeStamp":"1718000000","from":5,"sender":"not stored","recipient":"x"})",
      R"({"MailTimeStamp":1.7e9,"event":")" + std::string(1100, '\'') + R"("})",
      R"({"MailTimeStamp":-1,"type":"\u00e9v\u00e9nement"})",
      "{}",
      "not json",
  };
  for (const std::string& line : lines) Check(LOG_DB_SECURITY, line);
  ExpectSameTables();
}

// Random edits of realistic lines: every decision of the fast reader must
// match jsoncpp's, whichever way the line is broken.
TEST_F(RowDiff, MutatedLinesAgreeWithJsoncpp) {
  // A fixed seed makes a failing mutation reproducible.
  std::mt19937 random(20240611);
  // Built with its size: the NUL inside is one of the characters.
  static const char kAlphabet[] = "{}[]\":,\\u0123456789abcdefeE.-+ \t\r\n/*'\x00\xc3\xa9\x80tfn";
  // Subtracting one drops only the terminating NUL, so the embedded \x00 stays in the alphabet.
  const std::string alphabet(kAlphabet, sizeof(kAlphabet) - 1);
  const std::vector<std::string> seeds = {kMailLine, Subject(R"(caf\u00e9 \ud83d\ude00 it's)"),
                                          Size("-2147483648"), R"({"SIZE":1e3,"STATUS":12})"};
  for (int i = 0; i < 30000; ++i) {
    std::string line = seeds[random() % seeds.size()];
    // One to three edits, each an insert, erase or replacement at a random position.
    int edits = 1 + static_cast<int>(random() % 3);
    // Stops editing when the line is empty, since random() % line.size() would divide by zero.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      size_t at = random() % line.size();
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: line.insert(line.begin() + static_cast<long>(at), c); break;
        case 1: line.erase(at, 1); break;
        default: line[at] = c; break;
      }
    }
    Check(LOG_DB_MAIL, line);
    // A fatal failure in Check only leaves Check. Returning here stops the other iterations from
    // piling up failures.
    if (HasFatalFailure()) return;
  }
  ExpectSameTables();
}

TEST(StoredText, CutsBeforeQuotingAndAtNul) {
  // 511 quotes double to 1022 bytes. A 512th would make 1024, over the 1023 limit.
  EXPECT_EQ(StoredTextLength(std::string(2000, '\'')), 511u);
  // 1022 letters plus a quote would quote to 1024 bytes, so the quote is dropped.
  EXPECT_EQ(StoredTextLength(std::string(1022, 'a') + "'"), 1022u);
  // 1021 letters plus a quote quote to exactly 1023 bytes, so all 1022 bytes are kept.
  EXPECT_EQ(StoredTextLength(std::string(1021, 'a') + "'"), 1022u);
  // The NUL at offset 2 ends the text, so only "ab" counts.
  EXPECT_EQ(StoredTextLength(std::string("ab\0cd", 5)), 2u);
  EXPECT_EQ(StoredTextLength(""), 0u);
}

}  // namespace
