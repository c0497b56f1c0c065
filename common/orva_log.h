// The layout of the log databases shared by the log importer, the rotation
// and the archiving: the two log types, their folder, files, tables, lock
// files, the creation scripts and the index statement sets.
//
// The statement sets differ between the two types on purpose and are used
// exactly as given: the security rebuild set has no sender or recipient
// index, the importer's security drop set names an event index that nothing
// creates, and the rotation never drops a date index.
#pragma once

#include <string>

#include "common/log_line.h"

enum LogDBType { LOG_DB_MAIL = 0, LOG_DB_SECURITY = 1 };

// The log folder. Tools append "/" and a file name, so those paths carry a
// double slash; both forms name the same files.
#define LOG_DB_DIR "/var/packages/Brevant-Server/target/var/aggr_log/"

#define MAIL_LOG_TABLE "mail_log_table"
#define SECURITY_LOG_TABLE "security_log_table"

#define MAIL_LOG_DB_LOCK_FILE "/var/lock/brevant_server/mail_log_db.file"
#define SECURITY_LOG_DB_LOCK_FILE "/var/lock/brevant_server/security_log_db.file"

// Current databases (filled by the log collector), as whole paths.
#define MAIL_LOG_CURRENT_DB LOG_DB_DIR "aggr_mail_log.db"
#define SECURITY_LOG_CURRENT_DB LOG_DB_DIR "aggr_security_log.db"

// File names in the log folder.
#define MAIL_LOG_CURRENT_DB_NAME "aggr_mail_log.db"
#define SECURITY_LOG_CURRENT_DB_NAME "aggr_security_log.db"
#define MAIL_LOG_MAIN_DB_NAME "aggr_mail_log_main.db"
#define SECURITY_LOG_MAIN_DB_NAME "aggr_security_log_main.db"
#define MAIL_LOG_ARCHIVE_DB_NAME "archive_mail_log.db"
#define SECURITY_LOG_ARCHIVE_DB_NAME "archive_security_log.db"
// Importer working databases: this prefix and "mail_log.db" / "security_log.db".
#define LOG_IMPORT_WORK_DB_PREFIX "convert_tmp_"
#define MAIL_LOG_DB_NAME "mail_log.db"
#define SECURITY_LOG_DB_NAME "security_log.db"
#define LOG_IMPORT_PROGRESS_FILE_NAME "convert_tmp/progress"
// Rotation working copy of the mail main database.
#define MAIL_LOG_ROTATION_COPY_NAME "tmp_" MAIL_LOG_MAIN_DB_NAME
// Plain-text mail log, and the name prefix of its rotated files.
#define MAIL_PLAIN_LOG_NAME "aggr_maillog"
#define MAIL_PLAIN_LOG_ROTATED_PREFIX "aggr_maillog-"

// The texts below are empty for a type other than LOG_DB_MAIL and
// LOG_DB_SECURITY; they log nothing.

// The table of type.
std::string getLogDBTableName(int type);
// The lock file of type.
std::string getLogDBLockFilePath(int type);
// The creation script of type: BEGIN, the table, its indexes, COMMIT.
std::string getLogDBCreateScript(int type);
// The rebuild index set of type ("CREATE INDEX IF NOT EXISTS main....").
std::string getLogDBRebuildIndexSet(int type);
// The importer drop set of type ("DROP INDEX IF EXISTS main...." for each
// column, then the unqualified drop of the date index).
std::string getLogDBImportDropSet(int type);
// The rotation drop set of the mail log for the attached database schema
// ("main" or "archiveDB"); never the date index.
std::string getMailLogDBRotationDropSet(const std::string& schema);

// "archive_mail_log.db" or "archive_security_log.db"; for any other type
// logs "Wrong DB type" and gives "" (callers treat that as a failure).
std::string getArchiveDBName(int type);

// Makes sure the database path of type exists with its table and indexes;
// an existing database is left as it is. 0 on success, -1 on failure: an
// empty path (not logged), a wrong type ("Wrong DB type") or a failed
// connect ("Create destination DB fail").
int createLogDB(const std::string& path, int type);

// Takes the exclusive lock of type, waiting for it. *fd is -1 first and
// receives the lock handle. On failure logs, under the caller's source name
// and line, failure_text followed by "[0x%04X %s:%d]" with the platform's
// last error (code, file, line), and returns false. Use LOCK_LOG_DB.
bool lockLogDB(int type, int* fd, const char* source, int line, const char* failure_text);
// Releases a lock of lockLogDB when fd is not -1; a failure is logged like
// lockLogDB's and gives false. Use UNLOCK_LOG_DB.
bool unlockLogDB(int fd, const char* source, int line, const char* failure_text);

#define LOCK_LOG_DB(type, fd, failure_text) lockLogDB((type), (fd), ORVA_SRC, __LINE__, (failure_text))
#define UNLOCK_LOG_DB(fd, failure_text) unlockLogDB((fd), ORVA_SRC, __LINE__, (failure_text))
