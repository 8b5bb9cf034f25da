#!/bin/sh
# SPDX-License-Identifier: MIT
# faketime, after removing the shared-memory entries that a killed faketime run left for the
# process id this one runs as (faketime names its semaphore and memory by its own process id
# and will not start where they exist: "sem_open: File exists"). An entry of this process id
# is stale by definition: the process that made it has ended.
#
# Usage: faketime.sh FAKETIME-ARGUMENT...   (exec's faketime as this same process)
# With NIMPPARI_FAKETIME_PID_FILE set, the process id is written there first: a caller that
# kills the run removes the entries it leaves.
if [ -n "${NIMPPARI_FAKETIME_PID_FILE:-}" ]; then
  echo "$$" >"$NIMPPARI_FAKETIME_PID_FILE"
fi
rm -f "/dev/shm/faketime_shm_$$" "/dev/shm/sem.faketime_sem_$$"
exec faketime "$@"
