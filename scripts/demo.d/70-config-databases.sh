# The configuration databases: databases of the layout earlier versions made
# upgraded to the multiple-domain layout, the schema updater, aliases moved
# out of and into a domain, the domain store with its users and per-domain
# alias maps compiled by Debian's postalias, and the per-domain limits
# published to Debian's Redis.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world config-databases)
BIN=/var/packages/Brevant-Server/target/bin
ETC=/var/packages/Brevant-Server/etc
STORE=$ETC/store/backend.db
record() {
  "$SANDBOX" sh "$w" "mkdir -p $ETC/store && sqlite3 $STORE \"CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT OR REPLACE INTO kv VALUES ('$1', '$2');\"" >/dev/null
}
q() { "$SANDBOX" sh "$w" "sqlite3 -header -column $1 \"$2\""; }
pkg="$w/var/packages/Brevant-Server/target"
mkdir -p "$pkg/etc/postfix" "$pkg/sbin" "$pkg/etc/multidomain" "$pkg/etc/alias_bkp"
echo 'default_privs = daemon' > "$pkg/etc/postfix/main.cf"
printf '#!/bin/sh\nexec /usr/sbin/postalias -c /var/packages/Brevant-Server/target/etc/postfix "$@"\n' > "$pkg/sbin/postalias"
chmod 755 "$pkg/sbin/postalias"

step "databases of the old layout: bcc_table without domain_id, alias_info_table without domain_idx"
"$SANDBOX" sh "$w" "mkdir -p $ETC && sqlite3 $ETC/mailserver.db \"
  create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT);
  create unique index bcc_name_index on bcc_table(name, type);
  INSERT INTO bcc_table VALUES('alice@example.com', 0, 'audit@example.com');\"
  sqlite3 $ETC/alias.db \"create table alias_info_table(alias TEXT, member TEXT, type INTEGER);
  create unique index alias_unique_index on alias_info_table (alias, member, type);
  INSERT INTO alias_info_table VALUES('root','admin',0),('sales','alice',0),('équipe','josé@bücher.example',0);\"
  cp $ETC/alias.db /var/packages/Brevant-Server/target/etc/alias_bkp/alias.db.2025"
record conf/always_bcc archive@example.com
record conf/message_limit 25
record conf/disable_auto_forward yes

step "orva_domains upgrade_related_db"
"$SANDBOX" run "$w" -- $BIN/orva_domains upgrade_related_db
q $ETC/mailserver.db "SELECT * FROM bcc_table; SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='bcc_table';"
q $ETC/mailserver.db "SELECT * FROM multi_domain_enable_table; SELECT * FROM multi_domain_rate_table;"
q $ETC/alias.db "SELECT * FROM alias_info_table;"
q /var/packages/Brevant-Server/target/etc/alias_bkp/alias.db.2025 "SELECT * FROM alias_info_table;"

step "a second run changes nothing"
before=$("$SANDBOX" sh "$w" "sqlite3 $ETC/mailserver.db .dump; sqlite3 $ETC/alias.db .dump" | md5sum)
"$SANDBOX" run "$w" -- $BIN/orva_domains upgrade_related_db
after=$("$SANDBOX" sh "$w" "sqlite3 $ETC/mailserver.db .dump; sqlite3 $ETC/alias.db .dump" | md5sum)
[ "$before" = "$after" ] && echo "databases unchanged" || echo "databases CHANGED"

step "orva_db_schema update mailserver: the upgraded database gets bcc_name_index back"
"$SANDBOX" run "$w" -- $BIN/orva_db_schema update mailserver
q $ETC/mailserver.db "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='bcc_table';"

step "orva_alias_io: domain 1's aliases exported, then imported into domain 2"
"$SANDBOX" run "$w" -- $BIN/orva_alias_io export /tmp/aliases.txt 1
cat "$w/tmp/aliases.txt"
printf 'help-desk 0 "CORP\\\\dave"\n' >> "$w/tmp/aliases.txt"
"$SANDBOX" run "$w" -- $BIN/orva_alias_io import /tmp/aliases.txt 2
q $ETC/alias.db "SELECT * FROM alias_info_table WHERE domain_idx = 2;"

step "the domain store: users from the directory, init_env compiles each domain's alias maps"
"$SANDBOX" user "$w" alice 1025 100 >/dev/null
"$SANDBOX" user "$w" bob 1026 100 >/dev/null
record cluster/inited yes
record conf/smtp_main_domain example.com
record domain/2 bücher.example
record mdomain/additional/1/example.org ""
echo 'postmaster: alice' > "$pkg/etc/multidomain/system_alias_maps"
"$SANDBOX" run "$w" -- $BIN/orva_domains init_env
ls "$pkg/etc/multidomain"
"$SANDBOX" sh "$w" "postalias -c /var/packages/Brevant-Server/target/etc/postfix -q postmaster hash:/var/packages/Brevant-Server/target/etc/multidomain/system_alias_maps"
record mdomain/address/1026/bjørn@bücher.example 2
"$SANDBOX" run "$w" -- $BIN/orva_domains get_all_mail_addrs
"$SANDBOX" run "$w" -- $BIN/orva_domains get_all_mail_addrs alice
"$SANDBOX" run "$w" -- $BIN/orva_domains list_users_without_role

step "refresh_domain_usage_settings: the per-domain limits in Redis"
"$SANDBOX" sh "$w" "redis-server --bind 127.0.0.1 --port 6379 --daemonize yes --save '' --dir /tmp --logfile /tmp/redis.log >/dev/null
  until [ \"\$(redis-cli ping 2>/dev/null)\" = PONG ]; do sleep 0.05; done
  $BIN/orva_domains refresh_domain_usage_settings; echo \"exit status \$?\"
  redis-cli HGETALL brevant:domain_usage:1 | paste -sd' '"
step "without Redis: a failure and a log line, no wait"
"$SANDBOX" run "$w" -- $BIN/orva_domains refresh_domain_usage_settings 2>&1 | grep -i redis || true
