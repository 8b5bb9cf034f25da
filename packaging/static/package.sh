#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static musl programs' tarballs.
#
# Takes the release's tree TREE, each preset's build done in TREE/build/<preset>; writes,
# for each CPU:PRESET,
#
#   DIST/nimppari-<version>-<cpu>-linux-musl.tar.gz   a folder of that name: nimppari
#                         (stripped, 0755), nimppari.1, nimppari.<lang>.1 (the manual pages
#                         as installed: share/man/man1/nimppari.1 and
#                         share/man/<lang>/man1/nimppari.1), README.md, LICENSE; owner root,
#                         the commit's time, entries in byte order, gzip -9n
#
# Usage: package.sh TREE DIST VERSION CPU:PRESET...
set -euo pipefail
export LC_ALL=C.UTF-8  # (CPack and tar take no letters beyond ASCII in a path under C)
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool static "$#" 4+ "package.sh TREE DIST VERSION CPU:PRESET..."
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"
shift 3

for build in "$@"; do
  cpu="${build%%:*}"
  preset="${build#*:}"
  stage="$work/stage-$preset"
  DESTDIR="$stage" cmake --install "$tree/build/$preset" --prefix /usr --strip >/dev/null ||
    fail "installing $preset failed"
  name="nimppari-${version}-${cpu}-linux-musl"
  folder="$work/$name/$name"
  mkdir -p "$folder"
  cp "$stage/usr/bin/nimppari" "$folder/"
  cp "$stage/usr/share/man/man1/nimppari.1" "$folder/nimppari.1"
  for page in "$stage"/usr/share/man/*/man1/nimppari.1; do
    lang="$(basename "$(dirname "$(dirname "$page")")")"
    cp "$page" "$folder/nimppari.$lang.1"
  done
  shipped_readme "$tree" >"$folder/README.md" || fail "no README from $tree/README.md"
  cp "$tree/LICENSE" "$folder/"
  settle "$folder" "$folder/nimppari"
  tar -C "$work/$name" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"
done
