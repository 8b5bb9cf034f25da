#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release's pacman packages of the static program and a pacman repository named
# nimppari for each architecture, with the field's tools: makepkg (PKGBUILD,
# beside this tool), repo-add and gpg.
#
#   DIST/nimppari-<version>-<revision>-<arch>.pkg.tar.zst       one per static tarball
#                                  DIST/nimppari-<version>-<arch>-linux-musl.tar.gz
#                                  (x86_64, aarch64)
#   DIST/nimppari-<version>-<revision>-<arch>.pkg.tar.zst.sig   with NIMPPARI_GPG_KEY only:
#                                  its detached binary OpenPGP signature
#   DIST/pacman/<arch>/            the repository, as pacman reads it from
#                                  Server = <URL>/pacman/$arch: the package and its .sig,
#                                  nimppari.db and nimppari.files (links to the .tar.gz
#                                  archives repo-add makes), with keys each with its .sig
#
# Environment: SOURCE_DATE_EPOCH (required: makepkg's build date and every file's time),
# NIMPPARI_PACKAGE_REVISION (the pkgrel, 1 by default), NIMPPARI_GPG_KEY with GNUPGHOME
# (tools/sign-release.sh).
#
# makepkg runs with a configuration of its own (Debian's makes .pkg.tar.gz and strips and
# zips manual pages), unprivileged (it refuses to run as root: tools/in-build-folder.sh runs
# it as an id of its own then), in a folder that it sees as /mnt/build on every machine, which the
# package's .BUILDINFO records. The same tarballs make the same packages. repo-add writes
# the database entries; they are packed again in the byte order of their names, with the
# time SOURCE_DATE_EPOCH and owner root (repo-add packs them in the order the file system
# lists them, with the run's time and owner), and then signed as repo-add --sign signs
# them. Each package is compared with its tarball (tools/compare-package.sh) before it is
# signed: a difference ends the run.
#
# Usage: package.sh DIST VERSION CHANGELOG PACKAGER
#          CHANGELOG: CHANGELOG.md, whose entries become the package's changelog
#          (tools/changelog.py, pacman -Qc); PACKAGER: "name <address>"
set -euo pipefail
export LC_ALL=C

fail() {
  echo "pacman: $*" >&2
  exit 1
}

[[ $# -eq 4 ]] || fail "usage: package.sh DIST VERSION CHANGELOG PACKAGER"
dist="$(realpath "$1")"
version="$2"
changelog="$(realpath "$3")"
packager="$4"
[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no build date"
revision="${NIMPPARI_PACKAGE_REVISION:-1}"
[[ "$revision" =~ ^[1-9][0-9]*$ ]] ||
  fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $revision"
key="${NIMPPARI_GPG_KEY:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# sign FILE: FILE.sig, a detached binary signature, as pacman and repo-add --sign want it.
sign() {
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 \
    --no-armor --output "$1.sig" --detach-sign "$1" || fail "gpg could not sign ${1##*/} with $key"
}

python3 "$tools/changelog.py" --format pacman --version "$version" --revision "$revision" \
  --maintainer "$packager" "$changelog" >"$work/changelog" || fail "no changelog from $changelog"

rm -rf "$dist/pacman"
for arch in x86_64 aarch64; do
  tarball="nimppari-$version-$arch-linux-musl.tar.gz"
  [[ -f "$dist/$tarball" ]] || fail "no $tarball in $dist"
  folder="$work/makepkg-$arch"
  mkdir -p "$folder/build"
  cp "$here/PKGBUILD" "$dist/$tarball" "$folder/build/"
  cp "$work/changelog" "$folder/build/nimppari.changelog"
  # Everything makepkg reads from its own configuration: the package's format and
  # compression, no stripping or compressing of what the PKGBUILD installs, no signing
  # (done below, with the release key, which the unprivileged user cannot reach).
  cat >"$folder/makepkg.conf" <<EOF
CARCH='$arch'
CHOST='$arch-pc-linux-musl'
BUILDENV=(!distcc !color !ccache !check !sign)
OPTIONS=(!strip !docs !libtool !staticlibs emptydirs !zipman !purge !debug !lto)
INTEGRITY_CHECK=(sha256)
PKGEXT='.pkg.tar.zst'
SRCEXT='.src.tar.zst'
COMPRESSZST=(zstd -c -z -q -19 -T1 -)
PACKAGER=$(printf '%q' "$packager")
EOF
  bash "$tools/in-build-folder.sh" "$folder" HOME=/mnt TMPDIR=/mnt LC_ALL=C \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" NIMPPARI_VERSION="$version" \
    NIMPPARI_PACKAGE_REVISION="$revision" \
    NIMPPARI_STATIC_SHA256="$(sha256sum "$dist/$tarball" | cut -d ' ' -f 1)" \
    bash -c 'cd build && exec makepkg --config /mnt/makepkg.conf --nocolor --noconfirm' \
    >"$work/makepkg-$arch.log" 2>&1 ||
    { cat "$work/makepkg-$arch.log" >&2; fail "makepkg for $arch failed"; }
  package="nimppari-$version-$revision-$arch.pkg.tar.zst"
  [[ -f "$folder/build/$package" ]] ||
    fail "makepkg made no $package: $(ls "$folder/build")"
  install -m 644 "$folder/build/$package" "$dist/$package"
  touch -d "@$SOURCE_DATE_EPOCH" "$dist/$package"
  # The same as the tarball, before it is signed.
  bash "$tools/compare-package.sh" "$dist/$package" "$dist/$tarball" ||
    fail "makepkg's $package is refused"
  [[ -z "$key" ]] || sign "$dist/$package"

  repo="$dist/pacman/$arch"
  mkdir -p "$repo" "$work/db-$arch"
  cp -p "$dist/$package"* "$repo/"
  repo-add --quiet --nocolor "$work/db-$arch/nimppari.db.tar.gz" "$repo/$package" \
    >"$work/repo-add-$arch.log" 2>&1 ||
    { cat "$work/repo-add-$arch.log" >&2; fail "repo-add for $arch failed"; }
  for db in db files; do
    entries="$work/db-$arch/$db"
    mkdir "$entries"
    bsdtar -xf "$work/db-$arch/nimppari.$db.tar.gz" -C "$entries"
    (cd "$entries" && find . -mindepth 1 -printf '%P\n' | sort |
      tar --no-recursion --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        --mode=u=rwX,go=rX -cf - -T -) | gzip -9n >"$repo/nimppari.$db.tar.gz"
    ln -s "nimppari.$db.tar.gz" "$repo/nimppari.$db"
    if [[ -n "$key" ]]; then
      sign "$repo/nimppari.$db.tar.gz"
      ln -s "nimppari.$db.tar.gz.sig" "$repo/nimppari.$db.sig"
    fi
  done
done
[[ -n "$key" ]] || echo "pacman: not signed: the pacman packages' and databases' .sig" \
  "(NIMPPARI_GPG_KEY is not set)" >&2
find "$dist/pacman" -type d -exec chmod 755 {} +
find "$dist/pacman" -type f -exec chmod 644 {} +
find "$dist/pacman" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
