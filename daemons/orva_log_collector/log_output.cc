/*
 * Writes one collector batch to its five outputs in the log folder: the plain mail log, two
 * JSON-lines event files and two SQLite databases. Write walks the parts in a fixed order and
 * skips parts already marked done in the batch. It marks a part done when the part is empty or its
 * writer returns 0, so a batch kept after a failure resumes only the failed parts. Append writes
 * text whole or takes back what it wrote, Insert stores events in one transaction under the type's
 * lock, and RotateMaillog moves the plain log aside and compresses it.
 */
#include "daemons/orva_log_collector/log_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/dbhandler.h"
#include "common/orva_log.h"
#include "common/package_paths.h"
#include "common/platform/olibc_proc.h"
#include "tools/orva_log_import/log_row.h"

namespace {

// As long as the log rotation may hold the current database between its
// copy and its delete.
constexpr int kBusyTimeoutMs = 60000;

// lstat, so a symbolic link counts as existing without its target being followed.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// True only when every part is done, empty parts included once Write has marked them.
bool OutputBatch::Finished() const {
  for (bool part : done) {
    if (!part) return false;
  }
  return true;
}

int LogOutput::Write(OutputBatch* batch) {
  struct Step {
    OutputBatch::Part part;
    bool empty;
    int (*write)(LogOutput*, OutputBatch*);
  };
  // The mail and security vectors each feed two parts, a file and a database, and all empty flags
  // are taken before any part is written.
  const Step steps[] = {
      {OutputBatch::kMaillog, batch->maillog.empty(),
       [](LogOutput* out, OutputBatch* b) { return out->Append(MAIL_PLAIN_LOG_NAME, b->maillog); }},
      {OutputBatch::kMailEvents, batch->mail.empty(),
       [](LogOutput* out, OutputBatch* b) {
         // Example: events {"a","b"} become "a\nb\n", appended in one call.
         std::string text;
         for (const std::string& line : b->mail) text += line + "\n";
         return out->Append(MAIL_EVENTS_NAME, text);
       }},
      {OutputBatch::kSecurityEvents, batch->security.empty(),
       [](LogOutput* out, OutputBatch* b) {
         std::string text;
         for (const std::string& line : b->security) text += line + "\n";
         return out->Append(SECURITY_EVENTS_NAME, text);
       }},
      {OutputBatch::kMailDB, batch->mail.empty(),
       [](LogOutput* out, OutputBatch* b) { return out->Insert(LOG_DB_MAIL, b->mail); }},
      {OutputBatch::kSecurityDB, batch->security.empty(),
       [](LogOutput* out, OutputBatch* b) { return out->Insert(LOG_DB_SECURITY, b->security); }},
  };
  int result = 0;
  for (const Step& step : steps) {
    // A part done in an earlier call is not written again, so a retry does not repeat lines
    // already appended or rows already committed.
    if (batch->done[step.part]) continue;
    // An empty part is marked done without calling its writer, so no empty file is opened and no
    // database is created.
    if (step.empty || step.write(this, batch) == 0) {
      batch->done[step.part] = true;
    } else {
      // The loop goes on after a failure so the later parts still get their try.
      result = -1;
    }
  }
  return result;
}

int LogOutput::Append(const char* name, const std::string& text) {
  std::string path = Path(name);
  // O_NOFOLLOW refuses a symbolic link at the path, O_APPEND puts each write at the file's end,
  // and the mode applies only on creation.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open %s, %s", path.c_str(), strerror(errno));
    return -1;
  }
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes at written; EINTR is retried, while
  // zero or another error stops with written short.
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int result = 0;
  // The data must reach the disk before success is reported; a failed fdatasync counts as a failed
  // write even when every byte went in.
  if (written < text.size() || fdatasync(fd) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write %s, %s", path.c_str(), strerror(errno));
    // Take back a part written, so that the next try does not repeat it.
    struct stat st;
    // Example: a 1000-byte file with 300 bytes written shows 1300 and is cut back to 1000; this
    // relies on those bytes being the file's last.
    if (written > 0 && fstat(fd, &st) == 0) {
      if (ftruncate(fd, st.st_size - static_cast<off_t>(written)) != 0) {
        MAILLOG(LOG_ERROR_LEVEL, "cannot cut %s back, %s", path.c_str(), strerror(errno));
      }
    }
    result = -1;
  }
  close(fd);
  return result;
}

int LogOutput::Insert(int type, const std::vector<std::string>& events) {
  std::string path = Path(type == LOG_DB_MAIL ? MAIL_LOG_CURRENT_DB_NAME : SECURITY_LOG_CURRENT_DB_NAME);
  // The rotation copies the old rows out of the current mail database and
  // deletes them afterwards, under the lock: a row written in between would
  // be deleted without having been copied. The archiving copies the current
  // databases under their locks too.
  int lock_fd = -1;
  // The lock is held before the file is tested, so creating the database and setting its owner
  // happen under it.
  if (!LOCK_LOG_DB(type, &lock_fd, "fail to get file lock for log database")) return -1;
  // Taken before DBHandler, which is given the create script and may make the file.
  bool created = !Exists(path);
  DBHandler db(path, getLogDBCreateScript(type));
  int result = -1;
  // BEGIN IMMEDIATE takes the write lock at once, and the busy timeout lets it wait up to a minute
  // for another holder.
  if (db.connect() == 0 && db.setBusyTimeout(kBusyTimeoutMs) == 0 &&
      db.ExecCmd("BEGIN IMMEDIATE TRANSACTION;") == 0) {
    LogRowStatement insert;
    LogRow row;
    // One row is reused for every event, and ParseLogLine refills it each time.
    result = insert.Prepare(db.getDB(), type) == SQLITE_OK && InitLogRow(type, &row) ? 0 : -1;
    for (size_t i = 0; result == 0 && i < events.size(); ++i) {
      // An event that does not parse is logged and skipped, so it does not fail the batch on every
      // retry.
      if (ParseLogLine(events[i].data(), events[i].size(), &row) != 0) {
        MAILLOG(LOG_ERROR_LEVEL, "event not stored, not JSON: %s", events[i].c_str());
        continue;
      }
      int rc = insert.Insert(row);
      // A failed insert ends the loop, and the rollback drops the rows inserted before it, so the
      // retry inserts all of them again without duplicates.
      if (rc != SQLITE_DONE) {
        MAILLOG(LOG_ERROR_LEVEL, "cannot insert into %s, %s", path.c_str(), sqlite3_errstr(rc));
        result = -1;
      }
    }
    insert.Finalize();
    if (result == 0 && db.ExecCmd("COMMIT TRANSACTION;") != 0) result = -1;
    if (result != 0) db.ExecCmd("ROLLBACK TRANSACTION;");
  }
  db.disconnect();
  // Owned like the databases the other log tools make.
  if (created && Exists(path)) mailFileOwnerModeSet(path, orva::kServiceAccount, 0644);
  UNLOCK_LOG_DB(lock_fd, "fail to unlock lock of log database");
  if (result != 0) MAILLOG(LOG_ERROR_LEVEL, "cannot store %zu events in %s", events.size(), path.c_str());
  return result;
}

int LogOutput::RotateMaillog(time_t day) {
  std::string live = Path(MAIL_PLAIN_LOG_NAME);
  struct stat st;
  // A missing or empty live log has nothing to rotate and counts as success.
  if (lstat(live.c_str(), &st) != 0 || st.st_size == 0) return 0;
  struct tm tm;
  localtime_r(&day, &tm);
  char date[16];
  strftime(date, sizeof date, "%Y%m%d", &tm);
  std::string rotated = Path(MAIL_PLAIN_LOG_ROTATED_PREFIX) + date;
  // Example: for 20261216, when "aggr_maillog-20261216" or its ".xz" exists, "-20261216-1" is
  // tried, then "-2", each checked with and without ".xz".
  for (int n = 1; Exists(rotated) || Exists(rotated + ".xz"); ++n) {
    rotated = Path(MAIL_PLAIN_LOG_ROTATED_PREFIX) + date + "-" + std::to_string(n);
  }
  if (rename(live.c_str(), rotated.c_str()) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot rotate %s, %s", live.c_str(), strerror(errno));
    return -1;
  }
  // xz keeps the file's time: the report mailer picks rotated logs by it.
  int status = OLIBCExec("/usr/bin/xz", "-z", "-q", rotated.c_str(), nullptr);
  // A failed compression still returns 0: the log was moved, and the uncompressed file stays under
  // the rotated name.
  if (status != 0) MAILLOG(LOG_ERROR_LEVEL, "cannot compress %s, xz status %d", rotated.c_str(), status);
  return 0;
}
