#include "common/mailsvc/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log_line.h"
#include "mailsvc/file_owner.h"
#include "mailsvc/sync_file.h"

int mailsvc::SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  int saved = errno;
  close(fd);
  errno = saved;
  return rc;
}

int mailsvc::OpenNoFollow(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int mailsvc::GiveFileTo(int fd, const std::string& path, uid_t uid, gid_t gid, int mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "stat [%s] failed: %m", path.c_str());
    return -1;
  }
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) {
    MAILLOG(LOG_ERROR_LEVEL, "[%s] is not a plain file of its own, left alone", path.c_str());
    return -1;
  }
  if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chown [%s] failed: %m", path.c_str());
    return -1;
  }
  // After the owner: fchown clears the set-id bits of a mode set before it.
  if (mode != -1 && (st.st_mode & 07777) != static_cast<mode_t>(mode) && fchmod(fd, mode) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chmod [%s] failed: %m", path.c_str());
    return -1;
  }
  return 0;
}

namespace {
// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

namespace {

// Flushes tmp, gives it the owner and mode of the file now at final_path
// (keep_final: when that is a plain file; else, and without keep_final, mode
// kMapFileMode) and renames it over final_path. Through descriptors: the
// folder may be one that others can write. 0, or -1 (logged, errno set).
int MoveIntoPlace(const std::string& tmp, const std::string& final_path, bool keep_final) {
  int fd = mailsvc::OpenNoFollow(tmp);
  bool moved = fd >= 0 && fsync(fd) == 0;
  if (moved) {
    struct stat old_file;
    int old_fd = keep_final ? mailsvc::OpenNoFollow(final_path) : -1;
    if (old_fd >= 0 && fstat(old_fd, &old_file) == 0 && S_ISREG(old_file.st_mode)) {
      moved = mailsvc::GiveFileTo(fd, tmp, old_file.st_uid, old_file.st_gid, old_file.st_mode & 07777) == 0;
    } else {
      moved = fchmod(fd, kMapFileMode) == 0;
    }
    if (old_fd >= 0) close(old_fd);
  }
  moved = moved && rename(tmp.c_str(), final_path.c_str()) == 0;
  int saved = errno;
  if (fd >= 0) close(fd);
  if (!moved) {
    errno = saved;
    MAILLOG(LOG_ERROR_LEVEL, "cannot move [%s] to [%s]: %m", tmp.c_str(), final_path.c_str());
    errno = saved;
    return -1;
  }
  // The rename itself lasts only once the folder is on disk; a failure here
  // leaves the new file in place, so it is only logged.
  if (mailsvc::SyncFile(FolderOf(final_path)) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot sync the folder of [%s]: %m", final_path.c_str());
  }
  return 0;
}

}  // namespace

int renameTmpFileAndChmod(const std::string& tmp, const std::string& final_path) {
  return MoveIntoPlace(tmp, final_path, false);
}

int renameTmpFileKeepingOwnerAndMode(const std::string& tmp, const std::string& final_path) {
  return MoveIntoPlace(tmp, final_path, true);
}

time_t brsGetFileMtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

bool brsDirectoryExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathIsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FILE* CreateFileAnew(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w");
  if (!file) close(fd);
  return file;
}

int PopenToFile(FILE* stream, const std::string& path, const char* mode) {
  if (!stream) {
    MAILLOG(LOG_ERROR_LEVEL, "no stream to copy into [%s]", path.c_str());
    return -1;
  }
  FILE* out = fopen(path.c_str(), mode);
  if (!out) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open [%s]: %m", path.c_str());
    return -1;
  }
  char buffer[8192];
  size_t got;
  bool failed = false;
  while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0) {
    if (fwrite(buffer, 1, got, out) != got) {
      failed = true;
      break;
    }
  }
  if (ferror(stream)) failed = true;
  if (fclose(out) != 0) failed = true;
  if (failed) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot copy the stream into [%s]", path.c_str());
    return -1;
  }
  return 0;
}
