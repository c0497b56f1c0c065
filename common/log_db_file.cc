/*
 * Deletes a log database together with its journal, WAL and shared-memory files, and reads a log
 * database's user_version; a missing file reads as version 0, and a failed read returns -1.
 */
#include "common/log_db_file.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "common/log_line.h"
#include "common/platform/olibc_file.h"

int removeLogDBFile(const std::string& path) {
  int result = 0;
  // The empty suffix is the database itself; a file already absent is skipped without error, so
  // removing a missing database returns 0.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::string file = path + suffix;
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot remove [%s]: %m", file.c_str());
      result = -1;
    }
  }
  return result;
}

long long readLogDBUserVersion(const std::string& path) {
  if (!OLIBCFileExist(path.c_str())) return 0;
  sqlite3* db = nullptr;
  long long version = -1;
  // Read-write, so that a journal left by a killed writer is rolled back
  // before the header is read.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  // Version stays -1 when the open, the prepare or the step fails.
  if (version < 0) MAILLOG(LOG_ERROR_LEVEL, "cannot read [%s]: %s", path.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return version;
}
