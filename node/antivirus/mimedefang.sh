#!/bin/sh
# mimedefang.sh start|stop|restart|reload|status|record
# Control script of the node's content filter: Debian's mimedefang-multiplexor
# and mimedefang milter with the package's filter, run as the "defang" user,
# and the quarantine recorder that files the infected messages the filter set
# aside. status exits 0 when everything runs, 3 when nothing does, 1 when only
# a part runs. Run as root (docs/mail-node/antivirus.md).
set -eu

P=/var/packages/Brevant-Server/target
RUN=/run/brevant_server_node
FILTER=$P/etc/mimedefang/mimedefang-filter
SPOOL=/var/spool/MIMEDefang
USER_NAME=defang
# Multiplexor socket and locks: defang's alone.
MX_DIR=$RUN/mimedefang
MX_SOCKET=$MX_DIR/mimedefang-multiplexor.sock
# The milter socket's folder: owned by defang, group postfix, set-group-id,
# so the socket the milter makes group-writable (-G) is Postfix's to reach.
MILTER_DIR=$RUN/mimedefang-milter
MILTER_SOCKET=$RUN/mimedefang.sock
# Pid files written by root: in root's own folder.
MX_PID=$RUN/mimedefang-multiplexor.pid
MILTER_PID=$RUN/mimedefang.pid
RECORDER_PID=$RUN/mimedefang-recorder.pid
# What the filter sets aside (defang's), and the quarantine (root's).
OUTBOX=$P/var/spool/virus_outbox
QUARANTINE=$P/var/quarantine/virus
VIRUS_RECORD=$P/bin/orva_virus_record
RECORD_INTERVAL=${MIMEDEFANG_RECORD_INTERVAL:-5}
ME=mimedefang.sh

log() { logger -p "mail.$1" -t "$ME" -- "$2" 2>/dev/null || true; }
fail() { log err "$1"; echo "$ME: $1" >&2; exit 1; }

# alive PIDFILE NAME: the pid in PIDFILE is a running NAME.
alive() {
  [ -r "$1" ] || return 1
  pid=$(cat "$1" 2>/dev/null) || return 1
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null
}

# stop_all PIDFILE:NAME...: SIGTERM to each that runs, then wait up to
# 10 s for them all, then SIGKILL to those left; the pid files go.
stop_all() {
  for pair in "$@"; do
    if alive "${pair%%:*}" "${pair#*:}"; then kill "$(cat "${pair%%:*}")" 2>/dev/null || true; fi
  done
  n=0
  for pair in "$@"; do
    while alive "${pair%%:*}" "${pair#*:}" && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    if alive "${pair%%:*}" "${pair#*:}"; then kill -KILL "$(cat "${pair%%:*}")" 2>/dev/null || true; fi
    rm -f "${pair%%:*}"
  done
}

# as_defang COMMAND...: runs COMMAND with defang's ids alone, so a file
# the filter left is read or removed with no more rights than the filter has.
as_defang() { setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --clear-groups -- "$@"; }

# Folders under root's run folder and the package's var/: their parents are
# root's, so nobody else can have put a link in the way.
prepare() {
  install -d -o root -g root -m 0755 "$RUN"
  install -d -o "$USER_NAME" -g "$USER_NAME" -m 0750 "$MX_DIR"
  install -d -o "$USER_NAME" -g postfix -m 2750 "$MILTER_DIR"
  install -d -o root -g root -m 0755 "$P/var" "$P/var/spool"
  install -d -o "$USER_NAME" -g "$USER_NAME" -m 0700 "$OUTBOX"
  prepare_quarantine
  [ -d "$SPOOL" ] || install -d -o "$USER_NAME" -g "$USER_NAME" -m 0750 "$SPOOL"
}

prepare_quarantine() {
  install -d -o root -g root -m 0755 "$P/var" "$P/var/quarantine"
  install -d -o root -g root -m 0700 "$QUARANTINE"
}

# record: files every complete record in the outbox. For each NAME.rec
# (seven lines: time, date number, message id, sender, recipients, subject,
# virus) the message NAME.eml is copied into a new root-only file of the
# quarantine, the record is added with orva_virus_record, and both outbox
# files are removed. A record that cannot be filed stays for the next round.
record_one() {
  name=$1
  case "$name" in *[!A-Za-z0-9._-]*) log err "outbox entry $name has a foreign name, left alone"; return 1 ;; esac
  record=$(as_defang head -c 65536 -- "$OUTBOX/$name.rec") || { log err "cannot read $OUTBOX/$name.rec"; return 1; }
  {
    IFS= read -r time || time=
    IFS= read -r date_num || date_num=
    IFS= read -r message_id || message_id=
    IFS= read -r sender || sender=
    IFS= read -r recipients || recipients=
    IFS= read -r subject || subject=
    IFS= read -r virus || virus=
  } <<EOF
$record
EOF
  case "$time" in '' | *[!0-9]*) log err "$OUTBOX/$name.rec holds no record, left alone"; return 1 ;; esac
  path=$(mktemp --suffix=.eml "$QUARANTINE/$name-XXXXXX") || { log err "cannot create a file in $QUARANTINE"; return 1; }
  if ! as_defang cat -- "$OUTBOX/$name.eml" >"$path" || ! sync "$path"; then
    rm -f "$path"
    log err "cannot copy $OUTBOX/$name.eml into the quarantine"
    return 1
  fi
  if ! "$VIRUS_RECORD" insert "$time" "$date_num" "$message_id" "$sender" "$recipients" "$subject" "$virus" "$path"; then
    rm -f "$path"
    log err "orva_virus_record failed for $name, kept for the next round"
    return 1
  fi
  as_defang rm -f -- "$OUTBOX/$name.rec" "$OUTBOX/$name.eml"
  log info "quarantined $path: virus $virus from $sender"
}

record() {
  [ -d "$OUTBOX" ] || return 0
  prepare_quarantine
  rc=0
  entries=$(as_defang find "$OUTBOX" -maxdepth 1 -name '*.rec' -printf '%f\n' | sort)
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    record_one "${entry%.rec}" || rc=1
  done <<EOF
$entries
EOF
  return $rc
}

record_loop() {
  while :; do
    record || true
    sleep "$RECORD_INTERVAL"
  done
}

start() {
  [ "$(id -u)" = 0 ] || fail "start needs root"
  [ -r "$FILTER" ] || fail "no filter at $FILTER"
  if alive "$MX_PID" mimedefang-mult && alive "$MILTER_PID" mimedefang && alive "$RECORDER_PID" mimedefang.sh; then
    return 0
  fi
  stop
  prepare
  rm -f "$MX_SOCKET" "$MILTER_DIR/mimedefang.sock"
  /usr/bin/mimedefang-multiplexor -p "$MX_PID" -o "$MX_DIR/multiplexor.lock" -E -z "$SPOOL" \
    -F "$FILTER" -m 2 -x 10 -b 600 -U "$USER_NAME" -l -s "$MX_SOCKET" ||
    fail "mimedefang-multiplexor did not start"
  /usr/bin/mimedefang -P "$MILTER_PID" -o "$MILTER_DIR/mimedefang.lock" -m "$MX_SOCKET" -z "$SPOOL" \
    -U "$USER_NAME" -G -X -p "unix:$MILTER_DIR/mimedefang.sock" ||
    { stop_all "$MX_PID:mimedefang-mult"; fail "mimedefang did not start"; }
  ln -sfn mimedefang-milter/mimedefang.sock "$MILTER_SOCKET"
  setsid "$0" record-loop </dev/null >/dev/null 2>&1 &
  echo $! >"$RECORDER_PID"
  n=0
  while [ ! -S "$MILTER_DIR/mimedefang.sock" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  [ -S "$MILTER_DIR/mimedefang.sock" ] || { stop; fail "the milter socket did not appear"; }
  log info "started"
}

stop() {
  stop_all "$MILTER_PID:mimedefang" "$MX_PID:mimedefang-mult" "$RECORDER_PID:mimedefang.sh"
  rm -f "$MILTER_SOCKET" "$MILTER_DIR/mimedefang.sock" "$MX_SOCKET"
}

status() {
  running=0
  for pair in "$MX_PID:mimedefang-mult" "$MILTER_PID:mimedefang" "$RECORDER_PID:mimedefang.sh"; do
    alive "${pair%%:*}" "${pair#*:}" && running=$((running + 1))
  done
  case $running in
    3) echo "mimedefang is running"; return 0 ;;
    0) echo "mimedefang is stopped"; return 3 ;;
    *) echo "mimedefang is partly running"; return 1 ;;
  esac
}

# The filter reads its settings again whenever they change; reload makes
# the workers read the filter itself again.
reload() {
  alive "$MX_PID" mimedefang-mult || return 0
  /usr/bin/md-mx-ctrl -s "$MX_SOCKET" reread >/dev/null || fail "the multiplexor did not take the reread"
}

case "${1:-}" in
  start) start ;;
  stop) stop; log info "stopped" ;;
  restart) stop; start ;;
  reload) reload ;;
  status) status ;;
  record) record ;;
  record-loop) record_loop ;;
  *) echo "usage: $ME {start|stop|restart|reload|status|record}" >&2; exit 2 ;;
esac
