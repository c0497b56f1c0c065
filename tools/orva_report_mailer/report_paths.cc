/*
 * Creates a report run's private work folder, formats yesterday's local date, and derives every
 * report file path from those two, so work_dir and date must be set before buildReportFileNames.
 */
#include "tools/orva_report_mailer/report_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log_line.h"

namespace {
constexpr int kPathBufferSize = 4096;
constexpr time_t kDaySeconds = 86400;
}  // namespace

std::string makeReportWorkDir(const char* templ) {
  char path[kPathBufferSize];
  snprintf(path, sizeof(path), "%sXXXXXX", templ);
  if (!mkdtemp(path)) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to mkdtemp, %s", strerror(errno));
    return "";
  }
  return path;
}

std::string reportDate(time_t now) {
  time_t yesterday = now - kDaySeconds;
  struct tm local;
  char text[16] = "";
  // A failed localtime_r leaves the date empty, and the report text file name then begins with
  // "_Brevant_Server_report".
  if (localtime_r(&yesterday, &local)) strftime(text, sizeof(text), "%Y%m%d", &local);
  return text;
}

void buildReportFileNames(ReportPaths& paths) {
  paths.report_text = paths.work_dir + "/" + paths.date + "_Brevant_Server_report.txt";
  paths.summary_json = paths.work_dir + "/report_summary.json";
  paths.attachment = paths.work_dir + "/report.zip";
  paths.html_content = paths.work_dir + "/report_content.html";
}
