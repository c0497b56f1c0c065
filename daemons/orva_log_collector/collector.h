// The collector's loop: follow the two server logs, turn their lines into
// events, write them (log_output.h) and keep its place in the state file.
//
// State file (JSON, replaced whole after every pass, root's, 0600):
//   "files":   per followed path its "inode" and "offset": a restart
//              resumes there when the file is still the same;
//   "open":    Postfix messages seen but not finished (log_events.h), so a
//              result after a restart still finds its sender and subject;
//   "maillog_day": start of the local day whose lines "aggr_maillog" holds;
//   "pending": a pass's output not yet written (on a failed write, or a stop
//              while waiting for a database lock), written first on the
//              next pass or after the restart.
// The state is saved with the pending output before that output is
// written, and again once it is written: a line is never lost, and only a
// crash during the write itself can repeat the parts already written.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "daemons/notifyd/daemon.h"
#include "daemons/orva_log_collector/followed_file.h"
#include "daemons/orva_log_collector/log_events.h"
#include "daemons/orva_log_collector/log_output.h"

struct CollectorPaths {
  std::string postfix_log;
  std::string dovecot_log;
  std::string log_dir;     // ends in "/"
  std::string state_file;
  std::string pid_file;
};

class Collector : public Daemon {
 public:
  explicit Collector(const CollectorPaths& paths);
  // Starts the daemon and serves until SIGTERM or SIGINT. 0 after a stop,
  // -1 when it could not start.
  int Run() override;

 private:
  int LoadState();
  int SaveState();
  // One pass: rotate the plain-text log when its day is over, read new
  // lines, write them. True when it read or wrote anything.
  bool Pass();
  void HandlePostfixLine(const std::string& line, time_t now);
  void HandleDovecotLine(const std::string& line, time_t now);

  CollectorPaths paths_;
  std::string host_;
  FollowedFile postfix_;
  FollowedFile dovecot_;
  PostfixTracker tracker_;
  LogOutput output_;
  OutputBatch batch_;
  time_t maillog_day_ = 0;
};
