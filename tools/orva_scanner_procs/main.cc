// orva_scanner_procs: sizes the content scanner's worker processes to the
// machine's memory: one per whole GiB plus one, at most 10, written as
// "Max Children" into the scanner's configuration template.
//
// Command line: orva_scanner_procs (arguments are ignored).
// Output: none.
// Exit status: the result of the template write; 255 when it failed.
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_file.h"
#include "tools/orva_scanner_procs/worker_count.h"

namespace {

const char kTemplate[] = "/var/packages/Brevant-Server/target/etc/template/mailscanner.template";

}  // namespace

int main() {
  struct sysinfo info;
  int workers = 1;
  if (sysinfo(&info) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "get sysinfo fail, %s", strerror(errno));
  } else {
    workers = ScannerWorkerCount(info.totalram, info.mem_unit);
  }
  int rc = OLIBCFileSetKeyValue(kTemplate, "Max Children", std::to_string(workers).c_str(), "%s= %s\n");
  return rc < 0 ? -1 : rc;
}
