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
printf '%s: %d bytes (goal: at most 1088, 1024 and the start-up checks)\n' "$program" "$size"
elf="${program%.com}.elf"
if [[ -f "$elf" ]] && command -v nm >/dev/null; then
  # The start-up, up to main: its 8086 part (the processor check and the refusal, to
  # dos_start_386), the memory check and the stack after it; and its two messages.
  declare -A address
  while read -r value _ symbol; do
    address[$symbol]=$((16#$value))
  done < <(nm "$elf" | grep -E ' (dos_start|dos_start_386|main|dos_too_old|dos_no_memory_end)$')
  printf 'start-up: %d bytes of code (%d of 8086 code), %d of messages\n' \
    $((address[main] - address[dos_start])) \
    $((address[dos_start_386] - address[dos_start])) \
    $((address[dos_no_memory_end] - address[dos_too_old]))
fi
if [[ -f "$elf" ]] && command -v nm >/dev/null; then
  echo "largest parts (bytes, symbol):"
  nm --size-sort --reverse-sort --print-size --demangle "$elf" |
    while read -r _ bytes _ symbol; do
      printf '  %5d  %s\n' "0x$bytes" "$symbol"
    done
fi
