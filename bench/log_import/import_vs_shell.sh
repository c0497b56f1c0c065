#!/usr/bin/env bash
# Side by side, in one run, on the same generated mail lines:
#   shell        the job a user would write with the sqlite3 shell: same
#                schema, the lines .import-ed whole into a temporary
#                one-column table in ascii mode, one INSERT ... SELECT with one
#                json_extract per column in one transaction, the 8 indexes
#                built after the load;
#   shell-typed  (with TYPED_SHELL=1) the same with json_type checks, so that
#                members of the wrong JSON type store '' or 0 as the importer
#                does (twenty JSON calls a row);
#   import -d    orva_log_import -t mail -d DIR: load and indexes;
#   import       orva_log_import -t mail in its default mode (the scheduler's):
#                working database, indexes, copy over the main database under
#                the lock. The log folder starts empty each round (a first
#                import: no main database to merge).
# The importer runs in a bubblewrap view of the appliance's paths
# (bench/lib/appliance_view.sh) and is timed inside it. With BEFORE_BUILD set
# to another build folder (e.g. a worktree of an older commit), its importer
# runs both modes too, in the same rounds ("before-import-d", "before-import").
#
#   [TYPED_SHELL=1] [BEFORE_BUILD=DIR] bench/log_import/import_vs_shell.sh BUILD_DIR [LINES] [ROUNDS]
#
# Prints each round's wall time, CPU time (user + sys) and peak memory, then
# the medians and the ratios to the plain shell job. The data file is
# generated once (bench/log_import/gen_log_lines.py) and kept in $BENCH_DATA
# (default /tmp/orva-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/appliance_view.sh"
build=$(cd "${1:?build dir}" && pwd)
lines=${2:-1000000}
rounds=${3:-3}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
data=$(cd "$data" && pwd)
input="$data/mail_$lines.log"
[ -s "$input" ] || python3 "$here/gen_log_lines.py" mail "$lines" "$input"
before=${BEFORE_BUILD:+$(cd "$BEFORE_BUILD" && pwd)}
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
logdir=$work/var/packages/Brevant-Server/target/var/aggr_log

cols="message_id date mail_from mail_to size status subject ori_mail_to"
schema="create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);"
rebuild=""
for c in $cols; do rebuild+="CREATE INDEX IF NOT EXISTS main.mail_log_table_${c}_idx ON mail_log_table ($c);"; done
keys="MESSID QUEID TIMESTAMP SENDER RECEIVER SIZE STATUS HOST SUBJECT ORIMAILTO"
plain=""; typed=""
for k in $keys; do
  case $k in TIMESTAMP|SIZE|STATUS) type=integer; none=0 ;; *) type=text; none="''" ;; esac
  plain+="${plain:+, }json_extract(line, '\$.$k')"
  typed+="${typed:+, }CASE WHEN json_type(line, '\$.$k')='$type' THEN json_extract(line, '\$.$k') ELSE $none END"
done

shell_job() {  # select-list
  rm -f "$work/shell.db"
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" sqlite3 "$work/shell.db" <<SQL
$schema
CREATE TEMP TABLE lines(line TEXT);
.mode ascii
.separator "\001" "\n"
.import $input lines
BEGIN;
INSERT INTO mail_log_table SELECT $1 FROM temp.lines;
COMMIT;
$rebuild
SQL
}

import_job() {  # build, then importer options before -t
  local from=$1
  shift
  rm -rf "$work/out" "$work/var"; mkdir -p "$work/out" "$logdir/convert_tmp"
  in_appliance_view "$data" "$work" "$from" "$work/time" "$from/bin/orva_log_import" "$@" -t mail \
    "$input" >/dev/null
}

jobs="shell${TYPED_SHELL:+ shell-typed} import-d import${before:+ before-import-d before-import}"
run() {
  case $1 in
    shell) shell_job "$plain" ;;
    shell-typed) shell_job "$typed" ;;
    import-d) import_job "$build" -d "$work/out" ;;
    import) import_job "$build" ;;
    before-import-d) import_job "$before" -d "$work/out" ;;
    before-import) import_job "$before" ;;
  esac
}
rows() {
  case $1 in
    shell*) sqlite3 "$work/shell.db" "SELECT count(*) FROM mail_log_table;" ;;
    *import-d) sqlite3 "$work/out/mail_log.db" "SELECT count(*) FROM mail_log_table;" ;;
    *import) sqlite3 "$logdir/aggr_mail_log_main.db" "SELECT count(*) FROM mail_log_table;" ;;
  esac
}

for j in $jobs; do : >"$work/$j.t"; done
echo "lines $lines ($(du -m "$input" | cut -f1) MB), $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$rounds"); do
  for j in $jobs; do
    sync; run "$j"
    read -r sec kb u s <"$work/time"
    cpu=$(awk "BEGIN {print $u + $s}")
    echo "$sec $cpu $kb" >>"$work/$j.t"
    printf 'round %d  %-16s wall %6.2fs  cpu %6.2fs  peak %7.1f MiB  rows %s\n' "$r" "$j" "$sec" "$cpu" \
      "$(awk "BEGIN {print $kb / 1024}")" "$(rows "$j")"
  done
done
col() { cut -d' ' -f"$2" "$work/$1.t" | median; }
base_wall=$(col shell 1); base_cpu=$(col shell 2)
printf '%-16s %10s %10s %10s %10s %12s\n' job wall cpu "wall/shell" "cpu/shell" "peak MiB"
for j in $jobs; do
  w=$(col "$j" 1); c=$(col "$j" 2); m=$(cut -d' ' -f3 "$work/$j.t" | sort -n | tail -1)
  printf '%-16s %9.2fs %9.2fs %10.2f %10.2f %12.1f\n' "$j" "$w" "$c" "$(awk "BEGIN {print $w / $base_wall}")" \
    "$(awk "BEGIN {print $c / $base_cpu}")" "$(awk "BEGIN {print $m / 1024}")"
done
echo "medians over $rounds rounds; peak memory is the largest of the rounds; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
