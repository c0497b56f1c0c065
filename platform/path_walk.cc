#include "platform/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace orva_platform {
namespace {

const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of path that name something: no empty ones, no ".". False
// (errno EACCES) when one is "..".
bool Components(const std::string& path, std::vector<std::string>* parts) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      errno = EACCES;
      return false;
    }
    if (!part.empty() && part != ".") parts->push_back(part);
    at = slash + 1;
  }
  return true;
}

// True when fd's file is root's and only root may change it.
bool OnlyRootMayChange(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  errno = EPERM;
  return false;
}

// openat of a folder; a link met there fails with ELOOP (O_DIRECTORY would
// report it as ENOTDIR) so that a caller can say what it found.
int OpenFolderAt(int folder, const char* name) {
  int fd = openat(folder, name, kFolderFlags);
  struct stat st;
  if (fd < 0 && errno == ENOTDIR && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  }
  return fd;
}

// Walks parts[0 .. count) from start (or "/" for an absolute path) and gives
// the folder reached, a new descriptor the caller closes. With only_root,
// every folder met, the first included, must pass OnlyRootMayChange.
int WalkFolders(int start, bool absolute, const std::vector<std::string>& parts, size_t count,
                bool only_root = false) {
  int current = absolute             ? open("/", kFolderFlags)
                : start == AT_FDCWD ? open(".", kFolderFlags)
                                    : fcntl(start, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; current >= 0; ++i) {
    bool trusted = !only_root || OnlyRootMayChange(current);
    if (trusted && i == count) return current;
    int next = trusted ? OpenFolderAt(current, parts[i].c_str()) : -1;
    int error_number = errno;
    close(current);
    errno = error_number;
    current = next;
  }
  return -1;
}

}  // namespace

int OpenNoFollowAt(int folder, const std::string& relative, int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!Components(relative, &parts)) return -1;
  bool absolute = !relative.empty() && relative[0] == '/';
  if (parts.empty()) return WalkFolders(folder, absolute, parts, 0);
  int parent = WalkFolders(folder, absolute, parts, parts.size() - 1);
  if (parent < 0) return -1;
  int fd = openat(parent, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int error_number = errno;
  close(parent);
  errno = error_number;
  return fd;
}

int OpenNoFollow(const std::string& absolute, int flags, mode_t mode) {
  if (absolute.empty() || absolute[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  return OpenNoFollowAt(AT_FDCWD, absolute, flags, mode);
}

int OpenParentNoFollowAt(int folder, const std::string& path, std::string* name) {
  std::vector<std::string> parts;
  if (!Components(path, &parts)) return -1;
  if (parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  *name = parts.back();
  return WalkFolders(folder, !path.empty() && path[0] == '/', parts, parts.size() - 1);
}

int OpenTrustedByRoot(const std::string& absolute, int flags) {
  std::vector<std::string> parts;
  if (absolute.empty() || absolute[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  if (!Components(absolute, &parts)) return -1;
  if (parts.empty()) {
    errno = EISDIR;
    return -1;
  }
  int parent = WalkFolders(AT_FDCWD, true, parts, parts.size() - 1, true);
  if (parent < 0) return -1;
  int fd = openat(parent, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  int error_number = errno;
  close(parent);
  if (fd >= 0 && !OnlyRootMayChange(fd)) {
    error_number = errno;
    close(fd);
    fd = -1;
  }
  errno = error_number;
  return fd;
}

}  // namespace orva_platform
