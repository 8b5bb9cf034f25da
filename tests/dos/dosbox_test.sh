#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One group of the DOS tests: the DOS programs run in a headless DOSBox, or in DOSBox-X on
# a chosen processor, from a batch file, their output files and exit codes checked here
# afterwards.
#
# Usage: dosbox_test.sh CASE PROGRAM PROGRAM.ELF GOLDEN.COM LAUNCH.COM ERR86.COM GOLDEN_DATES.TXT
# CASE: arguments, golden_table, clock, full_disk, refused_output, failed_calls,
# short_writes, little_memory or resident_stack under DOSBox, emulator_timeout (a hung
# emulator under faketime, killed at the limit), upper_memory or small_blocks under
# DOSBox-X on a 386, or dosbox_x_CPU under DOSBox-X
# with cputype CPU (8086, 286, 386, pentium): the cases where two DOS implementations could
# disagree, and on a processor older than the 386 the message that says so. PROGRAM:
# nimppari.com, or nimppari.exe with the same image as its DOS stub, run as NIMPPARI.COM or
# NIMPPARI.EXE; PROGRAM.ELF: the ELF image its DOS code was cut from. STACKHOG.COM comes
# from the folder of LAUNCH.COM.
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing and CI is not set).
set -euo pipefail
export LC_ALL=C  # Names are bytes, not characters.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

case_name="$1"
nimppari="$2"
nimppari_elf="$3"
golden="$4"
launch="$5"
err86="$6"
golden_dates="$7"
tests="$(cd "$(dirname "$0")/.." && pwd)"  # faketime.sh: faketime, clear of stale leftovers.
# The DOSBox-X harness, its emulator installed next to it by npm ci.
harness="$(cd "$(dirname "${BASH_SOURCE[0]}")/../dosbox-x" && pwd)"
dosbox_x_cpu=""
if [[ "$case_name" == dosbox_x_* ]]; then
  dosbox_x_cpu="${case_name#dosbox_x_}"
elif [[ "$case_name" == upper_memory || "$case_name" == small_blocks ]]; then
  dosbox_x_cpu=386  # Cases that only DOSBox-X shows: it has upper memory, and starts a small
                    # program's stack at the top of its memory, not at FFFEh.
fi
# DOS runs the program by this name; an MZ header, not the name, makes it an .EXE to DOS.
program="NIMPPARI.$(tr '[:lower:]' '[:upper:]' <<<"${nimppari##*.}")"

missing() {
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL: $1 is not installed" >&2
    exit 1
  fi
  echo "SKIP: $1 is not installed, the DOS programs cannot be run" >&2
  exit 77
}
tools=(dosbox faketime timeout objdump)
if [[ "$case_name" == emulator_timeout ]]; then
  tools=(faketime timeout)
elif [[ -n "$dosbox_x_cpu" ]]; then
  tools=(node timeout objdump)
elif [[ "$case_name" == full_disk ]]; then
  tools+=(mkfs.fat mcopy mdir minfo)
fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    missing "$tool"
  fi
done
if [[ -n "$dosbox_x_cpu" ]] && ! (cd "$harness" && node -e 'require.resolve("emulators")' 2>/dev/null); then
  missing "DOSBox-X (npm ci --prefix tests/dosbox-x)"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/c" "$work/home"
cp "$nimppari" "$work/bin/$program"
cp "$golden" "$work/bin/GOLDEN.COM"
cp "$launch" "$work/bin/LAUNCH.COM"
cp "$err86" "$work/bin/ERR86.COM"
cp "$(dirname "$launch")/stackhog.com" "$work/bin/STACKHOG.COM"
batch="$work/c/RUN.BAT"

# Failures are counted in a file: checks also run in command substitutions.
fail() {
  echo "FAIL: $*" >&2
  echo "$*" >>"$work/failures"
}

# Appends lines to the batch file, DOS-style.
bat() {
  printf '%s\r\n' "$@" >>"$batch"
}

# A batch line that saves the exit code of the program just run in NAME.RC. ERRORLEVEL
# can only be tested as "at least N", so the last true test of 0 to 255 sets it.
record_status() {
  bat "call RC.BAT $1.RC"
}
for ((n = 0; n < 256; n++)); do
  printf 'if errorlevel %d set RC=%d\r\n' "$n" "$n"
done >"$work/c/RC.BAT"
printf 'echo %%RC%%> %%1\r\n' >>"$work/c/RC.BAT"

# Runs COMMAND with the clock starting at CLOCK (UTC, running) for at most SECONDS; its
# status in timed_status, 137 when it was killed at the limit. The whole process group is
# killed then, at once: faketime stands between timeout and the emulator and would die at a
# SIGTERM, leaving a hung emulator running, which ignores SIGTERM. The entries the killed
# faketime leaves in /dev/shm are removed.
run_timed() {
  local seconds="$1" clock="$2"
  shift 2
  local pid_file="$work/faketime.pid"
  rm -f "$pid_file"
  timed_status=0
  NIMPPARI_FAKETIME_PID_FILE="$pid_file" \
    timeout -s KILL "$seconds" "$tests/faketime.sh" -f "@$clock" "$@" || timed_status=$?
  if ((timed_status == 137)) && [[ -s "$pid_file" ]]; then
    local pid
    pid="$(<"$pid_file")"
    rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
  fi
}

# Runs the batch file in DOSBox with the clock starting at $1 (UTC, running: a frozen
# clock hangs DOSBox); $2 is an optional floppy image for drive A:. It must end within
# dosbox_seconds.
dosbox_seconds=20
run_dosbox() {
  bat "echo done> DONE.TXT"
  {
    printf '[cpu]\ncycles=fixed 20000\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n'
    printf '[autoexec]\nmount c "%s"\nmount d "%s"\n' "$work/c" "$work/bin"
    if [[ -n "${2:-}" ]]; then
      printf 'imgmount a "%s" -t floppy\n' "$2"
    fi
    printf 'c:\ncall RUN.BAT\nexit\n'
  } >"$work/dosbox.conf"
  TZ=UTC HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    run_timed "$dosbox_seconds" "$1" dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1
  if ((timed_status != 0)); then
    fail "DOSBox ended with status $timed_status (137: it did not end within $dosbox_seconds s)"
  fi
  # An unknown command or a failed redirection does not stop a batch file: every check
  # below reads files that must exist.
  if [[ ! -f "$work/c/DONE.TXT" ]]; then
    fail "the batch file did not run to its end"
    tail -n 20 "$work/dosbox.log" >&2
  fi
}

# Runs the batch file in DOSBox-X on the processor of the case, drive C: and D: as in
# DOSBox. Its clock is the host's time of day on 1998-07-24.
run_dosbox_x() {
  bat "echo done> DONE.TXT"
  rm -f "$work/c/DONE.TXT"
  mkdir -p "$work/x"
  ln -sfn ../c "$work/x/c"
  ln -sfn ../bin "$work/x/d"
  local status=0
  # run.js ends the emulator at 50 s; a hung one is killed at 60 s, with its process group.
  timeout -s KILL 60 node "$harness/run.js" "$dosbox_x_cpu" "$work/x" 50 >"$work/dosbox.log" 2>&1 ||
    status=$?
  if ((status != 0)); then
    fail "DOSBox-X ended with status $status (124: it did not end within 50 s, 137: killed at 60 s)"
    tail -n 20 "$work/dosbox.log" >&2
  fi
  if [[ ! -f "$work/c/DONE.TXT" ]]; then
    fail "the batch file did not run to its end"
  fi
}

# Prints the bytes of the file in C: (nothing when it is missing, which is reported).
contents() {
  if [[ ! -f "$work/c/$1" ]]; then
    fail "$1 was not written"
    return
  fi
  local text
  text="$(cat "$work/c/$1" && printf x)"
  printf '%s' "${text%x}"
}

expect_status() {
  local status
  status="$(contents "$1.RC" | tr -d '\r\n')"
  if [[ "$status" != "$2" ]]; then
    fail "$1: exit code '$status', expected $2"
  fi
}

expect_contents() {
  local text
  text="$(contents "$1" && printf x)"
  text="${text%x}"
  if [[ "$text" != "$2" ]]; then
    fail "$1 holds $(printf '%q' "$text"), expected $(printf '%q' "$2")"
  fi
}

days_in_month=(0 31 28 31 30 31 30 31 31 30 31 30 31)
crlf=$'\r\n'

# Fails unless TEXT (from WHERE) is one announcement line: SUBJECT, a real date in plain
# decimal, CR LF; sets month to the date's month.
check_announcement() {
  local where="$1" text="$2" subject="$3"
  local rest="${text:${#subject}}"
  month=""
  if [[ "${text:0:${#subject}}" != "$subject" ]] ||
    ! [[ "$rest" =~ ^([1-9][0-9]?)/([1-9][0-9]?)$'\r\n'$ ]]; then
    fail "$where holds $(printf '%q' "$text"), expected $(printf '%q' "$subject")D/M and CR LF"
  elif ((BASH_REMATCH[2] > 12 || BASH_REMATCH[1] > days_in_month[BASH_REMATCH[2]])); then
    fail "$where: ${BASH_REMATCH[1]}/${BASH_REMATCH[2]} is not a real date"
  else
    month="${BASH_REMATCH[2]}"
  fi
}

# The file must hold one announcement line.
expect_announcement() {
  local text
  text="$(contents "$1" && printf x)"
  check_announcement "$1" "${text%x}" "$2"
}

# The place every failure report must name: the offset just after the call of the one
# test of the output (the return address of output_failed), in segment 0000.
expected_place() {
  objdump -d -m i8086 "$nimppari_elf" |
    awk '!found && /call.*output_failed/ { getline; sub(":", "", $1); print $1; found = 1 }'
}

expect_report() {
  local place
  place="$(expected_place)"
  if [[ -z "$place" ]]; then
    fail "no call of output_failed in $nimppari_elf"
    return
  fi
  local report
  printf -v report 'Runtime error %03d at 0000:%04X.\r\n' "$2" "0x$place"
  expect_contents "$1" "$report"
}

# A value of the DOS image's link (src/dos/com.ld), from its ELF file.
link_value() {
  local value
  value="$(nm "$nimppari_elf" | awk -v name="$1" '$3 == name { print $1 }')"
  [[ -n "$value" ]] || fail "no $1 in $nimppari_elf"
  echo $((16#${value:-0}))
}

# The least memory the program runs with, in paragraphs from its PSP on (src/dos/com.ld),
# as its start-up and the .EXE's header have it.
min_paragraphs() {
  link_value dos_min_paragraphs
}

# The command tails of the batch file (after the program's name) | subject of the line:
# none, one, two, blanks and TABs around, quotation marks, code page bytes, the longest.
long_name="$(printf 'nimi%.0s' {1..31})x"  # 125 bytes: the tail's 126 with the blank.
tail_cases=(
  "" "ruukelon nimppari on "
  " kissa" "kissan nimppari on "
  " kissa koira" "kissan nimppari on "
  $' \t  \tkissa\t' "kissan nimppari on "
  ' "kissa koira"' '"kissan nimppari on '
  $' P\x84ivi\x94\xff\x80!' $'P\x84ivi\x94\xff\x80!n nimppari on '
  " $long_name" "${long_name}n nimppari on "
)

# The program with each tail, its line to a file and once to the NUL device.
tails_batch() {
  for ((i = 0; i < ${#tail_cases[@]}; i += 2)); do
    bat "D:\\$program${tail_cases[i]} > LINE$i.TXT"
    record_status "LINE$i"
  done
  bat "D:\\$program kissa > NUL"
  record_status DEVICE
}
tails_check() {
  for ((i = 0; i < ${#tail_cases[@]}; i += 2)); do
    expect_announcement "LINE$i.TXT" "${tail_cases[i + 1]}"
    expect_status "LINE$i" 0
  done
  expect_status DEVICE 0
}

# GOLDEN.COM prints the table in the file's own format, as this build draws it.
golden_batch() {
  bat 'D:\GOLDEN.COM > GOLDEN.TXT'
  record_status GOLDEN
}
golden_check() {
  local expected
  expected="$(grep '^[0-9]' "$golden_dates" | sed 's/$/\r/' && printf x)"
  expect_contents GOLDEN.TXT "${expected%x}"
  expect_status GOLDEN 0
}

# hook_cases: rows of LAUNCH.COM's hook (- closes handle 1) | command tail | handle 1 (OUT:
# a file of its own; or a device) | exit code | the line's subject when the code is 0.
# hook_batch adds them to the batch file; hook_check checks them once it has run: the
# line, or the report on handle 2 and nothing in the file.
hook_batch() {
  local i output
  for ((i = 0; i < ${#hook_cases[@]}; i += 5)); do
    output="${hook_cases[i + 2]}"
    [[ "$output" == OUT ]] && output="OUT$i.TXT"
    bat "D:\\LAUNCH.COM ${hook_cases[i]} ERR$i.TXT D:\\$program${hook_cases[i + 1]} > $output"
    record_status "HOOK$i"
  done
}
hook_check() {
  local i
  for ((i = 0; i < ${#hook_cases[@]}; i += 5)); do
    expect_status "HOOK$i" "${hook_cases[i + 3]}"
    if [[ "${hook_cases[i + 3]}" == 0 ]]; then
      expect_announcement "OUT$i.TXT" "${hook_cases[i + 4]}"
      expect_contents "ERR$i.TXT" ""
      continue
    fi
    expect_report "ERR$i.TXT" "${hook_cases[i + 3]}"
    if [[ "${hook_cases[i + 2]}" == OUT ]]; then
      expect_contents "OUT$i.TXT" ""
    fi
  done
}

too_old="nimppari needs a 386 or later.$crlf"

case "$case_name" in
  arguments)
    # Also tails that COMMAND.COM never makes, and a register it leaves alone: 127 bytes
    # with no CR after them (a name, or only blanks), a length byte over 127, which the program takes as its low 7
    # bits (the name must stop at the tail's end, not run on into the code after it), and
    # ESP's high half set by the parent (the program's addresses go through ESP).
    tails_batch
    x121="$(printf 'x%.0s' {1..121})"  # LAUNCH.COM /T fills the 127 bytes with x, /B blanks.
    hook_cases=(
      /T127 " kissa" OUT 0 "kissa${x121}n nimppari on "
      /T255 " kissa" OUT 0 "kissa${x121}n nimppari on "
      /B127 "" OUT 0 "ruukelon nimppari on "
      /E " kissa" OUT 0 "kissan nimppari on "
    )
    hook_batch
    run_dosbox "2026-01-01 12:00:00"
    tails_check
    hook_check
    ;;

  golden_table)
    golden_batch
    run_dosbox "2026-01-01 12:00:00"
    golden_check
    ;;

  dosbox_x_8086 | dosbox_x_286)
    # Before the 386 the program writes only its message, on standard error (here a file,
    # by ERR86.COM), with or without a name, and ends with 255.
    bat "D:\\ERR86.COM ERR1.TXT D:\\$program kissa > OUT1.TXT"
    record_status OLD1
    bat "D:\\ERR86.COM ERR2.TXT D:\\$program > OUT2.TXT"
    record_status OLD2
    run_dosbox_x
    for n in 1 2; do
      expect_status "OLD$n" 255
      expect_contents "ERR$n.TXT" "$too_old"
      expect_contents "OUT$n.TXT" ""
    done
    ;;

  dosbox_x_386 | dosbox_x_pentium)
    # The command tail, ERRORLEVEL and writes as another DOS makes them: the line for
    # every tail, the golden table, writes that take 3 bytes at a time, and failures
    # reported on handle 2: standard output closed (6), a write that fails (5), one whose
    # code ERRORLEVEL would read as 0 (29), one that takes nothing on a device (29).
    tails_batch
    golden_batch
    hook_cases=(
      /P3 " kissa" OUT 0 "kissan nimppari on "
      - " kissa" OUT 6 ""
      /W5 " kissa" OUT 5 ""
      /W256 " kissa" OUT 29 ""
      /Z " kissa" NUL 29 ""
      /T255 " kissa" OUT 0 "kissa$(printf 'x%.0s' {1..121})n nimppari on "
      /B127 "" OUT 0 "ruukelon nimppari on "
      /E " kissa" OUT 0 "kissan nimppari on "
    )
    hook_batch
    run_dosbox_x
    tails_check
    golden_check
    hook_check
    ;;

  clock)
    # DOSBox starts its clock at the host's whole second and its hundredths cannot be
    # set, so GOLDEN.COM NOW reads the DOS time itself just before and just after the
    # program: when both agree, the program drew at that very time, to the hundredth. A few
    # tries, in case a timer tick falls between them; every try that agrees is checked, and
    # one at least must have hundredths other than 0, or a program that dropped them would
    # pass. Each start is 10 s or more before the next minute, as DOSBox may be slow to
    # come up.
    hundredths=""
    for start in "2026-01-01 06:30:00" "2031-07-15 12:34:25" "2028-02-29 23:59:40"; do
      rm -f "$work/c/"*.TXT "$batch"
      for try in 1 2 3; do
        bat "D:\\GOLDEN.COM NOW > BEFORE$try.TXT" "D:\\$program kissa > LINE$try.TXT" \
          "D:\\GOLDEN.COM NOW > AFTER$try.TXT"
      done
      run_dosbox "$start"
      hour_minute="${start:11:5}"
      second="${start:17:2}"
      agreed=""
      for try in 1 2 3; do
        before="$(contents "BEFORE$try.TXT")"
        if [[ -z "$before" || "$before" != "$(contents "AFTER$try.TXT")" ]]; then
          continue
        fi
        agreed="$try"
        # "HH:MM:SS.hh D/M": the time DOS was given, 10 s later at most.
        if ! [[ "$before" =~ ^$hour_minute:([0-9][0-9])\.([0-9][0-9])\ ([0-9]+/[0-9]+)$'\r'$ ]] ||
          ((10#${BASH_REMATCH[1]} < 10#$second || 10#${BASH_REMATCH[1]} > 10#$second + 10)); then
          fail "$start: DOS read the time as '$before'"
          continue
        fi
        [[ "${BASH_REMATCH[2]}" == 00 ]] || hundredths="${BASH_REMATCH[2]}"
        expect_contents "LINE$try.TXT" "kissan nimppari on ${BASH_REMATCH[3]}$crlf"
      done
      if [[ -z "$agreed" ]]; then
        fail "$start: the DOS time moved during every try"
      fi
    done
    [[ -n "$hundredths" ]] || fail "every time checked was on a whole second"
    ;;

  full_disk)
    # A full floppy whose OUT.TXT has 7 bytes left in its last cluster: "kissan " fits.
    image="$work/floppy.img"
    mkfs.fat -C -g 2/9 "$image" 360 >/dev/null
    cluster=$((512 * $(minfo -i "$image" :: | awk '/^cluster size:/ { print $3 }')))
    head -c $((3 * cluster - 7)) /dev/zero | tr '\0' 'x' >"$work/earlier.txt"
    mcopy -i "$image" "$work/earlier.txt" ::OUT.TXT
    free="$(mdir -i "$image" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')"
    head -c "$free" /dev/zero >"$work/fill.bin"
    mcopy -i "$image" "$work/fill.bin" ::FILL.BIN
    bat "D:\\LAUNCH.COM = ERR.TXT D:\\$program kissa >> A:\\OUT.TXT"
    record_status FULL
    run_dosbox "2026-01-01 12:00:00" "$image"
    expect_status FULL 39
    expect_report ERR.TXT 39
    mcopy -i "$image" ::OUT.TXT "$work/c/OUT.TXT"
    expect_contents OUT.TXT "$(cat "$work/earlier.txt")kissan "
    ;;

  refused_output)
    # Handle 1 closed (DOS error 6) or open on a read-only file (5): the report goes to
    # handle 2, here a file, and the read-only file stays as it was.
    printf 'unchanged\r\n' >"$work/c/RO.TXT"
    bat "D:\\LAUNCH.COM - ERR6.TXT D:\\$program kissa > OUT6.TXT"
    record_status CLOSED
    bat "D:\\LAUNCH.COM RO.TXT ERR5.TXT D:\\$program kissa"
    record_status READONLY
    run_dosbox "2026-01-01 12:00:00"
    expect_status CLOSED 6
    expect_report ERR6.TXT 6
    expect_contents OUT6.TXT ""
    expect_status READONLY 5
    expect_report ERR5.TXT 5
    expect_contents RO.TXT "unchanged$crlf"
    ;;

  failed_calls)
    # LAUNCH.COM makes DOS fail the program's writes (W) or its close (C) of handle 1 with
    # the carry set and the given AX. Every failure ends the run with a number that
    # ERRORLEVEL does not read as 0 (a code whose low byte is 0 counts as a write fault,
    # 29), reported on handle 2; a failed close leaves the whole line in the file.
    # Hook | exit code | what the output file holds.
    cases=(
      W5 5 ""
      W0 29 ""
      W256 29 ""
      C83 83 "line"
      C0 29 "line"
      C256 29 "line"
    )
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
      bat "D:\\LAUNCH.COM /${cases[i]} ERR$i.TXT D:\\$program kissa > OUT$i.TXT"
      record_status "CALL$i"
    done
    run_dosbox "2026-01-01 12:00:00"
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
      expect_status "CALL$i" "${cases[i + 1]}"
      expect_report "ERR$i.TXT" "${cases[i + 1]}"
      if [[ -n "${cases[i + 2]}" ]]; then
        expect_announcement "OUT$i.TXT" "kissan nimppari on "
      else
        expect_contents "OUT$i.TXT" ""
      fi
    done
    ;;

  short_writes)
    # LAUNCH.COM makes each write to handle 1 take at most N bytes (/PN: the rest must
    # follow from where DOS stopped, in the next write) or nothing without a failure (/Z:
    # a full disk, 39, on a file; a write fault, 29, on a device, here NUL).
    hook_cases=(
      /P1 " kissa" OUT 0 "kissan nimppari on "
      /P3 "" OUT 0 "ruukelon nimppari on "
      /P16 " kissa" OUT 0 "kissan nimppari on "
      /Z " kissa" OUT 39 ""
      /Z " kissa" NUL 29 ""
      /Z "" NUL 29 ""
    )
    hook_batch
    run_dosbox "2026-01-01 12:00:00"
    hook_check
    ;;

  little_memory)
    # Both forms of the program with little memory: at every amount both run or both are
    # refused, the .COM by its start-up (its message on standard error, ERRORLEVEL 8) or by
    # DOS where even its file does not fit, the .EXE by DOS, from its header (error 8: no
    # line, and a batch file sees the previous ERRORLEVEL). The .COM is the one the DOS code
    # was cut from, beside its ELF file. First loadfix takes all but a few KB; then
    # LAUNCH.COM gives each form just the least memory the program runs with, and one
    # paragraph less; and 0FFFh paragraphs, a paragraph short of a whole segment, where
    # the stack must start at the top of that memory, not of the segment: a stack at FFFEh
    # overwrites the header of the block LAUNCH.COM leaves after that memory, and LAUNCH.COM
    # ends with 254, or DOSBox hangs at the broken chain of blocks when the program ends.
    cp "${nimppari_elf%.elf}.com" "$work/bin/FORM.COM"
    cp "$nimppari" "$work/bin/FORM.${program##*.}"
    if [[ "$program" == *.COM ]]; then
      cp "$nimppari" "$work/bin/FORM.EXE"  # The DOS build has the .COM alone: it, both ways.
    fi
    taken=(620 624 626 627 628 629 630 631 632)
    for kb in "${taken[@]}"; do
      bat "loadfix -$kb > NUL" "mem > MEM$kb.TXT" "D:\\FORM.COM kissa > COM$kb.TXT" \
        "D:\\FORM.EXE kissa > EXE$kb.TXT" "loadfix -f > NUL"
    done
    need="$(min_paragraphs)"
    for paragraphs in $((need - 1)) "$need" 4095; do
      for form in COM EXE; do
        bat "D:\\LAUNCH.COM /M$paragraphs $form${paragraphs}E.TXT D:\\FORM.$form kissa > $form$paragraphs.TXT"
        record_status "$form$paragraphs"
      done
    done
    run_dosbox "2026-01-01 12:00:00"
    ran_both=""
    refused_both=""
    for kb in "${taken[@]}"; do
      free="$(awk '/conventional/ { print $1 }' "$work/c/MEM$kb.TXT")"
      line="$(contents "COM$kb.TXT")"
      exe_line="$(contents "EXE$kb.TXT")"
      echo "loadfix -$kb: ${free:-?} KB free; .COM: ${line:-refused} .EXE: ${exe_line:-refused}" |
        tr -d '\r'
      if [[ -z "$line" && -n "$exe_line" || -n "$line" && -z "$exe_line" ]]; then
        fail "loadfix -$kb (${free:-?} KB free): the .COM wrote '$line', the .EXE '$exe_line'"
      elif [[ -n "$line" ]]; then
        expect_announcement "COM$kb.TXT" "kissan nimppari on "
        expect_announcement "EXE$kb.TXT" "kissan nimppari on "
        ran_both="$kb"
      else
        refused_both="${refused_both:-$kb}"
      fi
    done
    # The amounts reach from where both run to where both are refused, so that a form that
    # asks for more, or less, than the other shows.
    [[ -n "$ran_both" && -n "$refused_both" ]] ||
      fail "no amount at which both run (${ran_both:-none}) and one at which both are refused (${refused_both:-none})"
    # The least memory: both run. A paragraph less: the .COM's start-up refuses, and DOS
    # the .EXE (LAUNCH.COM ends with 255 when DOS does not start the program), unless it is
    # the .COM again.
    echo "the least memory: $need paragraphs from the PSP on"
    for form in COM EXE; do
      for paragraphs in "$need" 4095; do
        expect_announcement "$form$paragraphs.TXT" "kissan nimppari on "
        expect_contents "$form${paragraphs}E.TXT" ""
        expect_status "$form$paragraphs" 0
      done
      less=$((need - 1))
      expect_contents "$form$less.TXT" ""
      if [[ "$form" == EXE && "$(head -c 2 "$work/bin/FORM.EXE")" == MZ ]]; then
        expect_status "$form$less" 255
        expect_contents "$form${less}E.TXT" ""
      else
        expect_status "$form$less" 8
        expect_contents "$form${less}E.TXT" "nimppari needs more memory.$crlf"
      fi
    done
    ;;

  upper_memory)
    # Loaded high, as LOADHIGH loads a program (LAUNCH.COM /U: upper memory linked, strategy
    # 80h), with no upper block of more than 250 or 200 paragraphs free: the .COM is loaded
    # into that block, too small for it, and refuses (with its message where the block holds
    # it, doc/dos.md); the .EXE, whose header asks for more than the block, is loaded low by
    # DOS and runs. (The DOS build has the .COM alone: as FORM.EXE it is the .COM again.)
    cp "${nimppari_elf%.elf}.com" "$work/bin/FORM.COM"
    cp "$nimppari" "$work/bin/FORM.EXE"
    for paragraphs in 250 200; do
      for form in COM EXE; do
        bat "D:\\LAUNCH.COM /U$paragraphs $form${paragraphs}E.TXT D:\\FORM.$form kissa > $form$paragraphs.TXT"
        record_status "$form$paragraphs"
      done
    done
    run_dosbox_x
    refused=(250 "nimppari needs more memory.$crlf" 200 "")
    for ((i = 0; i < ${#refused[@]}; i += 2)); do
      paragraphs="${refused[i]}"
      expect_status "COM$paragraphs" 8
      expect_contents "COM$paragraphs.TXT" ""
      expect_contents "COM${paragraphs}E.TXT" "${refused[i + 1]}"
      if [[ "$(head -c 2 "$work/bin/FORM.EXE")" == MZ ]]; then
        expect_status "EXE$paragraphs" 0
        expect_announcement "EXE$paragraphs.TXT" "kissan nimppari on "
        expect_contents "EXE${paragraphs}E.TXT" ""
      else
        expect_status "EXE$paragraphs" 8
      fi
    done
    ;;

  small_blocks)
    # The refusal under a resident INT 21h user that takes 1.5 or 1.9 KiB of the stack it
    # interrupts (STACKHOG.COM NNNN), in blocks of 100 to 150 paragraphs (LAUNCH.COM /M),
    # where DOSBox-X starts the .COM's stack at the top: ERRORLEVEL 8 and never a hang.
    # Below dos_quiet_paragraphs the handler could reach the refusal's code during the
    # message's write, so there is none; from there on the message's 29 bytes are written,
    # as much of them as the handler left. A handler whose writes reach the PSP's fields
    # that DOS reads to end a program (below PSP:0036h: 1.9 KiB in fewer than 126
    # paragraphs) leaves no program a way to end, as every end is an INT 21h call on that
    # stack: those blocks are not tried (DOSBox-X hangs in 123 to 125).
    cp "${nimppari_elf%.elf}.com" "$work/bin/FORM.COM"
    quiet="$(link_value dos_quiet_paragraphs)"
    blocks=(
      1536 "100 110 120 130 140 $((quiet - 1)) $quiet 150"
      1946 "126 130 140 $((quiet - 1)) $quiet 150"
    )
    for ((i = 0; i < ${#blocks[@]}; i += 2)); do
      rm -f "$batch"
      bat "D:\\STACKHOG.COM ${blocks[i]}"
      for paragraphs in ${blocks[i + 1]}; do
        bat "D:\\LAUNCH.COM /M$paragraphs B$paragraphs.TXT D:\\FORM.COM kissa > NUL"
        record_status "B$paragraphs"
      done
      run_dosbox_x
      for paragraphs in ${blocks[i + 1]}; do
        expect_status "B$paragraphs" 8
        message="$(contents "B$paragraphs.TXT" && printf x)"
        length=$((${#message} - 1))
        if ((paragraphs < quiet ? length != 0 : length != 29)); then
          fail "${blocks[i]} bytes of handler, $paragraphs paragraphs: $length bytes of message"
        fi
      done
    done
    ;;

  emulator_timeout)
    # An emulator that hangs and ignores SIGTERM, as a hung DOSBox does, under faketime as
    # DOSBox runs: at the limit it is gone, and so are faketime's entries in /dev/shm.
    cat >"$work/hung-emulator.sh" <<'HUNG'
trap '' TERM
echo "$$" >"$1/emulator.pid"
echo "$PPID" >"$1/faketime-parent.pid"
while :; do sleep 0.1; done
HUNG
    run_timed 2 "2026-01-01 12:00:00" bash "$work/hung-emulator.sh" "$work"
    ((timed_status == 137)) || fail "the hung emulator's run ended with status $timed_status"
    emulator="$(cat "$work/emulator.pid" 2>/dev/null || true)"
    faketime_pid="$(cat "$work/faketime.pid" 2>/dev/null || true)"
    [[ -n "$emulator" && "$(<"$work/faketime-parent.pid")" == "$faketime_pid" ]] ||
      fail "the emulator did not run as faketime's child"
    for ((try = 0; try < 50; try++)); do
      [[ -n "$emulator" ]] && kill -0 "$emulator" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -n "$emulator" ]] && kill -0 "$emulator" 2>/dev/null; then
      fail "the hung emulator (process $emulator) is still running"
      kill -KILL "$emulator"
    fi
    for entry in "/dev/shm/faketime_shm_$faketime_pid" "/dev/shm/sem.faketime_sem_$faketime_pid"; do
      [[ ! -e "$entry" ]] || fail "$entry is left behind"
    done
    ;;

  resident_stack)
    # STACKHOG.COM stays resident and puts 600 bytes on the stack of whatever it interrupts:
    # at every INT 21h and at about 4 000 timer interrupts a second. The program runs 200
    # times, every other time with just the least memory it runs with (LAUNCH.COM /M), a
    # timer tick apart so that each run draws from another time: every line must be a real
    # date, and every month must come up.
    runs=200
    need="$(min_paragraphs)"
    bat "D:\\STACKHOG.COM I"
    for ((run = 0; run < runs; run += 2)); do
      bat "D:\\$program kissa >> LINES.TXT" "if errorlevel 1 echo failed>> FAILED.TXT" \
        "D:\\STACKHOG.COM"
      bat "D:\\LAUNCH.COM /M$need = D:\\$program kissa >> LINES.TXT" \
        "if errorlevel 1 echo failed>> FAILED.TXT" "D:\\STACKHOG.COM"
    done
    dosbox_seconds=90
    run_dosbox "2026-01-01 12:00:00"
    # DOSBox makes the file of a redirection on a line whose IF is not true too.
    [[ ! -s "$work/c/FAILED.TXT" ]] || fail "$(grep -c failed "$work/c/FAILED.TXT") runs ended with an ERRORLEVEL"
    lines="$work/c/LINES.TXT"
    [[ "$(tr -d '\0' <"$lines" | wc -c)" == "$(wc -c <"$lines")" ]] || fail "NUL bytes in the lines"
    count=0
    drawn=()
    while IFS= read -r line || [[ -n "$line" ]]; do
      ((++count))
      check_announcement "line $count" "$line"$'\n' "kissan nimppari on "
      [[ -z "$month" ]] || drawn[month]=1
    done <"$lines"
    ((count == runs)) || fail "$count lines from $runs runs"
    echo "$count lines, months drawn: ${!drawn[*]}"
    ((${#drawn[@]} == 12)) || fail "not every month drawn in $count runs: only ${!drawn[*]}"
    ;;

  *)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac

if [[ -f "$work/failures" ]]; then
  exit 1
fi
echo "PASS: $case_name"
