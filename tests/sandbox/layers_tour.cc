// layers_tour: drives the shared layers one call at a time, for the demo's
// foundation segment (run inside a sandbox world).
//
//   layers_tour logdb PATH TYPE        createLogDB(PATH, TYPE)
//   layers_tour conf-set KEY VALUE     mailConfSet
//   layers_tour conf-get KEY           mailConfGet, the value printed
//   layers_tour notify TAG SENDER      a notification with %SENDER% = SENDER
//   layers_tour as-service PROGRAM ARG start as the service account, then
//                                      OLIBCExec(PROGRAM, ARG) inside and
//                                      outside a critical section
// Exit status: the layer's result, 0 or 1 (failure).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/mailsvc/conf.h"
#include "common/orva_log.h"
#include "common/package_paths.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/orva_notify.h"
#include "common/tool_frame.h"

namespace {

int Notify(const char* tag, const char* sender) {
  POLIBC_SZHASH placeholders = OLIBCSzHashAlloc(1024);
  if (placeholders == nullptr) return -1;
  int rc = OLIBCSzHashSetValue(placeholders, "%SENDER%", sender);
  if (rc >= 0) {
    rc = ORVASysNotifySendNotificationCustomized(tag, orva::kNotifyTextsDir, orva::kNotifyFilterFile,
                                                 placeholders, 0);
  }
  OLIBCSzHashFree(placeholders);
  return rc;
}

int RunAsService(const char* program, const char* arg) {
  if (orva::StartAsServiceAccount(false) != 0) return -1;
  std::printf("as the service account: %d\n", OLIBCExec(program, arg, nullptr, nullptr, nullptr));
  ENTERCriticalSection;
  const int rc = OLIBCExec(program, arg, nullptr, nullptr, nullptr);
  LEAVECriticalSection;
  std::printf("inside a critical section: %d\n", rc);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int rc = -1;
  if (command == "logdb" && argc == 4) {
    rc = createLogDB(argv[2], std::atoi(argv[3]));
  } else if (command == "conf-set" && argc == 4) {
    rc = mailConfSet(argv[2], argv[3], true, 0);
  } else if (command == "conf-get" && argc == 3) {
    std::string value;
    rc = mailConfGet(argv[2], value);
    if (rc >= 0) std::printf("%s\n", value.c_str());
  } else if (command == "notify" && argc == 4) {
    rc = Notify(argv[2], argv[3]);
  } else if (command == "as-service" && argc == 4) {
    rc = RunAsService(argv[2], argv[3]);
  } else {
    std::fputs("usage: layers_tour logdb PATH TYPE | conf-set KEY VALUE | conf-get KEY |"
               " notify TAG SENDER | as-service PROGRAM ARG\n", stderr);
  }
  return rc < 0 ? 1 : 0;
}
