// Files and names of the audit component.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/mailsvc/audit.h"

namespace brevantserver {
namespace audit {
namespace sdk {

FileSystemError::FileSystemError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

int FileSystemError::code() const { return code_; }

void WriteFileContent(const std::string& path, const std::string& content) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    throw FileSystemError(FS_ERROR_WRITE_CONTENT, path + ": not a file name");
  }
  int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) throw FileSystemError(FS_ERROR_NO_SUCH_FILE, folder + ": " + strerror(errno));
  // Never through a link planted at the name, never over a file that is
  // already there: the folder may be writable by others.
  int fd = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int error_number = errno;
    close(folder_fd);
    throw FileSystemError(FS_ERROR_WRITE_CONTENT, path + ": " + strerror(error_number));
  }
  size_t done = 0;
  int error_number = 0;
  while (done < content.size()) {
    ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_number = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    // Our own file (made with O_EXCL); the folder's sticky bit keeps others
    // from swapping it.
    unlinkat(folder_fd, name.c_str(), 0);
    close(folder_fd);
    throw FileSystemError(FS_ERROR_IO, path + ": " + strerror(error_number));
  }
  close(folder_fd);
}

bool Exist(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string GetProcessName() { return program_invocation_short_name; }

}  // namespace sdk

namespace path {

std::string SearchTaskDB() { return "/var/packages/Brevant-Server/target/var/audit/search_task.db"; }

std::string SearchProgram() { return "/var/packages/Brevant-Server/target/bin/audit_search"; }

}  // namespace path
}  // namespace audit
}  // namespace brevantserver
