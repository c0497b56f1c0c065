#!/usr/bin/env bash
# Side by side, in one run: orva_log_trim on a 4,100,000-row main database
# and a 200,000-row current database (half of it older than today) against
# the same statement list run by the sqlite3 shell with default settings,
# plus cp for the working copy and mv for its rename.
#
#   bench/log_trim/trim_vs_shell.sh BUILD_DIR [ROUNDS]
#
# orva_log_trim works on fixed paths, so it runs in a bubblewrap view whose
# /var is a scratch folder (archiving is off: no store there), timed inside
# the view (bench/lib/appliance_view.sh) so that its own CPU time and peak
# memory are reported. Both jobs start from fresh copies of the same two
# databases; the copying is not timed. Data is kept in $BENCH_DATA (default
# /tmp/orva-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/appliance_view.sh"
build=$(cd "${1:?build dir}" && pwd)
rounds=${2:-3}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
data=$(cd "$data" && pwd)
export TZ=UTC
now=$(date +%s); cut=$(( now - now % 86400 ))
main_rows=4100000; current_rows=200000
cols="message_id mail_from mail_to size status subject ori_mail_to"
create="create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);"
rebuild=""; drop_main=""
for c in message_id date mail_from mail_to size status subject ori_mail_to; do
  rebuild+="CREATE INDEX IF NOT EXISTS main.mail_log_table_${c}_idx ON mail_log_table ($c);"
done
for c in $cols; do drop_main+="DROP INDEX IF EXISTS main.mail_log_table_${c}_idx;"; done
fill() {  # db rows first_date step
  sqlite3 "$1" "$create
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    INSERT INTO mail_log_table SELECT printf('<%08x.%d@example.com>', abs(random()) % 4294967296, i),
      printf('%010X', abs(random()) % 1099511627776), $3 + i * $4,
      'user' || (abs(random()) % 5000) || '@example.com', 'rcpt' || (abs(random()) % 5000) || '@example.org',
      abs(random()) % 30000000, abs(random()) % 5, 'mx1',
      'Subject ' || hex(randomblob(12)) || ' it''s ' || (i % 977), 'rcpt' || (abs(random()) % 5000) || '@example.org'
    FROM n;
    $rebuild"
}
template="$data/trim-$cut"
if [ ! -s "$template/main.db" ]; then
  rm -rf "$data"/trim-*; mkdir -p "$template"
  fill "$template/main.db" $main_rows $(( cut - 90 * 86400 )) 1
  fill "$template/current.db" $current_rows $(( cut - current_rows / 2 )) 1
fi
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
logdir=$work/var/packages/Brevant-Server/target/var/aggr_log
# The package's etc folder, where the trimmer's store (with no archive setting) is made.
mkdir -p "$logdir" "$work/var/lock" "$work/tmp" "$work/var/packages/Brevant-Server/etc"

fresh() {
  rm -f "$logdir"/*
  cp "$template/main.db" "$logdir/aggr_mail_log_main.db"
  cp "$template/current.db" "$logdir/aggr_mail_log.db"
  sync
}

shell_job() {
  local L=$logdir
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" bash -c "
    cp '$L/aggr_mail_log_main.db' '$L/tmp_aggr_mail_log_main.db' && sync &&
    sqlite3 '$L/tmp_aggr_mail_log_main.db' \"ATTACH DATABASE '$L/aggr_mail_log.db' AS currDB;
      $drop_main
      DELETE from main.mail_log_table WHERE date < (SELECT date FROM mail_log_table ORDER BY date DESC LIMIT 1 OFFSET 4000000);
      INSERT INTO main.mail_log_table SELECT * FROM currDB.mail_log_table WHERE date < $cut;
      DETACH DATABASE currDB; PRAGMA journal_mode=off; vacuum; $rebuild\" >/dev/null &&
    mv '$L/tmp_aggr_mail_log_main.db' '$L/aggr_mail_log_main.db' &&
    sqlite3 '$L/aggr_mail_log.db' \"BEGIN; $drop_main DELETE FROM main.mail_log_table WHERE date < $cut; $rebuild COMMIT;\""
  cat "$work/time"
}

trim_job() {
  in_appliance_view "$data" "$work" "$build" "$work/time" "$build/bin/orva_log_trim" ||
    echo "orva_log_trim failed" >&2
  cat "$work/time"
}

: >"$work/shell.t"; : >"$work/trim.t"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$rounds"); do
  fresh; read -r s_sec s_kb s_u s_s < <(shell_job)
  s_rows=$(sqlite3 "$logdir/aggr_mail_log_main.db" "SELECT count(*) FROM mail_log_table;")
  fresh; read -r t_sec t_kb t_u t_s < <(trim_job)
  t_rows=$(sqlite3 "$logdir/aggr_mail_log_main.db" "SELECT count(*) FROM mail_log_table;")
  s_cpu=$(awk "BEGIN {print $s_u + $s_s}"); t_cpu=$(awk "BEGIN {print $t_u + $t_s}")
  echo "round $r: shell ${s_sec}s (cpu ${s_cpu}s, main $s_rows rows)   orva_log_trim ${t_sec}s (cpu ${t_cpu}s) $(( t_kb / 1024 )) MiB (main $t_rows rows)"
  echo "$s_sec $s_cpu" >>"$work/shell.t"; echo "$t_sec $t_cpu $t_kb" >>"$work/trim.t"
done
col() { cut -d' ' -f"$2" "$1" | median; }
s_med=$(col "$work/shell.t" 1); t_med=$(col "$work/trim.t" 1)
s_cpu=$(col "$work/shell.t" 2); t_cpu=$(col "$work/trim.t" 2)
t_mem=$(cut -d' ' -f3 "$work/trim.t" | sort -n | tail -1)
echo "median wall: shell ${s_med}s, orva_log_trim ${t_med}s, ratio $(awk "BEGIN {printf \"%.2f\", $t_med/$s_med}")"
echo "median cpu (user+sys): shell ${s_cpu}s, orva_log_trim ${t_cpu}s, ratio $(awk "BEGIN {printf \"%.2f\", $t_cpu/$s_cpu}"); orva_log_trim peak $(( t_mem / 1024 )) MiB"
echo "load average now $(cut -d' ' -f1-3 /proc/loadavg)"
