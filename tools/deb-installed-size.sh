#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gives a Debian package the Installed-Size dpkg-gencontrol gives it in a package build:
# in KiB, the sum over the package's tree of each file's and symbolic link's size rounded up
# to whole KiB one by one, and 1 for every other entry (each folder, the tree's root and
# its DEBIAN folder included). CPack adds up the sizes its file system reports for folders
# too (4096 bytes each on ext4, a few dozen on tmpfs), so its count depends on where the
# package was staged; this one depends on the files alone.
#
# The package is unpacked with `dpkg-deb --raw-extract` and made again with
# `dpkg-deb --root-owner-group -Zxz --threads-max=1 --build`, which orders the entries by
# name and takes their times from SOURCE_DATE_EPOCH (xz with one thread: its threaded
# output differs with the number of processors): files, modes and the other control fields
# stay as they were, DEBIAN/control gets the new Installed-Size line.
#
# Usage: deb-installed-size.sh PACKAGE.deb    (rewritten in place)
set -euo pipefail
export LC_ALL=C

deb="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
dpkg-deb --raw-extract "$deb" "$tree"
size="$(cd "$tree" && find . -path './DEBIAN/*' -prune -o -printf '%y %s\n' |
  awk '$1 == "f" || $1 == "l" { kib += int(($2 + 1023) / 1024); next } { kib += 1 }
       END { print kib }')"
control="$tree/DEBIAN/control"
grep -q '^Installed-Size: ' "$control" || { echo "$deb: no Installed-Size field" >&2; exit 1; }
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$control"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$tree" "$work/package.deb" >/dev/null
mv "$work/package.deb" "$deb"
