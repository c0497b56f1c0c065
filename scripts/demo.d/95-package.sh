# The package: the Debian package built with CPack, checked by lintian, and
# installed into a throwaway root (its own /etc and dpkg database): the
# service account and folders its postinst makes, a manual page, a daemon
# started and stopped, and a removal that keeps the user's log database.
# Sourced by scripts/demo ($BUILD, step).

source "$root/tests/packaging/throwaway_root.sh"
step "scripts/package: the Debian package, its dependencies and lintian's errors (none)"
deb=$("$root/scripts/package" | tail -n 1)
dpkg-deb -f "$deb" Package Version Depends
lintian --fail-on error --suppress-tags file-in-unusual-dir "$deb" 2>/dev/null | grep '^E:' || echo "lintian: no errors"

throwaway=$(mktemp -d /tmp/orva-demo-root.XXXXXX)
make_root "$throwaway"
cp "$deb" "$throwaway/package.deb"
step "dpkg -i in a throwaway root: the account, the folders, a manual page, orva_notifyd started and stopped"
in_root "$throwaway" /bin/bash -c '
  bin=/var/packages/Brevant-Server/target/bin
  dpkg -i /package.deb >/dev/null && echo "installed"
  getent passwd Brevant-Server
  stat -c "%n %U:%G %a" /var/run/brevant_server /tmp/brevant_server /var/lock/brevant_server
  MANWIDTH=72 man -l /var/packages/Brevant-Server/target/share/man/man8/orva_notifyd.8 2>/dev/null | sed -n 1,12p
  $bin/orva_notifyd
  until [ -S /tmp/brevant_server/mailserver_notifierd.sock ]; do sleep 0.1; done
  ls -l /tmp/brevant_server
  pid=$(cat /var/run/brevant_server/orva_notifyd.pid)
  kill -TERM "$pid" && while [ -d /proc/$pid ]; do sleep 0.1; done
  echo "after SIGTERM: $(ls /tmp/brevant_server | wc -l) files in /tmp/brevant_server"
  echo "{\"MESSID\":\"m1\",\"TIMESTAMP\":1700000000}" >/tmp/one.json
  $bin/orva_log_import -t mail /tmp/one.json
  dpkg -r brevant-server >/dev/null && echo "removed; programs left: $(ls $bin 2>/dev/null | wc -l)"
  echo "log database kept: $(sqlite3 /var/packages/Brevant-Server/target/var/aggr_log/aggr_mail_log_main.db "SELECT count(*) FROM mail_log_table") row"'
rm -rf "$throwaway"
