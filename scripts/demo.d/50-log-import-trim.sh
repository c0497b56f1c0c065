# The log road, first half: plain-text mail and security logs imported into
# the log databases, then a trim across the day boundary (rows older than
# today move from the current mail database into the main and archive ones).
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world log-import-trim)
L=/var/packages/Brevant-Server/target/var/aggr_log
mkdir -p "$w/var/packages/Brevant-Server/target/var/aggr_log/convert_tmp" "$w/tmp"
python3 "$root/bench/log_import/gen_log_lines.py" mail 5000 "$w/tmp/mail.log" 7
python3 "$root/bench/log_import/gen_log_lines.py" security 800 "$w/tmp/security.log" 7
rows() { "$SANDBOX" sh "$w" "for db in $*; do printf '%-28s %s rows\n' \$(basename \$db) \$(sqlite3 \$db 'SELECT count(*) FROM '\$(sqlite3 \$db \"SELECT name FROM sqlite_master WHERE type='table'\")';' 2>/dev/null || echo -); done"; }

step "orva_log_import -t mail: 5000 generated lines into the main mail database"
head -c 300 "$w/tmp/mail.log"; echo " ..."
"$SANDBOX" run "$w" -- /var/packages/Brevant-Server/target/bin/orva_log_import -t mail /tmp/mail.log
rows "$L/aggr_mail_log_main.db" "$L/convert_tmp_mail_log.db"
echo "progress file: $(cat "$w$L/convert_tmp/progress")"

step "orva_log_import -t security: 800 lines"
"$SANDBOX" run "$w" -- /var/packages/Brevant-Server/target/bin/orva_log_import -t security /tmp/security.log
rows "$L/aggr_security_log_main.db"

step "a bad line stops the run; the main database is left as it was"
printf '%s\nnot json\n' "$(head -1 "$w/tmp/mail.log")" >"$w/tmp/bad.log"
"$SANDBOX" run "$w" -- /var/packages/Brevant-Server/target/bin/orva_log_import -t mail /tmp/bad.log || true
rows "$L/aggr_mail_log_main.db"

step "the collector's current database: 6 rows, 4 from yesterday, 2 from today"
"$SANDBOX" sh "$w" "
  cut=\$(( \$(date +%s) / 86400 * 86400 ))
  sqlite3 $L/aggr_mail_log.db \"create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);
    INSERT INTO mail_log_table (message_id, date, subject) VALUES
      ('y1', \$cut - 80000, 'yesterday'), ('y2', \$cut - 3600, 'yesterday'), ('y3', \$cut - 60, 'yesterday'),
      ('y4', \$cut - 1, 'last second of yesterday'), ('t1', \$cut, 'midnight'), ('t2', \$cut + 10, 'today');\""
"$SANDBOX" sh "$w" "mkdir -p /var/packages/Brevant-Server/etc/store && sqlite3 /var/packages/Brevant-Server/etc/store/backend.db \"CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT OR REPLACE INTO kv VALUES ('conf/archive_enable_schedule', 'yes');\""
rows "$L/aggr_mail_log.db" "$L/aggr_mail_log_main.db"

step "orva_log_trim (archiving on): yesterday's rows move to main and archive"
"$SANDBOX" run "$w" -- /var/packages/Brevant-Server/target/bin/orva_log_trim
rows "$L/aggr_mail_log.db" "$L/aggr_mail_log_main.db" "$L/archive_mail_log.db"
"$SANDBOX" sh "$w" "sqlite3 $L/aggr_mail_log.db 'SELECT message_id, subject FROM mail_log_table;'"
