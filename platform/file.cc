/*
 * File helpers built on stat, open and readdir. They check whether a path exists or is a folder,
 * touch a file (creating it or updating its times), and list a folder into a string list. The list
 * can be filtered by name prefix and entry kind and is sorted by name. Failures set the last error
 * from errno, with EINVAL standing for a null path.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"

int OLIBCFileExist(const char* path) {
  struct stat status;
  // A missing file also sets the last error: ENOENT maps to OLIBC_ERR_NOT_FOUND.
  if (!path || stat(path, &status) != 0) {
    OLIBC_ERR_SET_ERRNO(path ? errno : EINVAL);
    return 0;
  }
  return 1;
}

int OLIBCFileCheckDir(const char* path) {
  struct stat status;
  if (!path || stat(path, &status) != 0) {
    OLIBC_ERR_SET_ERRNO(path ? errno : EINVAL);
    return 0;
  }
  // stat follows links, so a link to a folder counts as a folder. Anything else that exists gives
  // 0 with no error set.
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int OLIBCFileTouch(const char* path) {
  if (!path) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  // O_NOFOLLOW makes a symbolic link at path fail instead of touching its target. Without O_TRUNC,
  // existing content is kept.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  // futimens with a null time list sets both access and modification time to now.
  if (fd < 0 || futimens(fd, nullptr) != 0) {
    // errno is saved before close, which may change it.
    int error_number = errno;
    if (fd >= 0) close(fd);
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "touch %s failed, %s", path, strerror(error_number));
    return -1;
  }
  close(fd);
  return 0;
}

namespace {
// OLIBCFileEnumDir rejects any flag bit outside this set.
constexpr int kKnownEnumFlags = OLIBC_ENUM_DIRS | OLIBC_ENUM_FILES | OLIBC_ENUM_NAMES;

// Whether the entry `name` of the open folder `folder` is of a kind `flags`
// selects. Links are not followed.
bool KindSelected(int folder, const char* name, int flags) {
  int kinds = flags & (OLIBC_ENUM_DIRS | OLIBC_ENUM_FILES);
  // With neither kind bit set, every entry is selected. With a kind bit set, links, sockets and
  // devices are never selected, because lstat-style checking sees them as themselves.
  if (kinds == 0) return true;
  struct stat status;
  // An entry that vanished, or cannot be examined, is left out rather than failing the listing.
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return ((kinds & OLIBC_ENUM_DIRS) && S_ISDIR(status.st_mode)) ||
         ((kinds & OLIBC_ENUM_FILES) && S_ISREG(status.st_mode));
}
}  // namespace

int OLIBCFileEnumDir(const char* dir, const char* prefix, POLIBC_SZLIST list, int flags) {
  if (!dir || !list || (flags & ~kKnownEnumFlags) != 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "enum %s: bad arguments (flags %d)", dir ? dir : "(null)", flags);
    return -1;
  }
  DIR* folder = opendir(dir);
  if (!folder) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "enum %s failed, %s", dir, strerror(error_number));
    return -1;
  }
  size_t prefix_length = prefix ? strlen(prefix) : 0;
  std::vector<std::string> names;
  int error_number = 0;
  for (;;) {
    errno = 0;  // readdir reports an error only through errno
    struct dirent* entry = readdir(folder);
    if (!entry) {
      error_number = errno;
      break;
    }
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // A null or empty prefix keeps every name. Matching is on the leading bytes, so prefix "log"
    // keeps "log.1" and "logs".
    if (prefix_length && strncmp(name, prefix, prefix_length) != 0) continue;
    if (!KindSelected(dirfd(folder), name, flags)) continue;
    names.emplace_back(name);
  }
  // The folder is closed before the read error is reported, so it is released on both paths.
  closedir(folder);
  if (error_number != 0) {
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "enum %s: read failed, %s", dir, strerror(error_number));
    return -1;
  }
  // Sorting by byte value gives a stable order, since readdir returns entries in no defined order.
  std::sort(names.begin(), names.end());
  // A trailing slash is not doubled: dir "/var/" and dir "/var" both give "/var/x" for entry x.
  std::string folder_prefix = std::string(dir) + (dir[strlen(dir) - 1] == '/' ? "" : "/");
  for (const std::string& name : names) {
    const std::string item = (flags & OLIBC_ENUM_NAMES) ? name : folder_prefix + name;
    // If a push fails, the items already pushed stay in list.
    if (OLIBCSzListPush(list, item.c_str()) < 0) return -1;
  }
  // On success the result is the number of names added, 0 for an empty match.
  return static_cast<int>(names.size());
}
