// orva_log_trim: moves the rows of the current mail log database that are
// older than the start of today into the main mail database (and, while
// "archive_enable_schedule" is "yes", into the archive mail database), keeps
// the main database to about its newest 4,000,000 rows, and deletes the moved
// rows from the current database.
//
//   orva_log_trim        (arguments are ignored)
//
// The new main database is built in the private working copy
// "<log folder>/tmp_aggr_mail_log_main.db" and renamed into place, so readers
// see the old or the new file. The whole run holds the mail log lock.
// SQLITE_TMPDIR is set to the log folder so vacuum's files stay there.
//
// Exit status: 0 on success, 1 on any failure ("Rotate log Error").
//
// A run cut short is finished by the next one without moving rows twice
// (see rotation_record.h).
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/log_db_file.h"
#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/fileutil.h"
#include "common/mailsvc/store.h"
#include "common/mailsvc/timeutil.h"
#include "common/orva_log.h"
#include "common/platform/olibc_file.h"
#include "common/platform/orva_file.h"
#include "common/tool_frame.h"
#include "tools/orva_log_trim/rotation_record.h"

namespace {

constexpr int kRowLimit = 4000000;
constexpr int kBusyTimeoutMs = 60000;
const char kCurrentDB[] = "/var/packages/Brevant-Server/target/var/aggr_log/aggr_mail_log.db";
const char kArchiveSetting[] = "archive_enable_schedule";

// What the working-copy connection does around the statements: its file is
// private (removed when a run fails) and synced once before its rename, so
// it needs neither a journal nor syncs of its own; the index builds sort
// with two threads. The attached current and archive databases keep their
// journals and syncs.
const char kWorkingCopyTuning[] =
    "PRAGMA main.journal_mode=OFF;PRAGMA main.synchronous=OFF;PRAGMA threads=2;";

struct RotationPaths {
  std::string working_copy;
  std::string main_db;
  std::string archive_db;
};

// The last rowid of the archive database (0 when empty); -1 on failure.
long long LastArchiveRowid(const std::string& archive_db) {
  DBHandler archive(archive_db, getLogDBCreateScript(LOG_DB_MAIL));
  if (archive.connect() != 0) return -1;
  archive.setBusyTimeout(kBusyTimeoutMs);
  sqlite3_stmt* stmt = nullptr;
  long long rowid = -1;
  if (sqlite3_prepare_v2(archive.getDB(), "SELECT ifnull(max(rowid), 0) FROM mail_log_table;", -1,
                         &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    rowid = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return rowid;
}

// Deletes the rows with date below cutoff from the current database, in one
// transaction. 0, or non-zero (logged by the handler).
int DeleteMovedRows(DBHandler* current, long long cutoff) {
  char delete_rows[1024];
  sqlite3_snprintf(sizeof(delete_rows), delete_rows, "DELETE FROM main.%q WHERE date < %lld;",
                   MAIL_LOG_TABLE, cutoff);
  SQLCmd cmds;
  cmds += getMailLogDBRotationDropSet("main").c_str();
  cmds += delete_rows;
  cmds += getLogDBRebuildIndexSet(LOG_DB_MAIL).c_str();
  return current->exeCmds(cmds, true);
}

// Finishes what an earlier run left half done (rotation_record.h). 0, or -1
// (logged).
int FinishInterruptedRotation(const RotationPaths& paths) {
  RotationRecord record;
  if (ReadRotationRecord(&record) != 0) return -1;
  long long main_mark = readLogDBUserVersion(paths.main_db);
  if (main_mark < 0) return -1;
  if (main_mark != 0 && main_mark != record.moved_mark) {
    // The main database holds the rows below its mark's cut-off (and the
    // archive got them too): only their removal from the current database
    // is missing.
    long long cutoff = getRoundTime(static_cast<time_t>(main_mark), 86400);
    record.archive_rows_before = -1;
    DBHandler current(kCurrentDB, getLogDBCreateScript(LOG_DB_MAIL));
    if (current.connect() != 0 || current.setBusyTimeout(kBusyTimeoutMs) != 0 ||
        DeleteMovedRows(&current, cutoff) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot finish the rotation to %lld in the current DB", cutoff);
      return -1;
    }
    record.moved_mark = main_mark;
    MAILLOG(LOG_NOTE_LEVEL, "finished the interrupted rotation to %lld", cutoff);
    return WriteRotationRecord(record);
  }
  if (record.archive_rows_before >= 0) {
    // The last run stopped before its rename: the rows it added to the
    // archive are still in the current database and will be added again.
    if (OLIBCFileExist(paths.archive_db.c_str())) {
      DBHandler archive(paths.archive_db, getLogDBCreateScript(LOG_DB_MAIL));
      if (archive.connect() != 0 || archive.setBusyTimeout(kBusyTimeoutMs) != 0 ||
          archive.ExecCmd("DELETE FROM mail_log_table WHERE rowid > " +
                          std::to_string(record.archive_rows_before) + ";") != 0) {
        MAILLOG(LOG_ERROR_LEVEL, "cannot remove the archive rows of an interrupted rotation");
        return -1;
      }
    }
    record.archive_rows_before = -1;
    return WriteRotationRecord(record);
  }
  return 0;
}

// The mark of the main database a run builds (rotation_record.h): its
// cut-off, or one more than the last mark when that one is of the same day,
// so that no two main databases carry the same mark. A day has at least
// 82800 s, so the mark stays within its cut-off's day.
long long RotationMark(long long cutoff, long long last_mark) {
  if (last_mark >= cutoff && last_mark - cutoff < 80000) return last_mark + 1;
  return cutoff;
}

// The statements that build the new main database in the working copy.
SQLCmd WorkingCopyStatements(const RotationPaths& paths, bool archiving, long long cutoff) {
  char sql[2048];
  SQLCmd cmds;
  sqlite3_snprintf(sizeof(sql), sql, "ATTACH DATABASE \"%q\" AS currDB;", kCurrentDB);
  cmds += sql;
  cmds += getMailLogDBRotationDropSet("main").c_str();
  if (archiving) {
    sqlite3_snprintf(sizeof(sql), sql, "ATTACH DATABASE \"%q\" AS archiveDB;",
                     paths.archive_db.c_str());
    cmds += sql;
    cmds += getMailLogDBRotationDropSet("archiveDB").c_str();
    sqlite3_snprintf(sizeof(sql), sql, "INSERT INTO archiveDB.%q SELECT * FROM currDB.%q WHERE date < %lld;",
                     MAIL_LOG_TABLE, MAIL_LOG_TABLE, cutoff);
    cmds += sql;
    cmds += "DETACH DATABASE archiveDB;";
  }
  sqlite3_snprintf(sizeof(sql), sql,
                   "DELETE from main.%q WHERE date < (SELECT date FROM %q ORDER BY date DESC LIMIT 1 OFFSET %d)",
                   MAIL_LOG_TABLE, MAIL_LOG_TABLE, kRowLimit);
  cmds += sql;
  sqlite3_snprintf(sizeof(sql), sql, "INSERT INTO main.%q SELECT * FROM currDB.%q WHERE date < %lld;",
                   MAIL_LOG_TABLE, MAIL_LOG_TABLE, cutoff);
  cmds += sql;
  cmds += "DETACH DATABASE currDB;";
  cmds += "PRAGMA journal_mode=off;";
  cmds += "vacuum;";
  cmds += getLogDBRebuildIndexSet(LOG_DB_MAIL).c_str();
  return cmds;
}

// Phase 1: the new main database in the working copy. 0, or -1 (logged).
int BuildWorkingCopy(RotationPaths* paths, long long* cutoff, long long* mark) {
  std::string main_name = MAIL_LOG_MAIN_DB_NAME;
  std::string archive_name = getArchiveDBName(LOG_DB_MAIL);
  if (main_name.empty() || archive_name.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Get name of main or archive DB error");
    return -1;
  }
  paths->working_copy = std::string(LOG_DB_DIR) + "/tmp_" + main_name;
  paths->main_db = std::string(LOG_DB_DIR) + "/" + main_name;
  paths->archive_db = std::string(LOG_DB_DIR) + "/" + archive_name;
  removeLogDBFile(paths->working_copy);
  if (FinishInterruptedRotation(*paths) != 0) return -1;

  if (createLogDB(paths->main_db, LOG_DB_MAIL) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Connect main DB error");
    return -1;
  }
  ORVA_COPY_OPTIONS options = {};
  options.overwrite = 1;
  options.sync_folder = 1;
  options.regular_source = 1;
  if (ORVACopyFileI(paths->main_db.c_str(), paths->working_copy.c_str(), &options, -1, 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to overwrite main log DB");
    return -1;
  }
  std::string value;
  int setting = mailConfGet(kArchiveSetting, value);
  if (setting != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to mailConfGet enable archive");
    // A store that did not answer is no "no": deleting the archive now would
    // lose rows that left the current database and were never exported.
    if (setting != mailsvc::kStoreNotFound) return -1;
  }
  bool archiving = mailConfCheckKeyValue(kArchiveSetting, "yes");
  if (archiving) {
    if (createLogDB(paths->archive_db, LOG_DB_MAIL) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Create archived DB error");
      return -1;
    }
    // Remember where the archive ended before this run adds to it.
    RotationRecord record;
    if (ReadRotationRecord(&record) != 0) return -1;
    record.archive_rows_before = LastArchiveRowid(paths->archive_db);
    if (record.archive_rows_before < 0 || WriteRotationRecord(record) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Create archived DB error");
      return -1;
    }
  } else {
    removeLogDBFile(paths->archive_db);
  }

  std::unique_ptr<DBHandler> handler(
      new DBHandler(paths->working_copy, getLogDBCreateScript(LOG_DB_MAIL)));
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB Connect Error");
    handler->disconnect();
    return -1;
  }
  *cutoff = getRoundTime(time(nullptr), 86400);
  RotationRecord record;
  if (ReadRotationRecord(&record) != 0) {
    handler->disconnect();
    return -1;
  }
  *mark = RotationMark(*cutoff, record.moved_mark);
  handler->setBusyTimeout(kBusyTimeoutMs);
  handler->ExecCmd(kWorkingCopyTuning);
  int result = 0;
  if (handler->exeCmds(WorkingCopyStatements(*paths, archiving, *cutoff), false) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when saving to tmp database");
    result = -1;
  } else if (handler->ExecCmd("PRAGMA main.user_version=" +
                              std::to_string(static_cast<int>(*mark)) + ";") != 0) {
    // The mark that tells the next run which rows this main database holds.
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when saving to tmp database");
    result = -1;
  }
  handler->disconnect();
  return result;
}

// Phase 2: the working copy becomes the main database and the moved rows
// leave the current database. 0, or -1 (logged).
int ReplaceMainDB(const RotationPaths& paths, long long cutoff, long long mark) {
  std::unique_ptr<DBHandler> current(new DBHandler(kCurrentDB, getLogDBCreateScript(LOG_DB_MAIL)));
  if (current->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB Connect Error");
    return -1;
  }
  current->setBusyTimeout(kBusyTimeoutMs);
  // Flushed to disk, then renamed over the main database, keeping the owner
  // and mode that the main database's readers rely on.
  if (renameTmpFileKeepingOwnerAndMode(paths.working_copy, paths.main_db) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error rename tmp DB to main DB [%s]", strerror(errno));
    return -1;
  }
  // The archive rows now belong with the main database in place. Unless
  // that is on record, the next run would take them out of the archive again:
  // stop here, and the next run finishes from the main database's mark.
  RotationRecord record;
  if (ReadRotationRecord(&record) != 0) return -1;
  record.archive_rows_before = -1;
  if (WriteRotationRecord(record) != 0) return -1;
  if (DeleteMovedRows(current.get(), cutoff) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when delete entry in current DB");
    return -1;
  }
  current->disconnect();
  // Unrecorded, the next run deletes below this mark again: no rows are lost,
  // but the run is reported as failed.
  record.moved_mark = mark;
  return WriteRotationRecord(record);
}

int rotateMailLogDB() {
  RotationPaths paths;
  long long cutoff = 0;
  long long mark = 0;
  int result = -1;
  if (BuildWorkingCopy(&paths, &cutoff, &mark) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Fail to generate tmp DB");
  } else if (ReplaceMainDB(paths, cutoff, mark) == 0) {
    result = 0;
  }
  if (!paths.working_copy.empty()) removeLogDBFile(paths.working_copy);
  return result;
}

}  // namespace

int main() {
  int lock_fd = -1;
  if (setenv("SQLITE_TMPDIR", LOG_DB_DIR, 1) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to set env, error: %s", strerror(errno));
    return 1;
  }
  if (!LOCK_LOG_DB(LOG_DB_MAIL, &lock_fd, "fail to get file lock for mail log database")) {
    UNLOCK_LOG_DB(lock_fd, "fail to unlock lock of mail log database");
    MAILLOG(LOG_ERROR_LEVEL, "Rotate log Error");
    return 1;
  }
  if (rotateMailLogDB() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "mail log database rotate error");
    UNLOCK_LOG_DB(lock_fd, "fail to unlock lock of mail log database");
    MAILLOG(LOG_ERROR_LEVEL, "Rotate log Error");
    return 1;
  }
  UNLOCK_LOG_DB(lock_fd, "fail to unlock lock of mail log database");
  return 0;
}
