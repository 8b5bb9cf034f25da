#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes an apt repository of a release's Debian packages: a folder ready to copy to any
# static web server, the indices written by Debian's apt-ftparchive (apt-utils).
#
#   OUTPUT/pool/main/n/nimppari/<package>.deb   the .deb files, as they are
#   OUTPUT/dists/stable/main/binary-<arch>/Packages, Packages.gz
#                                               the index of each architecture
#   OUTPUT/dists/stable/Release                 the suite: Origin, Label, Suite and Codename
#                                               (stable), Date (SOURCE_DATE_EPOCH),
#                                               Architectures, Components (main), and the
#                                               size and checksums of every index
#   OUTPUT/dists/stable/InRelease               Release, clear-signed          } with
#   OUTPUT/dists/stable/Release.gpg             Release's detached signature   } NIMPPARI_GPG_KEY
#   OUTPUT/nimppari-archive-keyring.gpg         the signer's public key, binary } only
#
# A user's apt reads it with
#   deb [signed-by=/usr/share/keyrings/nimppari-archive-keyring.gpg] <URL> stable main
# Without NIMPPARI_GPG_KEY (see tools/sign-release.sh) the indices are made all the same
# but not signed, which standard error says: apt refuses such a repository unless told to
# trust it ([trusted=yes]).
#
# Everything but the signatures depends only on the packages and SOURCE_DATE_EPOCH: the
# pool and each index are filled in the byte order of the file names, gzip stores no name
# or time, Release has no Valid-Until (it would expire a repository that is not updated)
# and apt-ftparchive lists its files in order.
#
# Usage: apt-repo.sh DEBS OUTPUT   every DEBS/*.deb into a new repository OUTPUT
set -euo pipefail
export LC_ALL=C

fail() {
  echo "apt-repo: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || fail "usage: apt-repo.sh DEBS OUTPUT"
debs="$(realpath "$1")"
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
output="$2"
[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no date for Release"
key="${NIMPPARI_GPG_KEY:-}"
suite=stable
component=main
pool="pool/$component/n/nimppari"
# SHA-256 and SHA-512 only: apt no longer trusts MD5 or SHA-1.
strong=(-o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false)

rm -rf "$output"
mkdir -p "$output/$pool"
output="$(realpath "$output")"

arches=()
while IFS= read -r deb; do
  cp "$deb" "$output/$pool/"
  arch="$(dpkg-deb -f "$deb" Architecture)"
  [[ " ${arches[*]} " == *" $arch "* ]] || arches+=("$arch")
done < <(find "$debs" -maxdepth 1 -name '*.deb' -type f | sort)
((${#arches[@]} > 0)) || fail "no .deb in $debs"

cd "$output"
for arch in "${arches[@]}"; do
  index="dists/$suite/$component/binary-$arch"
  mkdir -p "$index"
  # apt-ftparchive lists files as it finds them: one call per package, in byte order.
  : >"$index/Packages"
  for deb in "$pool"/*_"$arch".deb; do
    apt-ftparchive "${strong[@]}" --arch "$arch" packages "$deb" >>"$index/Packages"
  done
  gzip -9n <"$index/Packages" >"$index/Packages.gz"
done

date="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S UTC')"
release=(
  -o APT::FTPArchive::Release::Origin=nimppari
  -o APT::FTPArchive::Release::Label=nimppari
  -o APT::FTPArchive::Release::Suite="$suite"
  -o APT::FTPArchive::Release::Codename="$suite"
  -o APT::FTPArchive::Release::Date="$date"
  -o APT::FTPArchive::Release::Architectures="${arches[*]}"
  -o APT::FTPArchive::Release::Components="$component"
  -o APT::FTPArchive::Release::Description="nimppari, announces a random Finnish name day"
)
# Written beside the suite first: apt-ftparchive would list a Release it finds there.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
apt-ftparchive "${strong[@]}" "${release[@]}" release "dists/$suite" >"$work/Release"
mv "$work/Release" "dists/$suite/Release"

if [[ -z "$key" ]]; then
  echo "apt-repo: not signed: the apt repository's InRelease, Release.gpg and" \
    "nimppari-archive-keyring.gpg (NIMPPARI_GPG_KEY is not set)" >&2
else
  # One key, by its full fingerprint, usable (tools/sign-release.sh).
  bash "$tools/sign-release.sh" check openpgp
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 --clearsign \
    --output "dists/$suite/InRelease" "dists/$suite/Release" ||
    fail "gpg could not sign Release with $key"
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 --armor \
    --output "dists/$suite/Release.gpg" --detach-sign "dists/$suite/Release" ||
    fail "gpg could not sign Release with $key"
  gpg --batch --quiet --export-options export-minimal --export "$key" \
    >nimppari-archive-keyring.gpg
  [[ -s nimppari-archive-keyring.gpg ]] || fail "gpg exported no public key for $key"
fi
find . -type d -exec chmod 755 {} +
find . -type f -exec chmod 644 {} +
find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
