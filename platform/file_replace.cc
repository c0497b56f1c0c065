#include "platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"

namespace orva_platform {
namespace {

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  if (folder_ >= 0) close(folder_);
  folder_ = -1;
}

int FileReplacement::Open(const char* target, const ReplaceOptions& options) {
  Discard();
  if (!target || !*target) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  std::string path = target;
  int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "replace %s: temporary file failed, %s", target, strerror(error_number));
    return -1;
  }
  int opened = OpenAt(folder, BaseOf(path).c_str(), options);
  close(folder);
  if (opened == 0) target_ = path;
  return opened;
}

int FileReplacement::OpenAt(int folder, const char* name, const ReplaceOptions& options) {
  Discard();
  if (!name || !*name || strchr(name, '/')) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  options_ = options;
  target_ = name;
  folder_ = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) return Fail("temporary file", errno);
  // A file without a name in the folder, where the file system has them: a
  // writer that dies (a crash, kill -9) leaves nothing behind. It gets its
  // temporary name only at Commit, just before the rename. Readable too, so
  // that its content can be copied where it cannot be linked.
  fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    int error_number = errno;
    Discard();
    return Fail("temporary file", error_number);
  }
  if (fd_ < 0 && (fd_ = CreateNamed()) < 0) {
    int error_number = errno;
    Discard();
    return Fail("temporary file", error_number);
  }
  return 0;
}

int FileReplacement::CreateNamed() {
  // Created new, never through a link, under a name nobody can guess.
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string candidate = Candidate();
    fd = openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) temporary_ = candidate;
    else if (errno != EEXIST) break;
  }
  return fd;
}

std::string FileReplacement::Candidate() const {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof(bits), 0) != sizeof(bits)) bits = static_cast<uint64_t>(random());
  char suffix[16];
  snprintf(suffix, sizeof(suffix), "%06llx", static_cast<unsigned long long>(bits & 0xffffff));
  return std::string(".") + BaseOf(target_) + "." + suffix;
}

const char* FileReplacement::Name(const struct stat* old_status, mode_t mode) {
  if (!temporary_.empty()) return nullptr;
  // Linked in through /proc (linkat with AT_EMPTY_PATH would need a
  // privilege a service account lacks).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = Candidate();
    if (linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = candidate;
      return nullptr;
    }
    if (errno != EEXIST) break;
  }
  // A file system without hard links (or no /proc): the content goes into
  // a named temporary file after all.
  const int anonymous = fd_;
  const off_t size = lseek(anonymous, 0, SEEK_END);
  fd_ = size < 0 || lseek(anonymous, 0, SEEK_SET) != 0 ? -1 : CreateNamed();
  if (fd_ < 0) {
    fd_ = anonymous;
    return "temporary file";
  }
  const int copied = CopyFrom(anonymous, size, 1 << 16);
  close(anonymous);
  if (copied < 0) return "write";
  return Settle(old_status, mode);
}

const char* FileReplacement::Settle(const struct stat* old_status, mode_t mode) {
  if (old_status) {
    struct stat own;
    // Only a change of owner is asked for: a non-root writer replacing its
    // own file needs no privilege.
    if (fstat(fd_, &own) != 0) return "stat";
    if ((own.st_uid != old_status->st_uid || own.st_gid != old_status->st_gid) &&
        fchown(fd_, old_status->st_uid, old_status->st_gid) != 0) {
      return "chown";
    }
  }
  if (fchmod(fd_, mode) != 0) return "chmod";
  if (fsync(fd_) != 0) return "sync";
  return nullptr;
}

int FileReplacement::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail("write", written < 0 ? errno : EIO);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

int FileReplacement::Fail(const char* step, int error_number) {
  OLIBC_ERR_SET_ERRNO(error_number);
  MAILLOG(LOG_ERROR_LEVEL, "replace %s: %s failed, %s", target_.c_str(), step,
          strerror(error_number));
  return -1;
}

int FileReplacement::CopyFrom(int source, off_t size, size_t chunk_size) {
  // A whole-file clone shares the blocks: no data is read or written.
  if (size > 0 && lseek(source, 0, SEEK_CUR) == 0 && ioctl(fd_, FICLONE, source) == 0) return 0;
  // A copy in the kernel keeps the bytes out of this process. File systems
  // that cannot (and special files that look empty to it) fall back to
  // reading and writing before anything was copied.
  off_t copied = 0;
  while (copied < size) {
    ssize_t moved = copy_file_range(source, nullptr, fd_, nullptr,
                                    static_cast<size_t>(size - copied), 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && copied == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      break;
    }
    if (moved < 0) {
      // A full disk or a file-size limit is the writing side; the rest reads.
      bool writing = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
      return Fail(writing ? "write" : "read", errno);
    }
    if (moved == 0) break;
    copied += moved;
  }
  // What is left (all of it after a fallback, bytes added to the source
  // since its size was taken otherwise) is read to the end.
  std::vector<char> chunk(chunk_size);
  for (;;) {
    ssize_t got = read(source, chunk.data(), chunk.size());
    if (got == 0) return 0;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read", errno);
    if (WriteAll(chunk.data(), static_cast<size_t>(got)) < 0) return -1;
  }
}

int FileReplacement::Commit() {
  if (fd_ < 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  mode_t mode = options_.new_mode;
  // Attributes come only from a regular file: a link planted at the target
  // lends it neither its owner nor its target's.
  struct stat old_status;
  bool keep = options_.keep_existing_attributes &&
              fstatat(folder_, BaseOf(target_).c_str(), &old_status, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISREG(old_status.st_mode);
  // In a sticky folder (/tmp) anyone may plant a file under the name, yet
  // only its owner, the folder's and root may replace the result: a file of
  // another user there lends neither owner nor mode, or that user could
  // rewrite what the writer puts in its place. A new file of the writer
  // with the new mode replaces it. Elsewhere whoever could plant the file
  // can replace the result anyway.
  struct stat folder_status;
  if (keep && old_status.st_uid != geteuid() && old_status.st_uid != 0 &&
      (fstat(folder_, &folder_status) != 0 || (folder_status.st_mode & S_ISVTX))) {
    keep = false;
    MAILLOG(LOG_ERROR_LEVEL,
            "replace %s: the file in place belongs to uid %u in a sticky folder, its owner and mode are not kept",
            target_.c_str(), static_cast<unsigned>(old_status.st_uid));
  }
  if (keep) mode = old_status.st_mode & 07777;
  const char* step = Settle(keep ? &old_status : nullptr, mode);
  if (!step) step = Name(keep ? &old_status : nullptr, mode);
  if (!step) {
    int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) step = "close";
  }
  if (!step && renameat(folder_, temporary_.c_str(), folder_, BaseOf(target_).c_str()) != 0) {
    step = "rename";
  }
  if (step) {
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "replace %s: %s failed, %s", target_.c_str(), step,
            strerror(error_number));
    Discard();
    return -1;
  }
  temporary_.clear();
  int synced = options_.sync_folder ? fsync(folder_) : 0;
  int error_number = errno;
  close(folder_);
  folder_ = -1;
  if (synced != 0) {
    // The new file is in place; only its durability across a crash is in doubt.
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "replace %s: folder sync failed, %s", target_.c_str(),
            strerror(error_number));
    return -1;
  }
  return 0;
}

int ReplaceFileContents(const char* target, const std::string& contents,
                        const ReplaceOptions& options) {
  FileReplacement replacement;
  if (replacement.Open(target, options) < 0) return -1;
  if (replacement.WriteAll(contents.data(), contents.size()) < 0) return -1;
  return replacement.Commit();
}

int ReplaceFileContentsAt(int folder, const char* name, const std::string& contents,
                          const ReplaceOptions& options) {
  FileReplacement replacement;
  if (replacement.OpenAt(folder, name, options) < 0) return -1;
  if (replacement.WriteAll(contents.data(), contents.size()) < 0) return -1;
  return replacement.Commit();
}

}  // namespace orva_platform
