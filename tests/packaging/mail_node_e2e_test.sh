#!/bin/bash
# The mail node end to end: installs the built Debian package into a
# throwaway root with its own network namespace, starts the node with
# service.sh, mails between two users over SMTP with SASL, reads the mail
# over IMAP, checks the sender restriction, the anti-virus filter, the cron
# entries, the stop (no process, no pid file), removal and purge.
# Usage: mail_node_e2e_test.sh PACKAGE.deb
# Exit: 0 passed; 1 failed; 77 (skipped) when the package does not yet carry
# the servers' configuration, after every step it does carry has passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/throwaway_root.sh"
deb=$1

[ "$(id -u)" = 0 ] || { echo "needs root (bubblewrap view with its own dpkg)"; exit 77; }

work=$(mktemp -d /tmp/orva-mailnode-XXXXXX)
trap '[ -n "${ORVA_KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
out="$work/scenario.out"

value() { sed -n "s/^$1=//p" "$out" | head -n 1; }

# expect KEY VALUE: the scenario printed KEY=VALUE.
expect() {
  local actual
  actual=$(value "$1")
  if [ "$actual" != "$2" ]; then
    echo "FAIL $1: expected '$2', got '$actual'"
    failures=$((failures + 1))
  fi
}

root="$work/root"
mkdir "$root"
make_root "$root"
cp "$deb" "$root/package.deb"
cp "$here/mail_node_scenario.sh" "$root/scenario.sh"
if ! in_root "$root" /bin/bash /scenario.sh >"$out" 2>&1; then
  echo "FAIL the scenario stopped:"
  cat "$out"
  exit 1
fi

expect unit 1
expect cron_file root:root:644
expect cron_jobs 4
expect cron_link root:/var/lib/orva/crontab
expect platform_crontab root:root:644
expect cron_junk_purge 1
expect platform_crontab_after_set root:root:644
expect maild_signal 0
for user in alice bob admin; do expect "maildir_$user" 0; done

expect stop_status 0
expect status_after_stop 3
expect leftovers ""
expect pid_files ""
expect store_after_remove kept
expect crontab_after_remove 1
expect cron_file_after_remove root:root:644
expect cron_link_after_remove missing
expect unit_after_remove missing
expect store_after_purge missing
expect cron_file_after_purge missing
expect cron_link_after_purge missing
expect node_run_after_purge missing

skipped=""
if [ "$(value configuration)" = present ]; then
  expect start_status 0
  expect status_status 0
  expect valid_user_list alice
  expect group_cache alice
  expect login_map_status 0
  expect login_map 1
  expect mail_sent sent
  expect delivered yes
  expect imap_subjects "Hello Bob|"
  expect own_sender sent
  expect forged_sender "refused 553"
  if [ "$(value report_scripts)" = present ]; then
    expect collector_row yes
    expect import_status 0
    expect imported 1
    expect trim_status 0
    expect report_mailer_status 0
    expect report_subject "Mail report of example.test for"
    chart=$(value report_chart)
    [ "${chart:-0}" -gt 200 ] 2>/dev/null || { echo "FAIL report_chart: the chart has '$chart' bytes"; failures=$((failures + 1)); }
  else
    skipped="$skipped report scripts"
  fi
  if [ "$(value antivirus)" = present ]; then
    expect virus_mail "refused 554"
    expect virus_delivered no
    expect quarantine_rows 1
  else
    skipped="$skipped anti-virus filter"
  fi
else
  skipped="$skipped servers' configuration (orva_set_config)"
fi

if [ $failures -ne 0 ]; then
  echo "--- scenario"
  cat "$out"
  for log in "$root"/logs/*.log; do
    [ -f "$log" ] || continue
    echo "--- ${log##*/} (end)"
    tail -n 25 "$log"
  done
  exit 1
fi
if [ -n "$skipped" ]; then
  echo "the node's control layer passed; not in the package yet:$skipped"
  exit 77
fi
echo "the mail node delivers, filters and stops cleanly from the installed package"
