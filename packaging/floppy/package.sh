#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DOS floppy image.
#
# Takes the release's tree TREE with the dos preset built in TREE/build/dos; writes
#
#   DIST/nimppari-<version>-dos.img   a 1.44 MB FAT12 image (mkfs.fat --invariant, label
#                         NIMPPARI, the serial number the commit's time) holding
#                         NIMPPARI.COM, README.TXT and LICENSE.TXT (code page 437, CR LF)
#
# Usage: package.sh TREE DIST VERSION
set -euo pipefail
export LC_ALL=C.UTF-8  # (CPack and tar take no letters beyond ASCII in a path under C)
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool floppy "$#" 3 "package.sh TREE DIST VERSION"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"

mkdir "$work/files"
cp "$tree/build/dos/nimppari.com" "$work/files/NIMPPARI.COM"
shipped_readme "$tree" >"$work/README.md" || fail "no README from $tree/README.md"
dos_text "$work/README.md" >"$work/files/README.TXT"
dos_text "$tree/LICENSE" >"$work/files/LICENSE.TXT"
settle "$work/files"
# mtools hands its file names to the shell, so they are given relative to the temporary
# folder, whose own path may hold a $.
image="nimppari-${version}-dos.img"
(cd "$work" && mkfs.fat -C --invariant -i "$(printf '%08X' $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)))" \
  -n NIMPPARI "$image" 1440 >/dev/null &&
  mcopy -i "$image" files/NIMPPARI.COM files/README.TXT files/LICENSE.TXT ::) ||
  fail "making $image failed"
mv "$work/$image" "$dist/"
