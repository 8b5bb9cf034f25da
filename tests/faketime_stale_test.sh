#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A machine where killed faketime runs left their shared-memory entries in /dev/shm: stale
# pairs (faketime_shm_<pid>, sem.faketime_sem_<pid>) for the next process ids, then the
# faked-clock tests. They must pass, and at least one of their runs must have met a stale
# pair, or the test showed nothing. Only the entries made here are removed afterwards.
# Where it can, it runs in a quiet world of its own: a process id namespace (the next ids
# are its own, whatever runs beside it) with a private /dev/shm.
#
# Usage: faketime_stale_test.sh TEST-COMMAND...
# Exit status 77 is a skip (no faketime, and CI is not set).
set -uo pipefail
if ! command -v faketime >/dev/null; then
  echo "faketime is not installed: the stale entries cannot meet a faked-clock run" >&2
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
fi

in_namespace=""
if [[ "${1:-}" == --in-namespace ]]; then
  shift
  in_namespace=1
  mount -t tmpfs -o mode=1777 nimppari-shm /dev/shm || exit 1
elif unshare --pid --fork --mount --mount-proc --propagation private true 2>/dev/null; then
  exec unshare --pid --fork --mount --mount-proc --propagation private bash "$0" \
    --in-namespace "$@"
else
  echo "note: no process id namespace here: the next ids are shared with other processes"
fi

count=400  # Ids ahead of the last one given out: the tests start fewer processes than that.
pid_max="$(cat /proc/sys/kernel/pid_max)"
last="$(cat /proc/sys/kernel/ns_last_pid 2>/dev/null || echo "$$")"
marker="stale entry of faketime_stale_test.sh $$"
made=()
for ((i = 1; i <= count; i++)); do
  pid=$(((last + i) % pid_max))
  # Ids below 300 are not given out again after the first wrap (none in a new namespace).
  ((pid > 300)) || [[ -n "$in_namespace" ]] || continue
  for entry in "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"; do
    [[ -e "$entry" ]] && continue  # Someone else's: left alone.
    printf '%s' "$marker" >"$entry" && made+=("$entry")
  done
done

"$@"
status=$?

left=0
for entry in "${made[@]}"; do
  if [[ -f "$entry" && "$(<"$entry")" == "$marker" ]]; then
    rm -f "$entry"
    left=$((left + 1))
  fi
done
met=$((${#made[@]} - left))
echo "stale entries made: ${#made[@]}, met by faked-clock runs: $met"
if ((status != 0)); then
  echo "FAIL: the faked-clock tests failed with stale entries in /dev/shm" >&2
  exit 1
fi
if ((met == 0)); then
  echo "FAIL: no faked-clock run met a stale entry" >&2
  exit 1
fi
echo "passed: stale faketime entries"
