// orva_sandbox_launch: the first process (pid 1) of every sandbox. Part of the
// test harness, bound read-only into every sandbox.
//
//   orva_sandbox_launch STATUS_FD UID GID PROGRAM [ARGS...]
//
// Starts PROGRAM as UID and GID (real, effective and saved ids, no
// supplementary groups; "-" keeps root; UID "R:E" starts it with real user id
// R and effective and saved user id E, as a set-user-id program of E), reaps every process orphaned in the
// sandbox meanwhile (so that a stopped daemon never lingers as a zombie), and
// when PROGRAM ends writes one line to STATUS_FD: "exit N" or "signal N".
// It then exits with N, or 128 + N; being pid 1, its end kills whatever is
// left in the sandbox. A program that cannot be started reports "exit 127".
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool SwitchIds(const char* uid_text, const char* gid_text) {
  if (std::strcmp(uid_text, "-") == 0) return true;
  char* rest = nullptr;
  uid_t uid = static_cast<uid_t>(std::strtoul(uid_text, &rest, 10));
  uid_t effective = *rest == ':' ? static_cast<uid_t>(std::strtoul(rest + 1, nullptr, 10)) : uid;
  gid_t gid = static_cast<gid_t>(std::strtoul(gid_text, nullptr, 10));
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, effective, effective) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: orva_sandbox_launch STATUS_FD UID GID PROGRAM [ARGS...]\n");
    return 127;
  }
  const int status_fd = std::atoi(argv[1]);
  pid_t child = fork();
  if (child == 0) {
    close(status_fd);
    if (!SwitchIds(argv[2], argv[3])) {
      std::fprintf(stderr, "orva_sandbox_launch: cannot switch to %s/%s: %s\n", argv[2], argv[3], std::strerror(errno));
      _exit(127);
    }
    execvp(argv[4], argv + 4);
    std::fprintf(stderr, "orva_sandbox_launch: cannot run %s: %s\n", argv[4], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  while (child > 0 && !ended) {
    int reaped_status = 0;
    pid_t reaped = waitpid(-1, &reaped_status, 0);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) break;
    if (reaped == child) {
      status = reaped_status;
      ended = true;
    }
  }
  if (!ended || WIFEXITED(status)) {
    int code = ended ? WEXITSTATUS(status) : 127;
    dprintf(status_fd, "exit %d\n", code);
    return code;
  }
  dprintf(status_fd, "signal %d\n", WTERMSIG(status));
  return 128 + WTERMSIG(status);
}
