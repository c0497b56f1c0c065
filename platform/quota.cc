// liborvaquota.so: the appliance's quota library. A shared object of its
// own that links only the C library, so that a program can load it at run
// time.
#include "common/platform/orva_quota.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
const char kStateRoot[] = "/var/lib/orva";
const char kRefreshLog[] = "/var/lib/orva/quota_refresh.log";
}  // namespace

int ORVAQuotaUsrQuotaRefresh(uint32_t uid) {
  if (mkdir(kStateRoot, 0755) != 0 && errno != EEXIST) return -1;
  int fd = open(kRefreshLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  char line[64];
  int length = snprintf(line, sizeof(line), "%lld %u\n", static_cast<long long>(time(nullptr)), uid);
  // One write, so that concurrent refreshes never interleave inside a line.
  ssize_t written;
  do {
    written = write(fd, line, static_cast<size_t>(length));
  } while (written < 0 && errno == EINTR);
  close(fd);
  return written == length ? 0 : -1;
}
