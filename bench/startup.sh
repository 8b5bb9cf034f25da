#!/usr/bin/env bash
# Start-up cost of nimppari against /bin/true: whole-process instruction counts under
# callgrind (repeatable, unlike wall-clock time), the shared libraries the program loads,
# and a check that a faked clock still reaches it. Reports each build given; a static one
# (no program interpreter: the musl build) has the goal 0.03, a dynamic one 1.00.
#
# Usage: bench/startup.sh [PROGRAM...]
#        (default: build/release/nimppari and build/static/nimppari, those that are built)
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

true_count="$(instructions /bin/true)"
printf '%-36s %12s instructions\n' "/bin/true" "$true_count"

for program in "${programs[@]}"; do
  echo
  program_count="$(instructions "$program" kissa)"
  ratio="$(awk -v a="$program_count" -v b="$true_count" 'BEGIN { printf "%.3f", a / b }')"
  if is_static "$program"; then
    goal=0.03
  else
    goal=1.00
  fi
  verdict="$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "missed" }')"
  printf '%-36s %12s instructions\n' "$program kissa" "$program_count"
  printf 'ratio: %s (goal: at most %s, %s)\n' "$ratio" "$goal" "$verdict"

  # faketime reaches a static program only through qemu-user, which reads the clock for it.
  clock_runner=()
  if is_static "$program"; then
    echo "shared libraries loaded: none (statically linked)"
    clock_runner=("qemu-$(uname -m)")
  else
    echo "shared libraries loaded:"
    env -i LD_TRACE_LOADED_OBJECTS=1 "$program" | awk '{ print "  " $1 }'
  fi
  if command -v faketime >/dev/null && command -v "${clock_runner[@]:-true}" >/dev/null; then
    line="$(env -i TZ=UTC faketime -f '2026-01-01 12:34:56.785' "${clock_runner[@]}" "$program" kissa |
      od -An -c | tr -s ' ')"
    echo "under faketime${clock_runner[*]:+ and ${clock_runner[*]}} at 12:34:56.78: $line"
  fi
done
