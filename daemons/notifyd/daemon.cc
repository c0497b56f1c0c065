/*
 * Provides the start-up shared by the package's daemons. It checks the pid file for a live
 * instance, installs signal handlers that only set the two flags the serving loop polls, forks,
 * detaches and writes the pid file, while the starting process waits on a pipe. A subclass's Run
 * calls Daemonize first and ReportReady once it can serve, so the starting process's exit status
 * says whether a daemon now serves.
 */
#include "daemons/notifyd/daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log_line.h"
#include "common/platform/olibc_proc.h"

volatile sig_atomic_t g_running = 1;
volatile sig_atomic_t g_reset = 0;

namespace {

void StopHandler(int) { g_running = 0; }
void ResetHandler(int) { g_reset = 1; }

}  // namespace

Daemon::Daemon(const std::string& pid_file) : pid_file_(pid_file) {}

Daemon::~Daemon() = default;

bool Daemon::IsRunning() const { return OLIBCProcAliveByPidFile(pid_file_.c_str()) != 0; }

int Daemon::CreatePidFile() {
  // Any earlier file is removed first, so the new one holds only this process's pid.
  unlink(pid_file_.c_str());
  if (OLIBCProcPidFileCreate(pid_file_.c_str()) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "create %s fail", pid_file_.c_str());
    return -1;
  }
  return chmod(pid_file_.c_str(), 0644);
}

bool Daemon::OwnsPidFile() const { return OLIBCReadPidFile(pid_file_.c_str()) == getpid(); }

int Daemon::IgnoreSignal(int sig) {
  if (signal(sig, SIG_IGN) == SIG_ERR) {
    MAILLOG(LOG_ERROR_LEVEL, "ignore signal fail, %s", strerror(errno));
    return -1;
  }
  return 0;
}

int Daemon::RegisterSignal(int sig, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(sig, &action, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "register signal %d fail, %s", sig, strerror(errno));
    return -1;
  }
  return 0;
}

int Daemon::Daemonize() {
  if (IsRunning()) return -1;
  IgnoreSignal(SIGPIPE);
  RegisterSignal(SIGTERM, StopHandler);
  RegisterSignal(SIGINT, StopHandler);
  RegisterSignal(SIGHUP, ResetHandler);
  int ready[2];
  // O_CLOEXEC keeps the pipe out of programs the daemon later executes, which could otherwise hold
  // the write end open and keep the starting process waiting.
  if (pipe2(ready, O_CLOEXEC) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "daemon fail, %s", strerror(errno));
    return -1;
  }
  pid_t child = fork();
  if (child < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "daemon fail, %s", strerror(errno));
    return -1;
  }
  if (child > 0) {
    // The starting process: the daemon's word, or the end of the pipe when
    // it ended before it was set up.
    close(ready[1]);
    char word = 0;
    ssize_t got;
    while ((got = read(ready[0], &word, 1)) < 0 && errno == EINTR) {
    }
    // _exit skips the atexit handlers and stdio flushing that belong to the daemon. A read of 0
    // means the write end closed without a byte, so the status is 255.
    _exit(got == 1 ? 0 : 255);
  }
  close(ready[0]);
  ready_pipe_ = ready[1];
  if (setsid() < 0 || chdir("/") < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "daemon fail, %s", strerror(errno));
    return -1;
  }
  // Points the three standard descriptors at /dev/null, and closes null only when it is not itself
  // one of them.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  return CreatePidFile();
}

void Daemon::ReportReady() {
  if (ready_pipe_ < 0) return;
  if (write(ready_pipe_, "1", 1) != 1) MAILLOG(LOG_ERROR_LEVEL, "cannot report the start, %s", strerror(errno));
  close(ready_pipe_);
  ready_pipe_ = -1;
}
