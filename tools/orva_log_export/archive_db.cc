/*
 * Reads the oldest or newest date of a log database's table through SQLite and builds an archive
 * database's export name from that range. getLogDBDateBound builds a MIN or MAX query with the
 * table name escaped by %q, connects, steps the statement and disconnects once a connection
 * exists; the unique_ptr frees the handler on every return. archiveDBExportName puts two
 * local-time date prefixes before the archive name.
 */
#include "tools/orva_log_export/archive_db.h"

#include <sqlite3.h>

#include <memory>

#include "common/log_line.h"
#include "common/mailsvc/dbhandler.h"
#include "common/orva_log.h"

namespace {

constexpr int kStatementBufferSize = 2048;

// "%Y%m%d_" of t in local time; "" when the time cannot be converted.
std::string DatePrefix(time_t t) {
  struct tm local;
  char text[32];
  if (!localtime_r(&t, &local) || strftime(text, sizeof(text), "%Y%m%d_", &local) == 0) return "";
  return text;
}

}  // namespace

time_t getLogDBDateBound(int type, const std::string& path, bool max) {
  std::string table = getLogDBTableName(type);
  if (table.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
    return 0;
  }
  std::unique_ptr<DBHandler> handler(new DBHandler(path, getLogDBCreateScript(type)));
  char sql[kStatementBufferSize];
  sqlite3_snprintf(sizeof(sql), sql,
                   max ? "SELECT MAX(date) FROM main.%q;" : "SELECT MIN(date) FROM main.%q;",
                   table.c_str());
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB Connect Error");
    return 0;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handler->getDB(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "sqlite3_prepare error: %s", sql);
    handler->disconnect();
    return 0;
  }
  int value = 0;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) value = sqlite3_column_int(statement, 0);
  if (step != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "sqlite3_step: [%d] %s\n", step, sqlite3_errmsg(handler->getDB()));
  }
  sqlite3_finalize(statement);
  handler->disconnect();
  return value;
}

std::string archiveDBExportName(time_t oldest, time_t newest, const std::string& archive_name) {
  // If a date cannot be converted, its prefix is empty and the name has fewer parts.
  return DatePrefix(oldest) + DatePrefix(newest) + archive_name;
}
