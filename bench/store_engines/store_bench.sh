#!/usr/bin/env bash
# The SQLite store against a 3-member etcd cluster, side by side in one
# sandbox run: the cluster runs on the world's private loopback, and each
# round runs store_bench once per engine (the node file switched between
# them), then 20 processes racing for one lock key on each. The SQLite run
# also times the plain SQLite loop on the store's file in the same process,
# after the store's own operations (store_bench both).
#
#   bench/store_engines/store_bench.sh BUILD_DIR [ROUNDS] [N] [EACH]
#       (default 3 rounds, N=1000 operations of each kind, EACH=25
#       acquisitions per racer); ENGINES="sqlite" leaves etcd out
#
# Prints store_bench's lines (engine, kind, count, per second, wall s, CPU s;
# the race adds the longest wait in ms and the refused acquires), then the
# TCP connections the run left in TIME-WAIT towards the etcd members.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
rounds=${2:-3}
n=${3:-1000}
each=${4:-25}
engines=${ENGINES:-sqlite etcd}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
ninja -C "$build" store_bench orva_sandbox_cli >/dev/null
cli=$build/tests/orva_sandbox
world=$data/store-engines
rm -rf "$world"
"$cli" init "$world" >/dev/null
"$cli" etcd "$world"
cp "$build/bench/store_bench" "$world/run/store_bench"
endpoints=http://127.0.0.1:12379,http://127.0.0.1:22379,http://127.0.0.1:32379
node=/var/packages/Brevant-Server/etc/node.conf

"$cli" sh "$world" "
  case '$engines' in *etcd*) . /run/etcd-cluster.sh; etcd_start_all || exit 1 ;; esac
  mkdir -p ${node%/*}
  engine() {
    case \$1 in
      sqlite) echo 'store_engine= sqlite' > $node ;;
      etcd) printf 'store_engine= etcd\netcd_endpoints= %s\n' $endpoints > $node ;;
    esac
  }
  for r in \$(seq $rounds); do
    for e in $engines; do
      engine \$e
      if [ \$e = sqlite ]; then /run/store_bench both \$e $n 1; else /run/store_bench ops \$e $n; fi || exit 2
    done
    for e in $engines; do engine \$e; /run/store_bench race \$e 20 $each || exit 3; done
  done
  echo time_wait \$(ss -tan state time-wait '( dport = :12379 or dport = :22379 or dport = :32379 )' | tail -n +2 | wc -l)
" | grep -E "^(sqlite|etcd|time_wait) |^exit status|^syslog"
rm -rf "$world"
