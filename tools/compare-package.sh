#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares a package of the static program with the static tarball it was made from, before
# the package is signed: it holds the tarball's files and nothing else, byte for byte, where
# the package puts them:
#
#   usr/bin/nimppari                           nimppari
#   usr/share/man/man1/nimppari.1.gz           nimppari.1 (after gzip -d)
#   usr/share/man/<lang>/man1/nimppari.1.gz    nimppari.<lang>.1 (after gzip -d)
#   usr/share/licenses/nimppari/LICENSE        LICENSE
#   usr/share/doc/nimppari/README.md           README.md
#
# A pacman package's metadata (its entries whose names begin with a dot) aside. The
# packages are built as an id of their own (tools/in-build-folder.sh); this is what makes
# sure that nothing else than the release's program is signed even so.
#
# Usage: compare-package.sh PACKAGE TARBALL
#          PACKAGE: an .rpm or a .pkg.tar.zst (bsdtar reads both)
# Exit status: 0 the same, 1 not (standard error names the file), 2 a wrong call.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 2 ]] || { echo "usage: compare-package.sh PACKAGE TARBALL" >&2; exit 2; }
package="$1"
tarball="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "compare-package: ${package##*/} is not what ${tarball##*/} holds: $*" >&2
  exit 1
}

mkdir "$work/package" "$work/tarball"
bsdtar -xf "$package" -C "$work/package" || fail "cannot be unpacked"
tar -xzf "$tarball" -C "$work/tarball" --strip-components=1
declare -A from=()
for file in "$work/tarball"/*; do
  name="${file##*/}"
  case "$name" in
    nimppari) from[usr/bin/nimppari]="$name" ;;
    nimppari.1) from[usr/share/man/man1/nimppari.1.gz]="$name" ;;
    nimppari.*.1)
      lang="${name#nimppari.}"
      from[usr/share/man/${lang%.1}/man1/nimppari.1.gz]="$name"
      ;;
    LICENSE) from[usr/share/licenses/nimppari/LICENSE]="$name" ;;
    README.md) from[usr/share/doc/nimppari/README.md]="$name" ;;
    *) fail "the tarball holds $name, which no package file is compared with" ;;
  esac
done
(cd "$work/package" && find . -mindepth 1 ! -type d ! -path './.*' -printf '%P\n' | sort) \
  >"$work/held"
printf '%s\n' "${!from[@]}" | sort | diff - "$work/held" >"$work/diff" ||
  fail "it lacks or adds files (< lacks, > adds): $(grep '^[<>]' "$work/diff" | tr '\n' ' ')"
for path in "${!from[@]}"; do
  [[ -f "$work/package/$path" && ! -L "$work/package/$path" ]] || fail "$path is not a file"
  if [[ "$path" == *.gz ]]; then
    gzip -dc "$work/package/$path" | cmp -s - "$work/tarball/${from[$path]}" ||
      fail "$path differs from ${from[$path]}"
  else
    cmp -s "$work/package/$path" "$work/tarball/${from[$path]}" || fail "$path differs from ${from[$path]}"
  fi
done
