#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program's zip.
#
# Takes the release's tree TREE with the windows preset built in TREE/build/windows; writes
#
#   DIST/nimppari-<version>-windows-x86_64.zip   a folder of that name with nimppari.exe,
#                         README.txt and LICENSE.txt (README.md and LICENSE with CR LF line
#                         ends); entries in byte order, Deflate, no extra fields, the
#                         commit's time
#
# Usage: package.sh TREE DIST VERSION
set -euo pipefail
export LC_ALL=C.UTF-8  # (CPack and tar take no letters beyond ASCII in a path under C)
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool zip "$#" 3 "package.sh TREE DIST VERSION"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"

name="nimppari-${version}-windows-x86_64"
folder="$work/$name/$name"
mkdir -p "$folder"
cp "$tree/build/windows/nimppari.exe" "$folder/"
shipped_readme "$tree" >"$work/README.md" || fail "no README from $tree/README.md"
crlf "$work/README.md" >"$folder/README.txt"
crlf "$tree/LICENSE" >"$folder/LICENSE.txt"
settle "$folder" "$folder/nimppari.exe"
zip_sorted "$dist/$name.zip" "$work/$name"
