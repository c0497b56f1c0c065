/*
 * Reports whether the appliance joined a Windows domain: 1 when the state file's joined key is
 * exactly yes, 0 when the file is absent or says otherwise, and -1 when it cannot be checked.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "common/platform/orva_wins.h"
#include "platform/state_root.h"

int ORVAWinsADSJoined(void) {
  std::string state = orva_platform::StatePath("windows_domain");
  struct stat status;
  if (stat(state.c_str(), &status) != 0) {
    if (errno == ENOENT) return 0;  // never joined
    // errno is saved before the error and logging calls can change it.
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "Windows domain state %s: %s", state.c_str(), strerror(error_number));
    return -1;
  }
  char joined[16];
  int found = OLIBCFileGetKeyValue(state.c_str(), "joined", joined, sizeof(joined), 0);
  if (found < 0) return -1;
  // Any result other than 1, as for an empty file, gives 0.
  return found == 1 && strcmp(joined, "yes") == 0 ? 1 : 0;
}
