# The maps Postfix and Dovecot read: the sender login map and the BCC maps
# (compiled with Debian's postmap and queried with postmap -q), the IMAP
# group cache, and the quarantine record tools.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world maps)
P=/var/packages/Brevant-Server
E=$P/target/etc
mkdir -p "$w$E/postfix" "$w$P/target/sbin" "$w/run/brevant_server" "$w/run/dovecot"
# The package's postmap: Debian's, reading the package's configuration.
printf 'compatibility_level = 3.6\ndefault_privs = daemon\n' >"$w$E/postfix/main.cf"
printf '#!/bin/sh\nexec /usr/sbin/postmap -c %s "$@"\n' "$E/postfix" >"$w$P/target/sbin/postmap"
chmod 755 "$w$P/target/sbin/postmap"
"$SANDBOX" user "$w" alice 1025 100 >/dev/null
"$SANDBOX" user "$w" bob 1026 100 >/dev/null
echo "sales:x:2001:alice" >>"$w/etc/group"
q() { "$SANDBOX" sh "$w" "for k in $2; do printf '%-34s -> %s\n' \$k \"\$(postmap -c $E/postfix -q \$k hash:$1 || echo '(no entry)')\"; done"; }

step "the store: sender restriction on, alice and bob with their addresses (one domain in Unicode)"
"$SANDBOX" run "$w" -- $P/target/bin/orva_login_map >/dev/null  # makes the store; restriction is still off
store=$(find "$w/var" -name backend.db | head -1)
sqlite3 "$store" "INSERT OR REPLACE INTO kv VALUES
  ('conf/restrict_sender','yes'), ('conf/account_type','local'), ('domain/1','example.com'),
  ('mdomain/user/1025','alice'), ('mdomain/address/1025/alice@example.com','1'),
  ('mdomain/address/1025/Alice.Liddell@Example.com','1'), ('mdomain/address/1025/alice@bücher.example','1'),
  ('mdomain/user/1026','bob'), ('mdomain/address/1026/bob@example.com','1'),
  ('active_user/1025','alice'), ('active_user/1026','bob');"
sqlite3 "$store" "SELECT key, value FROM kv WHERE key LIKE 'mdomain/%' OR key LIKE 'conf/%'"

step "orva_login_map: every address with its user, non-ASCII domains also in punycode"
"$SANDBOX" run "$w" -- $P/target/bin/orva_login_map
cat "$w$E/login_map"
q $E/login_map "alice@example.com alice.liddell@example.com alice@xn--bcher-kva.example bob@example.com eve@example.com"

step "orva_bcc_maps: the BCC rules of mailserver.db as sender and recipient maps"
"$SANDBOX" run "$w" -- $P/target/bin/orva_bcc_maps >/dev/null  # makes the empty database
sqlite3 "$w$P/etc/mailserver.db" "INSERT INTO bcc_table VALUES
  ('alice@example.com', 0, 'audit@example.com', 1), ('bob@example.com', 1, 'archive@example.com', 1),
  ('', 2, 'all@example.com', 1);"
"$SANDBOX" run "$w" -- $P/target/bin/orva_bcc_maps
echo "sender_bcc:"; cat "$w$E/bcc/sender_bcc"
echo "recipient_bcc:"; cat "$w$E/bcc/recipient_bcc"
q $E/bcc/sender_bcc "alice@example.com @example.com"
q $E/bcc/recipient_bcc "bob@example.com"

step "a BCC database not yet upgraded to per-domain rules: the run fails, the maps stay"
cp "$w$P/etc/mailserver.db" "$w/tmp/mailserver.db.good"
sqlite3 "$w$P/etc/mailserver.db" "DROP TABLE bcc_table; CREATE TABLE bcc_table(name TEXT, type INTEGER, bcc_to TEXT);"
"$SANDBOX" run "$w" -- $P/target/bin/orva_bcc_maps || true
ls "$w$E/bcc"
cp "$w/tmp/mailserver.db.good" "$w$P/etc/mailserver.db"

step "orva_group_cache generate: each mail user's groups, for Dovecot"
"$SANDBOX" run "$w" -- $P/target/bin/orva_group_cache generate
"$SANDBOX" sh "$w" "ls -l /var/run/dovecot/orva_group_cache_file; cat /var/run/dovecot/orva_group_cache_file"

step "orva_virus_record insert: the recipient list's punycode domain is stored in UTF-8"
"$SANDBOX" run "$w" -- $P/target/bin/orva_virus_record insert 1700000000 20231114 '<v1@example.com>' \
  eve@xn--bcher-kva.example 'alice@example.com,bob@xn--bcher-kva.example' "it's urgent" Eicar-Test-Signature /q/v1.eml
sqlite3 "$w$P/etc/virus_quarantine.db" "SELECT * FROM virus_quarantine_table"

step "orva_content_record: two records, listed newest first"
"$SANDBOX" run "$w" -- $P/target/bin/orva_content_record insert '<c1@example.com>' eve@example.org alice@example.com \
  20240101 1704067200 'Offer' 'rule 7' /q/c1.eml 12 quarantine 2048 >/dev/null
"$SANDBOX" run "$w" -- $P/target/bin/orva_content_record insert '<c2@example.com>' eve@example.org bob@example.com \
  20240102 1704153600 'Offer again' 'rule 7' /q/c2.eml 15 reject 4096 >/dev/null
"$SANDBOX" run "$w" -- $P/target/bin/orva_content_record list
