#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages and their apt repository.
#
# Takes the release's tree TREE, each preset's build done in TREE/build/<preset>; writes
#
#   DIST/nimppari_<version>-<revision>_<arch>.deb   one per ARCH:PRESET, made by
#                                               `cpack -G DEB` from that build (the settings:
#                                               packaging/deb/cpack.cmake, staging.cmake)
#   DIST/apt/                                   the apt repository of those packages, with
#                                               DIST/nimppari-archive-keyring_<version>-<revision>_all.deb
#                                               when packaging/deb-keyring made it (then
#                                               each nimppari package recommends it)
#
# CPack counts the sizes its file system reports for folders too (4096 bytes each on ext4,
# a few dozen on tmpfs), so each package gets the Installed-Size dpkg-gencontrol gives it:
# in KiB, the sum over the package's tree of each file's and symbolic link's size rounded
# up to whole KiB one by one, and 1 for every other entry (each folder, the tree's root and
# its DEBIAN folder included). The package is unpacked with `dpkg-deb --raw-extract` and
# made again with `dpkg-deb --root-owner-group -Zxz --threads-max=1 --build`, which orders
# the entries by name and takes their times from SOURCE_DATE_EPOCH (xz with one thread: its
# threaded output differs with the number of processors). Then its program must be the
# build's, stripped as the staging strips it, and its manual pages the build's, before the
# repository is made and signed.
#
# The apt repository, a folder ready to copy to any static web server, its indices written
# by Debian's apt-ftparchive (apt-utils):
#
#   OUTPUT/pool/main/n/<name>/<package>.deb     the .deb files, as they are, by package name
#   OUTPUT/dists/stable/main/binary-<arch>/Packages, Packages.gz
#                                               the index of each architecture (with the
#                                               Architecture: all packages)
#   OUTPUT/dists/stable/Release                 the suite: Origin, Label, Suite and Codename
#                                               (stable), Date (the repository's time,
#                                               tools/repository-time.sh, as every file's),
#                                               Architectures, Components (main), and the
#                                               size and checksums of every index
#   OUTPUT/dists/stable/InRelease               Release, clear-signed          } with
#   OUTPUT/dists/stable/Release.gpg             Release's detached signature   } NIMPPARI_GPG_KEY
#   OUTPUT/nimppari-archive-keyring.gpg         the signers' public keys, binary } only
# Each key of NIMPPARI_GPG_KEY signs Release (apt takes one good signature among several).
#
# A user's apt reads it with the keyring package's sources file (packaging/deb-keyring), or
#   deb [signed-by=/usr/share/keyrings/nimppari-archive-keyring.gpg] <URL> stable main
# Without NIMPPARI_GPG_KEY (see tools/sign-release.sh) the indices are made all the same
# but not signed, which standard error says: apt refuses such a repository unless told to
# trust it ([trusted=yes]).
#
# Everything but the signatures depends only on the packages, SOURCE_DATE_EPOCH and the
# revision: the
# pool and each index are filled in the byte order of the file names, gzip stores no name
# or time, Release has no Valid-Until (it would expire a repository that is not updated)
# and apt-ftparchive lists its files in order.
#
# Usage: package.sh TREE DIST ARCH:PRESET...   the packages into DIST, their repository DIST/apt
#        package.sh repository DEBS OUTPUT      every DEBS/*.deb into a new repository OUTPUT
set -euo pipefail
export LC_ALL=C.UTF-8  # (CPack and tar take no letters beyond ASCII in a path under C)

fail() {
  echo "deb: $*" >&2
  exit 1
}

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# installed_size PACKAGE.deb [RECOMMENDS]: its Installed-Size counted as dpkg-gencontrol
# counts it, and the Recommends field given.
installed_size() {
  local deb="$1" recommends="${2:-}" tree="$work/tree" size control
  rm -rf "$tree"
  dpkg-deb --raw-extract "$deb" "$tree"
  size="$(cd "$tree" && find . -path './DEBIAN/*' -prune -o -printf '%y %s\n' |
    awk '$1 == "f" || $1 == "l" { kib += int(($2 + 1023) / 1024); next } { kib += 1 }
         END { print kib }')"
  control="$tree/DEBIAN/control"
  grep -q '^Installed-Size: ' "$control" || fail "$deb: no Installed-Size field"
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$control"
  [[ -z "$recommends" ]] || sed -i "/^Installed-Size: /a Recommends: $recommends" "$control"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$tree" "$work/package.deb" >/dev/null
  mv "$work/package.deb" "$deb"
}

# same_as_build PACKAGE.deb BUILD CPACKCONFIG: the package's program is the build's,
# stripped as the staging strips it (staging.cmake), and its manual pages are the build's.
same_as_build() {
  local deb="$1" build="$2" strip tree="$work/same"
  strip="$(sed -n 's/^set(CPACK_NIMPPARI_STRIP "\(.*\)")$/\1/p' "$3")"
  rm -rf "$tree"
  dpkg-deb -x "$deb" "$tree"
  "$strip" --remove-section=.comment --remove-section=.note -o "$work/built" "$build/nimppari"
  cmp -s "$work/built" "$tree/usr/bin/nimppari" ||
    fail "${deb##*/}: usr/bin/nimppari is not the program of $build"
  gzip -dc "$tree/usr/share/man/man1/nimppari.1.gz" | cmp -s - "$build/nimppari.1" &&
    gzip -dc "$tree/usr/share/man/fi/man1/nimppari.1.gz" | cmp -s - "$build/nimppari.fi.1" ||
    fail "${deb##*/}: its manual pages are not those of $build"
}

# repository DEBS OUTPUT: the apt repository of every DEBS/*.deb.
repository() {
  local debs output suite=stable component=main arch deb index date key
  debs="$(realpath "$1")"
  output="$2"
  [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no date for Release"
  key="${NIMPPARI_GPG_KEY:-}"
  # The repository's time, later for each higher revision (tools/repository-time.sh).
  local published
  published="$(bash "$tools/repository-time.sh")"
  # SHA-256 and SHA-512 only: apt no longer trusts MD5 or SHA-1.
  local strong=(-o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false)

  rm -rf "$output"
  mkdir -p "$output"
  output="$(realpath "$output")"

  # Each package in the pool of its source package's name; an Architecture: all package
  # (the keyring) is listed in every architecture's index.
  local arches=() package
  while IFS= read -r deb; do
    package="$(dpkg-deb -f "$deb" Package)"
    mkdir -p "$output/pool/$component/n/$package"
    cp "$deb" "$output/pool/$component/n/$package/"
    arch="$(dpkg-deb -f "$deb" Architecture)"
    [[ "$arch" == all || " ${arches[*]} " == *" $arch "* ]] || arches+=("$arch")
  done < <(find "$debs" -maxdepth 1 -name '*.deb' -type f | sort)
  ((${#arches[@]} > 0)) || fail "no .deb of an architecture in $debs"

  cd "$output"
  for arch in "${arches[@]}"; do
    index="dists/$suite/$component/binary-$arch"
    mkdir -p "$index"
    # apt-ftparchive lists files as it finds them: one call per package, in byte order.
    : >"$index/Packages"
    while IFS= read -r deb; do
      apt-ftparchive "${strong[@]}" --arch "$arch" packages "$deb" >>"$index/Packages"
    done < <(find pool -name "*_$arch.deb" -o -name '*_all.deb' | sort)
    gzip -9n <"$index/Packages" >"$index/Packages.gz"
  done

  date="$(date -u -d "@$published" '+%a, %d %b %Y %H:%M:%S UTC')"
  local release=(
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
  apt-ftparchive "${strong[@]}" "${release[@]}" release "dists/$suite" >"$work/Release"
  mv "$work/Release" "dists/$suite/Release"

  if [[ -z "$key" ]]; then
    echo "deb: not signed: the apt repository's InRelease, Release.gpg and" \
      "nimppari-archive-keyring.gpg (NIMPPARI_GPG_KEY is not set)" >&2
  else
    # Each key, by its full fingerprint, usable (tools/sign-release.sh); apt takes an index
    # with one good signature among several, so each key signs it.
    bash "$tools/sign-release.sh" check openpgp
    local signer signers=() time
    for signer in $key; do
      signers+=(--local-user "$signer")
    done
    time="$(bash "$tools/sign-release.sh" signing-time)!"
    gpg --batch --yes --quiet --no-auto-check-trustdb "${signers[@]}" --digest-algo SHA512 --clearsign \
      --faked-system-time "$time" --output "dists/$suite/InRelease" "dists/$suite/Release" ||
      fail "gpg could not sign Release with $key"
    gpg --batch --yes --quiet --no-auto-check-trustdb "${signers[@]}" --digest-algo SHA512 --armor \
      --faked-system-time "$time" --output "dists/$suite/Release.gpg" --detach-sign "dists/$suite/Release" ||
      fail "gpg could not sign Release with $key"
    # (Word splitting: the fingerprints, separated by blanks.)
    # shellcheck disable=SC2086
    gpg --batch --quiet --export-options export-minimal --export $key \
      >nimppari-archive-keyring.gpg
    [[ -s nimppari-archive-keyring.gpg ]] || fail "gpg exported no public key for $key"
  fi
  find . -type d -exec chmod 755 {} +
  find . -type f -exec chmod 644 {} +
  find . -exec touch -h -d "@$published" {} +
}

if [[ "${1:-}" == repository ]]; then
  [[ $# -eq 3 ]] || fail "usage: package.sh repository DEBS OUTPUT"
  repository "$2" "$3"
  exit 0
fi

[[ $# -ge 3 ]] || fail "usage: package.sh TREE DIST ARCH:PRESET..."
tree="$(realpath "$1")"
dist="$(realpath "$2")"
shift 2
mkdir "$work/debs"
recommends=""
for build in "$@"; do
  arch="${build%%:*}"
  config="$tree/build/${build#*:}/CPackConfig.cmake"
  [[ -f "$config" ]] || fail "no build of ${build#*:} in $tree/build"
  version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")"
  revision="$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$config")"
  (cd "$work" && cpack -G DEB --config "$config" -B "$work/cpack-$arch") \
    >"$work/cpack-$arch.log" 2>&1 || { cat "$work/cpack-$arch.log" >&2; fail "cpack $arch failed"; }
  deb="nimppari_${version}-${revision}_${arch}.deb"
  # The keyring package, when packaging/deb-keyring made it, recommended and in the repository.
  keyring="nimppari-archive-keyring_${version}-${revision}_all.deb"
  if [[ -f "$dist/$keyring" ]]; then
    recommends=nimppari-archive-keyring
    cp "$dist/$keyring" "$work/debs/"
  fi
  [[ -f "$work/cpack-$arch/$deb" ]] ||
    fail "cpack for ${build#*:} made no $deb: $(cd "$work/cpack-$arch" && echo *.deb)"
  installed_size "$work/cpack-$arch/$deb" "$recommends"
  same_as_build "$work/cpack-$arch/$deb" "$tree/build/${build#*:}" "$config"
  cp "$work/cpack-$arch/$deb" "$work/debs/"
  mv "$work/cpack-$arch/$deb" "$dist/"
done
repository "$work/debs" "$dist/apt"
