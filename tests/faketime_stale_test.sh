#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A machine where killed faketime runs left their shared-memory entries in /dev/shm: stale
# pairs (faketime_shm_<pid>, sem.faketime_sem_<pid>) for the next process ids, then the
# faked-clock tests. They must pass, and at least one of their runs must have met a stale
# pair, or the test showed nothing. The test runs in a world of its own, a new pid namespace
# with its own /dev/shm, so that the next ids are the tests' own whatever else the machine
# runs, and no other faketime run meets the entries.
#
# Usage: faketime_stale_test.sh TEST-COMMAND...
# Exit status 77 is a skip (no faketime or no namespaces, and CI is not set).
set -uo pipefail
skip() {
  echo "$1" >&2
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
}
if ! command -v faketime >/dev/null; then
  skip "faketime is not installed: the stale entries cannot meet a faked-clock run"
fi
if [[ -z "${NIMPPARI_STALE_WORLD:-}" ]]; then
  if ! unshare --pid --fork --mount --mount-proc true 2>/dev/null; then
    skip "unshare cannot make a pid and mount namespace here (root is needed)"
  fi
  # Pid 1 of the new namespace is this script again; the ids after it are given out in turn.
  NIMPPARI_STALE_WORLD=1 exec unshare --pid --fork --mount --mount-proc --propagation private \
    "$0" "$@"
fi
if ! mount -t tmpfs -o mode=1777,size=16m nimppari-shm /dev/shm; then
  echo "FAIL: no /dev/shm of its own in the new namespace" >&2
  exit 1
fi

count=400  # Ids ahead of the last one given out: the tests start fewer processes than that.
last="$(cat /proc/sys/kernel/ns_last_pid)"
marker="stale entry of faketime_stale_test.sh"
made=()
for ((pid = last + 1; pid <= last + count; pid++)); do
  for entry in "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"; do
    printf '%s' "$marker" >"$entry" && made+=("$entry")
  done
done

"$@"
status=$?

left=0
for entry in "${made[@]}"; do
  if [[ -f "$entry" && "$(<"$entry")" == "$marker" ]]; then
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
