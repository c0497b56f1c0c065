#!/bin/bash
# Installs the built Debian package into throwaway roots and checks what the
# maintainer scripts make, that the programs and the daemons run there, and
# that removal keeps the user's data while purge deletes it.
# Usage: package_install_test.sh PACKAGE.deb PACKAGE_PATHS_HEADER
# (the header common/package_paths.h gives the store's folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/throwaway_root.sh"
deb=$1
store_dir=$(sed -n 's/.*kStoreDir\[\] = "\(.*\)";/\1/p' "$2")
[ -n "$store_dir" ] || { echo "no kStoreDir in $2"; exit 1; }

[ "$(id -u)" = 0 ] || { echo "needs root (bubblewrap view with its own dpkg)"; exit 77; }

work=$(mktemp -d /tmp/orva-package-XXXXXX)
trap '[ -n "${ORVA_KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0

# expect CASE KEY VALUE: the scenario of CASE printed KEY=VALUE.
expect() {
  local actual
  actual=$(sed -n "s/^$2=//p" "$work/$1.out" | head -n 1)
  if [ "$actual" != "$3" ]; then
    echo "FAIL [$1] $2: expected '$3', got '$actual'"
    failures=$((failures + 1))
  fi
}

# The dependencies: every shared library a program of the package names comes
# from a package it depends on; Postfix is one, no build or test tool is.
# The package that installed a file, by any of its names (/lib is /usr/lib).
owner_of() {
  local name
  for name in "$1" "$(realpath "$1")" "${1#/usr}" "/usr$1"; do
    dpkg -S "$name" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
}
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/:.*//')
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
for file in $(find "$work/unpacked" -type f -perm -u+x) "$work/unpacked/lib/liborvaquota.so"; do
  # The libraries it names itself (their own needs are their packages').
  for library in $(ldd "$file" | awk -v needed="$(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')" \
      'BEGIN { split(needed, names, "\n"); for (i in names) wanted[names[i]] } $1 in wanted && $3 ~ /^\// { print $3 }'); do
    owner=$(owner_of "$library")
    echo "$depends" | grep -qx "$owner" ||
      { echo "FAIL ${file#$work/unpacked} needs $library of '$owner', which is not in Depends"; failures=$((failures + 1)); }
  done
done
for needed in postfix passwd; do
  echo "$depends" | grep -qx "$needed" || { echo "FAIL Depends lacks $needed"; failures=$((failures + 1)); }
done
for unwanted in bubblewrap lintian scdoc faketime; do
  if echo "$depends" | grep -qx "$unwanted"; then echo "FAIL Depends names $unwanted"; failures=$((failures + 1)); fi
done

# Cases: a clean machine, and one where id 1024 is taken and a link to a
# root-only folder waits at /tmp/brevant_server.
take_id_and_plant_link() {
  local root=$1
  echo "occupant:x:1024:1024::/nonexistent:/usr/sbin/nologin" >>"$root/etc/passwd"
  echo "occupant:x:1024:" >>"$root/etc/group"
  echo "occupant:*:19000:0:99999:7:::" >>"$root/etc/shadow"
  echo "occupant:*::" >>"$root/etc/gshadow"
  mkdir -m 0700 "$root/var/victim"
  ln -s /var/victim "$root/tmp/brevant_server"
}

run_case() {
  local name=$1 setup=$2 root="$work/$1"
  mkdir "$root"
  make_root "$root"
  [ -z "$setup" ] || "$setup" "$root"
  cp "$deb" "$root/package.deb"
  cp "$here/package_scenario.sh" "$root/scenario.sh"
  if ! in_root "$root" /bin/bash /scenario.sh "$store_dir" >"$work/$name.out" 2>&1; then
    echo "FAIL [$name] scenario stopped:"
    cat "$work/$name.out"
    failures=$((failures + 1))
  fi
}

run_case clean ""
run_case id_taken take_id_and_plant_link

for case in clean id_taken; do
  bin=/var/packages/Brevant-Server/target/bin
  expect $case shell /usr/sbin/nologin
  expect $case quota_library present
  expect $case tmpfiles 3
  expect $case tmpfiles_differing ""
  expect $case maild_help_status 0
  expect $case maild_help "Mail server daemon, to keep mail server functioning well"
  expect $case import_help_status 255
  expect $case import_help "Usage: orva_log_import [-d DIRECTORY_PATH] {-t mail | security} FILE..."
  for daemon in orva_maild orva_notifyd; do
    expect $case ${daemon}_start 0
    expect $case ${daemon}_exe $bin/$daemon
    expect $case ${daemon}_stopped yes
    expect $case ${daemon}_pid_file_after_stop removed
    expect $case ${daemon}_after_remove stopped
  done
  expect $case notifyd_socket socket
  expect $case notifications 1
  expect $case log_folder root:root:755
  expect $case store_folder Brevant-Server:Brevant-Server:755
  expect $case store_files "Brevant-Server "
  expect $case replicate_mode Brevant-Server:root:4755
  expect $case store_after_remove kept
  expect $case store_after_purge missing
  expect $case rows_loaded 2
  expect $case rows_after_reinstall 2
  expect $case bystander_after_remove alive
  expect $case program_after_remove removed
  expect $case quota_library_after_remove removed
  expect $case rows_after_remove 2
  expect $case config_db_after_remove 1
  expect $case rows_after_purge none
  expect $case config_db_after_purge removed
  expect $case run_folder_after_purge missing
  expect $case tmp_folder_after_purge missing
  expect $case platform_state_after_purge missing
  expect $case package_status_after_purge unknown
done

# The account: id 1024 when it is free, another one when it is not; the
# folders belong to it whatever its id.
expect clean uid 1024
expect clean gid 1024
uid=$(sed -n 's/^uid=//p' "$work/id_taken.out")
[ -n "$uid" ] && [ "$uid" != 1024 ] || { echo "FAIL [id_taken] uid: expected another id than 1024, got '$uid'"; failures=$((failures + 1)); }
for case in clean id_taken; do
  uid=$(sed -n 's/^uid=//p' "$work/$case.out")
  expect $case uid_after_reinstall "$uid"
  expect $case account_after_remove "$uid"
  for daemon in orva_maild orva_notifyd; do expect $case ${daemon}_euid "$uid"; done
  expect $case run_folder Brevant-Server:Brevant-Server:755
  expect $case tmp_folder Brevant-Server:Brevant-Server:755
  expect $case lock_folder root:Brevant-Server:770
  expect $case notification_log Brevant-Server:644
done

# Cases where another user holds /tmp/brevant_server when the package is
# installed, with an entry of hers in it, and puts it back each time it is
# removed: the root's rm is wrapped so that every removal of that folder is
# followed at once by alice's mkdir and her entry, while /racer.count allows.
# plant_racer R RACES
plant_racer() {
  local root=$1 races=$2
  echo "alice:x:2000:2000::/nonexistent:/usr/sbin/nologin" >>"$root/etc/passwd"
  echo "alice:x:2000:" >>"$root/etc/group"
  echo "alice:*:19000:0:99999:7:::" >>"$root/etc/shadow"
  echo "alice:*::" >>"$root/etc/gshadow"
  mkdir "$root/tmp/brevant_server"
  : >"$root/tmp/brevant_server/alice.txt"
  chown -R 2000:2000 "$root/tmp/brevant_server"
  echo "$races" >"$root/racer.count"
  open_folder "$root" /usr/bin
  rm "$root/usr/bin/rm"
  cat >"$root/usr/bin/rm" <<'EOF'
#!/bin/sh
/.host/usr/bin/rm "$@"
status=$?
for argument in "$@"; do
  races=$(cat /racer.count)
  if [ "$argument" = /tmp/brevant_server ] && [ "$races" -gt 0 ]; then
    echo $((races - 1)) >/racer.count
    setpriv --reuid=2000 --regid=2000 --clear-groups \
      sh -c 'mkdir /tmp/brevant_server && : >/tmp/brevant_server/alice.txt'
  fi
done
exit $status
EOF
  chmod 0755 "$root/usr/bin/rm"
}

# race_case NAME RACES: installs the package against a racer that puts the
# folder back RACES times, and reports what the installation left.
race_case() {
  local name=$1 root="$work/$1"
  mkdir "$root"
  make_root "$root"
  plant_racer "$root" "$2"
  cp "$deb" "$root/package.deb"
  in_root "$root" /bin/bash -c '
    dpkg -i /package.deb >/install.log 2>&1
    echo install_status=$?
    echo tmp_folder=$(stat -c %U:%G:%a /tmp/brevant_server)
    entries=$(ls -A /tmp/brevant_server | tr "\n" " ")
    echo tmp_entries=${entries:-none}
    echo races_left=$(cat /racer.count)
    grep -c "another user keeps putting an entry there" /install.log | sed "s/^/refusal_logged=/"' \
    >"$work/$name.out" 2>&1
}

# Put back twice: root's third mkdir wins, and the folder handed to the
# service account is the empty one root made.
race_case raced 2
expect raced install_status 0
expect raced tmp_folder Brevant-Server:Brevant-Server:755
expect raced tmp_entries none
expect raced races_left 0
# Put back every time: the installation fails and hands nothing over.
race_case raced_always 100
expect raced_always install_status 1
expect raced_always tmp_folder alice:alice:755
expect raced_always tmp_entries alice.txt
expect raced_always refusal_logged 1

# The planted link was removed, not followed.
victim=$(stat -c '%U:%a' "$work/id_taken/var/victim")
[ "$victim" = root:700 ] || { echo "FAIL [id_taken] the link's target changed to $victim"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then
  for case in clean id_taken raced raced_always; do echo "--- $case"; cat "$work/$case.out"; done
  exit 1
fi
echo "package installs, runs, removes and purges in both throwaway roots, and makes its /tmp folder itself"
