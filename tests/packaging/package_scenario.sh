#!/bin/bash
# Runs inside a throwaway root (throwaway_root.sh) with the package at
# /package.deb: installs it, runs programs and the daemons, installs it again,
# removes it, purges it. Prints what it finds as "key=value" lines for the
# test to judge; a step that fails prints its output and stops the run.
set -u
store_dir=$1 # the mail-service store's folder

bin=/var/packages/Brevant-Server/target/bin
logs=/var/packages/Brevant-Server/target/var/aggr_log
config_db=/var/packages/Brevant-Server/etc/mailserver.db

report() { echo "$1=$2"; }

step() {
  local name=$1 output
  shift
  if ! output=$("$@" 2>&1); then
    echo "step $name failed: $*"
    echo "$output"
    exit 1
  fi
}

alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# wait_for TEST...: up to 15 s for the test to hold.
wait_for() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 150 ] || return 1
    sleep 0.1
  done
}

gone() { ! alive "$1"; }

folder() { stat -c '%U:%G:%a' "$1" 2>/dev/null || echo missing; }

# start_daemon NAME PIDFILE: starts the daemon and reports how it runs.
start_daemon() {
  local name=$1 pid_file=$2 pid
  "$bin/$name"
  report "${name}_start" $?
  wait_for test -s "$pid_file" || { report "${name}_pid_file" missing; return; }
  pid=$(cat "$pid_file")
  report "${name}_exe" "$(readlink "/proc/$pid/exe")"
  report "${name}_euid" "$(awk '/^Uid:/ { print $3 }' "/proc/$pid/status")"
  echo "$pid" >"/tmp/$name.started"
}

# stop_daemon NAME PIDFILE: SIGTERM, then reports whether it ended and took
# its pid file along.
stop_daemon() {
  local name=$1 pid_file=$2 pid
  pid=$(cat "/tmp/$name.started")
  kill -TERM "$pid"
  wait_for gone "$pid" && report "${name}_stopped" yes || report "${name}_stopped" no
  [ -e "$pid_file" ] && report "${name}_pid_file_after_stop" present || report "${name}_pid_file_after_stop" removed
}

# Installation.
step install dpkg -i /package.deb
report uid "$(id -u Brevant-Server)"
report gid "$(id -g Brevant-Server)"
report shell "$(getent passwd Brevant-Server | cut -d: -f7)"
report run_folder "$(folder /var/run/brevant_server)"
report tmp_folder "$(folder /tmp/brevant_server)"
report lock_folder "$(folder /var/lock/brevant_server)"
report log_folder "$(folder $logs)"
report store_folder "$(folder "$store_dir")"
report quota_library "$(test -f /lib/liborvaquota.so && echo present || echo missing)"
report replicate_mode "$(stat -c '%U:%G:%a' "$bin/orva_mail_replicate")"
report tmpfiles "$(grep -c '^d ' /usr/lib/tmpfiles.d/brevant-server.conf)"
# After a boot the tmpfiles.d entries make the folders again: they must say
# what postinst made.
report tmpfiles_differing "$(awk '$1 == "d" { print $2, $4 ":" $5 ":" ($3 + 0) }' /usr/lib/tmpfiles.d/brevant-server.conf |
  while read -r path made; do [ "$(folder "$path")" = "$made" ] || echo "$path"; done | tr '\n' ' ')"

# The programs run from their fixed paths.
help=$("$bin/orva_maild" -h)
report maild_help_status $?
report maild_help "$(echo "$help" | head -n 1)"
help=$("$bin/orva_log_import" -h)
report import_help_status $?
report import_help "$(echo "$help" | grep '^Usage:')"

# The daemons start as the service account and stop on SIGTERM.
start_daemon orva_maild /var/run/brevant_server/orva_maild.pid
stop_daemon orva_maild /var/run/brevant_server/orva_maild.pid
# The supervisor read its settings: the store was made, as the account's.
report store_files "$(stat -c %U "$store_dir"/* 2>/dev/null | sort -u | tr '\n' ' ')"
start_daemon orva_notifyd /var/run/brevant_server/orva_notifyd.pid
# The daemon makes its socket after its pid file.
wait_for test -S /tmp/brevant_server/mailserver_notifierd.sock
report notifyd_socket "$(stat -c %F /tmp/brevant_server/mailserver_notifierd.sock 2>/dev/null)"
report notification_log "$(stat -c '%U:%a' /var/lib/orva/notifications.log 2>/dev/null)"
# An event on the socket becomes a notification naming the sender.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/tmp/brevant_server/mailserver_notifierd.sock")
s.sendall(b"quota/Brevant-Server")
s.close()'
notified() { grep -c '"BREVANT_SERVER_SENDER_QUOTA_EXCEED"' /var/lib/orva/notifications.log; }
wait_for test "$(notified)" -ge 1
report notifications "$(notified)"
stop_daemon orva_notifyd /var/run/brevant_server/orva_notifyd.pid

# The user's data: a log database loaded under the lock folder's lock, and a
# configuration database.
printf '%s\n' '{"MESSID":"m1","TIMESTAMP":1700000000,"SENDER":"a@example.com"}' \
  '{"MESSID":"m2","TIMESTAMP":1700000001,"SENDER":"b@example.com"}' >/tmp/maillog.json
step import "$bin/orva_log_import" -t mail /tmp/maillog.json
step config_db sqlite3 "$config_db" "CREATE TABLE domain(id INTEGER); INSERT INTO domain VALUES (1);"
rows() { sqlite3 "$logs/aggr_mail_log_main.db" "SELECT count(*) FROM mail_log_table;" 2>/dev/null || echo none; }
report rows_loaded "$(rows)"

# Installed again over itself: the account and the data stay as they are.
step reinstall dpkg -i /package.deb
report uid_after_reinstall "$(id -u Brevant-Server)"
report rows_after_reinstall "$(rows)"

# Removal stops the running daemons and keeps the user's data.
start_daemon orva_maild /var/run/brevant_server/orva_maild.pid >/dev/null
start_daemon orva_notifyd /var/run/brevant_server/orva_notifyd.pid >/dev/null
# A pid file naming another program's process: removal leaves that alone.
sleep 60 &
bystander=$!
echo "$bystander" >/var/run/brevant_server/orva_antivirus.pid
step remove dpkg -r brevant-server
alive "$bystander" && report bystander_after_remove alive || report bystander_after_remove killed
kill "$bystander"
for name in orva_maild orva_notifyd; do
  wait_for gone "$(cat "/tmp/$name.started")" && report "${name}_after_remove" stopped || report "${name}_after_remove" running
done
report program_after_remove "$(test -e "$bin/orva_maild" && echo present || echo removed)"
report quota_library_after_remove "$(test -e /lib/liborvaquota.so && echo present || echo removed)"
report rows_after_remove "$(rows)"
report config_db_after_remove "$(sqlite3 "$config_db" 'SELECT count(*) FROM domain;' 2>/dev/null || echo none)"
report store_after_remove "$(ls "$store_dir" 2>/dev/null | grep -q . && echo kept || echo gone)"
report account_after_remove "$(id -u Brevant-Server 2>/dev/null || echo none)"

# Purge, asked for explicitly, deletes the data and the folders.
step purge dpkg --purge brevant-server
report rows_after_purge "$(rows)"
report store_after_purge "$(folder "$store_dir")"
report config_db_after_purge "$(test -e "$config_db" && echo present || echo removed)"
report run_folder_after_purge "$(folder /var/run/brevant_server)"
report tmp_folder_after_purge "$(folder /tmp/brevant_server)"
report platform_state_after_purge "$(folder /var/lib/orva)"
report package_status_after_purge "$(dpkg-query -W -f='${Status}' brevant-server 2>/dev/null || echo unknown)"
