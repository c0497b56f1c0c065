/*
 * Tests DomainSetting against a database file made in the test's folder, reading rows back with
 * sqlite3 directly rather than through the class. One test checks created rows and partial
 * updates, one a file that is not a database, and two the failure paths of SetAllRedisKey when
 * Redis is unreachable, misnamed or silent. The Redis cases set usage_redis_address with
 * mailConfSet before each call and check the logged line, since the return value alone is just
 * negative.
 */
#include "common/mailsvc/multiple_domain.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/mailsvc/conf.h"
#include "mailsvc/test_support.h"

namespace {

// Rows prints each row as "id:col=value,..." in domain_id order, so one string compares a whole
// row and a changed default shows up as a failed match. Column 0 is taken to be domain_id and is
// left out of the "col=value" list.
class DomainSettingTest : public mailsvc_test::MailsvcTest {
 protected:
  // The rows of table as "id:col=value,...", by domain id.
  std::vector<std::string> Rows(const std::string& db_path, const std::string& table) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY domain_id;").c_str(), -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row = std::to_string(sqlite3_column_int(s, 0)) + ":";
      for (int i = 1; i < sqlite3_column_count(s); ++i) {
        row += std::string(i > 1 ? "," : "") + sqlite3_column_name(s, i) + "=" +
               reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
  }
};

// The expected strings carry the defaults the schema gives a new row, e.g. en_forward=1 and
// rt_quota=500, and any column no key names, such as en_catch_all, keeps its default through the
// updates.
TEST_F(DomainSettingTest, CreatedRowsTakeTheDefaultsAndUpdatesChangeOnlyTheGivenKeys) {
  const std::string db = Path("mailserver.db");
  MultipleDomain::DomainSetting setting(db);
  ASSERT_EQ(setting.GetError(), 0);
  ASSERT_EQ(setting.CreateSettings(1), 0);
  // INSERT OR IGNORE keeps the first row, so a second call returns 0 and the table still holds
  // exactly one row for domain 1.
  ASSERT_EQ(setting.CreateSettings(1), 0);  // again: no second row
  EXPECT_THAT(Rows(db, "multi_domain_enable_table"),
              ::testing::ElementsAre("1:en_attach=0,en_quota=0,en_flow=0,en_forward=1,en_catch_all=0"));
  // Only en_flow and en_forward change: en_flow goes from 0 to 1 and en_forward from 1 to 0, while
  // en_attach and en_quota stay 0.
  ASSERT_EQ(setting.UpdateEnableSettings(1, {{MultipleDomain::EN_FORWARD, false}, {MultipleDomain::EN_FLOW, true}}), 0);
  // Domain 1 ends with rt_attach=3 and rt_mail_size=25; rt_quota=500 and rt_flow=2000 keep their
  // defaults.
  ASSERT_EQ(setting.UpdateRateSettings(1, {{MultipleDomain::RT_MAIL_SIZE, 25}, {MultipleDomain::RT_ATTACH, 3}}), 0);
  // A domain without rows gets them with the update.
  ASSERT_EQ(setting.UpdateRateSettings(4, {{MultipleDomain::RT_QUOTA, 7}}), 0);
  EXPECT_THAT(Rows(db, "multi_domain_enable_table"),
              ::testing::ElementsAre("1:en_attach=0,en_quota=0,en_flow=1,en_forward=0,en_catch_all=0"));
  EXPECT_THAT(Rows(db, "multi_domain_rate_table"),
              ::testing::ElementsAre("1:rt_attach=3,rt_quota=500,rt_flow=2000,rt_mail_size=25,catch_all=-1",
                                     "4:rt_attach=10,rt_quota=7,rt_flow=2000,rt_mail_size=10,catch_all=-1"));
}

// The constructor's failure sets error_, and each method then returns a negative value before any
// SQL or Redis work.
TEST_F(DomainSettingTest, ADatabaseThatCannotBeOpenedFailsEveryCall) {
  // A text file cannot be opened as SQLite, so this path exercises the connect or busy-timeout
  // failure in the constructor.
  MultipleDomain::DomainSetting setting(WriteFile("not-a-db", "this is no database, just text\n"));
  EXPECT_LT(setting.GetError(), 0);
  EXPECT_LT(setting.CreateSettings(1), 0);
  EXPECT_LT(setting.UpdateEnableSettings(1, {{MultipleDomain::EN_ATTACH, true}}), 0);
  EXPECT_LT(setting.UpdateRateSettings(1, {{MultipleDomain::RT_FLOW, 1}}), 0);
  EXPECT_LT(setting.SetAllRedisKey(), 0);
}

// Each case ends with a negative return and a distinct log line: the empty entry points at a
// socket path where nothing listens, "localhost" has no port, and 99999 is above 65535.
TEST_F(DomainSettingTest, UnreachableRedisIsAPromptLoggedFailure) {
  MultipleDomain::DomainSetting setting(Path("mailserver.db"));
  ASSERT_EQ(setting.CreateSettings(1), 0);
  const struct {
    const char* address;
    const char* logged;
  } cases[] = {{"", "cannot reach Redis at ["},  // nothing listens in the test's folder
               {"localhost", "bad Redis address [localhost]"},
               {"127.0.0.1:99999", "bad Redis address"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // An empty address string is replaced by a socket path in the test folder, so the connect
    // fails rather than falling back to the default address.
    ASSERT_EQ(mailConfSet("usage_redis_address", *c.address ? c.address : Path("redis.sock"), true, 0), 0);
    EXPECT_LT(setting.SetAllRedisKey(), 0);
    EXPECT_TRUE(Logged(c.logged));
  }
}

// A peer that takes the connection but never answers must not hold the tool.
TEST_F(DomainSettingTest, SilentRedisTimesOut) {
  // The listener accepts connections into its backlog but is never read, so the connect succeeds
  // and the first command waits.
  MultipleDomain::DomainSetting setting(Path("mailserver.db"));
  ASSERT_EQ(setting.CreateSettings(1), 0);
  const std::string socket_path = Path("silent.sock");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(mailConfSet("usage_redis_address", socket_path, true, 0), 0);
  // The three-second kTimeout of redisSetTimeout ends the SMEMBERS read, Command gets a null reply
  // and logs "Redis SMEMBERS failed".
  EXPECT_LT(setting.SetAllRedisKey(), 0);
  EXPECT_TRUE(Logged("Redis SMEMBERS failed"));
  close(listener);
}

}  // namespace
