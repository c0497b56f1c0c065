#include "common/mailsvc/filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/package_paths.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_file.h"
#include "mailsvc/file_owner.h"

namespace {

// Refuses the lock folder (platform last error EPERM, logged).
bool RefuseLockFolder(int fd, const std::string& folder, const char* why) {
  MAILLOG(LOG_ERROR_LEVEL, "lock folder [%s] refused: %s", folder.c_str(), why);
  close(fd);
  OLIBC_ERR_SET_ERRNO(EPERM);
  return false;
}

// Makes the lock folder, or checks the one that is there. Lock folders live
// under /run/lock, which every user may write, and whoever can open a lock
// file can hold its flock and stall every tool that waits for it. So the
// folder must be a real folder (no link), belong to root or the service
// account, and let nobody else in: root, group the service account's, mode
// 0770 (a root caller puts right the group and mode of a folder that is root's
// or the service account's; one that belongs to anybody else is refused).
bool PrepareLockFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
    OLIBC_ERR_SET_ERRNO(errno);
    MAILLOG(LOG_ERROR_LEVEL, "cannot create lock folder [%s]: %m", folder.c_str());
    return false;
  }
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    OLIBC_ERR_SET_ERRNO(errno);
    MAILLOG(LOG_ERROR_LEVEL, "lock folder [%s] is not a folder: %m", folder.c_str());
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return RefuseLockFolder(fd, folder, "cannot stat it");
  // Without the account (a bare system), root's group stands in for its own.
  uid_t service_uid = 0;
  gid_t service_gid = 0;
  if (ORVAUserGetUGID(orva::kServiceAccount, &service_uid, &service_gid) != 0) service_uid = service_gid = 0;
  if (st.st_uid != 0 && st.st_uid != service_uid) return RefuseLockFolder(fd, folder, "another user owns it");
  const bool as_made = (st.st_mode & 07777) == 0770 && st.st_gid == service_gid;
  const bool closed = (st.st_mode & 0007) == 0 && (st.st_gid == 0 || st.st_gid == service_gid);
  if (geteuid() == 0 && !as_made) {
    if (mailsvc::GiveFileTo(fd, folder, st.st_uid, service_gid, 0770) != 0) {
      return RefuseLockFolder(fd, folder, "cannot close it to others");
    }
  } else if (!closed) {
    return RefuseLockFolder(fd, folder, "others may open it");
  }
  close(fd);
  return true;
}

}  // namespace

bool brvFileLockByFile(const char* path, bool wait, int* fd) {
  *fd = -1;
  if (!path || !*path) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return false;
  }
  // Lock folders live on a volume emptied at boot; make the folder on first use.
  std::string folder(path);
  folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
  if (!folder.empty() && !PrepareLockFolder(folder)) return false;
  int rc = OLIBCFileLockTimeByFile(path, OLIBC_LOCK_EXCLUSIVE, wait ? -1 : 0, fd);
  // The platform call has set its last error when it failed.
  return rc == 1;
}

bool brvFileUnlockByFile(int fd) {
  if (fd < 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return false;
  }
  return OLIBCFileUnlockByFile(fd) == 1;
}
