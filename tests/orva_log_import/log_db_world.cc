/*
 * Helpers the log-tool tests use to create, fill and inspect mail-log SQLite databases at host
 * paths. CreateLogDB builds a database from the product's script, and InsertMailRows appends
 * MailRow values to it. Query runs one SQL statement and returns its first column as text, and
 * ReadMailRowTexts and IntegrityCheck are built on it. RowText renders a MailRow in the same
 * typeof:value form ReadMailRowTexts selects, so expected and stored rows compare as sorted string
 * vectors. Each call opens and closes its own connection.
 */
#include "tests/orva_log_import/log_db_world.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "common/orva_log.h"

namespace orva {
namespace sandbox {
namespace {

// The callback and error-message arguments are unused, so the reason for a failure is dropped.
int Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
}

}  // namespace

std::string RowText(const MailRow& r) {
  // Same shape as the "typeof:value" texts ReadMailRowTexts builds.
  return "integer:" + std::to_string(r.date) + "|text:" + r.message_id + "|text:" + r.queue_id +
         "|text:" + r.mail_from + "|text:" + r.mail_to + "|integer:" + std::to_string(r.size) +
         "|integer:" + std::to_string(r.status) + "|text:" + r.host + "|text:" + r.subject +
         "|text:" + r.ori_mail_to;
}

int CreateLogDB(const std::string& host_path, int type) {
  // An existing file is left untouched and counts as success, even if it lacks the schema.
  if (access(host_path.c_str(), F_OK) == 0) return 0;
  sqlite3* db = nullptr;
  int result = sqlite3_open(host_path.c_str(), &db) == SQLITE_OK
                   ? Exec(db, getLogDBCreateScript(type))
                   : -1;
  // Closed on both paths, because sqlite3_open can return a handle even when it fails.
  sqlite3_close(db);
  return result;
}

int InsertMailRows(const std::string& host_path, const std::vector<MailRow>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(host_path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt* stmt = nullptr;
  // All rows go into one transaction. On any failure COMMIT is skipped, and closing the connection
  // discards the rows, so a failed call adds nothing.
  int result = Exec(db, "BEGIN;");
  if (result == 0 &&
      sqlite3_prepare_v2(db, "INSERT INTO mail_log_table VALUES (?,?,?,?,?,?,?,?,?,?);", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    result = -1;
  }
  for (size_t i = 0; result == 0 && i < rows.size(); ++i) {
    const MailRow& r = rows[i];
    // The VALUES clause has no column list, so these positions follow the table's column order
    // (message_id, queue_id, date, ...), not RowText's date-first order.
    sqlite3_bind_text(stmt, 1, r.message_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, r.queue_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, r.date);
    sqlite3_bind_text(stmt, 4, r.mail_from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, r.mail_to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 6, r.size);
    sqlite3_bind_int64(stmt, 7, r.status);
    sqlite3_bind_text(stmt, 8, r.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 9, r.subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 10, r.ori_mail_to.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) result = -1;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (result == 0) result = Exec(db, "COMMIT;");
  sqlite3_close(db);
  return result;
}

std::vector<std::string> Query(const std::string& host_path, const std::string& sql) {
  std::vector<std::string> out;
  // The open below lacks SQLITE_OPEN_CREATE, so a missing file returns an empty result instead of
  // creating a database.
  if (access(host_path.c_str(), F_OK) != 0) return out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(host_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    } else {
      out.push_back(std::string("query error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::vector<std::string> ReadMailRowTexts(const std::string& host_path) {
  std::string cols[] = {"date",    "message_id", "queue_id", "mail_from", "mail_to",
                        "size",    "status",     "host",     "subject",   "ori_mail_to"};
  std::string select = "SELECT ";
  // For i=0 this appends "typeof(date) || ':' || ifnull(date, 'NULL')", so a date of 7 gives
  // "integer:7|text:...".
  for (size_t i = 0; i < 10; ++i) {
    select += (i ? " || '|' || " : "") + std::string("typeof(") + cols[i] + ") || ':' || " +
              "ifnull(" + cols[i] + ", 'NULL')";
  }
  std::vector<std::string> rows = Query(host_path, select + " FROM mail_log_table;");
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string IntegrityCheck(const std::string& host_path) {
  std::vector<std::string> report = Query(host_path, "PRAGMA integrity_check;");
  std::string text;
  // A passing check is a single row, giving exactly "ok".
  for (const std::string& line : report) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace sandbox
}  // namespace orva
