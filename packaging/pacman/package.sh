#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release's pacman packages of the static program and a pacman repository named
# nimppari for each architecture, with the field's tools: makepkg (PKGBUILD,
# beside this tool), repo-add and gpg.
#
#   DIST/nimppari-<version>-<revision>-<arch>.pkg.tar.zst       one per static tarball
#                                  DIST/nimppari-<version>-<cpu>-linux-musl.tar.gz of a
#                                  processor Arch Linux or a port of it has (the table below)
#   DIST/nimppari-<version>-<revision>-<arch>.pkg.tar.zst.sig   with NIMPPARI_GPG_KEY only:
#                                  its detached binary OpenPGP signature
#   DIST/pacman/<arch>/            the repository, as pacman reads it from
#                                  Server = <URL>/pacman/$arch: the package and its .sig,
#                                  nimppari.db and nimppari.files (links to the .tar.gz
#                                  archives repo-add makes), with keys each with its .sig;
#                                  with DIST/nimppari-keyring-<version>-<revision>-any.pkg.tar.zst
#                                  (packaging/pacman-keyring) too, which nimppari then
#                                  depends on; every file's time the repository's
#                                  (tools/repository-time.sh)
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
#        package.sh database REPO
#          the databases of the packages in REPO made again, as above (tools/rebuild-check.sh
#          makes them from a release's signed packages)
set -euo pipefail
export LC_ALL=C

fail() {
  echo "pacman: $*" >&2
  exit 1
}

[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no build date"
revision="${NIMPPARI_PACKAGE_REVISION:-1}"
[[ "$revision" =~ ^[1-9][0-9]*$ ]] ||
  fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $revision"
# The first key signs: pacman refuses a file that also carries a signature of a key it
# does not know yet.
read -r -a keys <<<"${NIMPPARI_GPG_KEY:-}"
key="${keys[0]:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# sign FILE: FILE.sig, a detached binary signature, as pacman and repo-add --sign want it.
sign() {
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 \
    --faked-system-time "$signing_time" --no-armor --output "$1.sig" --detach-sign "$1" ||
    fail "gpg could not sign ${1##*/} with $key"
}

# database REPO: REPO/nimppari.db and nimppari.files of the packages in REPO (with the .sig
# beside each, which repo-add puts in its entry), and their .sig with NIMPPARI_GPG_KEY.
database() {
  local repo="$1" db entries scratch
  scratch="$(mktemp -d "$work/db.XXXXXX")"
  repo-add --quiet --nocolor "$scratch/nimppari.db.tar.gz" "$repo"/*.pkg.tar.zst \
    >"$scratch/repo-add.log" 2>&1 ||
    { cat "$scratch/repo-add.log" >&2; fail "repo-add for ${repo##*/} failed"; }
  for db in db files; do
    entries="$scratch/$db"
    mkdir "$entries"
    bsdtar -xf "$scratch/nimppari.$db.tar.gz" -C "$entries"
    (cd "$entries" && find . -mindepth 1 -printf '%P\n' | sort |
      tar --no-recursion --mtime="@$(bash "$tools/repository-time.sh")" --owner=0 --group=0 \
        --numeric-owner \
        --mode=u=rwX,go=rX -cf - -T -) | gzip -9n >"$repo/nimppari.$db.tar.gz"
    ln -s "nimppari.$db.tar.gz" "$repo/nimppari.$db"
    if [[ -n "$key" ]]; then
      sign "$repo/nimppari.$db.tar.gz"
      ln -s "nimppari.$db.tar.gz.sig" "$repo/nimppari.$db.sig"
    fi
  done
}

# settle FOLDER: the repository's modes and times.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  find "$1" -exec touch -h -d "@$(bash "$tools/repository-time.sh")" {} +
}

[[ -z "$key" ]] || signing_time="$(bash "$tools/sign-release.sh" signing-time)!"
if [[ "${1:-}" == database ]]; then
  [[ $# -eq 2 ]] || fail "usage: package.sh database REPO"
  database "$(realpath "$2")"
  settle "$2"
  exit 0
fi
[[ $# -eq 4 ]] || fail "usage: package.sh DIST VERSION CHANGELOG PACKAGER"
dist="$(realpath "$1")"
version="$2"
changelog="$(realpath "$3")"
packager="$4"

python3 "$tools/changelog.py" --format pacman --version "$version" --revision "$revision" \
  --maintainer "$packager" "$changelog" >"$work/changelog" || fail "no changelog from $changelog"

# The keyring package, when packaging/pacman-keyring made it: a dependency (pacman
# installs no recommendation), and in each architecture's repository.
keyring="nimppari-keyring-$version-$revision-any.pkg.tar.zst"
depends=""
[[ ! -f "$dist/$keyring" ]] || depends=nimppari-keyring

rm -rf "$dist/pacman"
# pacman's architecture and the static tarball's processor: Arch Linux's x86_64, Arch
# Linux ARM's aarch64 and armv7h, Arch Linux 32's i686, Arch POWER's powerpc64le.
for row in x86_64:x86_64 aarch64:aarch64 armv7h:armv7 i686:i686 powerpc64le:powerpc64le; do
  arch="${row%%:*}"
  cpu="${row#*:}"
  tarball="nimppari-$version-$cpu-linux-musl.tar.gz"
  [[ -f "$dist/$tarball" ]] || fail "no $tarball in $dist"
  folder="$work/makepkg-$arch"
  mkdir -p "$folder/build"
  cp "$here/PKGBUILD" "$dist/$tarball" "$folder/build/"
  cp "$work/changelog" "$folder/build/nimppari.changelog"
  # (--nodeps: this machine is not the package's, so the keyring package it depends on is
  # not installed here.)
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
    NIMPPARI_PACKAGE_REVISION="$revision" NIMPPARI_STATIC_CPU="$cpu" NIMPPARI_DEPENDS="$depends" \
    NIMPPARI_STATIC_SHA256="$(sha256sum "$dist/$tarball" | cut -d ' ' -f 1)" \
    bash -c 'cd build && exec makepkg --config /mnt/makepkg.conf --nocolor --noconfirm --nodeps' \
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
  mkdir -p "$repo"
  cp -p "$dist/$package"* "$repo/"
  [[ -z "$depends" ]] || cp -p "$dist/$keyring"* "$repo/"
  database "$repo"
done
[[ -n "$key" ]] || echo "pacman: not signed: the pacman packages' and databases' .sig" \
  "(NIMPPARI_GPG_KEY is not set)" >&2
settle "$dist/pacman"
