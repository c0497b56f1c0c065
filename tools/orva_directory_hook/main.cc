// orva_directory_hook: the hook the appliance's directory service calls
// around domain changes. After the appliance has left a directory domain it
// warns the administrator that the mail accounts of that domain are
// affected.
//
// Command line: orva_directory_hook --sdk-mod-ver|--post-leave
//   --sdk-mod-ver  prints the hook interface version, "1.0"
//   --post-leave   sends BREVANT_SERVER_DOMAIN_LEAVE with %DOMAIN% set to the
//                  environment variable DOMAIN, when SMTP is on and the
//                  accounts are not local ones
// Output: "1.0" for --sdk-mod-ver; nothing else.
// Exit status: 0; 255 on failure or for any other command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/settings.h"
#include "common/package_paths.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_notify.h"

namespace {

const char kDomainLeaveTag[] = "BREVANT_SERVER_DOMAIN_LEAVE";
constexpr int kHashCapacity = 1024;

int postLeave() {
  const char* domain = getenv("DOMAIN");
  Postfix postfix;
  if (postfix.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postfix cannot loaded");
    return -1;
  }
  if (!boost::any_cast<Value<bool>>(postfix.Get("smtp_enabled")).value) return 0;
  if (boost::any_cast<Value<std::string>>(postfix.Get("account_type")).value == "local") return 0;
  // Unset, the notice could not say which accounts are hit; set, even to
  // the empty text, its value is the domain the service reported.
  if (!domain) {
    MAILLOG(LOG_ERROR_LEVEL, "DOMAIN is not set");
    return -1;
  }
  POLIBC_SZHASH hash = OLIBCSzHashAlloc(kHashCapacity);
  if (!hash) {
    MAILLOG(LOG_ERROR_LEVEL, "Out of memory");
    return -1;
  }
  int rc = OLIBCSzHashSetValue(hash, "%DOMAIN%", domain);
  if (rc >= 0) {
    rc = ORVASysNotifySendNotificationCustomized(kDomainLeaveTag, orva::kNotifyTextsDir,
                                                 orva::kNotifyFilterFile, hash, 0);
  }
  OLIBCSzHashFree(hash);
  if (rc < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "send notify fail");
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return -1;
  if (strcmp(argv[1], "--sdk-mod-ver") == 0) {
    puts("1.0");
    return 0;
  }
  if (strcmp(argv[1], "--post-leave") == 0) return postLeave();
  return -1;
}
