#include "common/mailsvc/dbhandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log_line.h"
#include "mailsvc/file_owner.h"
#include "mailsvc/sqlite_statement.h"
#include "mailsvc/sync_file.h"

namespace {

// Runs sql on db; logs and gives the SQLite result code on failure.
int Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "sqlite3_exec [%s] error: [%d] %s", sql.c_str(), rc,
            error ? error : sqlite3_errstr(rc));
  }
  sqlite3_free(error);
  return rc;
}

}  // namespace

DBHandler::DBHandler(const std::string& path, const std::string& creation_sql, int file_mode)
    : path_(path), creation_sql_(creation_sql), file_mode_(file_mode) {}

DBHandler::~DBHandler() { disconnect(); }

namespace {

// Puts the finished file tmp at path unless a file is there already (then
// that one wins, which is no failure). link() never replaces a file; on a file
// system without hard links (vfat, exFAT, some network mounts) a rename that
// must not replace one does the same. 0, or -1 with errno set.
int PutInPlaceUnlessTaken(const std::string& tmp, const std::string& path) {
  if (link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST) return 0;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST) return 0;
  return -1;
}

// Removes the temporary databases of path ("<path>.new.XXXXXX" and their
// journals) that a writer killed while making them left behind. A writer
// holds an exclusive flock on its file while it makes it (SQLite's own locks
// are fcntl ones, apart from it), so a file whose lock can be taken has no
// live writer.
void RemoveAbandonedDatabases(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new.";
  DIR* entries = opendir(folder.c_str());
  if (!entries) return;
  const int folder_fd = dirfd(entries);
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() != prefix.size() + 6) continue;
    int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder_fd, (name + "-journal").c_str(), 0);
      unlinkat(folder_fd, name.c_str(), 0);
    }
    close(fd);
  }
  closedir(entries);
}

}  // namespace

// Builds the database in a temporary file next to path_ and puts it into
// place without replacing a file, so a database that another process created
// meanwhile wins and ours is dropped.
int DBHandler::CreateDatabase() {
  RemoveAbandonedDatabases(path_);
  std::string tmp = path_ + ".new.XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create [%s]: %m", tmp.c_str());
    return -1;
  }
  // Held until the file is gone: the mark of a live writer.
  flock(fd, LOCK_EX);
  // A new database is readable by every service, as SQLite would make it,
  // unless the handler's mode keeps it private; SQLite gives its journal the
  // same mode.
  fchmod(fd, file_mode_ == -1 ? 0644 : file_mode_);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    rc = Exec(db, creation_sql_);
  } else {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open [%s]: %s", tmp.c_str(), sqlite3_errmsg(db));
  }
  if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_ERROR;
  int result = -1;
  if (rc == SQLITE_OK) {
    if (mailsvc::SyncFile(tmp) == 0 && PutInPlaceUnlessTaken(tmp, path_) == 0) {
      result = 0;
    } else {
      MAILLOG(LOG_ERROR_LEVEL, "cannot put the new database [%s] in place: %m", path_.c_str());
    }
  }
  unlink(tmp.c_str());
  unlink((tmp + "-journal").c_str());
  close(fd);
  return result;
}

// Gives the existing database file the handler's mode, through a descriptor
// opened without following a link. 0, or -1 (logged).
int DBHandler::CorrectFileMode() {
  int fd = mailsvc::OpenNoFollow(path_);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open database [%s] without following a link: %m", path_.c_str());
    return -1;
  }
  struct stat st;
  int rc = -1;
  if (fstat(fd, &st) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "stat [%s] failed: %m", path_.c_str());
  } else {
    rc = mailsvc::GiveFileTo(fd, path_, st.st_uid, st.st_gid, file_mode_);
  }
  close(fd);
  return rc;
}

int DBHandler::connect() {
  if (db_) return 0;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot reach database [%s]: %m", path_.c_str());
      return -1;
    }
    if (CreateDatabase() < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot create database [%s]", path_.c_str());
      return -1;
    }
  } else if (file_mode_ != -1 && CorrectFileMode() < 0) {
    return -1;
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open database [%s]: %s", path_.c_str(), sqlite3_errmsg(db_));
    sqlite3_close(db_);
    db_ = nullptr;
    return -1;
  }
  // SQLite reads the file only at the first statement: read the schema now,
  // so that a file that is no database (or a damaged one) fails here, with
  // its path, rather than at some later statement. A database that another
  // process holds locked is still fine to connect to.
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master LIMIT 1;", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open database [%s]: %s", path_.c_str(), sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    return -1;
  }
  return 0;
}

int DBHandler::disconnect() {
  if (!db_) return 0;
  if (sqlite3_close(db_) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot close database [%s]: %s", path_.c_str(), sqlite3_errmsg(db_));
    return -1;
  }
  db_ = nullptr;
  return 0;
}

int DBHandler::ExecCmd(const std::string& sql) {
  if (!db_) {
    MAILLOG(LOG_ERROR_LEVEL, "database [%s] is not connected", path_.c_str());
    return -1;
  }
  return Exec(db_, sql) == SQLITE_OK ? 0 : -1;
}

int DBHandler::exeCmds(const SQLCmd& cmds, bool transaction) {
  if (!db_) {
    MAILLOG(LOG_ERROR_LEVEL, "database [%s] is not connected", path_.c_str());
    return -1;
  }
  if (transaction) {
    int rc = Exec(db_, "BEGIN TRANSACTION;");
    if (rc != SQLITE_OK) return rc;
  }
  for (const std::string& text : cmds) {
    int rc = Exec(db_, text);
    if (rc != SQLITE_OK) {
      if (transaction) Exec(db_, "ROLLBACK TRANSACTION;");
      return rc;
    }
  }
  return transaction ? Exec(db_, "COMMIT TRANSACTION;") : SQLITE_OK;
}

bool DBHandler::IsTableExist(const std::string& table) {
  if (!db_) return false;
  mailsvc::Statement s(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1;");
  if (!s.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot look up table [%s]: %s", table.c_str(), sqlite3_errmsg(db_));
    return false;
  }
  s.Bind(1, table);
  return s.Step() == SQLITE_ROW;
}

bool DBHandler::IsColumnExists(const std::string& table, const std::string& column) {
  if (!db_) return false;
  // The table-valued form of the pragma takes the names as bound values.
  mailsvc::Statement s(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2;");
  if (!s.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot look up column [%s.%s]: %s", table.c_str(), column.c_str(),
            sqlite3_errmsg(db_));
    return false;
  }
  s.Bind(1, table);
  s.Bind(2, column);
  return s.Step() == SQLITE_ROW;
}

int DBHandler::setBusyTimeout(int milliseconds) {
  if (!db_) return -1;
  return sqlite3_busy_timeout(db_, milliseconds) == SQLITE_OK ? 0 : -1;
}
