#!/bin/sh
# clamav-unofficial-sigs.sh [--incoming DIR]
# Installs the extra (unofficial) signature databases of the mail node from a
# local folder: the node has no network to fetch them from. Every signature
# file in the incoming folder (default P/var/clamav-sigs-incoming) is first
# loaded on its own by clamscan; one that loads is put into the database
# folder P/share/clamav/ by replacement (temporary file there, synced,
# renamed), one that does not is moved to the folder's "rejected/" and logged.
# Then the running clamd is asked to reload its databases. Run as root by
# orva_antivirus when extra signatures are on (docs/mail-node/antivirus.md).
# Exit status: 0 all installed (or nothing to do), 1 a file was refused or
# could not be installed, 2 usage.
set -eu

P=/var/packages/Brevant-Server/target
DB_DIR=$P/share/clamav
INCOMING=$P/var/clamav-sigs-incoming
CLAMD_SOCKET=/run/brevant_server_node/clamav/clamd.ctl
ME=clamav-unofficial-sigs.sh
# Text databases clamd loads by their extension; the official packed ones
# (main, daily, bytecode, safebrowsing) come from freshclam only.
EXTENSIONS="hdb hsb hdu hsu mdb msb mdu msu ndb ndu ldb ldu cdb idb pdb gdb wdb ftm crb"

log() { logger -p "mail.$1" -t "$ME" -- "$2" 2>/dev/null || true; }

case "${1:-}" in
  "") ;;
  --incoming) [ $# -eq 2 ] || { echo "usage: $ME [--incoming DIR]" >&2; exit 2; }; INCOMING=$2 ;;
  *) echo "usage: $ME [--incoming DIR]" >&2; exit 2 ;;
esac

known_extension() {
  for e in $EXTENSIONS; do [ "${1##*.}" = "$e" ] && return 0; done
  return 1
}

# loads FILE: clamscan loads the file as its only database and scans an
# empty file with it; any database error makes it fail.
loads() {
  empty=$(mktemp)
  ok=0
  clamscan --no-summary --database="$1" "$empty" >/dev/null 2>&1 || ok=$?
  rm -f "$empty"
  [ $ok -eq 0 ]
}

refuse() {
  mkdir -p "$INCOMING/rejected"
  mv -f -- "$INCOMING/$1" "$INCOMING/rejected/$1"
  log err "refused $1: $2"
  echo "$ME: refused $1: $2" >&2
}

# install NAME: the incoming file into the database folder by replacement.
install_one() {
  tmp=$(mktemp "$DB_DIR/.$1.XXXXXX")
  if cp -- "$INCOMING/$1" "$tmp" && chmod 0644 "$tmp" && sync "$tmp" && mv -f -- "$tmp" "$DB_DIR/$1"; then
    rm -f -- "$INCOMING/$1"
    log info "installed $1"
    return 0
  fi
  rm -f -- "$tmp"
  log err "cannot install $1 into $DB_DIR"
  return 1
}

# Asks clamd over its socket to reload; a clamd that is not running
# loads the databases when it starts.
reload_clamd() {
  [ -S "$CLAMD_SOCKET" ] || { log info "clamd is not running, no reload"; return 0; }
  answer=$(perl -MIO::Socket::UNIX -e '
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 1;
    print $s "zRELOAD\0"; $s->flush; local $/ = "\0"; my $a = <$s>; $a =~ s/\0$//; print $a;
  ' "$CLAMD_SOCKET") || { log err "cannot reach clamd at $CLAMD_SOCKET"; return 1; }
  [ "$answer" = RELOADING ] || { log err "clamd answered the reload with: $answer"; return 1; }
}

[ -d "$INCOMING" ] || { log info "no incoming signatures in $INCOMING"; exit 0; }
mkdir -p "$DB_DIR"
rc=0
installed=0
for path in "$INCOMING"/*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  name=${path##*/}
  [ "$name" = rejected ] && [ -d "$path" ] && continue
  if [ -L "$path" ] || [ ! -f "$path" ]; then
    refuse "$name" "not a plain file"; rc=1; continue
  fi
  case "$name" in
    *[!A-Za-z0-9._-]* | .*) refuse "$name" "not a signature file name"; rc=1; continue ;;
  esac
  if ! known_extension "$name"; then
    refuse "$name" "not a signature database kind clamd loads"; rc=1; continue
  fi
  if ! loads "$path"; then
    refuse "$name" "clamscan cannot load it"; rc=1; continue
  fi
  if install_one "$name"; then installed=$((installed + 1)); else rc=1; fi
done
if [ $installed -gt 0 ]; then
  reload_clamd || rc=1
fi
exit $rc
