/*
 * Tests of getRoundTime under fixed time zones; the fixture saves TZ before a test switches zones
 * and restores or unsets it afterwards, so later tests see the process's original zone.
 */
#include "common/mailsvc/timeutil.h"

#include <cstdlib>

#include "mailsvc/test_support.h"

namespace {

class TimeUtilTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? tz : "";
    // An unset TZ differs from an empty one, so whether it existed is kept apart from its value.
    had_tz_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // localtime_r need not reread TZ, so tzset is called after each change.
    tzset();
    MailsvcTest::TearDown();
  }
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(TimeUtilTest, UtcRoundsToTheInterval) {
  UseZone("UTC0");
  EXPECT_EQ(getRoundTime(1700000000, 86400), 1699920000);  // 2023-11-14 00:00 UTC
  EXPECT_EQ(getRoundTime(1699920000, 86400), 1699920000) << "midnight itself stays";
  // 1700000000 is 22:13:20 UTC, so the hour floor is 1699999200.
  EXPECT_EQ(getRoundTime(1700000000, 3600), 1699999200);
}

TEST_F(TimeUtilTest, DayStartsAtLocalMidnightAlsoOnDstDays) {
  // Central European time with its daylight saving rules.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const time_t times[] = {
      1700000000,  // an ordinary day (UTC+1)
      1711846800,  // 2024-03-31 01:00 UTC: a 23-hour day, after the change
      1711843200,  // 2024-03-31 00:00 UTC: before the change
      1730016000,  // 2024-10-27 08:00 UTC: a 25-hour day, after the change
      1729980000,  // 2024-10-26 22:00 UTC = 2024-10-27 00:00 local
  };
  for (time_t t : times) {
    SCOPED_TRACE(t);
    time_t start = getRoundTime(t, 86400);
    struct tm at, from;
    localtime_r(&t, &at);
    localtime_r(&start, &from);
    // Each start must lie at or before t, at local midnight of the same calendar day, even where
    // that day has 23 or 25 hours.
    EXPECT_LE(start, t);
    EXPECT_EQ(from.tm_hour, 0);
    EXPECT_EQ(from.tm_min, 0);
    EXPECT_EQ(from.tm_sec, 0);
    EXPECT_EQ(from.tm_mday, at.tm_mday);
    EXPECT_EQ(from.tm_mon, at.tm_mon);
  }
}

TEST_F(TimeUtilTest, IntervalBelowOneKeepsTheTime) {
  EXPECT_EQ(getRoundTime(1700000123, 0), 1700000123);
  EXPECT_TRUE(Logged("cannot round to an interval of 0 seconds"));
}

}  // namespace
