#!/bin/sh
# Starts, stops, restarts, reloads and reports the package's Postfix
# instance, the one configured in P/etc/postfix (its queue is Debian's
# /var/spool/postfix, so that Debian's sendmail drops into it).
# Usage: postfix.sh start|stop|restart|reload|status
# Exit: 0 done (status: running); 3 status: stopped; 7 reload while stopped;
# 1 a step failed, 2 a bad command line. Lines go to stderr and syslog.
# shellcheck source-path=SCRIPTDIR
set -eu
# shellcheck source=control_lib.sh
. /var/packages/Brevant-Server/target/scripts/control_lib.sh

config=$package/etc/postfix

# master_pid: the pid Postfix's master wrote into its queue's pid folder.
master_pid() {
  queue=$(/usr/sbin/postconf -c "$config" -h queue_directory 2>/dev/null) || return 0
  pid_in "$queue/pid/master.pid"
}

running() {
  [ -f "$config/main.cf" ] && /usr/sbin/postfix -c "$config" status >/dev/null 2>&1
}

start() {
  if running; then
    say "postfix already runs (pid $(master_pid))"
    return 0
  fi
  make_node_run_folder
  /usr/sbin/postfix -c "$config" start || { say "postfix did not start"; return 1; }
  say "postfix started (pid $(master_pid))"
}

# Stops the master and waits for it and every process it had started.
stop() {
  running || return 0
  master=$(master_pid)
  workers=$(children_of "$master")
  /usr/sbin/postfix -c "$config" stop || { say "postfix stop failed"; return 1; }
  # shellcheck disable=SC2086 # one id a word
  wait_gone "$master" $workers || { say "postfix processes still run after 30 s"; return 1; }
  # The master leaves its pid file behind; the queue's pid folder is root's.
  rm -f -- "$(/usr/sbin/postconf -c "$config" -h queue_directory)/pid/master.pid"
  say "postfix stopped"
}

reload() { /usr/sbin/postfix -c "$config" reload; }

server_control postfix "${1:-}"
