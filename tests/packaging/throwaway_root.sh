# A throwaway root for installing the Debian package as on a real machine,
# sourced by the package tests. The root is a folder R used as "/" in a
# bubblewrap view: its own /etc (a copy of the host's, with the host's system
# accounts only), its own dpkg database (a copy of the host's, so that the
# host's installed packages satisfy the dependencies), /var, /run, /tmp, and
# /usr and /lib made of links into the host's read-only /usr, except the
# folders a package writes into, which are real folders of R.

# make_root R: builds the throwaway root in the empty folder R.
make_root() {
  local root=$1
  chmod 0755 "$root" # "/" of the view: the service account must reach every path
  mkdir -p "$root"/{etc,usr,var/lib,var/log,var/cache,var/tmp,run/lock,tmp,lib,.host/usr}
  chmod 1777 "$root/tmp" "$root/var/tmp"
  cp -a /etc/. "$root/etc/"
  # System accounts only (ids below 1000, and nobody), so that id 1024 is
  # free unless a test takes it.
  awk -F: '$3 < 1000 || $3 == 65534' /etc/passwd >"$root/etc/passwd"
  awk -F: '$3 < 1000 || $3 == 65534' /etc/group >"$root/etc/group"
  awk -F: 'NR == FNR { keep[$1]; next } $1 in keep' "$root/etc/passwd" /etc/shadow >"$root/etc/shadow"
  awk -F: 'NR == FNR { keep[$1]; next } $1 in keep' "$root/etc/group" /etc/gshadow >"$root/etc/gshadow"
  cp -a /var/lib/dpkg "$root/var/lib/dpkg"
  rm -f "$root"/var/lib/dpkg/lock* "$root"/var/lib/dpkg/updates/*
  ln -s ../run "$root/var/run"
  ln -s ../run/lock "$root/var/lock"
  ln -s usr/bin "$root/bin"
  ln -s usr/sbin "$root/sbin"
  ln -s usr/lib64 "$root/lib64"
  link_entries /usr "$root/usr"
  local entry
  for entry in /usr/lib/*; do ln -s "$entry" "$root/lib/${entry##*/}"; done
  local folder
  for folder in /usr/share/doc /usr/share/lintian/overrides /usr/lib/tmpfiles.d /usr/lib/systemd/system; do
    open_folder "$root" "$folder"
  done
}

# link_entries HOST_FOLDER ROOT_FOLDER: ROOT_FOLDER gets a link to the view's
# /.host copy of every entry of HOST_FOLDER.
link_entries() {
  local entry
  for entry in "$1"/* "$1"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    ln -s "/.host$entry" "$2/${entry##*/}"
  done
}

# open_folder R PATH: turns every folder on PATH (under /usr) into a real,
# writable folder of R, keeping its entries as links to the host's.
open_folder() {
  local root=$1 path=$2 prefix="" part
  local IFS=/
  for part in ${path#/}; do
    prefix="$prefix/$part"
    [ "$prefix" = /usr ] && continue
    if [ -L "$root$prefix" ]; then
      rm "$root$prefix"
      mkdir "$root$prefix"
      link_entries "$prefix" "$root$prefix"
    elif [ ! -d "$root$prefix" ]; then
      mkdir "$root$prefix"
    fi
  done
}

# in_root R COMMAND...: runs COMMAND as root inside the view of R, with its
# own pid, network and IPC namespaces; the view ends with the command. A
# sanitizer build's ASAN_OPTIONS pass in (its programs switch ids, which the
# leak check cannot follow).
in_root() {
  local root=$1
  shift
  local sanitizer=()
  [ -n "${ASAN_OPTIONS:-}" ] && sanitizer=(--setenv ASAN_OPTIONS "$ASAN_OPTIONS")
  bwrap --die-with-parent --new-session --unshare-pid --unshare-ipc --unshare-uts --unshare-net \
    --bind "$root" / --ro-bind /usr /.host/usr --dev /dev --proc /proc \
    --clearenv --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv TZ UTC --setenv LC_ALL C.UTF-8 \
    "${sanitizer[@]}" --chdir / "$@"
}
