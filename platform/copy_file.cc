#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/orva_file.h"
#include "platform/file_replace.h"

namespace {

constexpr size_t kDefaultChunk = 64 * 1024;

bool ReservedWordsClear(const ORVA_COPY_OPTIONS& options) {
  if (options.reserved_2) return false;
  for (uint32_t word : options.reserved) {
    if (word) return false;
  }
  return true;
}

int Fail(int code, const char* source, const char* target, const char* what, int error_number) {
  OLIBC_ERR_SET(code);
  MAILLOG(LOG_ERROR_LEVEL, "copy %s to %s: %s%s%s", source ? source : "(null)",
          target ? target : "(null)", what, error_number ? ", " : "",
          error_number ? strerror(error_number) : "");
  return -1;
}

}  // namespace

int ORVACopyFileI(const char* source, const char* target, const ORVA_COPY_OPTIONS* options,
                  int mode, size_t buffer_size) {
  if (!source || !target || !options || !ReservedWordsClear(*options) || mode < -1 ||
      mode > 07777) {
    return Fail(OLIBC_ERR_INVALID, source, target, "bad arguments", 0);
  }
  // The source is opened once, and every check and byte comes through that
  // descriptor: a link is not followed (a root copy from a folder others can
  // write must not read the file a planted link names), and a source that
  // must be a regular file cannot block the open (a planted FIFO).
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  if (options->regular_source) flags |= O_NONBLOCK;
  int in = open(source, flags);
  if (in < 0) {
    int error_number = errno;
    return Fail(OLIBCErrFromErrno(error_number), source, target, "open failed", error_number);
  }
  struct stat source_status;
  if (fstat(in, &source_status) != 0) {
    int error_number = errno;
    close(in);
    return Fail(OLIBCErrFromErrno(error_number), source, target, "stat failed", error_number);
  }
  if (options->regular_source && !S_ISREG(source_status.st_mode)) {
    close(in);
    return Fail(OLIBC_ERR_INVALID, source, target, "source is not a regular file", 0);
  }
  struct stat target_status;
  if (!options->overwrite && lstat(target, &target_status) == 0) {
    close(in);
    return Fail(OLIBC_ERR_EXISTS, source, target, "target exists", 0);
  }

  orva_platform::ReplaceOptions replace;
  replace.keep_existing_attributes = options->keep_target_owner != 0;
  replace.new_mode = mode == -1 ? (source_status.st_mode & 07777) : static_cast<mode_t>(mode);
  replace.sync_folder = options->sync_folder != 0;
  orva_platform::FileReplacement replacement;
  if (replacement.Open(target, replace) < 0) {
    close(in);
    return -1;
  }
  // The replacement removes its temporary file on every early return.
  off_t size = S_ISREG(source_status.st_mode) ? source_status.st_size : 0;
  int copied = replacement.CopyFrom(in, size, buffer_size ? buffer_size : kDefaultChunk);
  close(in);
  return copied < 0 ? -1 : replacement.Commit();
}
