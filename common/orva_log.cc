/*
 * Derives the table names, lock files, archive names and SQL texts of the two log database types
 * from fixed column arrays, creates a database from its script, and wraps the log database file
 * lock. CreateIndexes and DropIndexes turn one column array into one statement per column. The
 * creation script, the rebuild set and both drop sets are built from them, so the arrays alone
 * decide which indexes exist and which get dropped. lockLogDB and unlockLogDB are a pair: the
 * handle lockLogDB leaves in *fd goes to unlockLogDB, and -1 there means nothing to release.
 */
#include "common/orva_log.h"

#include <memory>

#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/filelock.h"
#include "common/platform/olibc_err.h"

namespace {

// Indexed columns of each set, in statement order.
const char* const kMailIndexColumns[] = {"message_id", "date",    "mail_from", "mail_to",
                                         "size",       "status",  "subject",   "ori_mail_to"};
// Holds sender and recipient, which kSecurityRebuildColumns and kSecurityImportDropColumns both
// lack, so those two indexes are made only here and survive an import drop.
const char* const kSecurityCreateColumns[] = {"date", "src", "type", "sender", "recipient", "subject"};
const char* const kSecurityRebuildColumns[] = {"date", "src", "type", "subject"};
// This is kMailIndexColumns without date. Both the importer and the rotation drop with it, and
// only the importer adds the date drop afterwards.
const char* const kMailDropColumns[] = {"message_id", "mail_from", "mail_to",    "size",
                                        "status",     "subject",   "ori_mail_to"};
// event is in no create set, so DROP INDEX IF EXISTS makes that drop a no-op.
const char* const kSecurityImportDropColumns[] = {"src", "type", "event", "subject"};

bool IsLogType(int type) { return type == LOG_DB_MAIL || type == LOG_DB_SECURITY; }

// Example: ("mail_log_table", "date") gives "mail_log_table_date_idx".
std::string IndexName(const std::string& table, const char* column) {
  return table + "_" + column + "_idx";
}

// "CREATE INDEX IF NOT EXISTS <schema><table>_<column>_idx ON <table> (<column>);"
// for each column.
template <size_t N>
std::string CreateIndexes(const std::string& schema, const std::string& table,
                          const char* const (&columns)[N]) {
  std::string sql;
  // schema is prefixed exactly as given, so it must carry its own dot: "main." gives
  // main.mail_log_table_date_idx, and "" gives an unqualified name. The ON table always stays
  // unqualified.
  for (const char* column : columns) {
    sql += "CREATE INDEX IF NOT EXISTS " + schema + IndexName(table, column) + " ON " + table +
           " (" + column + ");";
  }
  return sql;
}

// "DROP INDEX IF EXISTS <schema>.<table>_<column>_idx;" for each column.
template <size_t N>
std::string DropIndexes(const std::string& schema, const std::string& table,
                        const char* const (&columns)[N]) {
  std::string sql;
  for (const char* column : columns) {
    // Unlike CreateIndexes, this function adds the dot itself, so callers pass "main" or
    // "archiveDB" without one.
    sql += "DROP INDEX IF EXISTS " + schema + "." + IndexName(table, column) + ";";
  }
  return sql;
}

}  // namespace

std::string getLogDBTableName(int type) {
  if (type == LOG_DB_MAIL) return MAIL_LOG_TABLE;
  if (type == LOG_DB_SECURITY) return SECURITY_LOG_TABLE;
  return "";
}

std::string getLogDBLockFilePath(int type) {
  if (type == LOG_DB_MAIL) return MAIL_LOG_DB_LOCK_FILE;
  if (type == LOG_DB_SECURITY) return SECURITY_LOG_DB_LOCK_FILE;
  return "";
}

std::string getLogDBCreateScript(int type) {
  if (type == LOG_DB_MAIL) {
    return "BEGIN TRANSACTION;"
           "create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from "
           "TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to "
           "TEXT);" +
           CreateIndexes("", MAIL_LOG_TABLE, kMailIndexColumns) + "COMMIT TRANSACTION;";
  }
  if (type == LOG_DB_SECURITY) {
    return "BEGIN TRANSACTION;"
           "create table security_log_table(date INTEGER, src TEXT, type TEXT, event TEXT, host "
           "TEXT, sender TEXT, recipient TEXT, subject TEXT);" +
           CreateIndexes("", SECURITY_LOG_TABLE, kSecurityCreateColumns) + "COMMIT TRANSACTION;";
  }
  return "";
}

std::string getLogDBRebuildIndexSet(int type) {
  if (type == LOG_DB_MAIL) return CreateIndexes("main.", MAIL_LOG_TABLE, kMailIndexColumns);
  if (type == LOG_DB_SECURITY) {
    return CreateIndexes("main.", SECURITY_LOG_TABLE, kSecurityRebuildColumns);
  }
  return "";
}

std::string getLogDBImportDropSet(int type) {
  std::string table = getLogDBTableName(type);
  // An empty table name means a wrong type; this empty result is the only rejection, and nothing
  // is logged.
  if (table.empty()) return "";
  // The date index goes last and unqualified: only the working database is
  // open when the importer drops.
  std::string date_drop = "DROP INDEX IF EXISTS " + IndexName(table, "date") + ";";
  // Mail gives seven qualified drops, then the date drop, eight statements in all.
  if (type == LOG_DB_MAIL) return DropIndexes("main", table, kMailDropColumns) + date_drop;
  // Only the security type reaches here, because any other type returned at the empty-table check.
  return DropIndexes("main", table, kSecurityImportDropColumns) + date_drop;
}

std::string getMailLogDBRotationDropSet(const std::string& schema) {
  // Any schema name is accepted. kMailDropColumns has no date, so the date index in that schema is
  // kept.
  return DropIndexes(schema, MAIL_LOG_TABLE, kMailDropColumns);
}

std::string getArchiveDBName(int type) {
  if (type == LOG_DB_MAIL) return MAIL_LOG_ARCHIVE_DB_NAME;
  if (type == LOG_DB_SECURITY) return SECURITY_LOG_ARCHIVE_DB_NAME;
  // This is the only getter here that logs on a wrong type.
  MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
  return "";
}

int createLogDB(const std::string& path, int type) {
  // Checked before the type, so an empty path fails without a log line.
  if (path.empty()) return -1;
  if (!IsLogType(type)) {
    MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
    return -1;
  }
  // The handler is given the type's creation script, and the connect result alone decides success.
  // unique_ptr frees the handler on every return.
  std::unique_ptr<DBHandler> handler(new DBHandler(path, getLogDBCreateScript(type)));
  int result = 0;
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Create destination DB fail");
    result = -1;
  }
  // Disconnect runs whether or not connect succeeded.
  handler->disconnect();
  return result;
}

bool lockLogDB(int type, int* fd, const char* source, int line, const char* failure_text) {
  *fd = -1;
  // *fd was set to -1 just above, so a wrong type leaves -1, which unlockLogDB treats as nothing
  // to release.
  if (!IsLogType(type)) {
    MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
    // Gives the shared log line below a code, file and line to show: 0x0100 and orva_log.cc, as
    // the test expects.
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
  } else if (brvFileLockByFile(getLogDBLockFilePath(type).c_str(), true, fd)) {
    // A true result from brvFileLockByFile is the only success path. A wrong type and a failed
    // lock both fall through to the same log line.
    return true;
  }
  // The leading "%s:%d" holds the caller's source and line from the macro. The bracket holds the
  // platform error's own code, file and line, so one line shows both where the caller asked and
  // where the failure was recorded.
  maillog(LOG_ERROR_LEVEL, "%s:%d %s[0x%04X %s:%d]", source, line, failure_text,
          static_cast<unsigned>(OLIBCErrGet()), OLIBCErrorGetFile(), OLIBCErrorGetLine());
  return false;
}

bool unlockLogDB(int fd, const char* source, int line, const char* failure_text) {
  // fd -1 means no lock was taken, as lockLogDB leaves it on failure. It counts as released
  // without calling brvFileUnlockByFile.
  if (fd == -1 || brvFileUnlockByFile(fd)) return true;
  maillog(LOG_ERROR_LEVEL, "%s:%d %s[0x%04X %s:%d]", source, line, failure_text,
          static_cast<unsigned>(OLIBCErrGet()), OLIBCErrorGetFile(), OLIBCErrorGetLine());
  return false;
}
