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
# recipe has no need of root), and FOLDER is given to nobody; run by another user, as that
# user, in a user namespace that lets it mount.
#
# Usage: in-build-folder.sh FOLDER COMMAND [ARGUMENT...]
#          COMMAND runs with the environment it is given (env -i ... COMMAND, say), in /mnt.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: in-build-folder.sh FOLDER COMMAND [ARGUMENT...]" >&2; exit 2; }
[[ -d /mnt ]] || { echo "in-build-folder: there is no folder /mnt to mount on" >&2; exit 1; }
folder="$(realpath "$1")"
shift
mount_and_run='mount --bind "$1" /mnt && cd /mnt && shift && exec "$@"'
if [[ "$(id -u)" -eq 0 ]]; then
  chown -R nobody "$folder"
  exec unshare --mount --propagation private bash -c "$mount_and_run" - "$folder" \
    setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups "$@"
fi
exec unshare --user --map-root-user --mount --propagation private \
  bash -c "$mount_and_run" - "$folder" \
  unshare --user --map-user="$(id -u)" --map-group="$(id -g)" "$@"
