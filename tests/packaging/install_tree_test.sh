#!/bin/bash
# Lays out the install tree (`cmake --install BUILD --prefix /` into a
# throwaway DESTDIR) and checks it against the programs the build makes and
# the fixed paths the sources run them by.
# Usage: install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
package=var/packages/Brevant-Server/target

tree=$(mktemp -d /tmp/orva-install-tree-XXXXXX)
trap 'rm -rf "$tree"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

DESTDIR="$tree" cmake --install "$build" --prefix / >/dev/null

# Every program at its place, executable; nothing else among the programs
# (no test helper, no stand-in).
declare -A place
while read -r name dir; do
  [ -n "$name" ] || continue
  place[$name]=$dir
  file="$tree/$package/$dir/$name"
  [ -f "$file" ] && [ -x "$file" ] || fail "$name is not installed as $package/$dir/$name"
done <"$build/orva_programs.txt"
[ ${#place[@]} -gt 0 ] || fail "the build lists no programs"
# The wrappers of Debian's servers and tools (orva_server_link) at theirs.
declare -A wrapper
while read -r name dir; do
  [ -n "$name" ] || continue
  wrapper[$name]=$dir
  file="$tree/$package/$dir/$name"
  [ -f "$file" ] && [ -x "$file" ] || fail "the wrapper $name is not installed as $package/$dir/$name"
done <"$build/orva_server_links.txt"
for file in "$tree/$package"/bin/* "$tree/$package"/sbin/*; do
  [ -e "$file" ] || continue
  name=${file##*/}
  dir=${file%/*}
  dir=${dir##*/}
  [ "${place[$name]:-}" = "$dir" ] || [ "${wrapper[$name]:-}" = "$dir" ] || fail "$package/$dir/$name is installed but is no program of the build"
done

# Every rendered manual page (the manual-page test checks that every program
# has one).
for page in "$build"/man8/*.8; do
  [ -e "$page" ] || continue
  [ -f "$tree/$package/share/man/man8/${page##*/}" ] || fail "${page##*/} is not installed in $package/share/man/man8"
done

# Outside the package's folder only the quota library, which orva_maild loads
# as "/lib/liborvaquota.so" and calls through ORVAQuotaUsrQuotaRefresh.
outside=$(cd "$tree" && find . \( -type f -o -type l \) ! -path "./var/packages/Brevant-Server/*" | sort)
[ "$outside" = "./lib/liborvaquota.so" ] || fail "files outside the package folder: $outside"
nm -D --defined-only "$tree/lib/liborvaquota.so" | grep -qw ORVAQuotaUsrQuotaRefresh ||
  fail "liborvaquota.so does not export ORVAQuotaUsrQuotaRefresh"

# The etcd store engine is a module of the package's lib/ folder that exports
# its factory; libcurl, which only it needs, is in no program's DT_NEEDED, so
# a node on SQLite never loads it. Nor is OpenSSL's libcrypto, whose
# relocations cost every start more than the rest of a program's libraries:
# the synchronised-file records' HMAC comes from libsodium.
module="$tree/$package/lib/liborvaetcdstore.so"
needs() { [[ $(readelf -d "$2") == *"(NEEDED)"*"Shared library: [$1."* ]]; }
if [ -f "$module" ]; then
  nm -D --defined-only "$module" | grep -qw OrvaEtcdStoreNew || fail "liborvaetcdstore.so does not export OrvaEtcdStoreNew"
  needs libcurl "$module" || fail "liborvaetcdstore.so does not record libcurl"
else
  fail "the etcd store engine is not installed as $package/lib/liborvaetcdstore.so"
fi
for file in "$tree/$package"/bin/* "$tree/$package"/sbin/*; do
  [ -f "$file" ] || continue
  for library in libcurl libcrypto; do
    if needs "$library" "$file"; then fail "${file#"$tree"/} loads $library at start"; fi
  done
done

# Every program another program runs by a fixed path is installed there.
while read -r path; do
  name=${path##*/}
  dir=${path%/*}
  dir=${dir##*/}
  [ -n "${place[$name]:-}" ] || continue # a program not built yet
  [ "${place[$name]}" = "$dir" ] || fail "$path is run by the sources, but $name is installed into ${place[$name]}/"
done < <(grep -rhoE '/var/packages/Brevant-Server/target/s?bin/orva_[a-z_]+' \
  "$source"/daemons "$source"/tools "$source"/mailsvc "$source"/platform "$source"/common | sort -u)

[ $failures -eq 0 ] || exit 1
echo "install tree holds ${#place[@]} programs at their fixed paths, the etcd store engine and the quota library"
