#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# doc/dos.md's example of naming a failure's source: its report names the place this build
# reports, and its command, run as written from a project root with this build's ELF file,
# prints what the page shows.
# Usage: doc_place_test.sh DOS_MD NIMPPARI_ELF
set -euo pipefail
doc="$1"
elf="$(realpath "$2")"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in objdump awk; do
  command -v "$tool" >/dev/null && continue
  [[ -z "${CI:-}" ]] || fail "$tool is not installed"
  echo "skipped: $tool is not installed" >&2
  exit 77
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The section's code blocks, each in a file of its own: block-1, block-2, ...
awk -v out="$work/block-" '/^## / { section = ($0 == "## Exit status on DOS") }
  section && /^```/ { if (inside) { inside = 0 } else { inside = 1; n++; printf "" >(out n) }; next }
  section && inside { print >>(out n) }' "$doc"
[[ -f "$work/block-3" ]] || fail "$doc: no report, command and output in \"Exit status on DOS\""
report="$(cat "$work/block-1")"
[[ "$report" =~ ^Runtime\ error\ [0-9]{3}\ at\ 0000:([0-9A-F]{4})\.$ ]] ||
  fail "$doc: the first block is no report: $report"
documented="${BASH_REMATCH[1]}"

# The place every report of this build names: just after the call of output_failed.
place="$(objdump -d -m i8086 "$elf" |
  awk '!found && /call.*output_failed/ { getline; sub(":", "", $1); print $1; found = 1 }')"
[[ -n "$place" ]] || fail "no call of output_failed in $elf"
[[ "$((16#$documented))" -eq "$((16#$place))" ]] ||
  fail "$doc: its report names 0000:$documented, this build's failures 0000:$(printf %04X "0x$place")"
grep -q "place=$place " "$work/block-2" || fail "$doc: the command does not look up $place"

mkdir -p "$work/root/build/dos"
ln -s "$elf" "$work/root/build/dos/nimppari.elf"
(cd "$work/root" && bash "$work/block-2") >"$work/printed" || fail "$doc: its command failed"
diff -u "$work/block-3" "$work/printed" || fail "$doc: its command prints another output"
echo "passed: $doc names 0000:$documented, as this build does"
