#!/bin/sh
# Starts, stops and reports the whole mail node. start: the node's run
# folder, the servers' configuration (orva_set_config all), every map once,
# then Postfix, Dovecot, the content filter, the anti-virus engine, the log
# collector, orva_notifyd and orva_maild; stop: the same in reverse order.
# Usage: service.sh start|stop|restart|status
# Exit: 0 done (status: everything runs); 3 status: nothing runs; 1 start or
# stop had a failing step (the others still ran), status: only some parts
# run; 2 a bad command line. Lines go to stderr and syslog.
# shellcheck source-path=SCRIPTDIR disable=SC2317 # functions run through step
set -eu
# shellcheck source=control_lib.sh
. /var/packages/Brevant-Server/target/scripts/control_lib.sh

bin=$package/bin
sbin=$package/sbin
daemon_scripts=$package/scripts/daemon
failed=0

# step TEXT COMMAND...: runs one step; a failure is logged and remembered,
# and the next steps still run.
step() {
  text=$1
  shift
  if "$@"; then
    say "$text: done"
  else
    say "$text: failed ($?)"
    failed=1
  fi
}

# The daemons of the package that write pid files of their own.
maild_pid=$pid_dir/orva_maild.pid
notifyd_pid=$pid_dir/orva_notifyd.pid
collector_pid=$node_run/orva_log_collector.pid
antivirus_pid=$pid_dir/orva_antivirus.pid
clamd_pid=$pid_dir/clamd.pid

# The maps Postfix and Dovecot read, each made once by the program that owns
# it: the per-domain alias maps, the BCC maps, the login map (only while
# senders are restricted) and the group cache. The valid-user list follows
# from orva_maild's regeneration, asked for once it runs.
build_maps() {
  step "per-domain alias maps" "$bin/orva_domains" init_env
  step "BCC maps" "$bin/orva_bcc_maps"
  if [ "$("$bin/orva_store_tool" --getConfKeyVal restrict_sender 2>/dev/null || true)" = yes ]; then
    step "login map" "$bin/orva_login_map"
  fi
  step "group cache" "$bin/orva_group_cache" generate
}

# wait_daemon PID_FILE PROGRAM: a daemon returns to its caller before its
# child has written the pid file; waits up to 15 s for it to run.
wait_daemon() {
  tries=0
  until runs_program "$(pid_in "$1")" "$2"; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] || return 1
    sleep 0.1
  done
}

start_daemon() {
  "$bin/$1" && wait_daemon "$pid_dir/$1.pid" "$bin/$1"
}

# Stops the anti-virus supervisor and its clamd and waits until both ended.
stop_antivirus() {
  supervisor=$(pid_in "$antivirus_pid")
  engine=$(pid_in "$clamd_pid")
  "$bin/orva_antivirus" stop
  runs_program "$supervisor" "$bin/orva_antivirus" || supervisor=
  runs_program "$engine" /usr/sbin/clamd || engine=
  # shellcheck disable=SC2086 # one id a word, none when it is not running
  wait_gone $supervisor $engine || return 1
  # A clamd that died at start (no signatures) leaves its pid file behind.
  # Removing a name never follows a link, also in the account's folder.
  runs_program "$(pid_in "$clamd_pid")" /usr/sbin/clamd || rm -f -- "$clamd_pid"
}

start() {
  make_node_run_folder
  # Dovecot reads the group cache from Debian's Dovecot run folder, which
  # only exists while Debian's own Dovecot runs.
  make_run_folder /run/dovecot
  step "configuration" "$bin/orva_set_config" all
  build_maps
  step "postfix" "$daemon_scripts/postfix.sh" start
  step "dovecot" "$daemon_scripts/dovecot.sh" start
  if [ -x "$daemon_scripts/mimedefang.sh" ]; then
    step "mimedefang" "$daemon_scripts/mimedefang.sh" start
  fi
  step "anti-virus" "$bin/orva_antivirus" start
  if [ -x "$sbin/orva_log_collector" ]; then
    step "log collector" "$sbin/orva_log_collector"
  fi
  step "orva_notifyd" start_daemon orva_notifyd
  step "orva_maild" start_daemon orva_maild
  # The daemon regenerates the valid-user list and the caches 30 s after this.
  step "valid-user list" "$bin/orva_maild" -w
}

stop() {
  step "orva_maild" stop_pid_file "$maild_pid" "$bin/orva_maild"
  step "orva_notifyd" stop_pid_file "$notifyd_pid" "$bin/orva_notifyd"
  step "log collector" stop_pid_file "$collector_pid" "$sbin/orva_log_collector"
  step "anti-virus" stop_antivirus
  if [ -x "$daemon_scripts/mimedefang.sh" ]; then
    step "mimedefang" "$daemon_scripts/mimedefang.sh" stop
  fi
  step "dovecot" "$daemon_scripts/dovecot.sh" stop
  step "postfix" "$daemon_scripts/postfix.sh" stop
}

# One line a part; counts those that run and those that do not.
status() {
  up=0
  down=0
  # report PART COMMAND...: the command says whether the part runs.
  report() {
    part=$1
    shift
    if "$@" >/dev/null 2>&1; then echo "$part: running"; up=$((up + 1)); else echo "$part: stopped"; down=$((down + 1)); fi
  }
  report postfix "$daemon_scripts/postfix.sh" status
  report dovecot "$daemon_scripts/dovecot.sh" status
  if [ -x "$daemon_scripts/mimedefang.sh" ]; then report mimedefang "$daemon_scripts/mimedefang.sh" status; fi
  report clamd runs_program "$(pid_in "$clamd_pid")" /usr/sbin/clamd
  if [ -x "$sbin/orva_log_collector" ]; then
    report orva_log_collector runs_program "$(pid_in "$collector_pid")" "$sbin/orva_log_collector"
  fi
  report orva_notifyd runs_program "$(pid_in "$notifyd_pid")" "$bin/orva_notifyd"
  report orva_maild runs_program "$(pid_in "$maild_pid")" "$bin/orva_maild"
  [ $down -eq 0 ] && return 0
  [ $up -eq 0 ] && return 3
  return 1
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  restart) stop && start ;;
  status)
    status && exit 0 || exit $?
    ;;
  *)
    echo "usage: ${0##*/} start|stop|restart|status" >&2
    exit 2
    ;;
esac
exit $failed
