#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release: builds every download from the sources and puts them, and nothing else, in
# build/dist/:
#
#   nimppari_<version>-<revision>_<arch>.deb      Debian package, one per architecture below
#   nimppari-<version>-<cpu>-linux-musl.tar.gz    static musl program, x86_64 and aarch64:
#                                                 a folder of that name with nimppari,
#                                                 nimppari.1, nimppari.<lang>.1, README.md,
#                                                 LICENSE
#   nimppari-<version>-windows-x86_64.zip         a folder of that name with nimppari.exe,
#                                                 README.txt, LICENSE.txt (CRLF)
#   NIMPPARI.ZIP                                  FreeDOS package (8.3 names, Deflate):
#                                                 APPINFO/NIMPPARI.LSM, BIN/NIMPPARI.COM,
#                                                 DOC/NIMPPARI/README.TXT and LICENSE.TXT
#                                                 (CRLF, code page 437),
#                                                 SOURCE/NIMPPARI/SOURCES.ZIP (git HEAD)
#   nimppari-<version>-dos.img                    1.44 MB FAT12 floppy: NIMPPARI.COM,
#                                                 README.TXT, LICENSE.TXT
#   SHA256SUMS                                    sha256sum of every file above
#   SHA256SUMS.asc, nimppari-release-key.asc      its OpenPGP signature and the public key
#                                                 (tools/sign-release.sh)
#   apt/                                          an apt repository of the packages
#                                                 (tools/apt-repo.sh)
#
# With the release manager's keys in the environment (NIMPPARI_GPG_KEY,
# NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE, tools/sign-release.sh)
# SHA256SUMS and the apt repository are signed and nimppari.exe carries an Authenticode
# signature; without them the same files are made unsigned, and standard error says which
# signatures were not made.
#
# The files depend only on the sources: every time stamp is the last commit's
# (SOURCE_DATE_EPOCH), owners, modes and the order of entries are fixed, and the builds
# keep their paths out of the programs. Each preset is built in build/dist-build/<preset>
# without its tests, apart from the developer's build folders.
#
# Usage: tools/dist.sh            makes build/dist/
#        tools/dist.sh --arches   prints the Debian architectures it packages
# A developer aid: NIMPPARI_DIST_ARCHES="amd64 arm64" packages only those architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"

# The Debian architectures, each built by the configure preset of its name (amd64 by the
# release preset), and the static musl builds: processor and preset.
debian_arches=(amd64 arm64 armhf i386 ppc64el riscv64 s390x)
musl_builds=(x86_64:static aarch64:static-arm64)

deb_preset() {
  if [[ "$1" == amd64 ]]; then echo release; else echo "$1"; fi
}

if [[ -n "${NIMPPARI_DIST_ARCHES:-}" ]]; then
  read -r -a chosen <<<"$NIMPPARI_DIST_ARCHES"
  for arch in "${chosen[@]}"; do
    [[ " ${debian_arches[*]} " == *" $arch "* ]] ||
      { echo "NIMPPARI_DIST_ARCHES: $arch is not one of: ${debian_arches[*]}" >&2; exit 2; }
  done
  debian_arches=("${chosen[@]}")
fi
if [[ "${1:-}" == --arches ]]; then
  echo "${debian_arches[*]}"
  exit 0
fi

fail() {
  echo "dist: $*" >&2
  exit 1
}

for tool in cmake cpack dpkg-deb git gzip tar zip iconv mkfs.fat mcopy sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
# Signing (tools/sign-release.sh, tools/apt-repo.sh): the tools of the keys given.
signing_tools=(apt-ftparchive unzip)
[[ -z "${NIMPPARI_GPG_KEY:-}" ]] || signing_tools+=(gpg)
[[ -z "${NIMPPARI_AUTHENTICODE_PFX:-}" ]] || signing_tools+=(osslsigncode)
for tool in "${signing_tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
if [[ -n "${NIMPPARI_AUTHENTICODE_PFX:-}${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}" &&
  (-z "${NIMPPARI_AUTHENTICODE_PFX:-}" || -z "${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}") ]]; then
  fail "NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE go together"
fi
if [[ -n "${NIMPPARI_GPG_KEY:-}" ]]; then
  gpg --batch --list-secret-keys "$NIMPPARI_GPG_KEY" >/dev/null 2>&1 ||
    fail "NIMPPARI_GPG_KEY: no secret key $NIMPPARI_GPG_KEY in the keyring"
fi
[[ -f LICENSE ]] || fail "no LICENSE in $source_dir: every download carries it"
if [[ -n "$(git status --porcelain --untracked-files=no)" ]]; then
  echo "dist: warning: uncommitted changes are built, but SOURCES.ZIP holds HEAD" >&2
fi

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export TZ=UTC LC_ALL=C  # Zip and FAT time stamps are local time; sorting by bytes.
umask 022
jobs="$(nproc)"

dist="$source_dir/build/dist"
builds="$source_dir/build/dist-build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$dist"
mkdir -p "$dist" "$builds"

# Configures and builds a preset, without its tests, in build/dist-build/<preset>.
build_preset() {
  local preset="$1" dir="$builds/$1"
  echo "== $preset"
  cmake --preset "$preset" -B "$dir" -DNIMPPARI_TESTS=OFF >"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log" >&2; fail "configuring $preset failed"; }
  cmake --build "$dir" -j "$jobs" >>"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log" >&2; fail "building $preset failed"; }
}

# Gives a folder's files and folders fixed modes and the commit's time.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  if [[ $# -gt 1 ]]; then
    chmod 755 "${@:2}"
  fi
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# zip_sorted ARCHIVE DIR [ZIP OPTION...]: zips the contents of DIR, entries in byte order,
# without extra fields (uid, gid, extended times), each compressed with Deflate.
zip_sorted() {
  local archive="$1" dir="$2"
  shift 2
  (cd "$dir" && find . -mindepth 1 -type f -printf '%P\n' | sort |
    zip -X -D -9 -Z deflate -q "$@" "$archive" -@)
}

# Text for DOS and Windows: CR LF line ends.
crlf() {
  sed 's/\r$//; s/$/\r/' "$1"
}

# Text for DOS: code page 437, letters it lacks transliterated, CR LF.
dos_text() {
  LC_ALL=C.UTF-8 iconv -f UTF-8 -t CP437//TRANSLIT "$1" | sed 's/\r$//; s/$/\r/'
}

# Debian packages.
build_preset release
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/release/CMakeCache.txt")"
[[ -n "$version" ]] || fail "no project version in $builds/release/CMakeCache.txt"
for arch in "${debian_arches[@]}"; do
  preset="$(deb_preset "$arch")"
  [[ "$preset" == release ]] || build_preset "$preset"
  revision="$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' \
    "$builds/$preset/CPackConfig.cmake")"
  (cd "$work" && cpack -G DEB --config "$builds/$preset/CPackConfig.cmake" -B "$work/deb-$arch") \
    >"$work/cpack-$arch.log" 2>&1 || { cat "$work/cpack-$arch.log" >&2; fail "cpack $arch failed"; }
  deb="nimppari_${version}-${revision}_${arch}.deb"
  [[ -f "$work/deb-$arch/$deb" ]] ||
    fail "cpack for $preset made no $deb: $(cd "$work/deb-$arch" && echo *.deb)"
  mv "$work/deb-$arch/$deb" "$dist/"
done

# Static musl programs, with their manual pages as installed: share/man/man1/nimppari.1 is
# nimppari.1, share/man/<lang>/man1/nimppari.1 is nimppari.<lang>.1.
for build in "${musl_builds[@]}"; do
  cpu="${build%%:*}"
  preset="${build#*:}"
  build_preset "$preset"
  stage="$work/stage-$preset"
  DESTDIR="$stage" cmake --install "$builds/$preset" --prefix /usr --strip >/dev/null
  name="nimppari-${version}-${cpu}-linux-musl"
  folder="$work/$name/$name"
  mkdir -p "$folder"
  cp "$stage/usr/bin/nimppari" "$folder/"
  cp "$stage/usr/share/man/man1/nimppari.1" "$folder/nimppari.1"
  for page in "$stage"/usr/share/man/*/man1/nimppari.1; do
    lang="$(basename "$(dirname "$(dirname "$page")")")"
    cp "$page" "$folder/nimppari.$lang.1"
  done
  cp README.md LICENSE "$folder/"
  settle "$folder" "$folder/nimppari"
  tar -C "$work/$name" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"
done

# Windows: the one-file program.
build_preset windows
name="nimppari-${version}-windows-x86_64"
folder="$work/$name/$name"
mkdir -p "$folder"
cp "$builds/windows/nimppari.exe" "$folder/"
crlf README.md >"$folder/README.txt"
crlf LICENSE >"$folder/LICENSE.txt"
settle "$folder" "$folder/nimppari.exe"
zip_sorted "$dist/$name.zip" "$work/$name"

# DOS: the FreeDOS package and the floppy image.
build_preset dos
package="$work/freedos"
mkdir -p "$package/APPINFO" "$package/BIN" "$package/DOC/NIMPPARI" "$package/SOURCE/NIMPPARI"
cp "$builds/dos/nimppari.com" "$package/BIN/NIMPPARI.COM"
dos_text README.md >"$package/DOC/NIMPPARI/README.TXT"
dos_text LICENSE >"$package/DOC/NIMPPARI/LICENSE.TXT"
git archive --format=zip -9 -o "$package/SOURCE/NIMPPARI/SOURCES.ZIP" HEAD
# The package's description, in the Linux Software Map form FreeDOS packages carry.
{
  echo "Begin3"
  echo "Title:          nimppari"
  echo "Version:        $version"
  echo "Entered-date:   $(date -u -d "@$SOURCE_DATE_EPOCH" +%F)"
  echo "Description:    Announces a random Finnish name day: NIMPPARI kissa"
  echo "Summary:        Tells, in Finnish, on which day a name's name day falls, drawn"
  echo "                at random from the time of day."
  echo "Keywords:       name day, Finnish, random, date"
  echo "Author:         The nimppari authors"
  echo "Maintained-by:  The nimppari authors"
  echo "Platforms:      DOS, FreeDOS"
  echo "Copying-policy: MIT"
  echo "End"
} | sed 's/$/\r/' >"$package/APPINFO/NIMPPARI.LSM"
settle "$package"
zip_sorted "$dist/NIMPPARI.ZIP" "$package" -k

# The serial number is fixed too: the commit's time.
image="$dist/nimppari-${version}-dos.img"
mkfs.fat -C --invariant -i "$(printf '%08X' $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)))" \
  -n NIMPPARI "$image" 1440 >/dev/null
mcopy -i "$image" "$package/BIN/NIMPPARI.COM" "$package/DOC/NIMPPARI/README.TXT" \
  "$package/DOC/NIMPPARI/LICENSE.TXT" ::

# Signatures and the apt repository, in the order the formats need: the signed program
# is in the zip before the sums are taken, the sums are signed once made. Each signature
# needs its key in the environment (tools/sign-release.sh); standard error names those
# not made.
tools/sign-release.sh authenticode "$dist/nimppari-${version}-windows-x86_64.zip"
(cd "$dist" && find . -maxdepth 1 -type f -printf '%P\n' | sort | xargs sha256sum >"$work/sums")
mv "$work/sums" "$dist/SHA256SUMS"
chmod 644 "$dist/SHA256SUMS"
tools/sign-release.sh checksums "$dist"
tools/apt-repo.sh "$dist" "$dist/apt"
echo "== build/dist:"
(cd "$dist" && stat -c '  %9s  %n' *)
