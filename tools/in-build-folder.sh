#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a packaging command (rpmbuild, makepkg) in FOLDER, unprivileged, at a fixed path:
# in a private mount namespace FOLDER is mounted over /mnt (the system's mount point for a
# temporary mount; not /tmp, where TMPDIR, the caller's files and even PATH may lie), so
# the command sees its files under /mnt: a path without blanks, which rpm's build scripts
# cannot take, and the same on every machine, as makepkg's .BUILDINFO records it. The
# mount ends with the command.
#
# Run by root, the command runs as the user nobody (makepkg refuses to run as root, and a
# recipe has no need of root): FOLDER is given to nobody, and the command's PATH is
# FOLDER/.programs, links to where the caller's programs really are (a PATH folder of the
# caller's may be one that nobody cannot enter). Run by another user, it runs as that user,
# in a user namespace that lets it mount, with the caller's PATH.
#
# Usage: in-build-folder.sh FOLDER [NAME=VALUE...] COMMAND [ARGUMENT...]
#          COMMAND runs in /mnt with PATH and the variables given, and no others.
set -euo pipefail

[[ $# -ge 2 ]] ||
  { echo "usage: in-build-folder.sh FOLDER [NAME=VALUE...] COMMAND [ARGUMENT...]" >&2; exit 2; }
[[ -d /mnt ]] || { echo "in-build-folder: there is no folder /mnt to mount on" >&2; exit 1; }
folder="$(realpath "$1")"
shift
mount_and_run='mount --bind "$1" /mnt && cd /mnt && shift && exec "$@"'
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
  chown -R nobody "$folder"
  exec unshare --mount --propagation private bash -c "$mount_and_run" - "$folder" \
    setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups \
    env -i PATH=/mnt/.programs "$@"
fi
exec unshare --user --map-root-user --mount --propagation private \
  bash -c "$mount_and_run" - "$folder" \
  unshare --user --map-user="$(id -u)" --map-group="$(id -g)" env -i PATH="$PATH" "$@"
