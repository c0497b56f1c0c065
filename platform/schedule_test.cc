/*
 * Tests scheduling against a crontab in a temporary directory: the fixture points the state root
 * there before each test and puts "/var/lib/orva" back afterwards. Each test reads the file back
 * and compares its exact text, so line order and what is kept or dropped are checked along with
 * the new entry.
 */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/orva_schedule.h"
#include "platform/test_support.h"
#include "platform/testing.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

// The command used throughout; every line for it is matched by this whole string.
constexpr char kPurge[] = "/var/packages/Brevant-Server/target/bin/orva_junk_purge --clean";

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override { orva_platform::SetStateRootForTesting(dir_.File("state")); }
  void TearDown() override { orva_platform::SetStateRootForTesting("/var/lib/orva"); }

  // memset leaves hour, minute and the reserved fields at 0, and strncpy into size - 1 leaves the
  // last byte as the NUL.
  static ORVA_SCHEDULE Record(int week_days, int hour, int minute, const char* command) {
    ORVA_SCHEDULE record;
    memset(&record, 0, sizeof(record));
    record.week_days = week_days;
    record.hour = hour;
    record.minute = minute;
    strncpy(record.command, command, sizeof(record.command) - 1);
    return record;
  }
  std::string Crontab() { return ReadFile(dir_.File("state/crontab")); }

  TempDir dir_;
};

// Only week_days (offset 0) and the command (offset 24) are set, so hour and minute read as 0 and
// the entry runs at "0 0".
TEST_F(Schedule, TheJunkPurgeRecordBecomesOneCrontabLine) {
  // The record as the junk purge fills it: 127 at offset 0, the command at 24.
  unsigned char raw[1048] = {};
  int32_t every_day = 127;
  memcpy(raw, &every_day, sizeof(every_day));
  memcpy(raw + 24, kPurge, sizeof(kPurge));
  // run_as 0 is looked up as "root", the name that appears in the line.
  ASSERT_EQ(ORVAScheduleSet(reinterpret_cast<const ORVA_SCHEDULE*>(raw), 0), 0);
  EXPECT_EQ(Crontab(), std::string("0 0 * * * root ") + kPurge + "\n");
  ASSERT_EQ(ORVAScheduleRemove(kPurge), 0);
  EXPECT_EQ(Crontab(), "");
  // Removing a command that has no line rewrites the file unchanged and still succeeds.
  EXPECT_EQ(ORVAScheduleRemove(kPurge), 0);  // nothing to remove is no error
}

TEST_F(Schedule, SetReplacesTheSameCommandAndKeepsOtherLines) {
  ASSERT_EQ(mkdir(dir_.File("state").c_str(), 0755), 0);
  WriteFile(dir_.File("state/crontab"),
            "# appliance jobs\nSHELL=/bin/sh\n5 1 * * * root /usr/bin/other --job\n"
            "0 0 * * * root /var/packages/Brevant-Server/target/bin/orva_junk_purge --clean\n");
  // 0x22 sets bits 1 and 5, which become "1,5" in the weekday field.
  ORVA_SCHEDULE record = Record(0x22, 3, 30, kPurge);  // Monday and Friday
  ASSERT_EQ(ORVAScheduleSet(&record, 0), 0);
  // "/usr/bin/other" is only a prefix of the existing command, so the "--job" line stays and the
  // new line is added after it.
  ORVA_SCHEDULE prefix = Record(127, 4, 0, "/usr/bin/other");
  ASSERT_EQ(ORVAScheduleSet(&prefix, 0), 0);
  EXPECT_EQ(Crontab(),
            "# appliance jobs\nSHELL=/bin/sh\n5 1 * * * root /usr/bin/other --job\n"
            "30 3 * * 1,5 root " + std::string(kPurge) + "\n0 4 * * * root /usr/bin/other\n");
  // The comment and the SHELL= setting survive each rewrite, since their command reads as "".
  ASSERT_EQ(ORVAScheduleRemove("/usr/bin/other --job"), 0);
  EXPECT_EQ(Crontab(), "# appliance jobs\nSHELL=/bin/sh\n30 3 * * 1,5 root " + std::string(kPurge) +
                           "\n0 4 * * * root /usr/bin/other\n");
}

TEST_F(Schedule, BadRecordsChangeNothing) {
  ORVA_SCHEDULE good = Record(127, 0, 0, kPurge);
  ASSERT_EQ(ORVAScheduleSet(&good, 0), 0);
  std::string before = Crontab();
  // In turn: no days, a day bit past 6, hour 24, minute 60, minute -1, an empty command, a newline
  // that would start a second entry, and a '%'.
  ORVA_SCHEDULE bad[] = {
      Record(0, 0, 0, kPurge),           Record(128, 0, 0, kPurge),
      Record(127, 24, 0, kPurge),        Record(127, 0, 60, kPurge),
      Record(127, 0, -1, kPurge),        Record(127, 0, 0, ""),
      Record(127, 0, 0, "/bin/x\n* * * * * root /bin/evil"), Record(127, 0, 0, "/bin/date +%s"),
  };
  for (const ORVA_SCHEDULE& record : bad) {
    EXPECT_LT(ORVAScheduleSet(&record, 0), 0) << record.command;
    EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  }
  ORVA_SCHEDULE reserved = good;
  reserved.reserved[1] = 1;
  EXPECT_LT(ORVAScheduleSet(&reserved, 0), 0);
  // uid 4000000 is expected to have no account, so the record is valid but the user lookup fails.
  EXPECT_LT(ORVAScheduleSet(&good, 4000000), 0);  // no such user
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  EXPECT_LT(ORVAScheduleRemove("/bin/x\n"), 0);
  // The crontab still holds only the first good entry.
  EXPECT_EQ(Crontab(), before);
}

}  // namespace
