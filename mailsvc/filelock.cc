#include "common/mailsvc/filelock.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"

bool brvFileLockByFile(const char* path, bool wait, int* fd) {
  *fd = -1;
  if (!path || !*path) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return false;
  }
  // Lock folders live on a volume emptied at boot; make the folder on first use.
  std::string folder(path);
  folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
  if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    OLIBC_ERR_SET_ERRNO(errno);
    MAILLOG(LOG_ERROR_LEVEL, "cannot create lock folder [%s]: %m", folder.c_str());
    return false;
  }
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
