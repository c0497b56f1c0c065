#!/usr/bin/env bash
# Side by side, in one sandbox run per size: orva_login_map against postmap
# alone on the same final map, and orva_group_cache against one pass of the
# same NSS calls (bench/maps/nss_pass.cc), for directories of N users (NSS
# files in the world) with 3 addresses each and 2 groups each (of 100).
#
#   bench/maps/maps_bench.sh BUILD_DIR [ROUNDS] [N...]     (default 3 rounds; 1000 10000 100000)
#
# Prints one line per job and round: job, N, wall s, user s, system s, peak
# RSS KiB. Worlds are made under $BENCH_DATA (default /tmp/orva-bench) and
# removed after their size, unless KEEP_WORLDS is set (for profiling).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
rounds=${2:-3}
shift $(( $# >= 2 ? 2 : $# ))
sizes=${*:-1000 10000 100000}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
ninja -C "$build" nss_pass orva_login_map orva_group_cache orva_sandbox_cli >/dev/null
cli=$build/tests/orva_sandbox
pkg=/var/packages/Brevant-Server
conf=$pkg/target/etc/postfix

for n in $sizes; do
  world=$data/maps-$n
  [ -n "${KEEP_WORLDS:-}" ] || rm -rf "$world"
  "$cli" init "$world" >/dev/null
  # The users and their groups, appended to the world's own files.
  python3 - "$world" "$n" <<'PY'
import sys
world, n = sys.argv[1], int(sys.argv[2])
members = [[] for _ in range(100)]
with open(world + "/etc/passwd", "a") as passwd:
    for i in range(n):
        passwd.write(f"u{i}:x:{100000 + i}:100::/nonexistent:/usr/sbin/nologin\n")
        members[i % 100].append(f"u{i}")
        members[(i * 7 + 3) % 100].append(f"u{i}")
with open(world + "/etc/group", "a") as group:
    for g in range(100):
        group.write(f"team{g}:x:{5000 + g}:{','.join(members[g])}\n")
with open(world + "/users.txt", "w") as users:
    users.writelines(f"u{i}\n" for i in range(n))
PY
  cp "$world/users.txt" "$world/tmp/users.txt"
  # The store: made by a first run, then filled in one transaction.
  "$cli" run "$world" -- "$pkg/target/bin/orva_login_map" >/dev/null
  store=$(find "$world/var" -name backend.db | head -1)
  python3 - "$n" <<'PY' | sqlite3 "$store"
import sys
n = int(sys.argv[1])
print("BEGIN;")
print("INSERT OR REPLACE INTO kv VALUES('conf/restrict_sender','yes'),('conf/account_type','local'),"
      "('domain/1','example.com');")
for i in range(n):
    uid = 100000 + i
    print(f"INSERT INTO kv VALUES('mdomain/user/{uid}','u{i}'),('active_user/{uid}','u{i}'),"
          f"('mdomain/address/{uid}/u{i}@example.com','1'),('mdomain/address/{uid}/U{i}.Alt@Example.com','1'),"
          f"('mdomain/address/{uid}/u{i}@bücher.example','1');")
print("COMMIT;")
PY
  mkdir -p "$world$conf" "$world$pkg/target/sbin" "$world/run/brevant_server" "$world/run/dovecot"
  printf 'compatibility_level = 3.6\ndefault_privs = daemon\n' > "$world$conf/main.cf"
  printf '#!/bin/sh\nexec /usr/sbin/postmap -c %s "$@"\n' "$conf" > "$world$pkg/target/sbin/postmap"
  chmod 755 "$world$pkg/target/sbin/postmap"
  cp "$build/bench/nss_pass" "$world/tmp/nss_pass"
  script="T() { label=\$1; shift; /usr/bin/time -f \"\$label $n %e %U %S %M\" \"\$@\" >/dev/null; }
    for r in \$(seq $rounds); do
      T login_map $pkg/target/bin/orva_login_map
      T postmap_alone /usr/sbin/postmap -c $conf $pkg/target/etc/login_map
      T group_cache $pkg/target/bin/orva_group_cache generate
      T nss_walk /tmp/nss_pass walk
      [ $n -le 10000 ] && T nss_per_user /tmp/nss_pass per-user /tmp/users.txt
    done 2>&1; wc -l < $pkg/target/etc/login_map | sed 's/^/map_lines $n /'"
  "$cli" sh "$world" "$script" | grep -E "^(login_map|postmap_alone|group_cache|nss_walk|nss_per_user|map_lines) "
  [ -n "${KEEP_WORLDS:-}" ] || rm -rf "$world"
done
