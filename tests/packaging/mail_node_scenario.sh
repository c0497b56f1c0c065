#!/bin/bash
# Runs inside a throwaway root (throwaway_root.sh) with its own network
# namespace and the package at /package.deb: installs the package, starts the
# mail node with service.sh, adds users, mails between them over SMTP with
# SASL and reads the mail over IMAP, then stops the node, removes and purges
# the package. Prints what it finds as "key=value" lines for the test to
# judge; a part of the node the package does not carry yet is reported as
# "PART=absent" and its steps are left out.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

target=/var/packages/Brevant-Server/target
bin=$target/bin
service=$target/scripts/service.sh
domain=example.test
password='Secret-pass 1'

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

# wait_for SECONDS TEST...: waits for the test to hold.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}

file_state() { stat -c '%U:%G:%a' "$1" 2>/dev/null || echo missing; }

# present PATH: the package carries that part.
present() { [ -e "$1" ]; }

# The processes left besides this scenario and its own children.
leftovers() {
  local pid parent names=""
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    case $pid in 1 | "$$" | "$BASHPID") continue ;; esac
    parent=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status" 2>/dev/null)
    case $parent in "$$" | "$BASHPID" | "") continue ;; esac
    names="$names $(cat "/proc/$pid/comm" 2>/dev/null)($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-60))"
  done
  echo "${names# }"
}

ip link set lo up
# What Debian's postfix package makes when it is set up, which the root's
# copies of /etc and /var lack (the host's postfix is installed with "No
# configuration"): a main.cf for Debian's sendmail, which drops mail into
# the shared queue, the queue and Postfix's data folder.
[ -e /etc/postfix/main.cf ] || echo "compatibility_level = 3.6" >/etc/postfix/main.cf
install -d -o postfix -g postfix /var/lib/postfix
mkdir -p /var/spool/postfix
step postfix_queue postfix post-install create-missing
step install dpkg -i /package.deb

# Files outside the package folder: the unit, the nightly cron entries and
# the link through which cron reads the platform's scheduler entries.
report unit "$(grep -c '^ExecStart=/var/packages/Brevant-Server/target/scripts/service.sh start$' \
  /usr/lib/systemd/system/brevant-server.service 2>/dev/null)"
report cron_file "$(file_state /etc/cron.d/brevant-server)"
report cron_jobs "$(grep -cE '^[0-9]+ [0-9]+ \* \* \* root ' /etc/cron.d/brevant-server)"
report cron_link "$(stat -c %U /etc/cron.d/brevant-server-platform 2>/dev/null):$(readlink /etc/cron.d/brevant-server-platform)"
report platform_crontab "$(file_state /var/lib/orva/crontab)"
# A scheduler entry registered by a tool reaches the file cron reads.
step junk_purge_set "$bin/orva_junk_purge" --set
report cron_junk_purge "$(grep -c " root $bin/orva_junk_purge --clean\$" /etc/cron.d/brevant-server-platform)"
report platform_crontab_after_set "$(file_state /var/lib/orva/crontab)"

# The node has no network for signature downloads: clamd gets a database
# holding the EICAR test file's signature, built with sigtool, as an extra
# signature file the anti-virus start installs from its local folder.
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf '%s' "$eicar" >/tmp/eicar.com
mkdir -p "$target/var/clamav-sigs-incoming"
(cd /tmp && sigtool --md5 eicar.com) >"$target/var/clamav-sigs-incoming/eicar_test.hdb"
step extra_signatures "$bin/orva_store_tool" --setConfKeyVal anti_virus_enable_extra_signature yes

# The node's settings, then the node.
step main_domain "$bin/orva_store_tool" --setConfKeyVal smtp_main_domain "$domain"
step restrict_sender "$bin/orva_store_tool" --setConfKeyVal restrict_sender no
step report_recipients "$bin/orva_store_tool" --setConfKeyVal report_recipients "admin@$domain"
"$service" start >/tmp/start.log 2>&1
report start_status $?
sed 's/^/start_line=/' /tmp/start.log
# clamd follows once orva_antivirus has tried its signature download.
node_runs() { "$service" status >/tmp/status.log 2>&1; }
wait_for 120 node_runs
report status_status "$("$service" status >/tmp/status.log 2>&1; echo $?)"
sed 's/^/status_line=/' /tmp/status.log

# Users with passwords, then the regeneration a directory change asks for.
for user in alice bob admin; do
  useradd --create-home --shell /bin/bash "$user"
  echo "$user:$password" | chpasswd
  # The user's mail folder: the tool makes the folder of its real user id
  # (the appliance runs it on the user's behalf with root's effective ids).
  setpriv --ruid="$user" --rgid="$user" --keep-groups "$bin/orva_maildir_create"
  report "maildir_$user" $?
done
"$bin/orva_maild" -w
report maild_signal $?
holds_user() { grep -q "^$2[ =]" "$1" 2>/dev/null; }
wait_for 60 holds_user "$target/etc/valid_user_list" alice
report valid_user_list "$(holds_user "$target/etc/valid_user_list" alice && echo alice)"
wait_for 10 holds_user /run/dovecot/orva_group_cache_file alice
report group_cache "$(holds_user /run/dovecot/orva_group_cache_file alice && echo alice)"

if present "$bin/orva_set_config"; then
  report configuration present
  mail_steps=yes
else
  report configuration absent
  mail_steps=no
fi

# mail FROM_USER ENVELOPE_FROM TO SUBJECT [ATTACHMENT_TEXT]: submits one
# message over SMTP with SASL as FROM_USER; prints "sent" or the refusal.
mail() {
  python3 - "$@" <<'PYTHON'
import smtplib, sys
from email.message import EmailMessage
user, sender, recipient, subject = sys.argv[1:5]
message = EmailMessage()
message["From"], message["To"], message["Subject"] = sender, recipient, subject
message.set_content("A test message of the mail node.\n")
if len(sys.argv) > 5:
    message.add_attachment(sys.argv[5].encode(), maintype="application", subtype="octet-stream",
                           filename="eicar.com")
try:
    with smtplib.SMTP("127.0.0.1", 25, timeout=30) as smtp:
        smtp.ehlo("client.example.test")
        smtp.login(user, "Secret-pass 1")
        smtp.send_message(message, from_addr=sender, to_addrs=[recipient])
    print("sent")
except smtplib.SMTPRecipientsRefused as error:
    print("refused %d" % list(error.recipients.values())[0][0])
except smtplib.SMTPResponseException as error:
    print("refused %d" % error.smtp_code)
PYTHON
}

# imap_subjects USER: the subjects of the user's INBOX, read over IMAP with
# the user's password, one a line.
imap_subjects() {
  python3 - "$1" <<'PYTHON'
import imaplib, sys
imap = imaplib.IMAP4("127.0.0.1", 143)
imap.login(sys.argv[1], "Secret-pass 1")
if imap.select("INBOX", readonly=True)[0] != "OK":
    sys.exit("INBOX cannot be opened")
_, found = imap.search(None, "ALL")
for number in found[0].split():
    _, data = imap.fetch(number, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    print(data[0][1].decode().strip().replace("Subject: ", ""))
imap.logout()
PYTHON
}

maildir_holds() { grep -rqs "^Subject: $2\$" "$1/new" "$1/cur"; }

if [ $mail_steps = yes ]; then
  bob_maildir=$("$bin/orva_store_tool" --getMailDir bob)/Maildir
  report mail_sent "$(mail alice "alice@$domain" "bob@$domain" "Hello Bob")"
  wait_for 30 maildir_holds "$bob_maildir" "Hello Bob"
  report delivered "$(maildir_holds "$bob_maildir" "Hello Bob" && echo yes || echo no)"
  report imap_subjects "$(imap_subjects bob 2>&1 | tr '\n' '|')"
  # Senders restricted: a user sends with an address of her own, never with
  # another user's.
  step restrict_sender_on "$bin/orva_store_tool" --setConfKeyVal restrict_sender yes
  # The setting takes effect as a restart makes it: every server's
  # configuration (with the users the directory gained since the start),
  # then the login map.
  step configuration "$bin/orva_set_config" all
  "$bin/orva_login_map" >/dev/null 2>&1
  report login_map_status $?
  report login_map "$(grep -c "^alice@$domain alice\$" "$target/etc/login_map" 2>/dev/null)"
  report own_sender "$(mail alice "alice@$domain" "bob@$domain" "Own address")"
  report forged_sender "$(mail alice "bob@$domain" "admin@$domain" "Forged")"
  step restrict_sender_off "$bin/orva_store_tool" --setConfKeyVal restrict_sender no
  step postfix_config "$bin/orva_set_config" postfix

  if present "$target/etc/mimedefang/mimedefang-filter"; then
    report antivirus present
    report virus_mail "$(mail alice "alice@$domain" "bob@$domain" "Infected" "$eicar")"
    quarantined() {
      [ "$(sqlite3 -readonly /var/packages/Brevant-Server/etc/virus_quarantine.db \
        "SELECT count(*) FROM virus_quarantine_table;" 2>/dev/null)" -ge 1 ] 2>/dev/null
    }
    wait_for 30 quarantined ||
      ls -l "$target/var/spool/virus_outbox" "$target/var/quarantine/virus" 2>&1 | sed 's/^/quarantine_folders=/'
    report quarantine_rows "$(sqlite3 -readonly /var/packages/Brevant-Server/etc/virus_quarantine.db \
      "SELECT count(*) FROM virus_quarantine_table;" 2>/dev/null)"
    sleep 2
    report virus_delivered "$(maildir_holds "$bob_maildir" "Infected" && echo yes || echo no)"
  else
    report antivirus absent
  fi
fi

# The nightly jobs on the day's traffic, as cron runs them; the report
# reaches the administrator's mailbox with its chart.
if [ $mail_steps = yes ] && present "$target/bin/gen_brevant_server_report.py"; then
  report report_scripts present
  admin_maildir=$("$bin/orva_store_tool" --getMailDir admin)/Maildir
  # The collector's row of bob's delivery, and its event lines loaded by
  # the importer into the main database.
  logs=$target/var/aggr_log
  delivered_row() {
    [ "$(sqlite3 -readonly "$logs/aggr_mail_log.db" \
      "SELECT count(*) FROM mail_log_table WHERE mail_to = 'bob@$domain' AND status = 0;" 2>/dev/null)" -ge 1 ] 2>/dev/null
  }
  wait_for 30 delivered_row
  report collector_row "$(delivered_row && echo yes || echo no)"
  "$bin/orva_log_import" -t mail "$logs/aggr_mail_events" >/dev/null 2>&1
  report import_status $?
  report imported "$(sqlite3 -readonly "$logs/aggr_mail_log_main.db" \
    "SELECT count(*) > 0 FROM mail_log_table WHERE mail_to = 'bob@$domain';" 2>/dev/null)"
  "$bin/orva_log_trim" >/dev/null 2>&1
  report trim_status $?
  "$bin/orva_report_mailer" >/dev/null 2>&1
  report report_mailer_status $?
  has_report() { grep -rqls "^Subject: Mail report of $domain for " "$admin_maildir/new" "$admin_maildir/cur"; }
  wait_for 90 has_report
  report_file=$(grep -rls "^Subject: Mail report of $domain for " "$admin_maildir/new" "$admin_maildir/cur" | head -n 1)
  report report_subject "$(sed -n 's/^Subject: //p' "$report_file" 2>/dev/null | head -n 1 | cut -d' ' -f1-5)"
  report report_chart "$(python3 -c '
import email, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"))
for part in message.walk():
    if part.get_filename() == "traffic_by_hour.svg":
        print(len(part.get_payload(decode=True)))' "$report_file" 2>/dev/null)"
else
  report report_scripts absent
fi

# The servers' logs, for the test to show when a step failed.
mkdir -p /logs && cp "$target"/var/log/*.log /logs/ 2>/dev/null

# Stopping leaves no process of the node and no pid file.
"$service" stop >/tmp/stop.log 2>&1
report stop_status $?
sed 's/^/stop_line=/' /tmp/stop.log
"$service" status >/dev/null 2>&1
report status_after_stop $?
report leftovers "$(leftovers)"
report pid_files "$(ls /run/brevant_server/*.pid /run/dovecot/master.pid \
  /var/spool/postfix/pid/master.pid 2>/dev/null | tr '\n' ' ')"

# Removal keeps the data and the nightly entries (a conffile); purge
# deletes both.
step remove dpkg -r brevant-server
report store_after_remove "$(ls /var/packages/Brevant-Server/etc/store | grep -q . && echo kept || echo gone)"
report crontab_after_remove "$(grep -c orva_junk_purge /var/lib/orva/crontab 2>/dev/null)"
report cron_file_after_remove "$(file_state /etc/cron.d/brevant-server)"
report cron_link_after_remove "$(file_state /etc/cron.d/brevant-server-platform)"
report unit_after_remove "$(file_state /usr/lib/systemd/system/brevant-server.service)"
step purge dpkg --purge brevant-server
report store_after_purge "$(file_state /var/packages/Brevant-Server/etc/store)"
report cron_file_after_purge "$(file_state /etc/cron.d/brevant-server)"
report cron_link_after_purge "$(file_state /etc/cron.d/brevant-server-platform)"
report node_run_after_purge "$(file_state /run/brevant_server_node)"
