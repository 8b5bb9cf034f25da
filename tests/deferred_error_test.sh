#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program on a file system that takes every write and reports its error only when the
# file is closed (a FUSE file system in memory, tests/deferred_error_fs.py): the error must
# still end the run, reported on standard error with its number, whose exit status is the
# number, or where it does not fit a byte the number modulo 256 (EDQUOT is 1133 on MIPS),
# and a clean close must leave exactly the line.
#
# Usage: deferred_error_test.sh PROGRAM NAME=NUMBER...
#   NAME=NUMBER: the program's number of each error the file system gives (ENOSPC, EDQUOT,
#   EIO, EINTR), as its processor numbers them
# Exit status 77 is a skip (FUSE or fusepy is missing and CI is not set).
set -uo pipefail
export LC_ALL=C
program="$1"
shift
declare -A number_of
for pair in "$@"; do
  number_of[${pair%%=*}]="${pair#*=}"
done
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3  # Debian's, which has fusepy.

missing() {
  echo "$1: the deferred-error tests cannot run" >&2
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
}
[[ -c /dev/fuse ]] || missing "no /dev/fuse"
"$python" -c 'import fusepy' 2>/dev/null || missing "no fusepy for $python (Debian: python3-fusepy)"
command -v fusermount >/dev/null || missing "no fusermount (Debian: fuse3)"
command -v mountpoint >/dev/null || missing "no mountpoint (Debian: util-linux)"

work="$(mktemp -d)"
mnt="$work/mnt"
mkdir "$mnt"
fs_pid=""
cleanup() {
  if mountpoint -q "$mnt"; then
    fusermount -u "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  [[ -n "$fs_pid" ]] && kill "$fs_pid" 2>/dev/null && wait "$fs_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$python" "$here/deferred_error_fs.py" "$mnt" 2>"$work/fs.log" &
fs_pid=$!
for _ in $(seq 100); do
  mountpoint -q "$mnt" && break
  kill -0 "$fs_pid" 2>/dev/null || break
  sleep 0.05
done
mountpoint -q "$mnt" || { cat "$work/fs.log" >&2; missing "the FUSE file system did not mount"; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
shown() { od -An -c | tr -s ' \n' ' '; }

# The place a failed write names, from a device that refuses at once: a failed close must
# be caught by the same test after the line, so it names the same place.
place="$(TZ=UTC "$program" kissa 2>&1 >/dev/full | sed -n 's/^Runtime error 028 at \([0-9A-F:]*\)\.\r$/\1/p')"
[[ -n "$place" ]] || fail "no report from a write to /dev/full"

line_pattern='^kissan nimppari on ([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])'$'\r\n''$'

# File name (its close fails with that errno name, or succeeds) | error number.
cases=()
for name in ENOSPC EDQUOT EIO EINTR; do
  [[ -n "${number_of[$name]:-}" ]] || { echo "FAIL: no number for $name given" >&2; exit 1; }
  cases+=("$name.txt" "${number_of[$name]}")
done
cases+=(clean.txt 0)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  name="${cases[i]}"
  number="${cases[i + 1]}"
  # The status is a byte: a larger number leaves its remainder, or 255 where that is 0.
  expected=$((number % 256))
  ((number == 0 || expected != 0)) || expected=255
  TZ=UTC "$program" kissa >"$mnt/$name" 2>"$work/err"
  status=$?
  [[ "$status" -eq "$expected" ]] || fail "$name: exit status $status, expected $expected"
  # What the file system took is the whole line, once: nothing lost, nothing written twice.
  out="$(cat "$mnt/$name" && echo .)"
  [[ "${out%.}" =~ $line_pattern ]] || fail "$name holds: $(shown <<<"${out%.}")"
  err="$(cat "$work/err" && echo .)"
  err="${err%.}"
  if [[ "$number" -eq 0 ]]; then
    [[ -z "$err" ]] || fail "$name: standard error: $(shown <<<"$err")"
  else
    printf -v report 'Runtime error %03d at %s.\r\n' "$number" "$place"
    [[ "$err" == "$report" ]] || fail "$name: standard error $(shown <<<"$err"), expected $(shown <<<"$report")"
  fi
done

((failures == 0)) || exit 1
echo "passed: deferred close errors"
