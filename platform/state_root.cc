/*
 * Holds the directory that state files live under, with one setter so tests can move it; StatePath
 * and EnsureStateRoot both read the value current when called.
 */
#include "platform/state_root.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "platform/testing.h"

namespace orva_platform {
namespace {
std::string& Root() {
  // A function-local static is built on first use, so other files' static initializers can call
  // StatePath safely.
  static std::string root = "/var/lib/orva";
  return root;
}
}  // namespace

std::string StatePath(const char* name) { return Root() + "/" + name; }

int EnsureStateRoot() {
  // Only the last part of the path is created; its parent must already exist.
  if (mkdir(Root().c_str(), 0755) == 0 || errno == EEXIST) return 0;
  int error_number = errno;
  OLIBC_ERR_SET_ERRNO(error_number);
  MAILLOG(LOG_ERROR_LEVEL, "create %s failed, %s", Root().c_str(), strerror(error_number));
  return -1;
}

void SetStateRootForTesting(const std::string& root) { Root() = root; }

}  // namespace orva_platform
