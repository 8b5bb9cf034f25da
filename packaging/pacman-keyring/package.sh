#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pacman keyring package, from the sources' keys/ (tools/release-keys.sh), with makepkg
# (PKGBUILD and nimppari-keyring.install, beside this tool):
#
#   DIST/nimppari-keyring-<version>-<revision>-any.pkg.tar.zst, holding
#     /usr/share/pacman/keyrings/nimppari.gpg        every key, trusted and revoked
#     /usr/share/pacman/keyrings/nimppari-trusted    "<fingerprint>:4:" a trusted key a line
#     /usr/share/pacman/keyrings/nimppari-revoked    a revoked key's fingerprint a line
#     /usr/share/licenses/nimppari-keyring/LICENSE
#   and the install script that runs `pacman-key --populate nimppari` after each install
#   and upgrade;
#   DIST/nimppari-keyring-<version>-<revision>-any.pkg.tar.zst.sig   with NIMPPARI_GPG_KEY
#                                  only: its detached signature by the first key
#
# packaging/pacman/package.sh then puts it in each architecture's repository, and nimppari
# depends on it. With no key in keys/ (an unsigned release) nothing is made, and standard
# error says so. makepkg runs as packaging/pacman/package.sh runs it (tools/in-build-folder.sh,
# a configuration of its own); the same sources make the same bytes.
#
# Environment: SOURCE_DATE_EPOCH (required), NIMPPARI_PACKAGE_REVISION (1 by default),
# NIMPPARI_GPG_KEY with GNUPGHOME (tools/sign-release.sh).
# Usage: package.sh TREE DIST VERSION CHANGELOG PACKAGER
#          TREE: the release's tree (its keys/ and LICENSE); CHANGELOG: CHANGELOG.md
set -euo pipefail
export LC_ALL=C
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool pacman-keyring "$#" 5 "package.sh TREE DIST VERSION CHANGELOG PACKAGER"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"
changelog="$(realpath "$4")"
packager="$5"
release_revision_and_url
read -r -a keys <<<"${NIMPPARI_GPG_KEY:-}"
key="${keys[0]:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"

keyring_keys "$tree/keys" "depends on"

folder="$work/makepkg"
mkdir -p "$folder/build"
cp "$here/PKGBUILD" "$here/nimppari-keyring.install" "$tree/LICENSE" "$folder/build/"
bash "$tools/release-keys.sh" keyring "$tree/keys" "$folder/build/nimppari.gpg" all
awk '$1 == "trusted" { print $2 ":4:" }' "$work/keys" >"$folder/build/nimppari-trusted"
awk '$1 == "revoked" { print $2 }' "$work/keys" >"$folder/build/nimppari-revoked"
python3 "$tools/changelog.py" --format pacman --version "$version" --revision "$revision" \
  --maintainer "$packager" "$changelog" >"$folder/build/nimppari.changelog" ||
  fail "no changelog from $changelog"
sums="$(cd "$folder/build" && sha256sum nimppari.gpg nimppari-trusted nimppari-revoked LICENSE |
  cut -d ' ' -f 1 | tr '\n' ' ')"
# As packaging/pacman/package.sh's: the format, no stripping, no signing by makepkg.
cat >"$folder/makepkg.conf" <<EOS
CARCH='x86_64'
CHOST='x86_64-pc-linux-gnu'
BUILDENV=(!distcc !color !ccache !check !sign)
OPTIONS=(!strip !docs !libtool !staticlibs emptydirs !zipman !purge !debug !lto)
INTEGRITY_CHECK=(sha256)
PKGEXT='.pkg.tar.zst'
SRCEXT='.src.tar.zst'
COMPRESSZST=(zstd -c -z -q -19 -T1 -)
PACKAGER=$(printf '%q' "$packager")
EOS
bash "$tools/in-build-folder.sh" "$folder" HOME=/mnt TMPDIR=/mnt LC_ALL=C \
  SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" NIMPPARI_VERSION="$version" \
  NIMPPARI_PACKAGE_REVISION="$revision" NIMPPARI_KEYRING_SHA256="$sums" \
  bash -c 'cd build && exec makepkg --config /mnt/makepkg.conf --nocolor --noconfirm' \
  >"$work/makepkg.log" 2>&1 || { cat "$work/makepkg.log" >&2; fail "makepkg failed"; }
package="nimppari-keyring-$version-$revision-any.pkg.tar.zst"
[[ -f "$folder/build/$package" ]] || fail "makepkg made no $package: $(ls "$folder/build")"
install -m 644 "$folder/build/$package" "$dist/$package"
touch -d "@$SOURCE_DATE_EPOCH" "$dist/$package"
if [[ -z "$key" ]]; then
  echo "pacman-keyring: not signed: $package.sig (NIMPPARI_GPG_KEY is not set)" >&2
else
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 \
    --no-armor --output "$dist/$package.sig" --detach-sign "$dist/$package" ||
    fail "gpg could not sign $package with $key"
  chmod 644 "$dist/$package.sig"
  touch -d "@$SOURCE_DATE_EPOCH" "$dist/$package.sig"
fi
echo "pacman-keyring: $package: $(awk '$1 == "trusted" { n++ } END { print n }' "$work/keys")" \
  "trusted, $(awk '$1 == "revoked" { n++ } END { print n + 0 }' "$work/keys") revoked key(s)"
