# The mail audit tools: an archived message shown as JSON and its attachments
# extracted; hostile attachment names and a planted link refused; every
# running audit search stopped.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world audit)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$w/var/mail"
cp "$root/tests/orva_eml_view/messages/nested.eml" "$root/tests/orva_eml_view/messages/hostile_names.eml" "$w/var/mail/"
V=/var/packages/Brevant-Server/target/bin/orva_eml_view

step "orva_eml_view: a message with a nested multipart, a UTF-8 file name and a CSV attachment, as JSON"
"$SANDBOX" sh "$w" "$V -f /var/mail/nested.eml | python3 -m json.tool --no-ensure-ascii"

step "orva_eml_view --extract: the attachments written into /tmp, readable by their owner only"
"$SANDBOX" sh "$w" "$V -f /var/mail/nested.eml --extract >/dev/null; ls -l /tmp; echo '-- figures.csv:'; cat /tmp/figures.csv; echo"

step "hostile names: '..', '/', control characters and bare dots are skipped; a second file of one name does not replace the first"
"$SANDBOX" sh "$w" "$V -f /var/mail/hostile_names.eml --extract --hdd >/dev/null; echo '-- /volume1:'; ls -A /volume1"

step "a link planted at an attachment's name in the shared folder is neither followed nor replaced"
"$SANDBOX" sh "$w" "echo precious > /var/victim; rm -f /tmp/figures.csv; ln -s /var/victim /tmp/figures.csv
$V -f /var/mail/nested.eml --extract >/dev/null; echo \"-- /var/victim still says: \$(cat /var/victim)\""

step "orva_search_stop: two running searches stopped; a recorded pid that another program now has is left alone"
"$SANDBOX" standin "$w" /var/packages/Brevant-Server/target/bin/audit_search >/dev/null
mkdir -p "$w/run/orva-standins/control" "$w/var/packages/Brevant-Server/target/var/audit"
echo 120 > "$w/run/orva-standins/control/audit_search.sleep"
"$SANDBOX" sh "$w" '
DB=/var/packages/Brevant-Server/target/var/audit/search_task.db
S=/var/packages/Brevant-Server/target/bin/audit_search
$S & a=$!; $S & b=$!; sleep 120 & c=$!
for p in $a $b; do while [ "$(readlink /proc/$p/exe)" != "$S" ]; do sleep 0.01; done; done
st() { awk "{print \$22}" /proc/$1/stat; }
sqlite3 $DB "CREATE TABLE search_task(id INTEGER PRIMARY KEY, pid INTEGER, start_time INTEGER, state TEXT);
  INSERT INTO search_task VALUES (1, $a, $(st $a), '"'"'running'"'"'), (2, $b, $(st $b), '"'"'running'"'"'), (3, $c, $(st $c), '"'"'running'"'"');"
/var/packages/Brevant-Server/target/bin/orva_search_stop; echo "orva_search_stop: exit $?"
alive() { s=$(awk "{print \$3}" /proc/$1/stat 2>/dev/null); [ -n "$s" ] && [ "$s" != Z ] && echo running || echo ended; }
echo "search 1: $(alive $a), search 2: $(alive $b), the other program: $(alive $c)"
sqlite3 $DB "SELECT id, state FROM search_task;"'
