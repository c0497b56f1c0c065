# orva_maild: started as the package's start script would, told by -w of a
# directory change while the platform still rebuilds its LDAP caches, then
# again once the rebuild is over; which programs it ran with which ids, the
# valid-user list it wrote, and SIGTERM taking the pid file away.
# The daemon runs under faketime at ten times the speed: its 30 s delays
# take 3 s.
w=$(new_world maild)
pkg="$w/var/packages/Brevant-Server/target"
install -d -o 1024 -g 1024 "$w/run/brevant_server"
mkdir -p "$pkg/bin" "$pkg/sbin" "$pkg/scripts/daemon" "$pkg/etc/postfix"
for program in orva_disclaimer_apply orva_migration_ctl orva_login_map orva_user_policy orva_group_cache \
  orva_set_config; do
  rm -f "$pkg/bin/$program"
  cp "$BUILD/tests/orva_standin" "$pkg/bin/$program"
done
cp "$BUILD/tests/orva_standin" "$pkg/scripts/daemon/dovecot.sh"
# The package's postmap reads the package's Postfix configuration: here the
# host's postmap (its Postfix unconfigured) told where that is. This world
# has no "nobody", Postfix's default unprivileged account.
echo 'default_privs = daemon' > "$pkg/etc/postfix/main.cf"
rm -f "$pkg/sbin/postmap"
printf '#!/bin/sh\nexec /usr/sbin/postmap -c /var/packages/Brevant-Server/target/etc/postfix "$@"\n' > "$pkg/sbin/postmap"
chmod 755 "$pkg/sbin/postmap"
cp "$BUILD/tests/maild_store_put" "$w/tmp/maild_store_put"
cat >> "$w/etc/passwd" <<'EOF'
alice:x:1025:100:Alice Liddell:/nonexistent:/usr/sbin/nologin
bob@example.com:x:1026:100:Bob Example:/nonexistent:/usr/sbin/nologin
carol@example.com:x:1027:100:Carol Example:/nonexistent:/usr/sbin/nologin
EOF

step "orva_maild: LDAP accounts, sender restriction on; start, -w during a cache rebuild and after it, SIGTERM"
"$SANDBOX" sh "$w" '
M=/var/packages/Brevant-Server/target/bin/orva_maild
P=/var/run/brevant_server/orva_maild.pid
/tmp/maild_store_put conf/account_type ldap conf/restrict_sender yes
echo "-w with no daemon: $($M -w; echo exit $?)"
# (faketime through its library: its wrapper would wait for the daemon too)
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="+0 x10" $M -d; echo "start: exit $?"
pid=$(cat $P)
echo "daemon pid $pid; $(grep ^Uid: /proc/$pid/status | tr -s "\t" " ")"
echo "second start: $($M; echo exit $?), pid file still names $(cat $P)"
touch /tmp/ldap_user.pid
echo "directory changed (LDAP cache rebuild running): $($M -w; echo exit $?)"
sleep 4
echo "after 40 s of daemon time the aliases wait; runs so far:"
cut -f1,3,5,7- /run/orva-standins/records | sed "s/^/  /"
rm /tmp/ldap_user.pid
echo "rebuild finished"
sleep 3.5
echo "30 s later (self-SIGHUP), every run with its effective uid and gid:"
cut -f1,3,5,7- /run/orva-standins/records | sed "s/^/  /"
echo "valid-user list:"; sed "s/^/  /" /var/packages/Brevant-Server/target/etc/valid_user_list
kill -TERM $pid; sleep 0.5
echo "after SIGTERM: $(ls /var/run/brevant_server | wc -w) file(s) in /var/run/brevant_server"
'
