#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .COM link refuses what DOS cannot run: each program below must fail to link with
# its message, and a plain one must link, with the flags and linker script of the build.
# In the plain one, the start-up's code up to dos_start_386 must be 8086 code that cannot
# run on into the compiled code: on an older processor it is all that runs.
#
# Usage: link_guard_test.sh CXX START-UP FLAG...
set -euo pipefail

cxx="$1"
start="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Name | program | what the linker must say ("" for a program that links).
cases=(
  plain 'int main(int, char**) { return 3; }' ""
  constructor 'int f(); struct S { int v = f(); } s; int f() { return 7; }
    int main(int, char**) { return s.v; }' "static constructors"
  division64 'unsigned long long volatile a = 5, b = 2;
    int main(int, char**) { return static_cast<int>(a / b); }' "undefined reference to \`__udivdi3'"
  modulo64 'unsigned long long volatile a = 5;
    int main(int, char**) { return static_cast<int>(a % 10); }' "undefined reference to \`__umoddi3'"
  popcount 'unsigned volatile a = 5; int main(int, char**) { return __builtin_popcount(a); }' \
  "undefined reference to \`__popcountsi2'"
  orphan '[[gnu::section(".mystery"), gnu::used]] int x = 1; int main(int, char**) { return x; }' \
  "orphan section \`.mystery'"
  big_image 'char big[0xFE00]; int main(int, char**) { big[5] = 1; return big[6]; }' \
  "too little room for the stack"
)

failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name="${cases[i]}"
  expected="${cases[i + 2]}"
  printf '%s\n' "${cases[i + 1]}" >"$work/$name.cc"
  status=0
  "$cxx" "$@" "$work/$name.cc" "$start" -o "$work/$name.elf" >"$work/$name.log" 2>&1 ||
    status=$?
  if [[ -z "$expected" ]]; then
    if ((status != 0)); then
      echo "FAIL: $name did not link:" >&2
      cat "$work/$name.log" >&2
      failed=1
    fi
  elif ((status == 0)) || ! grep -qF "$expected" "$work/$name.log"; then
    echo "FAIL: the link of $name must fail with \"$expected\"; status $status:" >&2
    cat "$work/$name.log" >&2
    failed=1
  fi
done

# The instructions from dos_start up to dos_start_386, as an 8086 decodes them: none may
# have an opcode that came with the 186, 286 or 386 (0Fh, 60h-6Fh with the 386's prefixes,
# C0h, C1h, C8h, C9h), every jump must stay there or go to dos_start_386, and the last one
# must be the INT 21h that ends the program.
start_386="$(nm "$work/plain.elf" 2>/dev/null | awk '$3 == "dos_start_386" { print $1 }')"
if [[ -z "$start_386" ]]; then
  echo "FAIL: no dos_start_386 in the linked start-up" >&2
  exit 1
fi
count=0
last=""
while IFS=$'\t' read -r address bytes instruction; do
  read -ra byte <<<"$bytes"
  i=0
  while [[ "${byte[i]}" =~ ^(26|2e|36|3e|f0|f2|f3)$ ]]; do
    ((++i))
  done
  opcode=$((16#${byte[i]}))
  if ((opcode == 0x0f || (opcode >= 0x60 && opcode <= 0x6f) || opcode == 0xc0 ||
    opcode == 0xc1 || opcode == 0xc8 || opcode == 0xc9)); then
    echo "FAIL: not an 8086 instruction before dos_start_386: $address $instruction" >&2
    failed=1
  fi
  read -ra word <<<"$instruction"
  if [[ "${word[0]}" =~ ^(j|call|loop) ]]; then
    if ! [[ "${word[1]}" =~ ^[0-9a-f]+$ ]] || ((16#${word[1]} < 0x100 ||
      16#${word[1]} > 16#$start_386)); then
      echo "FAIL: a jump out of the 8086 code: $address $instruction" >&2
      failed=1
    fi
  fi
  last="$instruction"
  ((++count))
done < <(objdump -d -m i8086 --start-address=0x100 --stop-address="0x$start_386" \
  "$work/plain.elf" | grep -E $'^ *[0-9a-f]+:\t')
if ((count < 8)) || ! [[ "$last" =~ ^int\ +\$0x21 ]]; then
  echo "FAIL: the 8086 code ($count instructions) does not end with INT 21h: $last" >&2
  failed=1
fi
exit "$failed"
