#include "common/mailsvc/account.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/log_line.h"
#include "mailsvc/file_owner.h"
#include "mailsvc/testing.h"
#include "platform/path_walk.h"

namespace {

const char kDefaultMailRoot[] = "/var/packages/Brevant-Server/target/var/mail";

std::string& MailRoot() {
  static std::string root = kDefaultMailRoot;
  return root;
}

// Looks name up in the user database. 0 and the entry, negative when unknown.
int LookUpUser(const std::string& name, uid_t* uid, gid_t* gid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    MAILLOG(LOG_ERROR_LEVEL, "user [%s] not found: %s", name.c_str(),
            rc ? strerror(rc) : "no such user");
    return -1;
  }
  *uid = found->pw_uid;
  *gid = found->pw_gid;
  return 0;
}

std::string MailDirOf(uid_t uid) { return MailRoot() + "/" + std::to_string(uid); }

// Makes path a folder owned by uid and gid with mode 0700. The folder is
// opened without following a symbolic link and changed through that
// descriptor: the user owns the mail directory and could otherwise plant a
// link in it that makes a root caller give away another file.
int MakeUserFolder(const std::string& path, uid_t uid, gid_t gid) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create [%s]: %m", path.c_str());
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "[%s] is not a folder: %m", path.c_str());
    return -1;
  }
  int rc = mailsvc::GiveFileTo(fd, path, uid, gid, -1);
  if (rc != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot give [%s] to %u:%u", path.c_str(), (unsigned)uid, (unsigned)gid);
  }
  close(fd);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int mailUGidGet(const std::string& name, uid_t& uid, gid_t& gid) {
  return LookUpUser(name, &uid, &gid);
}

int mailFileOwnerModeSet(const std::string& path, const std::string& user, mode_t mode) {
  uid_t uid;
  gid_t gid;
  if (LookUpUser(user, &uid, &gid) < 0) return -1;
  // Through the descriptor of the file itself: a link put in its place in a
  // folder others can write never hands another file to the user.
  int fd = mailsvc::OpenNoFollow(path);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set owner %s and mode %o on [%s]: %m", user.c_str(), (unsigned)mode,
            path.c_str());
    return -1;
  }
  int rc = mailsvc::GiveFileTo(fd, path, uid, gid, static_cast<int>(mode));
  close(fd);
  return rc;
}

int mailDirPathGet(const std::string& name, std::string& path) {
  uid_t uid;
  gid_t gid;
  if (LookUpUser(name, &uid, &gid) < 0) return -1;
  path = MailDirOf(uid);
  return 0;
}

int mailDirPathCreate(uid_t uid, gid_t gid) {
  std::string dir = MailDirOf(uid);
  if (MakeUserFolder(dir, uid, gid) < 0 || MakeUserFolder(dir + "/Maildir", uid, gid) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create the mail directory of uid %u", (unsigned)uid);
    return -1;
  }
  return 0;
}

int mailFolderOpen(const std::string& path, std::string* resolved) {
  const std::string& root = MailRoot();
  bool below_root = path.compare(0, root.size(), root) == 0 &&
                    (path.size() == root.size() || path[root.size()] == '/');
  int fd;
  if (below_root) {
    // The mail root's own path is the package's, in folders only root
    // changes; from there on every folder belongs to a user.
    int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return -1;
    // Relative to the root's descriptor: a leading "/" would walk from "/".
    std::string below = path.substr(std::min(path.find_first_not_of('/', root.size()), path.size()));
    fd = orva_platform::OpenNoFollowAt(root_fd, below, O_RDONLY | O_DIRECTORY);
    int error_number = errno;
    close(root_fd);
    errno = error_number;
  } else {
    fd = orva_platform::OpenNoFollowAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0 || !resolved) return fd;
  char name[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t size = readlink(link.c_str(), name, sizeof(name) - 1);
  if (size < 0) {
    int error_number = errno;
    close(fd);
    errno = error_number;
    return -1;
  }
  resolved->assign(name, static_cast<size_t>(size));
  return fd;
}

void mailsvc::testing::SetMailRoot(const std::string& path) { MailRoot() = path; }
void mailsvc::testing::ResetMailRoot() { MailRoot() = kDefaultMailRoot; }
