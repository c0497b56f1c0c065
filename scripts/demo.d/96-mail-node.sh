# The mail node end to end: the Debian package installed into a throwaway
# root with its own network namespace, the node started with service.sh,
# users added, a message sent over SMTP with SASL and read over IMAP, a
# forged sender and the EICAR test file stopped, the daily report mailed,
# the node stopped again.
# Shows what a person would check. Sourced by scripts/demo ($root, step;
# reuses the package 95-package built when it ran).

source "$root/tests/packaging/throwaway_root.sh"
[ -n "${deb:-}" ] || deb=$("$root/scripts/package" | tail -n 1)
node_root=$(mktemp -d /tmp/orva-demo-node.XXXXXX)
make_root "$node_root"
cp "$deb" "$node_root/package.deb"
cp "$root/tests/packaging/mail_node_scenario.sh" "$node_root/scenario.sh"
step "service.sh start in a throwaway root, mail from alice to bob, service.sh stop, dpkg --purge"
in_root "$node_root" /bin/bash /scenario.sh >"$node_root.out" 2>&1 || true
shown() { sed -n "s/^$1=//p" "$node_root.out"; }
echo "node parts after start:"; shown status_line | sed 's/^/  /'
echo "valid-user list holds: $(shown valid_user_list); group cache holds: $(shown group_cache)"
echo "servers' configuration in the package: $(shown configuration)"
echo "alice -> bob: $(shown mail_sent); in bob's Maildir: $(shown delivered)"
echo "bob's INBOX over IMAP: $(shown imap_subjects)"
echo "senders restricted: alice as alice $(shown own_sender), alice as bob $(shown forged_sender)"
echo "EICAR mail: $(shown virus_mail); delivered: $(shown virus_delivered); quarantine rows: $(shown quarantine_rows)"
echo "log collector: row of the delivery $(shown collector_row); its event lines imported (status $(shown import_status)): $(shown imported)"
echo "daily report in admin's mailbox: '$(shown report_subject) ...', chart traffic_by_hour.svg $(shown report_chart) bytes"
echo "cron: /etc/cron.d/brevant-server $(shown cron_file), $(shown cron_jobs) nightly jobs; platform link $(shown cron_link)"
echo "after service.sh stop: status $(shown status_after_stop), processes left: '$(shown leftovers)', pid files: '$(shown pid_files)'"
echo "after dpkg -r: store $(shown store_after_remove); after purge: store $(shown store_after_purge)"
rm -rf "$node_root" "$node_root.out"
