#!/usr/bin/env bash
# Side by side, in one run: orva_log_import -t mail (with -d, so that only the
# load is measured) against the sqlite3 shell doing the same job on the same
# lines: same schema, indexes dropped, the lines .import-ed whole into a
# temporary one-column table in ascii mode, one INSERT ... SELECT
# json_extract(...) in one transaction, the 8 indexes rebuilt.
#
#   bench/log_import/import_vs_shell.sh BUILD_DIR [LINES] [ROUNDS]
#
# Prints each round's wall time and peak memory, then the medians and the
# ratio. The data file is generated once (bench/log_import/gen_log_lines.py)
# and kept in $BENCH_DATA (default /tmp/orva-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build dir}
lines=${2:-1000000}
rounds=${3:-3}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
input="$data/mail_$lines.log"
[ -s "$input" ] || python3 "$here/gen_log_lines.py" mail "$lines" "$input"
importer="$build/bin/orva_log_import"
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

cols="message_id date mail_from mail_to size status subject ori_mail_to"
schema="create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);"
rebuild=""
for c in $cols; do rebuild+="CREATE INDEX IF NOT EXISTS main.mail_log_table_${c}_idx ON mail_log_table ($c);"; done

shell_job() {
  rm -f "$work/shell.db"
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" sqlite3 "$work/shell.db" <<SQL
$schema
CREATE TEMP TABLE lines(line TEXT);
.mode ascii
.separator "\001" "\n"
.import $input lines
BEGIN;
INSERT INTO mail_log_table SELECT
  CASE WHEN json_type(line,'\$.MESSID')='text' THEN json_extract(line,'\$.MESSID') ELSE '' END,
  CASE WHEN json_type(line,'\$.QUEID')='text' THEN json_extract(line,'\$.QUEID') ELSE '' END,
  CASE WHEN json_type(line,'\$.TIMESTAMP')='integer' THEN json_extract(line,'\$.TIMESTAMP') ELSE 0 END,
  CASE WHEN json_type(line,'\$.SENDER')='text' THEN json_extract(line,'\$.SENDER') ELSE '' END,
  CASE WHEN json_type(line,'\$.RECEIVER')='text' THEN json_extract(line,'\$.RECEIVER') ELSE '' END,
  CASE WHEN json_type(line,'\$.SIZE')='integer' THEN json_extract(line,'\$.SIZE') ELSE 0 END,
  CASE WHEN json_type(line,'\$.STATUS')='integer' THEN json_extract(line,'\$.STATUS') ELSE 0 END,
  CASE WHEN json_type(line,'\$.HOST')='text' THEN json_extract(line,'\$.HOST') ELSE '' END,
  CASE WHEN json_type(line,'\$.SUBJECT')='text' THEN json_extract(line,'\$.SUBJECT') ELSE '' END,
  CASE WHEN json_type(line,'\$.ORIMAILTO')='text' THEN json_extract(line,'\$.ORIMAILTO') ELSE '' END
FROM temp.lines;
COMMIT;
$rebuild
SQL
  cat "$work/time"
}

import_job() {
  rm -rf "$work/out"; mkdir "$work/out"
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$importer" -d "$work/out" -t mail "$input" >/dev/null
  cat "$work/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

: >"$work/shell.t"; : >"$work/import.t"
for r in $(seq "$rounds"); do
  read -r s_sec s_kb s_u s_s < <(shell_job)
  read -r i_sec i_kb i_u i_s < <(import_job)
  s_cpu=$(awk "BEGIN {print $s_u + $s_s}"); i_cpu=$(awk "BEGIN {print $i_u + $i_s}")
  echo "round $r: shell ${s_sec}s (cpu ${s_cpu}s) ${s_kb}KiB   orva_log_import ${i_sec}s (cpu ${i_cpu}s) ${i_kb}KiB"
  echo "$s_sec $s_kb $s_cpu" >>"$work/shell.t"; echo "$i_sec $i_kb $i_cpu" >>"$work/import.t"
done
rows_shell=$(sqlite3 "$work/shell.db" "SELECT count(*) FROM mail_log_table;")
rows_import=$(sqlite3 "$work/out/mail_log.db" "SELECT count(*) FROM mail_log_table;")
s_med=$(cut -d' ' -f1 "$work/shell.t" | median); i_med=$(cut -d' ' -f1 "$work/import.t" | median)
i_mem=$(cut -d' ' -f2 "$work/import.t" | sort -n | tail -1)
s_cpu=$(cut -d' ' -f3 "$work/shell.t" | median); i_cpu=$(cut -d' ' -f3 "$work/import.t" | median)
echo "lines $lines ($(du -m "$input" | cut -f1) MB); rows shell $rows_shell, importer $rows_import"
echo "median shell ${s_med}s, orva_log_import ${i_med}s, ratio $(awk "BEGIN {printf \"%.2f\", $i_med/$s_med}"), importer peak ${i_mem} KiB"
echo "median cpu (user+sys) shell ${s_cpu}s, orva_log_import ${i_cpu}s, ratio $(awk "BEGIN {printf \"%.2f\", $i_cpu/$s_cpu}")"
