#!/bin/bash
# Checks the rendered section-8 manual pages: one for every program the build
# makes and none for a program it does not, each rendering without a single
# groff warning, with the sections a reader looks for, under its own name.
# Usage: man_pages_test.sh BUILD_DIR MAN_SOURCE_DIR
set -euo pipefail
build=$1
sources=$2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

programs=$(cut -d' ' -f1 "$build/orva_programs.txt" | sed '/^$/d' | sort)
pages=$(cd "$sources" && ls -- *.8.scd 2>/dev/null | sed 's/\.8\.scd$//' | sort)
for name in $(comm -23 <(echo "$programs") <(echo "$pages")); do fail "$name has no page docs/man/$name.8.scd"; done
for name in $(comm -13 <(echo "$programs") <(echo "$pages")); do fail "docs/man/$name.8.scd is no program of the build"; done

for name in $pages; do
  page="$build/man8/$name.8"
  if [ ! -f "$page" ] || [ "$page" -ot "$sources/$name.8.scd" ]; then
    fail "$name.8 is not rendered from the current docs/man/$name.8.scd (build first)"
    continue
  fi
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "$name.8: groff warns: $warnings"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name.8: man -l warns: $warnings"
  fi
  grep -q "^\.TH \"$name\" \"8\"" "$page" || fail "$name.8: the title is not \"$name\" in section 8"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "LOG LINES" EXAMPLES; do
    grep -q "^\.SH $section\$" "$page" || fail "$name.8: no section $section"
  done
  grep -Eq '^\.SH (OPTIONS|COMMANDS)$' "$page" || fail "$name.8: no section OPTIONS or COMMANDS"
  # The NAME line starts with the page's own program (scdoc writes a dot
  # inside a word as ".\&", a script's name "postfix.sh" as "postfix.\&sh").
  sed -n '/^\.SH NAME$/,/^\.SH/p' "$page" | sed 's/\\&//g; s/\\-/-/g' |
    awk -v want="$name - " 'index($0, want) == 1 { found = 1 } END { exit !found }' ||
    fail "$name.8: the NAME section does not start with \"$name - \""
done

[ $failures -eq 0 ] || exit 1
echo "$(echo "$pages" | wc -w) manual pages render cleanly"
