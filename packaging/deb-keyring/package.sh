#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian keyring package: the keys users trust, from the sources' keys/ (tools/release-keys.sh),
# and the apt repository's entry.
#
# Takes the release's tree TREE (its keys/, LICENSE, CHANGELOG.md); writes
#
#   DIST/nimppari-archive-keyring_<version>-<revision>_all.deb, holding
#     /usr/share/keyrings/nimppari-archive-keyring.gpg   the trusted keys, one binary keyring
#     /etc/apt/sources.list.d/nimppari.sources           deb822: URIs NIMPPARI_RELEASE_URL/apt,
#                                                        stable main, Signed-By the keyring
#                                                        (a conffile; without
#                                                        NIMPPARI_RELEASE_URL not made, and
#                                                        standard error says so)
#     /usr/share/doc/nimppari-archive-keyring/copyright, changelog.Debian.gz
#     /usr/share/lintian/overrides/nimppari-archive-keyring
#
# packaging/deb/package.sh then puts it in the apt repository, and nimppari recommends it.
# With no key in keys/ (an unsigned release) nothing is made, and standard error says so.
# The files are the recipe's beside this tool (control, nimppari.sources,
# lintian-overrides); dpkg-deb builds it as packaging/deb/package.sh builds nimppari's
# (entries by name, times SOURCE_DATE_EPOCH, owner root, xz with one thread), so the same
# sources make the same bytes.
#
# Environment: SOURCE_DATE_EPOCH (required), NIMPPARI_PACKAGE_REVISION (1 by default),
# NIMPPARI_RELEASE_URL.
# Usage: package.sh TREE DIST VERSION MAINTAINER
set -euo pipefail
export LC_ALL=C
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool deb-keyring "$#" 4 "package.sh TREE DIST VERSION MAINTAINER"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"
maintainer="$4"
release_revision_and_url
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"
name=nimppari-archive-keyring

keyring_keys "$tree/keys" recommends

root="$work/root"
doc="$root/usr/share/doc/$name"
mkdir -p "$root/DEBIAN" "$root/usr/share/keyrings" "$doc" "$root/usr/share/lintian/overrides"
bash "$tools/release-keys.sh" keyring "$tree/keys" "$root/usr/share/keyrings/$name.gpg"
if [[ -n "$url" ]]; then
  mkdir -p "$root/etc/apt/sources.list.d"
  sed "s|@URL@|$url/apt|" "$here/nimppari.sources" >"$root/etc/apt/sources.list.d/nimppari.sources"
  echo /etc/apt/sources.list.d/nimppari.sources >"$root/DEBIAN/conffiles"
  cp "$here/lintian-overrides" "$root/usr/share/lintian/overrides/$name"
else
  echo "deb-keyring: $name holds the keys only, no /etc/apt/sources.list.d/nimppari.sources:" \
    "set NIMPPARI_RELEASE_URL to where the release is published" >&2
  # (Its first two lines: the sources file's override is the rest.)
  head -n 2 "$here/lintian-overrides" >"$root/usr/share/lintian/overrides/$name"
fi

# The copyright file (DEP-5) from LICENSE, as nimppari's (packaging/deb/cpack.cmake).
awk 'BEGIN { print "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
             print "Upstream-Name: nimppari\n\nFiles: *" }
     /^Copyright \(c\) / && !holder { holder = substr($0, 15); print "Copyright: " holder }
     /^Permission is hereby granted/ { text = 1; print "License: Expat" }
     text { lines[++n] = $0 }
     END { while (n > 0 && lines[n] == "") n--
           for (i = 1; i <= n; i++) print " " (lines[i] == "" ? "." : lines[i]) }' \
  "$tree/LICENSE" >"$doc/copyright"
python3 "$tools/changelog.py" --format debian --version "$version" --revision "$revision" \
  --maintainer "$maintainer" "$tree/CHANGELOG.md" |
  sed "s/^nimppari (/$name (/" | gzip -9n >"$doc/changelog.Debian.gz" ||
  fail "no changelog from $tree/CHANGELOG.md"

(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort | xargs md5sum) \
  >"$root/DEBIAN/md5sums"
# Installed-Size as dpkg-gencontrol counts it (packaging/deb/package.sh).
size="$(cd "$root" && find . -path './DEBIAN/*' -prune -o -printf '%y %s\n' |
  awk '$1 == "f" || $1 == "l" { kib += int(($2 + 1023) / 1024); next } { kib += 1 }
       END { print kib }')"
sed -e "s|@VERSION@|$version-$revision|" -e "s|@MAINTAINER@|$maintainer|" \
  -e "s|@INSTALLED_SIZE@|$size|" "$here/control" >"$root/DEBIAN/control"
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb="${name}_$version-${revision}_all.deb"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$work/$deb" >/dev/null
install -m 644 "$work/$deb" "$dist/$deb"
touch -d "@$SOURCE_DATE_EPOCH" "$dist/$deb"
echo "deb-keyring: $deb: $(awk '$1 == "trusted" { n++ } END { print n }' "$work/keys") key(s)"
