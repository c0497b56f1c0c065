// orva_log_collector: the log collector of the mail node. Follows Postfix's
// and Dovecot's log files and fills the log folder
// "/var/packages/Brevant-Server/target/var/aggr_log/" with what the log tools
// read: Postfix's lines as the plain-text log "aggr_maillog" (rotated daily
// to "aggr_maillog-YYYYMMDD.xz"), one mail event per recipient result and
// one security event per login or failed authentication, as rows of the
// current databases "aggr_mail_log.db" and "aggr_security_log.db" and as
// JSON lines in "aggr_mail_events" and "aggr_security_events"
// (docs/mail-node/collector.md: status codes, state file, rotation).
//
// Command line: orva_log_collector [-p POSTFIX_LOG] [-d DOVECOT_LOG]
//   -p  the Postfix log followed (default P/var/log/postfix.log)
//   -d  the Dovecot log followed (default P/var/log/dovecot.log)
// Runs as root (the servers' logs and the log folder are root's).
// Signals: SIGTERM and SIGINT stop it after the pass in progress, with its
// place saved in "<log folder>/log_collector.state".
// Pid file: "/run/brevant_server_node/orva_log_collector.pid".
// Exit status: the starting process exits 0 once the daemon runs, 255 when
// it could not start (usage error, an instance already running, no pid
// file, a damaged state file); the daemon exits 0 after a stop.
#include <unistd.h>

#include <cstdio>

#include "common/log_line.h"
#include "common/orva_log.h"
#include "daemons/orva_log_collector/collector.h"

namespace {

const char kPostfixLog[] = "/var/packages/Brevant-Server/target/var/log/postfix.log";
const char kDovecotLog[] = "/var/packages/Brevant-Server/target/var/log/dovecot.log";
const char kPidFile[] = "/run/brevant_server_node/orva_log_collector.pid";
const char kStateName[] = "log_collector.state";

void Usage() {
  fprintf(stderr, "Usage: orva_log_collector [-p POSTFIX_LOG] [-d DOVECOT_LOG]\n");
}

}  // namespace

int main(int argc, char** argv) {
  CollectorPaths paths;
  paths.postfix_log = kPostfixLog;
  paths.dovecot_log = kDovecotLog;
  paths.log_dir = LOG_DB_DIR;
  paths.state_file = std::string(LOG_DB_DIR) + kStateName;
  paths.pid_file = kPidFile;
  int option;
  while ((option = getopt(argc, argv, "p:d:")) != -1) {
    switch (option) {
      case 'p':
        paths.postfix_log = optarg;
        break;
      case 'd':
        paths.dovecot_log = optarg;
        break;
      default:
        Usage();
        return -1;
    }
  }
  if (optind != argc) {
    Usage();
    return -1;
  }
  Collector collector(paths);
  int result = collector.Run();
  if (result != 0) MAILLOG(LOG_ERROR_LEVEL, "log collector stopped on an error");
  return result;
}
