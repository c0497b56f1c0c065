/*
 * Checks the version-line parser and the last-update choice against table cases: each line is
 * parsed into a fresh VersionInfo and all three members are compared, so an empty expectation
 * means the parser left that member at its default.
 */
#include "tools/orva_antivirus/version_info.h"

#include <gtest/gtest.h>

namespace {

struct LineCase {
  const char* line;
  const char* engine;
  const char* database;
  const char* release;
};

// The line shapes include ctime day padding, unknown or lowercase month names (MonthNumber gives
// -1, which "%02d" prints as "-1"), a doubled "/" merged by token compression, surrounding blanks,
// and a one-word first field.
TEST(VersionLine, TakesWhatEachShapeGives) {
  const LineCase cases[] = {
      {"ClamAV 1.4.6/27583/Thu Mar 19 08:19:36 2025\n", "1.4.6", "27583", "2025/03/19 08:19:36"},
      {"ClamAV 1.4.6\n", "1.4.6", "", ""},                              // no database
      {"ClamAV 1.4.6/27583\n", "1.4.6", "", ""},                        // two fields: engine only
      {"ClamAV 1.4.6/27583/Sun Mar 9 08:19:36 2025", "1.4.6", "27583", "2025/03/09 08:19:36"},
      {"ClamAV 1.4.6/27583/Sun Mar  9 08:19:36 2025", "1.4.6", "27583", "2025/03/09 08:19:36"},  // ctime padding
      {"ClamAV 1.4.6/27583/Sun Foo 9 08:19:36 2025", "1.4.6", "27583", "2025/-1/09 08:19:36"},
      {"ClamAV 1.4.6/27583/Sun mar 19 08:19:36 2025", "1.4.6", "27583", "2025/-1/19 08:19:36"},  // case counts
      {"  \tClamAV   1.4.6//27583/Fri Dec 31 23:59:59 2027\r\n", "1.4.6", "27583", "2027/12/31 23:59:59"},
      {"ClamAV 1.4.6/27583/Thu Mar", "1.4.6", "27583", ""},             // date too short
      {"ClamAV 1.4.6/27583/", "1.4.6", "27583", ""},
      {"ClamAV/27583/Thu Mar 19 08:19:36 2025", "", "27583", "2025/03/19 08:19:36"},  // one word
      {"", "", "", ""},
  };
  for (const LineCase& c : cases) {
    // A fresh VersionInfo for each case, because ParseVersionLine writes only the members the line
    // gives.
    VersionInfo info;
    ParseVersionLine(c.line, &info);
    EXPECT_EQ(info.engine_version, c.engine) << c.line;
    EXPECT_EQ(info.virus_data_version, c.database) << c.line;
    EXPECT_EQ(info.release_time, c.release) << c.line;
  }
}

TEST(VersionLine, LastUpdatedIsTheLaterTime) {
  EXPECT_EQ(LastUpdatedTime("", "2025/03/19 08:19:36"), "2025/03/19 08:19:36");
  EXPECT_EQ(LastUpdatedTime("2025/04/01 00:00:00", "2025/03/19 08:19:36"), "2025/04/01 00:00:00");
  EXPECT_EQ(LastUpdatedTime("2025/03/19 08:19:36", "2025/03/19 08:19:36"), "2025/03/19 08:19:36");
  EXPECT_EQ(LastUpdatedTime("2025/03/01 00:00:00", "2025/03/19 08:19:36"), "2025/03/19 08:19:36");
  EXPECT_EQ(LastUpdatedTime("", ""), "");
  // A non-empty stored time beats an empty release time, since any text compares at least as large
  // as "".
  EXPECT_EQ(LastUpdatedTime("2025/03/01 00:00:00", ""), "2025/03/01 00:00:00");
}

}  // namespace
