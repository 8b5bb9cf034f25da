#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the time of a release's repositories (apt/, rpm/, pacman/): every file's
# modification time, apt's Release Date and the rpm-md revision. It is SOURCE_DATE_EPOCH,
# the commit's time, plus the package revision NIMPPARI_PACKAGE_REVISION less one, in
# seconds: a rebuild of the same commit with a higher revision is a second later for each
# step, so a client that asks If-Modified-Since (pacman, zypper, a web cache) sees it, and
# the same sources and revision give the same time. A new commit is later than any rebuild
# of an older one as long as it is more seconds later than that rebuild's revision.
set -euo pipefail
[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || { echo "repository-time: SOURCE_DATE_EPOCH is not set" >&2; exit 1; }
revision="${NIMPPARI_PACKAGE_REVISION:-1}"
[[ "$revision" =~ ^[1-9][0-9]*$ ]] ||
  { echo "repository-time: NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $revision" >&2; exit 1; }
echo "$((SOURCE_DATE_EPOCH + revision - 1))"
