// The files of one report run, all in a private work folder.
#pragma once

#include <ctime>
#include <string>

// The folder template of the work folder; mkdtemp adds six characters.
#define REPORT_WORK_DIR_TEMPLATE "/tmp/brevant_server/report_tmp_dir"

struct ReportPaths {
  std::string work_dir;      // made by makeReportWorkDir
  std::string report_text;   // "<work_dir>/<date>_Brevant_Server_report.txt"
  std::string summary_json;  // "<work_dir>/report_summary.json"
  std::string attachment;    // "<work_dir>/report.zip"
  std::string html_content;  // "<work_dir>/report_content.html"
  std::string main_domain;   // the Postfix setting "smtp_main_domain"
  std::string date;          // yesterday, "%Y%m%d" in local time
};

// Creates a new private folder (mode 0700) named after templ followed by
// six random characters, whose parent must exist. Its path, or "" on failure
// (logged with the system's reason).
std::string makeReportWorkDir(const char* templ);

// "%Y%m%d" of the day before now (now less 86400 seconds), in local time.
std::string reportDate(time_t now);

// Fills the file names of paths from its work_dir and date.
void buildReportFileNames(ReportPaths& paths);
