/*
 * Checks that the work folder is made from the template with six added characters, mode 0700 and a
 * fresh name per call, that a missing parent yields "" and a logged reason, and that reportDate
 * and buildReportFileNames produce the expected names.
 */
#include "tools/orva_report_mailer/report_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "mailsvc/test_support.h"

namespace {

using ReportPathsTest = mailsvc_test::MailsvcTest;

TEST_F(ReportPathsTest, MakesAPrivateFolderFromTheTemplate) {
  std::string templ = Path("report_tmp_dir");
  std::string first = makeReportWorkDir(templ.c_str());
  std::string second = makeReportWorkDir(templ.c_str());
  // mkdtemp replaces exactly the six trailing X's, so the length grows by six.
  ASSERT_EQ(first.size(), templ.size() + 6);
  EXPECT_EQ(first.compare(0, templ.size(), templ), 0);
  EXPECT_NE(first, second);
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ReportPathsTest, AMissingParentGivesNoFolder) {
  std::string templ = Path("missing/report_tmp_dir");
  EXPECT_EQ(makeReportWorkDir(templ.c_str()), "");
  EXPECT_TRUE(Logged("failed to mkdtemp, No such file or directory"));
}

TEST(ReportPaths, NamesTheFilesAfterTheFolderAndYesterday) {
  const char* saved = getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  // TZ is switched so the same instant gives different local days; tzset makes localtime_r see the
  // change.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-02 00:30 UTC: yesterday is 1 March (2024 is a leap year).
  EXPECT_EQ(reportDate(1709339400), "20240301");
  setenv("TZ", "America/New_York", 1);
  tzset();
  // The same instant is 1 March 19:30 in New York: yesterday is 29 February.
  EXPECT_EQ(reportDate(1709339400), "20240229");
  // The caller's TZ is put back, or removed if it was unset, so later tests keep their zone.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  ReportPaths paths;
  paths.work_dir = "/tmp/brevant_server/report_tmp_dirAbC123";
  paths.date = "20240301";
  buildReportFileNames(paths);
  EXPECT_EQ(paths.report_text,
            "/tmp/brevant_server/report_tmp_dirAbC123/20240301_Brevant_Server_report.txt");
  EXPECT_EQ(paths.summary_json, "/tmp/brevant_server/report_tmp_dirAbC123/report_summary.json");
  EXPECT_EQ(paths.attachment, "/tmp/brevant_server/report_tmp_dirAbC123/report.zip");
  EXPECT_EQ(paths.html_content, "/tmp/brevant_server/report_tmp_dirAbC123/report_content.html");
}

}  // namespace
