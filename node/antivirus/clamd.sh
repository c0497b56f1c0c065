#!/bin/sh
# clamd [OPTION...]
# Debian's clamd with the package's configuration P/etc/clamav/clamd.conf,
# started by orva_antivirus (no options), which waits for it: clamd stays in
# the foreground, drops to the "clamav" user once its databases are loaded,
# and listens only on its local socket. Before clamd starts, this script
# makes the socket's folder (clamav's, group defang: the content filter's
# user reaches the socket, nobody else does) and, when started without
# options, writes clamd's pid file P's controller reads,
# /var/run/brevant_server/clamd.pid, by replacement: that folder is the
# service account's, and a file root writes there is a new one of its own.
set -eu

P=/var/packages/Brevant-Server/target
RUN=/run/brevant_server_node
PID_FILE=/var/run/brevant_server/clamd.pid

install -d -o root -g root -m 0755 "$RUN" "$P/var" "$P/var/log"
install -d -o clamav -g defang -m 0750 "$RUN/clamav"
if [ $# -eq 0 ]; then
  if [ -d "${PID_FILE%/*}" ]; then
    tmp=$(mktemp "$PID_FILE.XXXXXX")
    echo $$ >"$tmp"
    chmod 0644 "$tmp"
    mv -f -- "$tmp" "$PID_FILE"
  fi
  # In the foreground clamd copies its log lines to standard output; the
  # log file has them.
  exec >/dev/null
fi
exec /usr/sbin/clamd --config-file="$P/etc/clamav/clamd.conf" "$@"
