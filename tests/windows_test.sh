#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end tests of the Windows program: run under Wine as a user would run it, with
# files, pipes, a console, devices, a closed stream and a faked clock.
#
# Usage: windows_test.sh GROUP PROGRAM SYMBOLS GOLDEN_TABLE OBJDUMP SPAWN EMULATOR...
#   GROUP: arguments, console, clock or failures; SYMBOLS: PROGRAM as linked, with its
#   symbols (PROGRAM is stripped); OBJDUMP: one that reads them; SPAWN: tests/win32/spawn.cc's
#   SPAWN.EXE; EMULATOR: tests/wine-run.sh and its DIR.
# A missing tool makes it exit 77 (a skip), or fail when the environment variable CI is set.
set -uo pipefail
export LC_ALL=C  # Byte semantics for every comparison; the emulator sets its own locale.
group="$1"
program="$2"
symbols="$3"
golden_table="$4"
objdump="$5"
spawn="$6"
shift 6
emulator=("$@")
tests="$(cd "$(dirname "$0")" && pwd)"  # faketime.sh: faketime, clear of stale leftovers.

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

require_tool() {
  command -v "$1" >/dev/null && return 0
  echo "$1 is not installed: $2" >&2
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
}

# Reads file $2 into variable $1 with every byte, line ends included (no NULs expected).
slurp() { IFS= read -r -d '' "$1" <"$2" || true; }

# Bytes shown readably in a failure message.
shown() { printf '%s' "${1:0:120}" | od -An -c | tr -s ' \n' ' '; }

# Runs a command with its outputs in $out and $err and its exit status in $status.
capture() {
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  slurp out "$work/out"
  slurp err "$work/err"
}

days_in_month=(0 31 28 31 30 31 30 31 31 30 31 30 31)
date_pattern='^([1-9][0-9]?)/([1-9][0-9]?)'$'\r\n''$'

# True when $1 is $2 (the subject) followed by a real date in plain decimal and CR LF.
is_announcement() {
  local line="$1" subject="$2"
  [[ "${line:0:${#subject}}" == "$subject" ]] || return 1
  [[ "${line:${#subject}}" =~ $date_pattern ]] || return 1
  local day="${BASH_REMATCH[1]}" month="${BASH_REMATCH[2]}"
  ((month <= 12 && day <= days_in_month[month]))
}

test_arguments() {
  # Each case: the subject the line must begin with, then the arguments, split at "|". The
  # runs are in a folder of .txt files, where a runtime that expands wildcards would find
  # some. The Thai name is 11 000 UTF-16 units and 33 000 UTF-8 bytes, more than one byte a
  # unit; main's ANSI argv has no Thai.
  local long thai
  long="$(printf 'a%.0s' {1..5000})"
  thai="$(printf 'ก%.0s' {1..11000})"
  mkdir "$work/texts"
  touch "$work/texts/a.txt" "$work/texts/b.txt"
  cd "$work/texts" || exit
  local -a cases=(
    "ruukelon nimppari on "
    "kissan nimppari on |kissa"
    "kissan nimppari on |kissa|koira|--help"
    "kissa koiran nimppari on |kissa koira"
    "n nimppari on ||kissa"
    "--helpn nimppari on |--help"
    "\"x\"n nimppari on |\"x\""
    "Päivin nimppari on |Päivi"
    "Örnn nimppari on |Örn|Päivi"
    "a😀bn nimppari on |a😀b"
    "${long}n nimppari on |$long"
    "${thai}n nimppari on |$thai"
    "*.txtn nimppari on |*.txt"
  )
  local case
  for case in "${cases[@]}"; do
    local -a fields
    IFS='|' read -r -a fields <<<"$case"
    local subject="${fields[0]}"
    local -a args=("${fields[@]:1}")
    local what="arguments (${args[*]:0:3})"
    what="${what:0:60}"
    # Standard output is a file, as after "> file" in a Windows console.
    capture "${emulator[@]}" "$program" "${args[@]}"
    ((status == 0)) || fail "$what: exit status $status"
    is_announcement "$out" "$subject" || fail "$what: wrote $(shown "$out")"
    [[ -z "$err" ]] || fail "$what: standard error $(shown "$err")"
  done

  # Through a pipe the bytes are the same.
  "${emulator[@]}" "$program" Päivi 2>"$work/err" | cat >"$work/out"
  status=${PIPESTATUS[0]}
  slurp out "$work/out"
  ((status == 0)) || fail "pipe: exit status $status"
  is_announcement "$out" "Päivin nimppari on " || fail "pipe: wrote $(shown "$out")"
}

test_console() {
  require_tool script "standard output cannot be made a console"
  # On a terminal Wine makes standard output a console, and the terminal receives what the
  # console shows in UTF-8: the same letters prove the text went through as characters. The
  # long names cross the writer's 1024-byte rounds in the middle of a letter of 2 and 3
  # bytes. (Wine's console on a terminal shows a letter beyond U+FFFF as two U+FFFD even
  # when handed its surrogate pair whole, as nimppari_win32_write_test checks it is.)
  local name command
  local -a names=(Päivi "a$(printf 'ä%.0s' {1..600})" "aa$(printf '€%.0s' {1..400})")
  for name in "${names[@]}"; do
    # Wide enough not to wrap; the pseudo-terminal turns each LF into CR LF. script hands
    # its command to $SHELL, or /bin/sh, which cannot read bash's $'...' quoting of
    # non-ASCII names: the command is a bash file of its own.
    printf -v command '%q ' "${emulator[@]}" "$program" "$name"
    printf '#!/usr/bin/env bash\nstty cols 2000 rows 50\n%s\n' "$command" >"$work/console"
    chmod +x "$work/console"
    capture env SHELL=/bin/sh script -qec "$(printf %q "$work/console")" /dev/null </dev/null
    ((status == 0)) || fail "console ${name:0:8}: exit status $status"
    out="$(printf '%s' "$out" | sed -E $'s/\e\\[[0-9;?]*[A-Za-z]//g'; printf x)"
    out="${out%x}"
    out="${out//$'\r\r\n'/$'\r\n'}"
    is_announcement "$out" "${name}n nimppari on " || fail "console: showed $(shown "$out")"
  done
}

test_clock() {
  require_tool faketime "the time of day cannot be fixed"
  local time day_month date rows=0
  while read -r time day_month; do
    [[ "$time" =~ ^[0-9] ]] || continue
    rows=$((rows + 1))
    # Five milliseconds inside the hundredth, so that rounding cannot move it; a zone two
    # hours from UTC (no tzdata needed), so that UTC cannot pass for the local time.
    for date in 2026-01-01 2031-07-15 2028-02-29; do
      capture env TZ=EET-2 FAKETIME_DONT_FAKE_MONOTONIC=1 "$tests/faketime.sh" -f "$date ${time}5" \
        "${emulator[@]}" "$program" kissa
      ((status == 0)) || fail "$date $time: exit status $status"
      [[ "$out" == "kissan nimppari on $day_month"$'\r\n' ]] ||
        fail "$date $time: wrote $(shown "$out"), not $day_month"
    done
  done <"$golden_table"
  ((rows >= 8)) || fail "only $rows rows in $golden_table"
}

# The instruction just before image offset $1 (hexadecimal), with the function it lies in
# (from the linked program: stripping moves no code, which the header test checks).
instruction_before() {
  local base address
  base="$("$objdump" -p "$program" | awk '$1 == "ImageBase" { print $2 }')"
  address=$((0x$base + 0x$1))
  "$objdump" -d --start-address=$((address - 5)) --stop-address=$address "$symbols" |
    grep -A1 '^[0-9a-f]* <' | tr -s ' \t\n' ' '
}

test_failures() {
  # Each case: the error number (Wine's GetLastError value), what standard output is, and
  # the redirection that makes it so.
  exec {no_reader}> >(:)
  wait $!  # The pipe's only reader has gone.
  local -a cases=(
    "112|a full device|>/dev/full"
    "006|a closed standard output|>&-"
    "233|a pipe whose reader has gone|>&$no_reader"
  )
  local case number what redirection first_place=""
  for case in "${cases[@]}"; do
    IFS='|' read -r number what redirection <<<"$case"
    eval '"${emulator[@]}" "$program" kissa 2>"$work/err" '"$redirection"
    status=$?
    slurp err "$work/err"
    ((status == 10#$number)) || fail "$what: exit status $status, not $((10#$number))"
    if [[ ! "$err" =~ ^Runtime\ error\ $number\ at\ ([0-9A-F]{4}):([0-9A-F]{4})\.$'\r\n'$ ]]; then
      fail "$what: reported $(shown "$err")"
      continue
    fi
    local place="${BASH_REMATCH[1]}${BASH_REMATCH[2]}"
    # Every failure is caught by the same test, so every report names the same place.
    first_place="${first_place:-$place}"
    [[ "$place" == "$first_place" ]] || fail "$what: place $place, elsewhere $first_place"
  done
  exec {no_reader}>&-
  # A parent that passes INVALID_HANDLE_VALUE as standard output (Wine's CreateProcessW hands
  # the child a null handle then): the same report on standard error, which SPAWN.EXE
  # records, with the number of a closed standard output.
  local line="nimppari.exe kissa" units="" i
  for ((i = 0; i < ${#line}; i++)); do
    printf -v units '%s%04x' "$units" "'${line:i:1}"
  done
  local record expected windows_program="Z:${program//\//\\}"
  record="$(printf '%s\n' "$units" | "${emulator[@]}" "$spawn" --invalid-output "$windows_program")"
  expected="6 $(printf 'Runtime error 006 at %s:%s.\r\n' "${first_place:0:4}" "${first_place:4}" |
    od -An -tx1 | tr -d ' \n')"
  [[ "$record" == "$expected" ]] ||
    fail "INVALID_HANDLE_VALUE as standard output: SPAWN.EXE recorded $record, not $expected"
  # The place is the return address of the call to the test, in main.
  if [[ -n "$first_place" ]]; then
    local code
    code="$(instruction_before "$first_place")"
    [[ "$code" =~ "<main+".*call.*output_failed ]] ||
      fail "the place $first_place does not follow the test in main: $code"
  fi
}

"${emulator[@]}" --check || exit  # Wine is missing: a skip, or a failure in CI.
case "$group" in
  arguments | console | clock | failures) "test_$group" ;;
  *)
    echo "unknown group: $group" >&2
    exit 2
    ;;
esac
((failures == 0))
