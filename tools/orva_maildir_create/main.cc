// orva_maildir_create: creates the mail directory of the user who runs it.
//
// Command line: orva_maildir_create (no arguments)
// Output: none; a failure is logged.
// Exit status: 0, or 255 when the directory cannot be created.
#include <unistd.h>

#include "common/log_line.h"
#include "common/mailsvc/account.h"

int main() {
  uid_t uid = getuid();
  if (mailDirPathCreate(uid, getgid()) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to create maildir of uid [%d]", static_cast<int>(uid));
    return -1;
  }
  return 0;
}
