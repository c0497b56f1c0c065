// The base of a daemon of the package: its pid file and its signals.
#pragma once

#include <signal.h>

#include <string>

// Set by the signal handlers, read by the serving loop on every pass.
extern volatile sig_atomic_t g_running;  // 1 while serving; SIGTERM and SIGINT clear it
extern volatile sig_atomic_t g_reset;    // set by SIGHUP, cleared by the loop

class Daemon {
 public:
  // Keeps a copy of pid_file.
  explicit Daemon(const std::string& pid_file);
  virtual ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Serves until stopped. The process's exit status (0 after a normal stop,
  // -1 after a failure).
  virtual int Run() = 0;

 protected:
  // True when the process named in the pid file is alive.
  bool IsRunning() const;
  // Replaces the pid file with this process's pid, mode 0644. 0, -1 on
  // failure (logged).
  int CreatePidFile();
  // True when the pid file names this process: it is this instance's to
  // remove.
  bool OwnsPidFile() const;
  // Ignores sig. 0, -1 on failure (logged).
  int IgnoreSignal(int sig);
  // Installs handler for sig without SA_RESTART, so that the signal
  // interrupts a blocking call. 0, -1 on failure (logged).
  int RegisterSignal(int sig, void (*handler)(int));
  // Refuses to start beside a live instance, installs the signal handlers,
  // detaches from the terminal and writes the pid file. 0 in the daemon, -1
  // on failure. The starting process waits until the daemon calls
  // ReportReady (then it exits 0) or ends first (then it exits 255), so that
  // its status says whether a daemon now serves.
  int Daemonize();
  // Tells the starting process that the daemon is set up.
  void ReportReady();

  const std::string pid_file_;
  int ready_pipe_ = -1;  // the write end, in the daemon until it is ready
};
