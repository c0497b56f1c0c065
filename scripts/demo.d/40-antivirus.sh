# orva_antivirus: started against a recording stand-in clamd, with Debian's
# sigtool reading a database header; the version cache it writes; stop.
w=$(new_world antivirus)
pkg="$w/var/packages/Brevant-Server/target"
mkdir -p "$w/run/brevant_server" "$pkg/share/clamav" "$pkg/var/cache/clamav" "$pkg/sbin" "$pkg/bin" \
  "$w/var/lib/clamav" "$w/run/orva-standins/control"
cp "$BUILD/tests/orva_standin" "$pkg/sbin/clamd"
printf 'echo $$ > /var/run/brevant_server/clamd.pid\nexec sleep 60\n' > "$w/run/orva-standins/control/clamd.sh"
ln -sf /usr/bin/sigtool "$pkg/bin/sigtool"
# Database headers: "ClamAV-VDB:<time>:<version>:<signatures>:...:<build time>", 512 bytes.
cvd() { printf '%-512s' "ClamAV-VDB:19 Mar 2026 08-19 +0000:27583:$2:90:0:sig:builder:1773908376" > "$1"; }
cvd "$pkg/share/clamav/main.cvd" 3287027
cvd "$pkg/share/clamav/daily.cld" 2076894
cvd "$pkg/share/clamav/bytecode.cvd" 80
cvd "$w/var/lib/clamav/daily.cld" 2076894
# The last update the administration back end recorded, later than the
# database's build: the cache keeps it as the last-updated time.
mkdir -p "$w/var/tmp"
cp "$BUILD/tests/layers_tour" "$w/var/tmp/layers_tour"

step "orva_antivirus: start, the version cache, a second start, stop"
"$SANDBOX" sh "$w" '
A=/var/packages/Brevant-Server/target/bin/orva_antivirus
/var/tmp/layers_tour conf-set anti_virus_last_update_time "2026/03/20 06:00:00"
echo "anti_virus_last_update_time: $(/var/tmp/layers_tour conf-get anti_virus_last_update_time)"
$A start; echo "start: exit $?"
for i in $(seq 100); do [ -s /var/run/brevant_server/orva_antivirus.pid ] && [ -s /var/run/brevant_server/clamd.pid ] && break; sleep 0.05; done
echo "supervisor pid $(cat /var/run/brevant_server/orva_antivirus.pid), clamd pid $(cat /var/run/brevant_server/clamd.pid)"
echo "sigtool says: $(/var/packages/Brevant-Server/target/bin/sigtool --version)"
echo "version cache:"; cat /var/packages/Brevant-Server/target/var/cache/clamav/antivirus_info.cache
$A start; echo "second start: exit $? (already running)"
$A stop; echo "stop: exit $?"
sleep 0.5
ls /var/run/brevant_server
echo "clamd runs recorded:"; cat /run/orva-standins/records
'
