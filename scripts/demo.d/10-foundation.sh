# The shared layers at work: a log database made with its exact layout, a
# configuration key through the store, a notification rendered into the
# notification log, and a program started under the service account.
w=$(new_world foundation)
tour=/tmp/layers_tour
cp "$BUILD/tests/layers_tour" "$w$tour"
"$SANDBOX" standin "$w" /tmp/record_ids
printf 'Sender %%SENDER%% went over its daily quota.\n' \
  > "$w/var/packages/Brevant-Server/target/app/texts/BREVANT_SERVER_SENDER_QUOTA_EXCEED"

step "a new mail log database, then its schema as SQLite reports it"
"$SANDBOX" sh "$w" "
mkdir -p /var/packages/Brevant-Server/target/var/aggr_log
$tour logdb /var/packages/Brevant-Server/target/var/aggr_log/aggr_mail_log_main.db 0 && echo created
sqlite3 /var/packages/Brevant-Server/target/var/aggr_log/aggr_mail_log_main.db .schema
echo '-- an unknown type is refused:'; $tour logdb /tmp/x.db 2
"

step "a configuration key set and read back through the store"
"$SANDBOX" sh "$w" "
$tour conf-set archive_enable_schedule yes && $tour conf-get archive_enable_schedule
ls -ld /var/packages/Brevant-Server/etc /var/packages/Brevant-Server/etc/store; ls -l /var/packages/Brevant-Server/etc/store | sed 1d
"

step "a notification rendered into the notification log"
"$SANDBOX" run "$w" -- $tour notify BREVANT_SERVER_SENDER_QUOTA_EXCEED alice@example.com
cat "$w/var/lib/orva/notifications.log"

step "a program started as the service account, then inside a critical section"
"$SANDBOX" run "$w" -- $tour as-service /tmp/record_ids hello
echo "the stand-in's records (name, ids, arguments):"
sed 's/^/  /' "$w/run/orva-standins/records"
