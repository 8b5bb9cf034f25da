#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .COM link refuses what DOS cannot run: each program below must fail to link with
# its message, and a plain one must link, with the flags and linker script of the build.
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
exit "$failed"
