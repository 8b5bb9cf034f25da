#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Size of the DOS program against its goal, and where the bytes go: the functions and
# data of the image, largest first (LTO has inlined most of the core into main).
#
# Usage: bench/dos-size.sh [PROGRAM.com]   (default: build/dos/nimppari.com; the .elf
# next to it is read for the symbols)
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/dos/nimppari.com}"
[[ -f "$program" ]] || { echo "no program at $program; build it first (cmake --preset dos)" >&2; exit 2; }

size="$(stat -c %s "$program")"
printf '%s: %d bytes (goal: at most 1024)\n' "$program" "$size"
elf="${program%.com}.elf"
if [[ -f "$elf" ]] && command -v nm >/dev/null; then
  echo "largest parts (bytes, symbol):"
  nm --size-sort --reverse-sort --print-size --demangle "$elf" |
    while read -r _ bytes _ symbol; do
      printf '  %5d  %s\n' "0x$bytes" "$symbol"
    done
fi
