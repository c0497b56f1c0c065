# The mail store: a plugin added to the package's Dovecot and the result
# checked by Debian's doveconf, a maildir's ACL repaired and shown with
# getfacl, and old junk purged by Debian's doveadm.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world mailstore)
BIN=/var/packages/Brevant-Server/target/bin
DOVECOT=/var/packages/Brevant-Server/target/etc/dovecot
MAIL=/var/packages/Brevant-Server/target/var/mail
"$SANDBOX" user "$w" alice 1025 100 "Alice Liddell" >/dev/null
"$SANDBOX" user "$w" bob 1026 100 >/dev/null

# The package's Dovecot: no listeners, users from passwd, Maildirs in the
# users' mail directories, the save date of each message kept in its cache.
mkdir -p "$w$DOVECOT/conf.d" "$w/var/packages/Brevant-Server/target/lib/dovecot" "$w/var/packages/Scrivo/target/lib" \
  "$w/run/lock/brevant_server" "$w$MAIL/1025"
cat >"$w$DOVECOT/dovecot.conf" <<CONF
protocols =
base_dir = /run/dovecot
state_dir = /var/packages/Brevant-Server/target/var/dovecot
log_path = /var/log/dovecot.log
ssl = no
first_valid_uid = 1000
mail_location = maildir:$MAIL/%{uid}/Maildir
passdb {
  driver = passwd
}
userdb {
  driver = passwd
}
mail_always_cache_fields = date.save
!include conf.d/10-mail.conf
!include conf.d/90-plugin.conf
CONF
echo "mail_plugins = quota" >"$w$DOVECOT/conf.d/10-mail.conf"
printf 'protocol imap {\n  mail_plugins = quota imap_quota\n}\n' >"$w$DOVECOT/conf.d/90-plugin.conf"
echo "mail_plugins= quota" >"$w/var/packages/Brevant-Server/etc/extra_plugins"
touch "$w/var/packages/Brevant-Server/target/lib/dovecot/lib20_notify_plugin.so" \
  "$w/var/packages/Scrivo/target/lib/lib99_scrivo_notify_plugin.so"
"$SANDBOX" standin "$w" /var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh >/dev/null
printf '#!/bin/sh\nexec /usr/bin/doveadm -c %s/dovecot.conf "$@"\n' "$DOVECOT" >"$w$BIN/doveadm"
chmod 755 "$w$BIN/doveadm"
chown 1025:100 "$w$MAIL/1025" && chmod 711 "$w$MAIL/1025"

step "orva_imap_plugin add notify scrivo_notify: the client's library linked, three files edited, Dovecot restarted"
"$SANDBOX" run "$w" -- $BIN/orva_imap_plugin add notify scrivo_notify
"$SANDBOX" sh "$w" "ls -l /var/packages/Brevant-Server/target/lib/dovecot | sed 1d; grep -H mail_plugins /var/packages/Brevant-Server/etc/extra_plugins $DOVECOT/conf.d/*.conf"
cat "$w/run/orva-standins/records" | sed 's/^/recorded: /'
echo "-- doveconf -n accepts the edited configuration:"
"$SANDBOX" sh "$w" "doveconf -n -c $DOVECOT/dovecot.conf | grep -A2 -E '^(mail_plugins|protocol imap)'"

step "orva_acl_fix -d -e on a maildir whose service-account entries are too narrow"
install -m 755 "$BUILD/tests/acl_probe" "$w/var/tmp/acl_probe"
mkdir -p "$w$MAIL/1025/Maildir" && chown 1025:100 "$w$MAIL/1025/Maildir" && chmod 700 "$w$MAIL/1025/Maildir"
"$SANDBOX" run "$w" -- /var/tmp/acl_probe set $MAIL/1025/Maildir \
  "user:Brevant-Server:allow:r-x----------:---n" "user:Brevant-Server:allow:r------------:f-i-" >/dev/null
echo "-- before: the service account may not deliver"
"$SANDBOX" sh "$w" --as 1024 "echo hello > $MAIL/1025/Maildir/msg" || true
"$SANDBOX" run "$w" -- $BIN/orva_acl_fix -d $MAIL/1025/Maildir -e $MAIL/1025/Maildir
echo "-- the entry list after the repair:"
"$SANDBOX" run "$w" -- /var/tmp/acl_probe show $MAIL/1025/Maildir
echo "-- and as the kernel enforces it (getfacl):"
"$SANDBOX" sh "$w" "getfacl -n $MAIL/1025/Maildir 2>/dev/null"
echo "-- the service account delivers, alice reads, bob may not:"
"$SANDBOX" sh "$w" --as 1024 "echo 'Subject: hello' > $MAIL/1025/Maildir/msg && echo delivered"
"$SANDBOX" sh "$w" --as 1025 "cat $MAIL/1025/Maildir/msg"
"$SANDBOX" sh "$w" --as 1026 "cat $MAIL/1025/Maildir/msg" || true
rm -f "$w$MAIL/1025/Maildir/msg"

step "orva_imap_plugin remove scrivo_notify: the link goes, the lists are sorted sets"
"$SANDBOX" run "$w" -- $BIN/orva_imap_plugin remove scrivo_notify
"$SANDBOX" sh "$w" "ls /var/packages/Brevant-Server/target/lib/dovecot; grep -H mail_plugins /var/packages/Brevant-Server/etc/extra_plugins $DOVECOT/conf.d/*.conf"

step "orva_junk_purge --clean: Debian's doveadm removes Junk older than spam_clean_interval (7 days)"
mkdir -p "$w/var/packages/Brevant-Server/etc/store"
"$SANDBOX" sh "$w" "sqlite3 /var/packages/Brevant-Server/etc/store/backend.db \"CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT OR REPLACE INTO kv VALUES ('conf/spam_clean_interval', '7');\"" >/dev/null
save() { echo "printf 'Subject: $2\n\nx\n' | DOVECOT_PRESERVE_ENVS='LD_PRELOAD FAKETIME' faketime -f '$1' doveadm -c $DOVECOT/dovecot.conf save -u alice -m Junk"; }
"$SANDBOX" sh "$w" "
  dovecot -c $DOVECOT/dovecot.conf
  until [ -S /run/dovecot/auth-userdb ]; do sleep 0.05; done
  doveadm -c $DOVECOT/dovecot.conf mailbox create -u alice Junk
  $(save -20d 'junk from three weeks ago'); $(save -8d 'junk from last week'); $(save -1d 'junk from yesterday')
  echo '-- Junk before:'; doveadm -c $DOVECOT/dovecot.conf -f flow fetch -u alice 'date.saved hdr.subject' mailbox Junk all
  $BIN/orva_junk_purge --clean
  echo '-- Junk after:'; doveadm -c $DOVECOT/dovecot.conf -f flow fetch -u alice 'date.saved hdr.subject' mailbox Junk all"
