# The log road, second half: an export of the logs and databases to the
# shared folder (the archive database moved under its date range), the
# balancer's notice when that folder is gone, and yesterday's report built
# and handed to sendmail.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world log-export-report)
L=/var/packages/Brevant-Server/target/var/aggr_log
D=/var/share/archive
BIN=/var/packages/Brevant-Server/target/bin
conf() {
  "$SANDBOX" sh "$w" "mkdir -p /var/packages/Brevant-Server/etc/store && sqlite3 /var/packages/Brevant-Server/etc/store/backend.db \"CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT OR REPLACE INTO kv VALUES ('$1', '$2');\"" >/dev/null
}
conf_show() { "$SANDBOX" sh "$w" "sqlite3 /var/packages/Brevant-Server/etc/store/backend.db \"SELECT key || ' = ' || value FROM kv WHERE key = '$1';\""; }
now=$(date +%s)

mkdir -p "$w$L" "$w$D" "$w/tmp/brevant_server"
for i in 1 2 3; do
  echo "$(date -u +'%b %e %T') mx postfix/smtp[42]: 4F2A$i: to=<user$i@example.com>, status=sent (250 ok)"
done >"$w$L/aggr_maillog"
echo "$(date -u -d @$((now - 86400)) +'%b %e %T') mx postfix/smtp[41]: 1B2C: to=<old@example.com>, status=sent (250 ok)" >"$w$L/aggr_maillog-yesterday"
xz "$w$L/aggr_maillog-yesterday" && touch -d @$((now - 86400)) "$w$L/aggr_maillog-yesterday.xz"
"$SANDBOX" sh "$w" "
  sqlite3 $L/aggr_mail_log.db \"create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);
    INSERT INTO mail_log_table (message_id, date, subject) VALUES ('t1', $now, 'today');\"
  sqlite3 $L/aggr_security_log.db \"create table security_log_table(date INTEGER, src TEXT, type TEXT, event TEXT, host TEXT, sender TEXT, recipient TEXT, subject TEXT);\"
  sqlite3 $L/archive_mail_log.db \"create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);
    INSERT INTO mail_log_table (message_id, date, subject) VALUES
      ('a1', strftime('%s', '2024-01-01 08:00:00'), 'new year'), ('a2', strftime('%s', '2024-01-31 20:00:00'), 'end of January');\"" >/dev/null
conf conf/archive_destination "$D"
conf conf/archive_last_archive_time $((now - 3 * 86400))

step "orva_log_export: plain logs and current databases copied, the archive moved under its date range"
ls "$w$L"
echo "(cp and mv are also given each database's -wal and -shm names; for those that do not exist they say 'cannot stat', which is not a failure)"
"$SANDBOX" run "$w" -- $BIN/orva_log_export
echo "-- shared folder $D:"
ls "$w$D"
echo "-- log folder now:"
ls "$w$L"
"$SANDBOX" sh "$w" "echo \"rows in the moved archive: \$(sqlite3 $D/20240101_20240131_archive_mail_log.db 'SELECT count(*) FROM mail_log_table;'), indexes: \$(sqlite3 $D/20240101_20240131_archive_mail_log.db \"SELECT count(*) FROM sqlite_master WHERE type = 'index';\")\""
conf_show conf/archive_last_archive_time

step "the shared folder is gone: the balancer of a healthy cluster notifies and switches archiving off"
rm -rf "$w$D"
mkdir -p "$w/var/packages/Brevant-Server/target/app/texts"
echo "The shared folder %SHARED_FOLDER% used for log archiving was removed." \
  >"$w/var/packages/Brevant-Server/target/app/texts/BREVANT_SERVER_ARCHIVE_SHARE_REMOVE"
conf conf/archive_enable_schedule yes
echo "host_id= node-1" >"$w/var/packages/Brevant-Server/etc/node.conf"
conf cluster/node/node-1 10.0.0.1
conf cluster/balancer node-1
conf cluster/health yes
"$SANDBOX" run "$w" -- $BIN/orva_log_export || true
cat "$w/var/lib/orva/notifications.log"
conf_show conf/archive_enable_schedule

step "orva_report_mailer: yesterday's logs summarised, zipped, rendered and handed to sendmail"
# The package's own summariser, renderer and builder, as small demo scripts.
cat >"$w$BIN/pflogsumm.pl" <<'EOF'
#!/bin/sh
# demo summariser: counts the lines and deliveries of the logs it is given
json=; logs=
while [ $# -gt 0 ]; do
  case $1 in --json-output) json=$2; shift ;; /*) logs="$logs $1" ;; esac
  shift
done
lines=$(cat $logs | wc -l); sent=$(cat $logs | grep -c 'status=sent')
printf '{"lines": %d, "delivered": %d}\n' "$lines" "$sent" >"$json"
printf 'Grand Totals\n  %d lines\n  %d delivered\n' "$lines" "$sent"
EOF
cat >"$w$BIN/brevant_server_log.php" <<'EOF'
<?php $s = json_decode(file_get_contents($argv[1]), true);
echo "<html><body><h1>Mail report</h1><p>{$s['lines']} lines, {$s['delivered']} delivered</p></body></html>\n";
EOF
cat >"$w$BIN/gen_brevant_server_report.py" <<'EOF'
#!/usr/bin/python3
# demo builder: MAIN_DOMAIN HTML_CONTENT ATTACHMENT RECIPIENTS [SECOND_RECIPIENTS]
import sys
from email.message import EmailMessage
domain, html, attachment, recipients = sys.argv[1:5]
message = EmailMessage()
message["From"] = "Mail report <report@" + domain + ">"
message["To"] = recipients
if len(sys.argv) > 5:
    message["Cc"] = sys.argv[5]
message["Subject"] = "Daily mail report of " + domain
message.set_content("The summary is attached.")
message.add_alternative(open(html).read(), subtype="html")
message.add_attachment(open(attachment, "rb").read(), maintype="application", subtype="zip", filename="report.zip")
sys.stdout.write(message.as_string())
EOF
# sendmail's stand-in keeps its arguments and the message.
cat >"$w/tmp/sendmail" <<'EOF'
#!/bin/sh
mkdir -p /tmp/outbox && echo "sendmail $*" >/tmp/outbox/command && cat >/tmp/outbox/message
EOF
chmod 755 "$w$BIN/pflogsumm.pl" "$w$BIN/gen_brevant_server_report.py" "$w/tmp/sendmail"
conf conf/smtp_main_domain example.com
conf conf/report_recipients admin@example.com
conf conf/report_sender_address report@example.com
"$SANDBOX" sh "$w" "
  mount --bind /tmp/sendmail /usr/sbin/sendmail
  $BIN/orva_report_mailer; echo \"exit status \$?\"
  cat /tmp/outbox/command
  grep -E '^(From|To|Subject):' /tmp/outbox/message
  python3 -c '
import email, io, zipfile
message = email.message_from_file(open(\"/tmp/outbox/message\"))
for part in message.walk():
    if part.get_filename():
        archive = zipfile.ZipFile(io.BytesIO(part.get_payload(decode=True)))
        for name in archive.namelist():
            print(\"attachment\", part.get_filename(), \"holds\", name)
            print(archive.read(name).decode(), end=\"\")
'
  echo \"work folders left: \$(ls -A /tmp/brevant_server | wc -l)\""
ls "$w$L"
