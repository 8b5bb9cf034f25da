#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release's rpm packages of the static program and an rpm-md repository of them,
# with the field's tools: rpmbuild (nimppari.spec, beside this tool), rpmsign, createrepo_c.
#
#   DIST/nimppari-<version>-<revision>.<arch>.rpm   one per static tarball
#                                  DIST/nimppari-<version>-<cpu>-linux-musl.tar.gz of a
#                                  processor rpm distributions have (the table below),
#                                  signed with rpmsign when keys are given
#   DIST/rpm/<the rpms>            the repository: the packages as they are, with
#                                  DIST/nimppari-release-<version>-<revision>.noarch.rpm
#                                  when packaging/rpm-keyring made it (then each nimppari
#                                  package recommends it),
#   DIST/rpm/repodata/             createrepo_c's metadata (repomd.xml, primary, filelists,
#                                  other; no sqlite databases), revision and every file's
#                                  time the repository's (tools/repository-time.sh)
#   DIST/rpm/repodata/repomd.xml.asc  } with NIMPPARI_GPG_KEY only: repomd.xml's detached
#   DIST/rpm/nimppari-release-key.asc } ASCII-armoured signature by the first key, and
#                                       the keys
#   DIST/rpm/nimppari.repo         the repository for dnf (/etc/yum.repos.d) and zypper
#                                  (/etc/zypp/repos.d): baseurl NIMPPARI_RELEASE_URL/rpm,
#                                  every check on (gpgcheck, repo_gpgcheck, pkg_gpgcheck),
#                                  autorefresh and gpgkey, the keys above
#
# Environment: SOURCE_DATE_EPOCH (required: the build time and every file's time),
# NIMPPARI_PACKAGE_REVISION (the Release, 1 by default), NIMPPARI_GPG_KEY with GNUPGHOME
# (tools/sign-release.sh), NIMPPARI_RELEASE_URL (where DIST is published; without it
# nimppari.repo names https://nimppari.invalid, and standard error says so).
#
# Debian's rpm macros want /usr/bin/gpg2 and keep a database in ~/.rpmdb: rpmbuild and
# rpmsign get a HOME of their own whose .rpmmacros says otherwise. rpmbuild runs
# unprivileged in a folder it sees as /mnt (tools/in-build-folder.sh): its build scripts
# cannot take a path with blanks, which TMPDIR may have. Each package is taken out of that
# folder and compared with its tarball (tools/compare-package.sh) before it is signed: a
# difference ends the run. Unsigned, the same
# tarballs make the same packages and repository (the rpm recipe fixes the build host and
# clamps the times). Signed, only the signatures and what lists the packages' checksums
# differ.
#
# Usage: package.sh DIST VERSION CHANGELOG PACKAGER
#          CHANGELOG: CHANGELOG.md, whose entries become the packages' %changelog
#          (tools/changelog.py); PACKAGER: "name <address>", the Packager and the
#          changelog's author
#        package.sh repository REPO
#          REPO/repodata/ made again from the packages in REPO, as above
#          (tools/rebuild-check.sh makes it from a release's signed packages)
set -euo pipefail
export LC_ALL=C

fail() {
  echo "rpm: $*" >&2
  exit 1
}

[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no build time"
revision="${NIMPPARI_PACKAGE_REVISION:-1}"
[[ "$revision" =~ ^[1-9][0-9]*$ ]] ||
  fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $revision"
url="${NIMPPARI_RELEASE_URL:-https://nimppari.invalid}"
[[ "$url" =~ ^https?://[^[:space:]]+$ ]] || fail "NIMPPARI_RELEASE_URL is no http(s) address: $url"
url="${url%/}"
# The first key signs: an rpm and repomd.xml.asc carry one signature that zypper takes.
read -r -a keys <<<"${NIMPPARI_GPG_KEY:-}"
key="${keys[0]:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"
spec="$here/nimppari.spec"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# metadata REPO: REPO/repodata/ of the packages in REPO, and repomd.xml.asc with
# NIMPPARI_GPG_KEY.
metadata() {
  createrepo_c --quiet --no-database --revision "$(bash "$tools/repository-time.sh")" \
    --set-timestamp-to-revision \
    "$1" >"$work/createrepo.log" 2>&1 || { cat "$work/createrepo.log" >&2; fail "createrepo_c failed"; }
  [[ -n "$key" ]] || return 0
  signing_time="$(bash "$tools/sign-release.sh" signing-time)!"
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 \
    --faked-system-time "$signing_time" --armor --output "$1/repodata/repomd.xml.asc" \
    --detach-sign "$1/repodata/repomd.xml" || fail "gpg could not sign repomd.xml with $key"
}
if [[ "${1:-}" == repository ]]; then
  [[ $# -eq 2 ]] || fail "usage: package.sh repository REPO"
  metadata "$(realpath "$2")"
  find "$2/repodata" -type f -exec chmod 644 {} +
  find "$2/repodata" -exec touch -h -d "@$(bash "$tools/repository-time.sh")" {} +
  exit 0
fi
[[ $# -eq 4 ]] || fail "usage: package.sh DIST VERSION CHANGELOG PACKAGER"
dist="$(realpath "$1")"
version="$2"
changelog="$(realpath "$3")"
packager="$4"
# rpmbuild's folder, which it sees as /mnt (tools/in-build-folder.sh); rpmsign's HOME.
build="$work/rpmbuild"
mkdir -p "$build/home" "$build/sources" "$build/rpms" "$work/home"
printf '%s\n' "%_topdir /mnt/top" "%_tmppath /mnt" "%_dbpath /mnt/rpmdb" >"$build/home/.rpmmacros"
printf '%s\n' "%_tmppath $work" "%_dbpath $work/rpmdb" "%__gpg $(command -v gpg || echo /usr/bin/gpg)" \
  "%_gpg_path ${GNUPGHOME:-$HOME/.gnupg}" >"$work/home/.rpmmacros"
cp "$spec" "$build/nimppari.spec"

python3 "$tools/changelog.py" --format rpm --version "$version" --revision "$revision" \
  --maintainer "$packager" "$changelog" >"$build/changelog" || fail "no %changelog from $changelog"

# The keyring package, when packaging/rpm-keyring made it: recommended (dnf and zypper
# install recommendations), and in the repository.
keyring="nimppari-release-$version-$revision.noarch.rpm"
recommends=()
[[ ! -f "$dist/$keyring" ]] || recommends=(--define "nimppari_recommends nimppari-release")
published="$(bash "$tools/repository-time.sh")"

rpms=()
# rpm's architecture and the static tarball's processor: Fedora, RHEL and openSUSE's
# x86_64, aarch64, ppc64le and s390x, openSUSE's armv7hl and i686.
for row in x86_64:x86_64 aarch64:aarch64 armv7hl:armv7 i686:i686 ppc64le:powerpc64le \
  s390x:s390x; do
  arch="${row%%:*}"
  cpu="${row#*:}"
  tarball="nimppari-$version-$cpu-linux-musl.tar.gz"
  [[ -f "$dist/$tarball" ]] || fail "no $tarball in $dist"
  cp "$dist/$tarball" "$build/sources/"
  bash "$tools/in-build-folder.sh" "$build" HOME=/mnt/home LC_ALL=C \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" rpmbuild --quiet -bb --target "$arch" \
    --define "_sourcedir /mnt/sources" --define "_rpmdir /mnt/rpms" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "nimppari_version $version" --define "nimppari_revision $revision" \
    --define "nimppari_cpu $cpu" \
    --define "nimppari_changelog /mnt/changelog" --define "packager $packager" \
    "${recommends[@]}" /mnt/nimppari.spec >"$work/rpmbuild.log" 2>&1 ||
    { cat "$work/rpmbuild.log" >&2; fail "rpmbuild for $arch failed"; }
  rpm="nimppari-$version-$revision.$arch.rpm"
  [[ -f "$build/rpms/$rpm" ]] || fail "rpmbuild made no $rpm: $(ls "$build/rpms")"
  # Out of the build's folder, and the same as the tarball, before it is signed.
  install -m 644 "$build/rpms/$rpm" "$work/$rpm"
  bash "$tools/compare-package.sh" "$work/$rpm" "$dist/$tarball" || fail "rpmbuild's $rpm is refused"
  rpms+=("$rpm")
done

if [[ -z "$key" ]]; then
  echo "rpm: not signed: the rpm packages and the repository's repomd.xml.asc" \
    "(NIMPPARI_GPG_KEY is not set)" >&2
else
  signing_time="$(bash "$tools/sign-release.sh" signing-time)!"
  HOME="$work/home" rpmsign --addsign --define "_gpg_name $key" \
    --define "_gpg_sign_cmd_extra_args --batch --no-auto-check-trustdb --faked-system-time $signing_time" \
    "${rpms[@]/#/$work/}" >"$work/rpmsign.log" 2>&1 ||
    { cat "$work/rpmsign.log" >&2; fail "rpmsign could not sign with $key"; }
fi

repo="$dist/rpm"
rm -rf "$repo"
mkdir -p "$repo"
for rpm in "${rpms[@]}"; do
  install -m 644 "$work/$rpm" "$dist/$rpm"
  touch -d "@$SOURCE_DATE_EPOCH" "$dist/$rpm"
  cp -p "$dist/$rpm" "$repo/"
done
[[ ! -f "$dist/$keyring" ]] || cp -p "$dist/$keyring" "$repo/"
metadata "$repo"
if [[ -n "$key" ]]; then
  gpg --batch --quiet --armor --export-options export-minimal --export "${keys[@]}" \
    >"$repo/nimppari-release-key.asc"
  [[ -s "$repo/nimppari-release-key.asc" ]] || fail "gpg exported no public key for $key"
fi
[[ -n "${NIMPPARI_RELEASE_URL:-}" ]] ||
  echo "rpm: nimppari.repo names $url: set NIMPPARI_RELEASE_URL to where the release" \
    "is published" >&2
# One file for both clients: dnf reads gpgcheck and repo_gpgcheck; zypper needs pkg_gpgcheck
# to check the packages too when it has checked the signed metadata, and autorefresh to
# read the metadata again when it changed (else zypper update never sees a new version).
cat >"$repo/nimppari.repo" <<EOF
[nimppari]
name=nimppari
baseurl=$url/rpm
enabled=1
autorefresh=1
gpgcheck=1
repo_gpgcheck=1
pkg_gpgcheck=1
gpgkey=$url/rpm/nimppari-release-key.asc
EOF
find "$repo" -type d -exec chmod 755 {} +
find "$repo" -type f -exec chmod 644 {} +
find "$repo" -exec touch -h -d "@$published" {} +
