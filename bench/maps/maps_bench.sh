#!/usr/bin/env bash
# The regeneration orva_maild runs after a directory change, step by step,
# and each map tool beside its baselines, in one sandbox run per size, for
# directories of N users (NSS files in the world) with 3 addresses each, 2
# groups each (of 100) and their personal policies:
#
#   steps      valid_user_list (the daemon's valid-user-list step: active-user
#              refresh, list, postmap), login_map, user_policy (refresh),
#              group_cache (generate)
#   baselines  postmap_alone (postmap on the same final login map),
#              sqlite_join (the sqlite3 shell's one statement joining each
#              address with its user's name, writing the lines to a file),
#              nss_walk (one NSS pass over users and groups), active_read
#              (the shell's read of the active-user records to a file),
#              write_lines (a plain loop writing the group cache's lines, one
#              write and flush each), nss_per_user (up to 10,000 users)
#
#   bench/maps/maps_bench.sh BUILD_DIR [ROUNDS] [N...]     (default 3 rounds; 10000 100000)
#
# Prints one line per job and round: job, N, wall s, user s, system s, peak
# RSS KiB. Worlds are made under $BENCH_DATA (default /tmp/orva-bench) and
# removed after their size, unless KEEP_WORLDS is set (for profiling).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
rounds=${2:-3}
shift $(( $# >= 2 ? 2 : $# ))
sizes=${*:-10000 100000}
data=${BENCH_DATA:-/tmp/orva-bench}
mkdir -p "$data"
ninja -C "$build" nss_pass valid_user_list orva_login_map orva_user_policy orva_group_cache orva_sandbox_cli >/dev/null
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
print("INSERT OR REPLACE INTO kv VALUES('conf/restrict_sender','yes'),('conf/account_type','local'),('cluster/inited','yes'),"
      "('domain/1','example.com');")
for i in range(n):
    uid = 100000 + i
    print(f"INSERT INTO kv VALUES('mdomain/user/{uid}','u{i}'),('active_user/{uid}','u{i}'),"
          f"('mdomain/address/{uid}/u{i}@example.com','1'),('mdomain/address/{uid}/U{i}.Alt@Example.com','1'),"
          f"('mdomain/address/{uid}/u{i}@bücher.example','1'),"
          f"('policy/user/{uid}/daily_quota','0'),('policy/user/{uid}/fts','yes');")
print("COMMIT;")
PY
  mkdir -p "$world$conf" "$world$pkg/target/sbin" "$world/run/brevant_server" "$world/run/dovecot"
  printf 'compatibility_level = 3.6\ndefault_privs = daemon\n' > "$world$conf/main.cf"
  printf '#!/bin/sh\nexec /usr/sbin/postmap -c %s "$@"\n' "$conf" > "$world$pkg/target/sbin/postmap"
  chmod 755 "$world$pkg/target/sbin/postmap"
  cp "$build/bench/nss_pass" "$build/bench/valid_user_list" "$world/tmp/"
  store_in=${store#"$world"}
  join="SELECT substr(a.key, 17 + instr(substr(a.key, 17), '/')) || ' ' || u.value FROM kv a
    JOIN kv u ON u.key = 'mdomain/user/' || substr(a.key, 17, instr(substr(a.key, 17), '/') - 1)
    WHERE a.key >= 'mdomain/address/' AND a.key < 'mdomain/address0' ORDER BY u.value;"
  active="SELECT value FROM kv WHERE key >= 'active_user/' AND key < 'active_user0';"
  script="T() { label=\$1; shift; /usr/bin/time -f \"\$label $n %e %U %S %M\" \"\$@\" >/dev/null; }
    for r in \$(seq $rounds); do
      T valid_user_list /tmp/valid_user_list
      T login_map $pkg/target/bin/orva_login_map
      T postmap_alone /usr/sbin/postmap -c $conf $pkg/target/etc/login_map
      T sqlite_join sqlite3 -readonly -cmd '.output /tmp/join.txt' $store_in \"$join\"
      T user_policy $pkg/target/bin/orva_user_policy refresh
      T group_cache $pkg/target/bin/orva_group_cache generate
      T nss_walk /tmp/nss_pass walk
      T active_read sqlite3 -readonly -cmd '.output /tmp/active.txt' $store_in \"$active\"
      cp /var/run/dovecot/orva_group_cache_file /tmp/cache_copy; rm -f /tmp/lines_out
      T write_lines /tmp/nss_pass write-lines /tmp/cache_copy /tmp/lines_out
      [ $n -le 10000 ] && T nss_per_user /tmp/nss_pass per-user /tmp/users.txt
    done 2>&1; wc -l < $pkg/target/etc/login_map | sed 's/^/map_lines $n /'
    wc -l < /tmp/join.txt | sed 's/^/join_lines $n /'; wc -l < /var/run/dovecot/orva_group_cache_file | sed 's/^/cache_lines $n /'"
  "$cli" sh "$world" "$script" | grep -E "^(valid_user_list|login_map|postmap_alone|sqlite_join|user_policy|group_cache|nss_walk|active_read|write_lines|nss_per_user|map_lines|join_lines|cache_lines) "
  [ -n "${KEEP_WORLDS:-}" ] || rm -rf "$world"
done
