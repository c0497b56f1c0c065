// orva_maild: the supervisor of the mail service.
//
// Runs as the service account "Brevant-Server" (real ids stay root, so single
// steps can borrow root) in one libevent loop that reacts to four signals and
// five timers:
//   SIGTERM  clean up (remove the pid file this process wrote) and exit 0
//   SIGHUP   regenerate aliases, user lists, maps and caches 30 s after the
//            last SIGHUP of a burst (regeneration.cc)
//   SIGPIPE  logged, otherwise ignored
//   SIGUSR1  stop the IMAP master user 30 s later (orva_migration_ctl), with
//            up to ten retries 30 s apart while it fails
//   every 300 s    restart the IMAP server of a clustered node when it died
//   every 21600 s  refresh the users' quota usage
//   every 600 s    notify the administrator while the cluster is unhealthy
//   every 10800 s  regenerate the derived data
//   every 10800 s  refresh the disclaimers (orva_disclaimer_apply)
//
// Command line: orva_maild [-h] [-d] [-w]
//   -h  print the help text on standard output and exit 0
//   -d  write the debug traces
//   -w  do not start: send SIGHUP to the running daemon
// Any other option prints the help text and exits 1.
//
// A daemon that is already running makes a plain start exit 0 at once.
// The daemon's pid is in "/var/run/brevant_server/orva_maild.pid", whose
// folder the package's start script provides, writable by the service
// account. Exit statuses: 0 (help; another instance runs; -w delivered;
// SIGTERM), 1 (any failure to start or to signal, or the loop ended).
#include <event2/event.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/process_env.h"
#include "common/mailsvc/settings.h"
#include "common/package_paths.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/orva_notify.h"
#include "common/tool_frame.h"
#include "daemons/maild/regeneration.h"
#include "platform/process.h"

bool maild::debug_mode = false;

namespace {

const char kPidFile[] = "/var/run/brevant_server/orva_maild.pid";
const char kImapPidFile[] = "/var/run/dovecot/master.pid";
const char kImapControlScript[] = "/var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh";
const char kDisclaimerApply[] = "/var/packages/Brevant-Server/target/bin/orva_disclaimer_apply";
const char kMigrationCtl[] = "/var/packages/Brevant-Server/target/bin/orva_migration_ctl";

// Delays and periods of the events, in whole seconds.
constexpr long kRegenerationDelay = 30;
constexpr long kMasterUserStopDelay = 30;
constexpr long kWatchdogPeriod = 300;
constexpr long kQuotaRefreshPeriod = 21600;
constexpr long kClusterHealthPeriod = 600;
constexpr long kRegenerationPeriod = 10800;
constexpr long kDisclaimerPeriod = 10800;

// A failed master-user stop is retried while the failure counter, kept
// modulo kFailureCounterModulo, is at most kMaxRetryCounter.
constexpr int kFailureCounterModulo = 20;
constexpr int kMaxRetryCounter = 10;

// Process-wide state; handlers run one at a time from the loop.
struct event_base* g_base = nullptr;
bool g_signal_only = false;
struct event* g_hup_delay = nullptr;
struct event* g_usr1_delay = nullptr;
struct event* g_watchdog = nullptr;
int g_stop_failures = 0;
// True in the daemon once ProcessEnvInit has written our pid file.
bool g_owns_pid_file = false;
// The exit status when the loop returns: 0 only when SIGTERM ended it.
int g_loop_exit_status = 1;
// The signal events and persistent timers, freed by DaemonCleanup.
std::vector<struct event*> g_events;

void HandleSigusr1();

// libevent callback adapters for the routines, which take nothing.
template <void (*Routine)()>
void Run(evutil_socket_t, short, void*) {
  Routine();
}

int AddEvent(struct event* ev, long seconds) {
  struct timeval period = {seconds, 0};
  return event_add(ev, seconds > 0 ? &period : nullptr);
}

void PrintHelp() {
  puts("Mail server daemon, to keep mail server functioning well");
  puts("Options : \n\t\t-h : help\n\t\t-d : debug\n\t\t-w : re-gen aliases for Windows Domain");
}

// Removes the pid file only when this process wrote it and it still names
// this process, and frees the loop.
void DaemonCleanup() {
  if (g_owns_pid_file && OLIBCFileExist(kPidFile) && OLIBCReadPidFile(kPidFile) == getpid()) {
    if (unlink(kPidFile) != 0) MAILLOG(LOG_ERROR_LEVEL, "Cannot unlink the pid file");
  }
  g_owns_pid_file = false;
  for (struct event* ev : {g_hup_delay, g_usr1_delay, g_watchdog}) {
    if (ev) event_free(ev);
  }
  g_hup_delay = g_usr1_delay = g_watchdog = nullptr;
  for (struct event* ev : g_events) event_free(ev);
  g_events.clear();
  if (g_base) event_base_free(g_base);
  g_base = nullptr;
}

// Ends the loop; main then runs DaemonCleanup and exits 0.
void HandleSigterm() {
  g_loop_exit_status = 0;
  event_base_loopbreak(g_base);
}

// A burst of SIGHUPs gives one regeneration, 30 s after the last of them.
void HandleSighup() {
  MAILD_DEBUG("orva_maild got SIGHUP");
  if (!g_hup_delay) {
    g_hup_delay = evtimer_new(g_base, Run<RegenerateAfterHup>, nullptr);
    if (!g_hup_delay) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot create the SIGHUP delay timer");
      return;
    }
  }
  evtimer_del(g_hup_delay);
  AddEvent(g_hup_delay, kRegenerationDelay);
}

void HandleSigpipe() { MAILLOG(LOG_ERROR_LEVEL, "orva_maild got SIGPIPE"); }

void StopMasterUser() {
  MAILD_DEBUG("(USR1 delay) stop dovecot master user if necessary");
  if (OLIBCExec(kMigrationCtl, "stop_master_user", nullptr, nullptr, nullptr) == 0) {
    g_stop_failures = 0;
    return;
  }
  MAILLOG(LOG_ERROR_LEVEL, "failed to stop master user");
  g_stop_failures = (g_stop_failures + 1) % kFailureCounterModulo;
  if (g_stop_failures <= kMaxRetryCounter) HandleSigusr1();
}

// Schedules a master-user stop in 30 s; a stop already scheduled is not
// postponed.
void HandleSigusr1() {
  MAILD_DEBUG("orva_maild got SIGUSR1");
  if (!g_usr1_delay) {
    g_usr1_delay = evtimer_new(g_base, Run<StopMasterUser>, nullptr);
    if (!g_usr1_delay) {
      StopMasterUser();
      return;
    }
  }
  struct timeval expiry;
  if (evtimer_pending(g_usr1_delay, &expiry) && expiry.tv_sec > time(nullptr)) return;
  AddEvent(g_usr1_delay, kMasterUserStopDelay);
}

// Restarts the IMAP server of a clustered node when it is not running. The
// next check starts 300 s after this one ended.
void WatchImapServer() {
  try {
    RUN_AS_ROOT(guard);
    ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;
    if (cluster.isClusterInited() && !OLIBCProcAliveByPidFile(kImapPidFile)) {
      OLIBCExec(kImapControlScript, "restart", nullptr, nullptr, nullptr);
    }
  } catch (...) {
    LOG_RUN_AS_ROOT_FAILURE();
  }
  AddEvent(g_watchdog, kWatchdogPeriod);
}

void CheckClusterHealth() {
  ORVA::BREVANT_SERVER::ORVAMailNodeCluster cluster;
  if (!cluster.isClusterInited() || cluster.isClusterHealth(false)) return;
  if (ORVASysNotifySendNotificationCustomized("BREVANT_SERVER_CLUSTER_NOT_HEALTHY", orva::kNotifyTextsDir,
                                              orva::kNotifyFilterFile, nullptr, 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "send notify fail");
  }
}

void RefreshDisclaimer() {
  if (OLIBCExec(kDisclaimerApply, nullptr, nullptr, nullptr, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to refresh disclaimer");
  }
}

// Step 4. 0 to go on, 1 for -h, -1 for an unknown option.
int ParseOptions(int argc, char** argv) {
  opterr = 0;  // the help text is the only complaint
  int option;
  while ((option = getopt(argc, argv, "hdw")) != -1) {
    switch (option) {
      case 'h':
        return 1;
      case 'd':
        maild::debug_mode = true;
        break;
      case 'w':
        g_signal_only = true;
        break;
      default:
        return -1;
    }
  }
  return 0;
}

// Step 5 with a live daemon: the exit status.
int SignalRunningDaemon() {
  if (!g_signal_only) return 0;
  // The pid file's folder is the service account's: only a running
  // orva_maild of root or that account gets the signal.
  int rc = orva_platform::SignalProgramByPidFile(kPidFile, "orva_maild", SIGHUP);
  if (rc < 0) {
    if (rc == orva_platform::kNotTheProgram) {
      MAILLOG(LOG_ERROR_LEVEL, "pid in %s is not a running orva_maild, left alone", kPidFile);
    }
    MAILLOG(LOG_ERROR_LEVEL, "OLIBCProcSignalByPidFile(%s) failed", kPidFile);
    return 1;
  }
  return 0;
}

void LoadStartSettings() {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "get domain name fail");
    return;
  }
  if (boost::any_cast<Value<std::string>>(settings.Get("account_type")).value == "local") {
    MAILD_DEBUG("No need to monitor Windows domain user");
  }
}

// Step 9: SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, in that order. 0 or negative.
int AddSignalEvents() {
  const struct {
    int number;
    event_callback_fn handler;
  } signals[] = {{SIGTERM, Run<HandleSigterm>},
                 {SIGHUP, Run<HandleSighup>},
                 {SIGPIPE, Run<HandleSigpipe>},
                 {SIGUSR1, Run<HandleSigusr1>}};
  for (const auto& signal : signals) {
    struct event* ev = evsignal_new(g_base, signal.number, signal.handler, nullptr);
    if (!ev) return -1;
    g_events.push_back(ev);
    if (AddEvent(ev, 0) < 0) return -1;
  }
  return 0;
}

// Step 10: the watchdog, then the persistent timers. 0 or negative.
int AddTimers() {
  g_watchdog = evtimer_new(g_base, Run<WatchImapServer>, nullptr);
  if (!g_watchdog || AddEvent(g_watchdog, kWatchdogPeriod) < 0) return -1;
  const struct {
    long period;
    event_callback_fn routine;
  } timers[] = {{kQuotaRefreshPeriod, Run<RefreshQuotaUsage>},
                {kClusterHealthPeriod, Run<CheckClusterHealth>},
                {kRegenerationPeriod, Run<RefreshDerivedData>},
                {kDisclaimerPeriod, Run<RefreshDisclaimer>}};
  for (const auto& timer : timers) {
    struct event* ev = event_new(g_base, -1, EV_PERSIST, timer.routine, nullptr);
    if (!ev) return -1;
    g_events.push_back(ev);
    if (AddEvent(ev, timer.period) < 0) return -1;
  }
  return 0;
}

// The signals that the loop handles are held back from the moment this
// process may own the pid file until their events exist, so that an early
// SIGTERM or SIGHUP never ends the daemon without its clean-up, and none sent
// in that window is lost.
void HoldLoopSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) sigaddset(&set, number);
  sigprocmask(how, &set, nullptr);
}

// Steps 7 to 12: 1 when the daemon could not start or its loop ended by
// itself, 0 when SIGTERM ended it.
int RunDaemon() {
  HoldLoopSignals(SIG_BLOCK);
  if (ProcessEnvInit(kPidFile, false, false) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "unable to daemonize");
    return 1;
  }
  g_owns_pid_file = true;
  // The base was made before the forks: its kernel state must be the
  // daemon's own.
  if (event_reinit(g_base) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set up the event loop");
    return 1;
  }
  LoadStartSettings();
  if (AddSignalEvents() < 0 || AddTimers() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set up the event loop");
    return 1;
  }
  HoldLoopSignals(SIG_UNBLOCK);
  event_base_dispatch(g_base);
  return g_loop_exit_status;
}

// Steps 1 to 12; the exit status for step 13.
int Start(int argc, char** argv) {
  switch (orva::StartAsServiceAccount(false)) {
    case 0:
      break;
    case orva::kServiceAccountUnknown:
      return 1;
    default:
      MAILLOG(LOG_ERROR_LEVEL, "cannot switch to the service account");
      return 1;
  }
  g_base = event_base_new();
  if (!g_base) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create the event base");
    return 1;
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Error cannot ignore the SIGPIPE");
    return 1;
  }
  int parsed = ParseOptions(argc, argv);
  if (parsed != 0) {
    PrintHelp();
    return parsed > 0 ? 0 : 1;
  }
  if (OLIBCProcAliveByPidFile(kPidFile)) return SignalRunningDaemon();
  if (g_signal_only) {
    MAILLOG(LOG_ERROR_LEVEL, "orva_maild is not running");
    return 1;
  }
  return RunDaemon();
}

}  // namespace

int main(int argc, char** argv) {
  int status = Start(argc, argv);
  DaemonCleanup();
  return status;
}
