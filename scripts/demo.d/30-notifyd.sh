# orva_notifyd: a sender-limit event reported twice over the socket gives one
# notification; after SIGHUP the same event is notified again.
w=$(new_world notifyd)
install -d -o 1024 -g 1024 "$w/run/brevant_server" "$w/tmp/brevant_server"
echo 'alice:x:1025:100:Alice Liddell:/nonexistent:/usr/sbin/nologin' >> "$w/etc/passwd"
texts="$w/var/packages/Brevant-Server/target/app/texts"
mkdir -p "$texts" "$w/var/tmp"
printf 'Sender %%SENDER%% went over the sending quota.\n' > "$texts/BREVANT_SERVER_SENDER_QUOTA_EXCEED"
cp "$BUILD/tests/notify_client" "$w/var/tmp/notify_client"

step "orva_notifyd: start, send quota/alice twice, SIGHUP, send it again, stop"
"$SANDBOX" sh "$w" '
D=/var/packages/Brevant-Server/target/bin/orva_notifyd
C=/var/tmp/notify_client
LOG=/var/lib/orva/notifications.log
PIDFILE=/var/run/brevant_server/orva_notifyd.pid
count() { [ -f $LOG ] && wc -l < $LOG || echo 0; }
$D
for i in $(seq 100); do [ -S /tmp/brevant_server/mailserver_notifierd.sock ] && break; sleep 0.05; done
echo "daemon running as pid $(cat $PIDFILE); ids: $(grep ^Uid: /proc/$(cat $PIDFILE)/status)"
ls -l /tmp/brevant_server
$C send quota/alice
$C send quota/alice
echo "after sending quota/alice twice: $(count) notification(s)"
kill -HUP $(cat $PIDFILE); sleep 0.5
$C send quota/alice
echo "after SIGHUP and a third send: $(count) notification(s)"
kill -TERM $(cat $PIDFILE); sleep 0.5
echo "after SIGTERM: $(find /tmp/brevant_server /var/run/brevant_server -mindepth 1 | wc -l) file(s) left"
echo "notification log:"; cat $LOG
'
