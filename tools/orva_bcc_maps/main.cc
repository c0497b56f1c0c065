// orva_bcc_maps: has the BCC component write the sender and recipient BCC
// tables (Postfix's sender_bcc_maps and recipient_bcc_maps) into
// "/var/packages/Brevant-Server/target/etc/bcc/" and compiles both with
// postmap.
//
//   orva_bcc_maps        (no arguments)
//
// Each table is written to a temporary file beside it and moved into place
// only when both were written whole: a run that fails before the moves
// leaves the previous tables in use and removes its temporary files. When
// the sender table was moved but the recipient table could not be, the
// sender table is still compiled (so its text and compiled form agree) and
// the run fails.
//
// Exit status: 0 when both maps were compiled, 255 otherwise. A failed
// compilation of the sender map stops the run before the recipient map is
// compiled (it is already in place).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/log_line.h"
#include "common/mailsvc/bcc.h"
#include "common/mailsvc/fileutil.h"
#include "common/platform/olibc_proc.h"

namespace {

const char kBccDir[] = "/var/packages/Brevant-Server/target/etc/bcc/";
const char kSenderMap[] = "/var/packages/Brevant-Server/target/etc/bcc/sender_bcc";
const char kRecipientMap[] = "/var/packages/Brevant-Server/target/etc/bcc/recipient_bcc";
const char kPostmap[] = "/var/packages/Brevant-Server/target/sbin/postmap";

// A temporary file from the map path's "XXXXXX" template; "" on failure.
std::string CreateTemporary(const char* map) {
  std::string path = std::string(map) + "XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create a temporary file for %s, %s", map, strerror(errno));
    return "";
  }
  close(fd);
  return path;
}

// Steps 2 to 5: both tables written and moved into place. 0, -1 (logged;
// temporary files removed). *sender_moved tells whether the sender table was
// moved into place, also when the recipient table then could not be.
int WriteBccMaps(bool* sender_moved) {
  *sender_moved = false;
  std::string sender = CreateTemporary(kSenderMap);
  std::string recipient = CreateTemporary(kRecipientMap);
  BCC* bcc = BCC::getInstance();
  int rc = sender.empty() || recipient.empty() || !bcc ? -1 : 0;
  if (rc == 0 && (bcc->GenerateSystemBCCConfig(BCC_SENDER, sender) < 0 ||
                  bcc->GenerateSystemBCCConfig(BCC_RECIPIENT, recipient) < 0)) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to write the bcc maps, the old maps stay");
    rc = -1;
  }
  if (rc == 0 && renameTmpFileAndChmod(sender, kSenderMap) < 0) rc = -1;
  if (rc == 0) *sender_moved = true;
  if (rc == 0 && renameTmpFileAndChmod(recipient, kRecipientMap) < 0) rc = -1;
  if (rc != 0) {
    if (!sender.empty() && !*sender_moved) unlink(sender.c_str());
    if (!recipient.empty()) unlink(recipient.c_str());
  }
  return rc;
}

}  // namespace

int main() {
  if (mkdir(kBccDir, 0755) != 0 && errno != EEXIST) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create %s, %s", kBccDir, strerror(errno));
    return -1;
  }
  bool sender_moved = false;
  const int written = WriteBccMaps(&sender_moved);
  if (written != 0 && !sender_moved) return -1;
  // A sender table in place is compiled even when the recipient table could
  // not follow it: Postfix then reads the table that its text says.
  if (OLIBCExec(kPostmap, kSenderMap, nullptr, nullptr, nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to gen sender bcc map");
    return -1;
  }
  if (written != 0) return -1;
  if (OLIBCExec(kPostmap, kRecipientMap, nullptr, nullptr, nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to gen recipient bcc map");
    return -1;
  }
  return 0;
}
