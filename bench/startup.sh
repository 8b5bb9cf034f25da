#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of nimppari: whole-process instruction counts under callgrind (repeatable,
# unlike wall-clock time) against a plain C program that makes the same C library calls
# (bench/libc_baseline.c), built by the program's own build with the same flags and C
# library, and against /bin/true for reference; then the shared libraries the program
# loads, and a check that a faked clock still reaches it. Goal: at most 1.02 times the C
# program for the dynamic (packaged) build; at most 0.03 times /bin/true for a static one (no
# program interpreter: the musl build).
#
# Usage: bench/startup.sh [PROGRAM...]
#        (default: build/release/nimppari and build/static/nimppari, those that are built;
#        each PROGRAM is the one in its CMake build directory)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

programs=("$@")
if [[ ${#programs[@]} -eq 0 ]]; then
  for program in build/release/nimppari build/static/nimppari; do
    if [[ -x "$program" ]]; then
      programs+=("$program")
    else
      preset="$(basename "$(dirname "$program")")"
      echo "skipped: no $program (cmake --preset $preset && cmake --build --preset $preset)" >&2
    fi
  done
fi
[[ ${#programs[@]} -gt 0 ]] || exit 2
for program in "${programs[@]}"; do
  [[ -x "$program" ]] || { echo "no program at $program" >&2; exit 2; }
  [[ -f "$(dirname "$program")/CMakeCache.txt" ]] ||
    { echo "$program is not in a CMake build directory" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Instructions of one run of "$@", in the same empty environment for every command.
instructions() {
  local out="$work/callgrind.$RANDOM"
  env -i valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/log" ||
    true
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

is_static() {
  ! LC_ALL=C readelf -lW "$1" 2>/dev/null | grep -q 'INTERP'
}

# "ratio: A / B (goal: at most G, met)"; an empty goal marks a figure for reference.
report_ratio() {
  local name="$1" count="$2" base="$3" goal="$4"
  awk -v n="$name" -v a="$count" -v b="$base" -v g="$goal" 'BEGIN {
    r = sprintf("%.3f", a / b)
    if (g == "") { printf "ratio to %s: %s (for reference)\n", n, r; exit }
    printf "ratio to %s: %s (goal: at most %s, %s)\n", n, r, g, (r + 0 <= g + 0) ? "met" : "missed"
  }'
}

true_count="$(instructions /bin/true)"
row() { printf '%-50s %12s instructions\n' "$1" "$2"; }
row "/bin/true" "$true_count"

for program in "${programs[@]}"; do
  echo
  build="$(dirname "$program")"
  cmake --build "$build" --target nimppari_libc_baseline >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 2; }
  baseline="$build/bench/nimppari_libc_baseline"
  program_count="$(instructions "$program" kissa)"
  baseline_count="$(instructions "$baseline" kissa)"
  row "$program kissa" "$program_count"
  row "$baseline kissa" "$baseline_count"
  # faketime reaches a static program only through qemu-user, which reads the clock for it.
  clock_runner=()
  if is_static "$program"; then
    report_ratio "the C program" "$program_count" "$baseline_count" ""
    report_ratio /bin/true "$program_count" "$true_count" 0.03
    echo "shared libraries loaded: none (statically linked)"
    clock_runner=("qemu-$(uname -m)")
  else
    report_ratio "the C program" "$program_count" "$baseline_count" 1.02
    report_ratio /bin/true "$program_count" "$true_count" ""
    echo "shared libraries loaded:"
    env -i LD_TRACE_LOADED_OBJECTS=1 "$program" | awk '{ print "  " $1 }'
  fi
  if command -v faketime >/dev/null && command -v "${clock_runner[@]:-true}" >/dev/null; then
    line="$(env -i TZ=UTC faketime -f '2026-01-01 12:34:56.785' "${clock_runner[@]}" "$program" kissa |
      od -An -c | tr -s ' ')"
    echo "under faketime${clock_runner[*]:+ and ${clock_runner[*]}} at 12:34:56.78: $line"
  fi
done
