/*
 * Tests getLogDBDateBound and archiveDBExportName against real SQLite files. MakeDB creates a log
 * database of the given type with createLogDB. It then inserts one row per date over its own
 * connection and closes that connection before the function under test opens the file. The cases
 * cover the bounds of each type, truncation to 32 bits, empty tables, logged failures and
 * local-time formatting under several TZ values.
 */
#include "tools/orva_log_export/archive_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "common/orva_log.h"
#include "mailsvc/test_support.h"

namespace {

class ArchiveDBTest : public mailsvc_test::MailsvcTest {
 protected:
  // A log database of type at name, holding rows with these dates.
  std::string MakeDB(const std::string& name, int type, const std::vector<long long>& dates) {
    std::string path = Path(name);
    EXPECT_EQ(createLogDB(path, type), 0);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (long long date : dates) {
      // Only the date column is given, so each row differs only in its date.
      std::string sql = "INSERT INTO " + getLogDBTableName(type) + "(date) VALUES(" +
                        std::to_string(date) + ");";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_close(db);
    return path;
  }
};

TEST_F(ArchiveDBTest, GivesTheOldestAndNewestDateOfEachType) {
  std::string mail = MakeDB("mail.db", LOG_DB_MAIL, {1706659200, 1704067200, 1705000000});
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, mail, false), 1704067200);
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, mail, true), 1706659200);

  std::string security = MakeDB("security.db", LOG_DB_SECURITY, {5, 7});
  EXPECT_EQ(getLogDBDateBound(LOG_DB_SECURITY, security, false), 5);
  EXPECT_EQ(getLogDBDateBound(LOG_DB_SECURITY, security, true), 7);
  // Successful reads log nothing.
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(ArchiveDBTest, ReadsTheDateAsASigned32BitValue) {
  // 2^32 + 10 keeps its low 32 bits only.
  std::string path = MakeDB("wide.db", LOG_DB_MAIL, {4294967306LL});
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, path, true), 10);
}

TEST_F(ArchiveDBTest, ATableWithoutRowsGivesZero) {
  std::string path = MakeDB("empty.db", LOG_DB_MAIL, {});
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, path, false), 0);
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, path, true), 0);
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(ArchiveDBTest, FailuresGiveZeroAndAreLogged) {
  std::string mail = MakeDB("mail.db", LOG_DB_MAIL, {100});
  // getLogDBTableName gives no name for 2, so the function returns before opening the file.
  EXPECT_EQ(getLogDBDateBound(2, mail, true), 0);
  EXPECT_TRUE(Logged("Wrong DB type"));

  // A mail database has no security table to select from.
  EXPECT_EQ(getLogDBDateBound(LOG_DB_SECURITY, mail, true), 0);
  // The logged text holds the whole statement, table name included.
  EXPECT_TRUE(Logged("sqlite3_prepare error: SELECT MAX(date) FROM main.security_log_table;"));

  // A file of 4096 'x' bytes has no SQLite header.
  std::string garbage = WriteFile("garbage.db", std::string(4096, 'x'));
  EXPECT_EQ(getLogDBDateBound(LOG_DB_MAIL, garbage, false), 0);
  EXPECT_TRUE(Logged("DB Connect Error"));  // DBHandler refuses a file that is no database
}

TEST(ArchiveDBExportName, FormatsBothDatesInLocalTime) {
  // Whether TZ was set at all is kept too, so that it can be either restored or unset afterwards.
  const char* saved = getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  struct Case {
    const char* tz;
    time_t oldest, newest;
    const char* expected;
  } cases[] = {
      {"UTC", 1704067200, 1706716799, "20240101_20240131_archive_mail_log.db"},
      // 2023-12-31 15:30 UTC is already 1 January in Tokyo.
      {"Asia/Tokyo", 1704036600, 1704036600, "20240101_20240101_archive_mail_log.db"},
      {"UTC", 1704036600, 1704036600, "20231231_20231231_archive_mail_log.db"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // tzset is called so that the next local-time conversion uses the new zone.
    tzset();
    EXPECT_EQ(archiveDBExportName(c.oldest, c.newest, "archive_mail_log.db"), c.expected) << c.tz;
  }
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The restored zone is applied again so that later tests see the original local time.
  tzset();
}

}  // namespace
