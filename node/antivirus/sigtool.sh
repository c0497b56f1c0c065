#!/bin/sh
# sigtool [OPTION...]
# Debian's sigtool on the package's signature databases P/share/clamav/.
# "sigtool --version" prints the engine's version line with the version and
# build time of the package's daily database (Debian's sigtool would read
# its own /var/lib/clamav), as orva_antivirus expects.
set -eu

DB_DIR=/var/packages/Brevant-Server/target/share/clamav/
if [ $# -eq 1 ] && { [ "$1" = --version ] || [ "$1" = -V ]; }; then
  exec /usr/bin/clamscan --database="$DB_DIR" --version
fi
exec /usr/bin/sigtool --datadir="$DB_DIR" "$@"
