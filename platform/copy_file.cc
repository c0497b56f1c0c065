#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
  int in = open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY);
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
  std::vector<char> chunk(buffer_size ? buffer_size : kDefaultChunk);
  for (;;) {
    ssize_t got = read(in, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error_number = errno;
      close(in);
      return Fail(OLIBCErrFromErrno(error_number), source, target, "read failed", error_number);
    }
    if (replacement.WriteAll(chunk.data(), static_cast<size_t>(got)) < 0) {
      close(in);
      return -1;
    }
  }
  close(in);
  return replacement.Commit();
}
