#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a packaging command (rpmbuild, makepkg) in FOLDER, unprivileged, at a fixed path:
# in a private mount namespace FOLDER is mounted over /mnt (the system's mount point for a
# temporary mount; not /tmp, where TMPDIR, the caller's files and even PATH may lie), so
# the command sees its files under /mnt: a path without blanks, which rpm's build scripts
# cannot take, and the same on every machine, as makepkg's .BUILDINFO records it. The
# mount ends with the command.
#
# Run by root, the command runs as a user id that nobody else has: a new one drawn for the
# run, above 2^31, that no account, group, subordinate id range (/etc/subuid, /etc/subgid)
# or process has (makepkg refuses to run as root, and a recipe has no need of root). FOLDER
# is given to that id, mode 700, and the command's PATH is FOLDER/.programs, links to where
# the caller's programs really are (a PATH folder of the caller's may be one that the id
# cannot enter). Afterwards FOLDER is given back to root. Run by another user, it runs as
# that user, in a user namespace that lets it mount, with the caller's PATH.
#
# The command runs in a process namespace of its own, whose processes all end with it
# (fakeroot's faked, say), and when this script is killed.
#
# Usage: in-build-folder.sh FOLDER [NAME=VALUE...] COMMAND [ARGUMENT...]
#          COMMAND runs in /mnt with PATH and the variables given, and no others.
set -euo pipefail

[[ $# -ge 2 ]] ||
  { echo "usage: in-build-folder.sh FOLDER [NAME=VALUE...] COMMAND [ARGUMENT...]" >&2; exit 2; }
[[ -d /mnt ]] || { echo "in-build-folder: there is no folder /mnt to mount on" >&2; exit 1; }
folder="$(realpath "$1")"
shift
# The command gets no preloaded library (env -i), nor do the programs that set its
# namespace up: one's state (libfaketime's shared memory, say) would cross the change of id.
unset LD_PRELOAD FAKETIME_SHARED
# (A /dev/shm of its own: the build's processes, numbered from 1 in their namespace, would
# meet the shared memory that earlier builds' ids left there, as libfaketime's.)
mount_and_run='mount --bind "$1" /mnt && { [[ ! -d /dev/shm ]] || mount -t tmpfs -o mode=1777 tmpfs /dev/shm; } &&
  cd /mnt && shift && exec "$@"'
if [[ "$(id -u)" -eq 0 ]]; then
  # The first program of each name on PATH, as the shell would find it.
  rm -rf "$folder/.programs"
  python3 - "$folder/.programs" <<'PYEOF'
import os, sys
programs = sys.argv[1]
os.makedirs(programs)
for entry in os.environ["PATH"].split(":"):
    try:
        names = sorted(os.listdir(entry or "."))
    except OSError:
        continue
    for name in names:
        path = os.path.join(entry or ".", name)
        link = os.path.join(programs, name)
        if not os.path.lexists(link) and os.access(path, os.X_OK) and not os.path.isdir(path):
            os.symlink(os.path.realpath(path), link)
PYEOF
  build_id="$(python3 - <<'PYEOF'
import glob, grp, pwd, random
taken = set()
for name in ("/etc/subuid", "/etc/subgid"):
    try:
        lines = open(name).read().split()
    except OSError:
        continue
    for line in lines:
        fields = line.split(":")
        if len(fields) == 3 and fields[1].isdigit() and fields[2].isdigit():
            taken.add(range(int(fields[1]), int(fields[1]) + int(fields[2])))
for status in glob.glob("/proc/[0-9]*/status"):
    try:
        for line in open(status):
            if line.startswith(("Uid:", "Gid:")):
                taken.update(range(int(n), int(n) + 1) for n in line.split()[1:])
    except OSError:
        pass
def free(number):
    try:
        pwd.getpwuid(number)
        return False
    except KeyError:
        pass
    try:
        grp.getgrgid(number)
        return False
    except KeyError:
        pass
    return not any(number in ids for ids in taken)
draw = random.SystemRandom()
while True:
    number = draw.randrange(2**31, 2**31 + 2**30)
    if free(number):
        print(number)
        break
PYEOF
)"
  chown -R "$build_id:$build_id" "$folder"
  chmod 700 "$folder"
  status=0
  unshare --mount --pid --fork --kill-child --mount-proc --propagation private \
    bash -c "$mount_and_run" - "$folder" \
    setpriv --reuid="$build_id" --regid="$build_id" --clear-groups \
    env -i PATH=/mnt/.programs "$@" || status=$?
  chown -R 0:0 "$folder"
  exit "$status"
fi
exec unshare --user --map-root-user --mount --pid --fork --kill-child --mount-proc \
  --propagation private bash -c "$mount_and_run" - "$folder" \
  unshare --user --map-user="$(id -u)" --map-group="$(id -g)" env -i PATH="$PATH" "$@"
