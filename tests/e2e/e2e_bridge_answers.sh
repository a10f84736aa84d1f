#!/usr/bin/env bash
# An answer holding bytes that are not UTF-8 still reaches the page: the member's downloads
# folder is named in Latin-1 (an old home folder, a stick mounted with the wrong character set),
# a page of the program's own (tests/e2e/answer_probe) exports a text through the real bridge
# and tries again when no answer comes, as a member would. The page must be answered the first
# time, with the path as UTF-8, and exactly one file written.
#   e2e_bridge_answers.sh <answer probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# "Téléchargements" as a Latin-1 system writes it: é is the single byte E9.
downloads="$HOME/T"$'\xe9'"l"$'\xe9'"chargements"
mkdir -p "$downloads" "$XDG_CONFIG_HOME"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$downloads" >"$XDG_CONFIG_HOME/user-dirs.dirs"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
started+=("$program_pid")
"${a11y[@]}" wait-text "answer probe ready" 60 >/dev/null || fail "the probe page did not start"

line=$("${a11y[@]}" wait-text "export " 40) || fail "the page reported nothing of its export"
# The page reads the path with U+FFFD for each byte that was not UTF-8.
shown="$HOME/T"$'\xef\xbf\xbd'"l"$'\xef\xbf\xbd'"chargements/Yelt exports/report.txt"
expected="export answered on attempt 1: saved $shown"
[ "$line" = "$expected" ] || fail "expected \"$expected\", the page reported \"$line\""
echo "the export into a Latin-1 folder was answered at once, the path as UTF-8"

# Nothing more is written while the page would still try again.
sleep 6
if "${a11y[@]}" has-text "export attempt"; then
  fail "the page tried again: $("${a11y[@]}" wait-text "export attempt" 1)"
fi
files=$(find "$downloads" -type f -printf '%P\n' | sort)
[ "$files" = "Yelt exports/report.txt" ] || fail "expected one exported file, found: $files"
[ "$(cat "$downloads/Yelt exports/report.txt")" = $'a,b\n1,2' ] || fail "the export's content differs"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
echo "one file written, no retry"
