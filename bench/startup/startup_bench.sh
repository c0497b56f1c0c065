#!/usr/bin/env bash
# How long the programs take to start, side by side in one sandbox world:
# /bin/true, every program of the build with -h (its usage; a program
# without a usage text runs its job, see the status column), and
# orva_store_tool --getConfKeyVal / --setConfKeyVal against the sqlite3 shell
# running the store's own select and upsert of the same key on the same store
# file (mailsvc/store.cc: table kv, key "conf/<key>").
#
#   bench/startup/startup_bench.sh BUILD_DIR [ROUNDS]      (default 300)
#
# BENCH_BEFORE=DIR adds the programs of an earlier build (a copy of its bin/
# folder) to the same run, each labelled "before <name>", so that a change is
# measured before and after under the same load.
#
# The programs run at their installed paths (the world's
# /var/packages/Brevant-Server/target/bin, sbin), on a node whose store is
# the default SQLite file. startup_timer runs each command ROUNDS times, the
# commands taking turns; it prints one line per command: label, median wall
# ms, median CPU ms (user + system), worst exit status; this script adds the
# CPU ratio to /bin/true and, for the store commands, to the sqlite3 shell.
# The load average before and after goes to standard error; the programs'
# log lines are left out.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
rounds=${2:-300}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
ninja -C "$build" startup_timer orva_sandbox_cli >/dev/null
cli=$build/tests/orva_sandbox
world=$data/startup
rm -rf "$world"
"$cli" init "$world" >/dev/null
cp "$build/bench/startup_timer" "$world/run/startup_timer"
if [ -n "${BENCH_BEFORE:-}" ]; then
  mkdir "$world/run/before"
  cp "$BENCH_BEFORE"/* "$world/run/before/"
fi
trap 'rm -rf "$world"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$cli" sh "$world" "
  set -e
  target=/var/packages/Brevant-Server/target
  db=/var/packages/Brevant-Server/etc/store/backend.db
  \$target/bin/orva_store_tool --setConfKeyVal bench_key first
  t=\$(printf '\t')
  {
    echo \"true\${t}/bin/true\"
    for p in \$target/bin/* \$target/sbin/*; do
      [ -x \"\$p\" ] && echo \"\${p##*/} -h\${t}\$p\${t}-h\"
    done
    for p in /run/before/*; do
      [ -x \"\$p\" ] && echo \"before \${p##*/} -h\${t}\$p\${t}-h\"
    done
    if [ -x /run/before/orva_store_tool ]; then
      echo \"before store_tool --getConfKeyVal\${t}/run/before/orva_store_tool\${t}--getConfKeyVal\${t}bench_key\"
      echo \"before store_tool --setConfKeyVal\${t}/run/before/orva_store_tool\${t}--setConfKeyVal\${t}bench_key\${t}second\"
    fi
    echo \"store_tool --getConfKeyVal\${t}\$target/bin/orva_store_tool\${t}--getConfKeyVal\${t}bench_key\"
    echo \"sqlite3 select\${t}/usr/bin/sqlite3\${t}\$db\${t}SELECT value FROM kv WHERE key = 'conf/bench_key';\"
    echo \"store_tool --setConfKeyVal\${t}\$target/bin/orva_store_tool\${t}--setConfKeyVal\${t}bench_key\${t}second\"
    echo \"sqlite3 update\${t}/usr/bin/sqlite3\${t}\$db\${t}INSERT INTO kv(key, value) VALUES('conf/bench_key', 'third') ON CONFLICT(key) DO UPDATE SET value = excluded.value;\"
  } > /tmp/commands
  /run/startup_timer $rounds < /tmp/commands
" | awk '
  /^syslog/ { next }
  /^exit status/ { print > "/dev/stderr"; next }
  { cpu = $(NF - 1); label = $0; sub(/ [^ ]+ [^ ]+ [^ ]+$/, "", label) }
  label == "true" { base = cpu }
  label == "sqlite3 select" { select_cpu = cpu }
  label == "sqlite3 update" { update_cpu = cpu }
  label == "store_tool --getConfKeyVal" { got = cpu }
  label == "store_tool --setConfKeyVal" { put = cpu }
  label == "before store_tool --getConfKeyVal" { before_got = cpu }
  label == "before store_tool --setConfKeyVal" { before_put = cpu }
  { printf "%-30s wall %7s ms  cpu %7s ms  %5.2f x true  status %s\n", label, $(NF - 2), cpu, cpu / base, $NF }
  END {
    printf "store_tool --getConfKeyVal: %.2f x sqlite3 select\n", got / select_cpu
    printf "store_tool --setConfKeyVal: %.2f x sqlite3 update\n", put / update_cpu
    if (before_got) printf "before store_tool --getConfKeyVal: %.2f x sqlite3 select\n", before_got / select_cpu
    if (before_put) printf "before store_tool --setConfKeyVal: %.2f x sqlite3 update\n", before_put / update_cpu
  }
'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
