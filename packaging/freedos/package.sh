#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The FreeDOS package.
#
# Takes the release's tree TREE with the dos preset built in TREE/build/dos, and the source
# tarball DIST/nimppari-<version>.tar.gz; writes
#
#   DIST/NIMPPARI.ZIP     8.3 names, Deflate, entries in byte order, the commit's time:
#                         APPINFO/NIMPPARI.LSM   the package's description (NIMPPARI.LSM here,
#                                                its version and date filled in)
#                         BIN/NIMPPARI.COM
#                         DOC/NIMPPARI/README.TXT, LICENSE.TXT   (code page 437, CR LF)
#                         SOURCE/NIMPPARI/SOURCES.ZIP  the source tarball's files, without
#                                                its folder, their modes and times as
#                                                unpacked
#
# The description is in the Linux Software Map form FreeDOS packages carry. It has no
# Primary-site line, which the form asks for: the project has no download site of its own
# to name (releases are handed out as these files), and a made-up one would mislead.
#
# Usage: package.sh TREE DIST VERSION
set -euo pipefail
export LC_ALL=C.UTF-8  # (CPack and tar take no letters beyond ASCII in a path under C)
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../tools/release-files.sh"
begin_tool freedos "$#" 3 "package.sh TREE DIST VERSION"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"

package="$work/package"
mkdir -p "$package/APPINFO" "$package/BIN" "$package/DOC/NIMPPARI" "$package/SOURCE/NIMPPARI"
tar -C "$work" -xzf "$dist/nimppari-$version.tar.gz" || fail "no source tarball in $dist"
zip_sorted "$package/SOURCE/NIMPPARI/SOURCES.ZIP" "$work/nimppari-$version"
cp "$tree/build/dos/nimppari.com" "$package/BIN/NIMPPARI.COM"
shipped_readme "$tree" >"$work/README.md" || fail "no README from $tree/README.md"
dos_text "$work/README.md" >"$package/DOC/NIMPPARI/README.TXT"
dos_text "$tree/LICENSE" >"$package/DOC/NIMPPARI/LICENSE.TXT"
sed "s/@VERSION@/$version/; s/@DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)/; s/\$/\r/" \
  "$here/NIMPPARI.LSM" >"$package/APPINFO/NIMPPARI.LSM"
settle "$package"
zip_sorted "$dist/NIMPPARI.ZIP" "$package" -k
