#!/bin/sh
# Starts, stops, restarts, reloads and reports the package's Dovecot
# instance, the one configured in P/etc/dovecot/dovecot.conf (its base
# folder lies in the node's run folder /run/brevant_server_node).
# Usage: dovecot.sh start|stop|restart|reload|status
# Exit: 0 done (status: running); 3 status: stopped; 7 reload while stopped;
# 1 a step failed, 2 a bad command line. Lines go to stderr and syslog.
# shellcheck source-path=SCRIPTDIR
set -eu
# shellcheck source=control_lib.sh
. /var/packages/Brevant-Server/target/scripts/control_lib.sh

config=$package/etc/dovecot/dovecot.conf

master_pid() {
  base=$(/usr/bin/doveconf -c "$config" -h base_dir 2>/dev/null) || return 0
  pid_in "$base/master.pid"
}

running() {
  [ -f "$config" ] && runs_program "$(master_pid)" /usr/sbin/dovecot
}

# Dovecot listens on its sockets and ports before it writes its pid file, so
# the pid file says it is ready.
start() {
  if running; then
    say "dovecot already runs (pid $(master_pid))"
    return 0
  fi
  make_node_run_folder
  /usr/sbin/dovecot -c "$config" || { say "dovecot did not start"; return 1; }
  tries=0
  until running; do
    tries=$((tries + 1))
    [ $tries -le 150 ] || { say "dovecot wrote no pid file within 15 s"; return 1; }
    sleep 0.1
  done
  say "dovecot started (pid $(master_pid))"
}

# Stops the master and waits for it and every process it had started.
stop() {
  running || return 0
  master=$(master_pid)
  workers=$(children_of "$master")
  /usr/sbin/dovecot -c "$config" stop >/dev/null || { say "dovecot stop failed"; return 1; }
  # shellcheck disable=SC2086 # one id a word
  wait_gone "$master" $workers || { say "dovecot processes still run after 30 s"; return 1; }
  say "dovecot stopped"
}

reload() { /usr/sbin/dovecot -c "$config" reload; }

server_control dovecot "${1:-}"
