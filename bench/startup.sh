#!/usr/bin/env bash
# Start-up cost of nimppari against /bin/true: whole-process instruction counts under
# callgrind (repeatable, unlike wall-clock time), the shared libraries the program loads,
# and a check that a faked clock still reaches it.
#
# Usage: bench/startup.sh [PROGRAM]   (default: build/release/nimppari)
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/release/nimppari}"
[[ -x "$program" ]] || { echo "no program at $program; build it first (cmake --preset release)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Instructions of one run of "$@", in the same empty environment for every command.
instructions() {
  local out="$work/callgrind.$RANDOM"
  env -i valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/log" ||
    true
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

program_count="$(instructions "$program" kissa)"
true_count="$(instructions /bin/true)"
ratio="$(awk -v a="$program_count" -v b="$true_count" 'BEGIN { printf "%.2f", a / b }')"

printf '%-28s %12s instructions\n' "$program kissa" "$program_count" "/bin/true" "$true_count"
printf 'ratio: %s (goal: at most 1.00)\n' "$ratio"

echo "shared libraries loaded:"
env -i LD_TRACE_LOADED_OBJECTS=1 "$program" | awk '{ print "  " $1 }'

if command -v faketime >/dev/null; then
  line="$(env -i TZ=UTC faketime -f '2026-01-01 12:34:56.785' "$program" kissa | od -An -c | tr -s ' ')"
  echo "under faketime at 12:34:56.78: $line"
fi
