// orva_log_export: exports the mail logs to the archive destination, the
// shared folder named by the setting "archive_destination".
//
// Each run copies the plain-text mail log and every rotated plain-text log
// changed since the last run, copies the current mail and security databases
// with their "-wal" and "-shm" companions, and moves the archive databases out
// of the log folder under a name carrying the date range of their rows
// ("20240101_20240131_archive_mail_log.db"), rebuilding their indexes there.
// When the destination has disappeared, the balancer node of a healthy
// cluster notifies the administrator and switches scheduled archiving off.
//
// Command line: orva_log_export (arguments are ignored).
// Output: nothing of its own; every message goes to the mail log. cp and mv
// write their complaints to standard error, as for the "-wal" and "-shm"
// files they are always given and a database often does not have; a
// companion that is not there is not a failure.
// The destination is a share other users may write: a link found where a
// file is to be written is refused (logged with its name), and cp replaces
// an existing file instead of writing into it, so a link planted after that
// check is not followed either.
//
// Exit status: 0 when the destination exists (whatever happened while
// copying; failures are logged), 255 when it does not or the run cannot start.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/fileutil.h"
#include "common/orva_log.h"
#include "common/package_paths.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_notify.h"
#include "tools/orva_log_export/archive_db.h"

namespace {

const char kCopy[] = "/usr/bin/cp";
const char kMove[] = "/usr/bin/mv";
const char kLastArchiveTimeKey[] = "archive_last_archive_time";
const char kDestinationKey[] = "archive_destination";
const char kScheduleKey[] = "archive_enable_schedule";
const char kShareRemovedTag[] = "BREVANT_SERVER_ARCHIVE_SHARE_REMOVE";
constexpr long kDefaultLookBackSeconds = 604800;  // seven days
constexpr int kCapacity = 1024;
constexpr int kEnumRegularFileNames = 130;
const char kLockFailure[] = "fail to get file lock for mail log database.";
const char kUnlockFailure[] = "fail to unlock lock of mail log database.";

// The archive destination of this run. It comes from a setting, so cp and mv
// get "--" before their paths: a folder name starting with "-" stays a path.
std::string destination;

// True (logged) when target, a file about to be written in the destination,
// is a link: root never writes through it into the file it names.
bool refusedLink(const std::string& target) {
  if (!PathIsLink(target)) return false;
  MAILLOG(LOG_ERROR_LEVEL, "refused to write through the link %s", target.c_str());
  return true;
}

// Copies source to target with "cp -u" unless target is a link. cp's
// status, or -1 when refused.
int copyUnlessLink(const std::string& source, const std::string& target) {
  if (refusedLink(target)) return -1;
  return OLIBCExecl(kCopy, OLIBC_EXECL_WAIT, "-u", "--remove-destination", "--", source.c_str(), target.c_str(),
                    nullptr);
}

// Copies the plain-text mail log, and every rotated one whose modification
// time is at or after last_archive_time, into the destination. 0 when every
// rotated log was looked at and copied, -1 otherwise (logged).
int archivePlainTextLogs(time_t last_archive_time) {
  copyUnlessLink(LOG_DB_DIR "/" MAIL_PLAIN_LOG_NAME, destination + "/" MAIL_PLAIN_LOG_NAME);

  POLIBC_SZLIST names = OLIBCSzListAlloc(kCapacity);
  if (!names) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    return -1;
  }
  int result = 0;
  if (OLIBCFileEnumDir(LOG_DB_DIR, MAIL_PLAIN_LOG_ROTATED_PREFIX, names, kEnumRegularFileNames) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "enum log fail");
    result = -1;
  }
  for (int i = 0; i < OLIBCSzListCount(names); ++i) {
    std::string name = OLIBCSzListGet(names, i);
    std::string source = LOG_DB_DIR "/" + name;
    time_t mtime = brsGetFileMtime(source);
    if (mtime == 0) {
      MAILLOG(LOG_ERROR_LEVEL, "get file mtime error");
      result = -1;
      break;
    }
    if (mtime >= last_archive_time && copyUnlessLink(source, destination + "/" + name) != 0) {
      // A log that did not reach the destination keeps the last archive time
      // where it is, so that the next run copies it again.
      MAILLOG(LOG_ERROR_LEVEL, "fail to copy %s", source.c_str());
      result = -1;
    }
  }
  OLIBCSzListFree(names);
  return result;
}

// Moves the archive database of type into the destination under the name of
// its date range, with its "-wal" and "-shm" files, and rebuilds its indexes
// there. 0 when moved or when there is no archive database, -1 on failure.
int moveArchiveDB(int type) {
  std::string archive_name = getArchiveDBName(type);
  if (archive_name.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Get name of archive DB error");
    return -1;
  }
  std::string source = LOG_DB_DIR "/" + archive_name;
  if (!OLIBCFileExist(source.c_str())) {
    MAILLOG(LOG_ERROR_LEVEL, "%s is not exist", source.c_str());
    return 0;
  }
  time_t oldest = getLogDBDateBound(type, source, false);
  time_t newest = oldest == 0 ? 0 : getLogDBDateBound(type, source, true);
  if (oldest == 0 || newest == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Cannot get max or min date of db: %s", source.c_str());
    return -1;
  }
  std::string target = destination + "/" + archiveDBExportName(oldest, newest, archive_name);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (refusedLink(target + suffix) || OLIBCExec(kMove, "-u", "--", (source + suffix).c_str(), (target + suffix).c_str()) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "fail to archive copy db");
      return -1;
    }
    // mv's own status is not a failure (a missing companion is normal), but
    // a database that did not arrive must not be recreated empty below.
    if (*suffix == '\0' && !OLIBCFileExist(target.c_str())) {
      MAILLOG(LOG_ERROR_LEVEL, "fail to archive copy db");
      return -1;
    }
  }

  std::unique_ptr<DBHandler> handler(new DBHandler(target, getLogDBCreateScript(type)));
  bool failed = false;
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB Connect Error");
    failed = true;
  } else if (handler->ExecCmd(getLogDBRebuildIndexSet(type)) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when archive log");
    failed = true;
  }
  handler->disconnect();
  handler.reset();
  if (failed) {
    MAILLOG(LOG_ERROR_LEVEL, "create archive db index fail");
    return -1;
  }
  return 0;
}

// Copies the current database of type with its companions into the
// destination, then moves the archive database. 0 or -1 (logged).
int archiveLogDB(int type) {
  const char* current = type == LOG_DB_MAIL       ? MAIL_LOG_CURRENT_DB
                        : type == LOG_DB_SECURITY ? SECURITY_LOG_CURRENT_DB
                                                  : nullptr;
  int copied = -1;
  if (!current) {
    MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
  } else {
    std::string path = current;
    std::string target = destination + path.substr(path.rfind('/'));
    if (refusedLink(target) || refusedLink(target + "-wal") || refusedLink(target + "-shm")) {
      copied = -1;
    } else {
      copied = OLIBCExecl(kCopy, OLIBC_EXECL_WAIT, "-u", "--remove-destination", "--", current,
                          (path + "-wal").c_str(), (path + "-shm").c_str(), (destination + "/").c_str(), nullptr);
    }
    if (copied < 0) MAILLOG(LOG_ERROR_LEVEL, "fail to copy db");
  }
  if (copied < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "copy current db fail");
    return -1;
  }
  if (moveArchiveDB(type) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "copy archive db fail");
    return -1;
  }
  return 0;
}

// Exports the databases of type under the type's lock; failed_text is
// logged when the lock or the export failed.
void archiveLogDBLocked(int type, const char* failed_text) {
  int fd = -1;
  bool locked = LOCK_LOG_DB(type, &fd, kLockFailure);
  int result = locked ? archiveLogDB(type) : -1;
  UNLOCK_LOG_DB(fd, kUnlockFailure);
  if (result < 0) MAILLOG(LOG_ERROR_LEVEL, "%s", failed_text);
}

// The destination is gone: on the balancer node of a healthy cluster,
// notify the administrator and switch scheduled archiving off.
void reportDestinationGone(ORVA::BREVANT_SERVER::ORVAMailNodeCluster& cluster,
                           POLIBC_SZHASH placeholders) {
  ORVA::BREVANT_SERVER::Role role{};
  if (!cluster.nodeRoleGet(role)) {
    MAILLOG(LOG_ERROR_LEVEL, "Can not get node role");
    return;
  }
  if (!cluster.isClusterHealth(false) || !role.balancer) {
    MAILLOG(LOG_ERROR_LEVEL, "Cluster is not healthy or Node is not the balancer");
    return;
  }
  OLIBCSzHashSetValue(placeholders, "%SHARED_FOLDER%", destination.c_str());
  if (ORVASysNotifySendNotificationCustomized(kShareRemovedTag, orva::kNotifyTextsDir, orva::kNotifyFilterFile,
                                              placeholders, 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "send notify fail");
  }
  if (mailConfSet(kScheduleKey, "no", true, 0) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to mailConfSet enable archive");
  }
}

}  // namespace

int main() {
  time_t start = time(nullptr);
  ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;
  POLIBC_SZHASH placeholders = OLIBCSzHashAlloc(kCapacity);
  if (!placeholders) return -1;

  time_t last_archive_time = start - kDefaultLookBackSeconds;
  std::string value;
  if (mailConfGet(kLastArchiveTimeKey, value) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to mailConfGet LastArchiveTime");
  } else {
    last_archive_time = strtol(value.c_str(), nullptr, 10);
  }

  if (mailConfGet(kDestinationKey, destination) < 0 || destination.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to mailConfGet archive destination");
    OLIBCSzHashFree(placeholders);
    return -1;
  }

  if (!brsDirectoryExist(destination)) {
    reportDestinationGone(cluster, placeholders);
    OLIBCSzHashFree(placeholders);
    return -1;
  }

  if (archivePlainTextLogs(last_archive_time) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Archive plain text log Error");
  } else {
    mailConfSet(kLastArchiveTimeKey, std::to_string(static_cast<long>(start)), false, 0);
  }
  archiveLogDBLocked(LOG_DB_MAIL, "Archive mail log db Error");
  archiveLogDBLocked(LOG_DB_SECURITY, "Archive security log db Error");
  OLIBCSzHashFree(placeholders);
  return 0;
}
