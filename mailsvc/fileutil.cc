#include "common/mailsvc/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log_line.h"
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

namespace {
// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

int renameTmpFileAndChmod(const std::string& tmp, const std::string& final_path) {
  if (mailsvc::SyncFile(tmp) != 0 || chmod(tmp.c_str(), kMapFileMode) != 0 ||
      rename(tmp.c_str(), final_path.c_str()) != 0) {
    int saved = errno;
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

time_t brsGetFileMtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

bool brsDirectoryExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool brsIsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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
