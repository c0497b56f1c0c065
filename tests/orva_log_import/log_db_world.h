// Log databases inside a sandbox world, for the black-box tests of the log
// tools: make them with the product's layout, fill them with rows, read them
// back as comparable texts.
#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// The log folder inside the sandbox, with its trailing slash.
constexpr const char kLogDir[] = "/var/packages/Brevant-Server/target/var/aggr_log/";

// One mail-log row; date first so that sorted texts follow time.
struct MailRow {
  std::string message_id, queue_id;
  long long date = 0;
  std::string mail_from, mail_to;
  long long size = 0, status = 0;
  std::string host, subject, ori_mail_to;
};

// A mail row as one text of all columns (types shown), for multiset
// comparisons.
std::string RowText(const MailRow& row);

// Creates the log database at host_path (a world path) with the product's
// creation script of type when it does not exist. 0 or negative.
int CreateLogDB(const std::string& host_path, int type);
// Appends rows to mail_log_table of the database at host_path, in one
// transaction. 0 or negative.
int InsertMailRows(const std::string& host_path, const std::vector<MailRow>& rows);
// Every row of mail_log_table as RowText-like texts (from the stored values,
// types included), sorted. Empty when the file is missing.
std::vector<std::string> ReadMailRowTexts(const std::string& host_path);
// Runs one query and gives the first column of each row as text.
std::vector<std::string> Query(const std::string& host_path, const std::string& sql);
// "ok" when PRAGMA integrity_check passes, else its report.
std::string IntegrityCheck(const std::string& host_path);

}  // namespace sandbox
}  // namespace orva
