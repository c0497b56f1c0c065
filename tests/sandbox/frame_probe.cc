// frame_probe: exercises the frame's privilege switches in a real process so
// that a sandbox test can check their effects and system-log lines.
//
//   frame_probe enter [service]  ENTER and LEAVE a critical section (after
//                                starting as the service account)
//   frame_probe guard            a run-as-root guard in the callers' form
//   frame_probe switch-back      a guard whose switch back cannot work
//   frame_probe service [keep]   start as the service account
//
// Prints, one per line, what the test checks: "line=<N>" for the line whose
// source position goes into a log line, "errno=<N>", "caught=<text>",
// "rc=<N>" and "ids=<ruid>,<euid>,<suid>/<rgid>,<egid>,<sgid>".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/tool_frame.h"

namespace {

void PrintIds() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  std::printf("ids=%u,%u,%u/%u,%u,%u\n", ruid, euid, suid, rgid, egid, sgid);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "enter") == 0) {
    if (argc > 2 && std::strcmp(argv[2], "service") == 0 && orva::StartAsServiceAccount(false) != 0) return 2;
    std::printf("line=%d\n", __LINE__ + 1);
    ENTERCriticalSection;
    std::printf("errno=%d\n", errno);
    std::printf("line=%d\n", __LINE__ + 1);
    LEAVECriticalSection;
    std::printf("errno=%d\n", errno);
  } else if (std::strcmp(mode, "guard") == 0) {
    try {
      std::printf("line=%d\n", __LINE__ + 1);
      RUN_AS_ROOT(guard);
    } catch (const runas_error& e) {
      std::printf("caught=%s\n", e.what());
      std::printf("line=%d\n", __LINE__ + 1);
      LOG_RUN_AS_ROOT_FAILURE();
    }
  } else if (std::strcmp(mode, "switch-back") == 0) {
    {
      std::printf("line=%d\n", __LINE__ + 1);
      RunAsGuard guard(1024, 1024, ORVA_SRC, __LINE__, "RUN_AS");
      // Gives up root for good, so the guard cannot take it back.
      if (setresuid(1024, 1024, 1024) != 0) return 2;
    }
  } else if (std::strcmp(mode, "service") == 0) {
    const bool keep = argc > 2 && std::strcmp(argv[2], "keep") == 0;
    std::printf("rc=%d\n", orva::StartAsServiceAccount(keep));
  } else {
    return 2;
  }
  PrintIds();
  return 0;
}
