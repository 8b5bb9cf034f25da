#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release: builds every download from the committed sources and puts them, and nothing
# else, in build/dist/. Each way to install is made by its own tool, packaging/<channel>/,
# where its files are written down; this script is the frame that calls them:
#
#   nimppari-<version>.tar.gz    the sources (tools/source-tarball.sh)
#   deb-keyring     nimppari-archive-keyring_<version>-<revision>_all.deb  } the keys of
#   rpm-keyring     nimppari-release-<version>-<revision>.noarch.rpm      } keys/, each in
#   pacman-keyring  nimppari-keyring-<version>-<revision>-any.pkg.tar.zst } its repository
#   deb       nimppari_<version>-<revision>_<arch>.deb, one per architecture below; apt/
#   rpm       nimppari-<version>-<revision>.<cpu>.rpm; rpm/
#   pacman    nimppari-<version>-<revision>-<cpu>.pkg.tar.zst and .sig; pacman/<cpu>/
#   static    nimppari-<version>-<cpu>-linux-musl.tar.gz
#   zip       nimppari-<version>-windows-x86_64.zip
#   msi       nimppari-<version>-windows-x86_64.msi
#   freedos   NIMPPARI.ZIP
#   floppy    nimppari-<version>-dos.img
#   nimppari-<version>.buildinfo the record of the build: checksums of the files above, the
#                                toolchain's Debian packages (tools/buildinfo.py)
#   SHA256SUMS                   sha256sum of every file above
#   SHA256SUMS.asc, nimppari-release-key.asc
#                                its OpenPGP signature and the public key
#                                (tools/sign-release.sh)
#
# Every package has the revision NIMPPARI_PACKAGE_REVISION (1 by default; the older
# NIMPPARI_DEB_REVISION is taken too). NIMPPARI_RELEASE_URL, where build/dist is published,
# goes in the rpm repository's nimppari.repo and the keyring packages' repository entries.
# The keyring packages are made from keys/ (keys/README.md), and each nimppari package
# depends on its family's (or recommends it); with no key there, none is made, nimppari
# depends on none, and standard error says so.
#
# With the release manager's keys in the environment (NIMPPARI_GPG_KEY,
# NIMPPARI_AUTHENTICODE_PFX, NIMPPARI_AUTHENTICODE_PASSWORD_FILE and, optionally,
# NIMPPARI_AUTHENTICODE_TIMESTAMP_URL: tools/sign-release.sh) SHA256SUMS, the apt, rpm and
# pacman repositories and packages are signed, and nimppari.exe and the Windows Installer
# package carry an Authenticode signature; without them the same files are made unsigned,
# and standard error says which signatures were not made.
#
# It runs in a git work tree (the release is of HEAD) or in an unpacked source tarball (the
# release is of its files, and the same release: tools/source-tarball.sh).
#
# All or nothing: first every program the release calls is looked for (the table below),
# the keys are checked and tried on scratch files (tools/sign-release.sh check), and a tree
# with uncommitted changes to its files is refused; then everything is made in a new folder
# beside build/dist, which replaces build/dist only when it is complete and signed. A run
# that fails leaves build/dist as it was.
#
# Every download but the source tarball is built from that tarball, unpacked in a new
# temporary folder, in an environment of the script's own (what it keeps of the caller's is
# listed below): so the files depend only on the sources (doc/releasing.md says how).
#
# Usage: tools/dist.sh            makes build/dist/
#        tools/dist.sh --arches   prints the Debian architectures it packages
# Exit status: 0 made, 1 not made (a missing program, a key that cannot sign, uncommitted
# changes, a failed step or check: the message on standard error says which), 2 a wrong
# NIMPPARI_DIST_ARCHES.
# A developer aid: NIMPPARI_DIST_ARCHES="amd64 arm64" packages only those architectures.
set -euo pipefail
umask 022

# The environment of the release, made once: the script runs again in it.
if [[ "${NIMPPARI_DIST_ENVIRONMENT:-}" != own ]]; then
  # Changes under [Unreleased] are in the files but not in the version they are named for.
  unreleased="$(awk '/^## / { section = ($0 ~ /^## \[Unreleased\]/) } section && /^- / { n++ }
    END { print n + 0 }' "$(dirname "${BASH_SOURCE[0]}")/../CHANGELOG.md" 2>/dev/null || echo 0)"
  [[ "$unreleased" -eq 0 || "${1:-}" == --arches ]] ||
    echo "dist: warning: CHANGELOG.md lists $unreleased unreleased changes: this release" \
      "holds them, but its version's entry does not (doc/releasing.md, \"A new version\")" >&2
  # gpg-agent asks for a passphrase on the terminal GPG_TTY names: this one, by default.
  if [[ -z "${GPG_TTY:-}" ]] && tty -s; then
    GPG_TTY="$(tty)"
  fi
  kept=(PATH="$PATH" NIMPPARI_DIST_ENVIRONMENT=own NIMPPARI_DIST_GIT_HOME="${HOME:-/nonexistent}")
  for name in TMPDIR NIMPPARI_DIST_ARCHES NIMPPARI_AUTHENTICODE_TIMESTAMP_URL GPG_TTY TERM \
    NIMPPARI_PACKAGE_REVISION NIMPPARI_DEB_REVISION NIMPPARI_RELEASE_URL \
    LD_PRELOAD DONT_FAKE_MONOTONIC $(compgen -e FAKETIME); do
    [[ -n "${!name+set}" ]] && kept+=("$name=${!name}")
  done
  # The keys' files are named from where the caller stands; the script runs elsewhere.
  if [[ -n "${NIMPPARI_GPG_KEY:-}" ]]; then
    kept+=(NIMPPARI_GPG_KEY="$NIMPPARI_GPG_KEY"
      GNUPGHOME="$(realpath -m -- "${GNUPGHOME:-${HOME:-/nonexistent}/.gnupg}")")
  fi
  for name in NIMPPARI_AUTHENTICODE_PFX NIMPPARI_AUTHENTICODE_PASSWORD_FILE; do
    [[ -n "${!name:-}" ]] && kept+=("$name=$(realpath -m -- "${!name}")")
  done
  exec env -i "${kept[@]}" LC_ALL=C.UTF-8 TZ=UTC bash "$0" "$@"
fi

cd "$(dirname "$0")/.."
source_dir="$PWD"

# The Debian architectures, each built by the configure preset of its name (amd64 by the
# release preset), and the static musl builds: processor and preset.
debian_arches=(amd64 arm64 armel armhf i386 mips64el mipsel ppc64el riscv64 s390x)
musl_builds=(x86_64:static aarch64:static-arm64 armv5te:static-armel armv7:static-armhf
  i686:static-i386 mips64el:static-mips64el mipsel:static-mipsel
  powerpc64le:static-ppc64el s390x:static-s390x)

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

# Every program the release calls: program, Debian package, and when it is needed (always,
# "git" in a git work tree, "openpgp" and "authenticode" with those keys). All are looked
# for before anything is built; those needed always, with the cross compilers and the musl
# specs files, are the toolchain of the .buildinfo. A preset's GNU triplet is read from
# CMakePresets.json.
command -v python3 >/dev/null || fail "python3 is not installed (Debian package python3)"
triplet_of() {
  python3 -c 'import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
print(presets[sys.argv[2]]["cacheVariables"]["NIMPPARI_TARGET_TRIPLET"])' CMakePresets.json "$1"
}
needed=(
  "bash bash" "python3 python3" "cmake cmake" "cpack cmake" "make make" "g++ g++"
  "objcopy binutils" "strip binutils" "readelf binutils" "gzip gzip" "tar tar" "zip zip"
  "unzip unzip" "iconv libc-bin" "awk mawk" "sed sed" "grep grep" "find findutils"
  "xargs findutils" "sort coreutils" "sha256sum coreutils" "stat coreutils" "mktemp coreutils"
  "realpath coreutils" "nproc coreutils" "dpkg dpkg" "dpkg-deb dpkg" "dpkg-query dpkg"
  "dpkg-shlibdeps dpkg-dev" "dpkg-buildflags dpkg-dev" "file file" "hardening-check devscripts"
  "mkfs.fat dosfstools" "mcopy mtools" "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-gcc gcc-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
  "x86_64-w64-mingw32-strip binutils-mingw-w64-x86-64" "apt-ftparchive apt-utils"
  "rpmbuild rpm" "createrepo_c createrepo-c" "makepkg makepkg" "fakeroot fakeroot"
  "repo-add pacman-package-manager" "bsdtar libarchive-tools" "zstd zstd"
  "unshare util-linux" "setpriv util-linux"
  "wixl wixl" "msibuild msitools" "msiinfo msitools"
  "git git git" "gpg gnupg openpgp" "rpmsign rpm openpgp" "openssl openssl authenticode"
  "osslsigncode osslsigncode authenticode"
)
for arch in "${debian_arches[@]}"; do
  [[ "$arch" == amd64 ]] && continue
  triplet="$(triplet_of "$arch")"
  needed+=("$triplet-g++ g++-$triplet" "$triplet-strip binutils-$triplet")
done
for build in "${musl_builds[@]:1}"; do  # (The static programs of every processor, always.)
  triplet="$(triplet_of "${build#*:}")"
  [[ " ${needed[*]} " == *" $triplet-g++ "* ]] ||
    needed+=("$triplet-g++ g++-$triplet" "$triplet-strip binutils-$triplet")
done
musl_specs=(/usr/lib/x86_64-linux-musl/musl-gcc.specs:musl-tools
  /usr/lib/aarch64-linux-musl/musl-gcc.specs:musl-dev:arm64
  /usr/lib/arm-linux-musleabi/musl-gcc.specs:musl-dev:armel
  /usr/lib/arm-linux-musleabihf/musl-gcc.specs:musl-dev:armhf
  /usr/lib/i386-linux-musl/musl-gcc.specs:musl-dev:i386
  /usr/lib/mips64el-linux-musl/musl-gcc.specs:musl-dev:mips64el
  /usr/lib/mipsel-linux-musl/musl-gcc.specs:musl-dev:mipsel
  /usr/lib/powerpc64le-linux-musl/musl-gcc.specs:musl-dev:ppc64el
  /usr/lib/s390x-linux-musl/musl-gcc.specs:musl-dev:s390x)
in_git=""
if command -v git >/dev/null &&
  [[ "$(HOME="$NIMPPARI_DIST_GIT_HOME" git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
  in_git=yes
fi
toolchain=()
for entry in "${needed[@]}"; do
  read -r tool package when <<<"$entry"
  case "${when:-always}" in
    always) toolchain+=(--program "$tool") ;;
    git) [[ -n "$in_git" ]] || continue ;;
    openpgp) [[ -n "${NIMPPARI_GPG_KEY:-}" ]] || continue ;;
    authenticode) [[ -n "${NIMPPARI_AUTHENTICODE_PFX:-}${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}" ]] || continue ;;
  esac
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian package $package)"
done
for specs in "${musl_specs[@]}"; do
  [[ -f "${specs%%:*}" ]] || fail "${specs%%:*} is not installed (Debian package ${specs#*:})"
  toolchain+=(--file "${specs%%:*}")
done
# The signing keys, when given: usable, tried on scratch files, RSA, in keys/ as they are
# now; one that expires within 180 days is named.
bash tools/sign-release.sh check || exit 1

export NIMPPARI_PACKAGE_REVISION="${NIMPPARI_PACKAGE_REVISION:-${NIMPPARI_DEB_REVISION:-1}}"
[[ "$NIMPPARI_PACKAGE_REVISION" =~ ^[1-9][0-9]*$ ]] ||
  fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $NIMPPARI_PACKAGE_REVISION"

jobs="$(nproc)"

work="$(mktemp -d)"
# The new release, made beside build/dist and put in its place when complete.
mkdir -p "$source_dir/build"
dist="$(mktemp -d "$source_dir/build/.dist-new.XXXXXX")"
chmod 755 "$dist"
trap 'rm -rf "$work" "$dist"' EXIT
# CMake cannot take a ; or a " in a path, and CPack's search of its staging folder (for the
# programs dpkg-shlibdeps reads) no [ or ].
[[ "$work" != *[\;\"[]* && "$work" != *]* ]] ||
  fail "the temporary folder $work has ; \" [ or ] in its path, which CMake and CPack cannot" \
    "take: set TMPDIR to another folder"
mkdir "$work/home" "$work/tmp"

# The source tarball (refused on uncommitted changes), and the tree every build starts from.
made="$(HOME="$NIMPPARI_DIST_GIT_HOME" TMPDIR="$work/tmp" bash tools/source-tarball.sh . "$dist")" ||
  exit 1
read -r version SOURCE_DATE_EPOCH <<<"$made"
export SOURCE_DATE_EPOCH HOME="$work/home" TMPDIR="$work/tmp"
name="nimppari-$version"
buildinfo="$name.buildinfo"
tar -C "$work" -xzf "$dist/$name.tar.gz"
src="$work/$name"

# Configures and builds a preset, without its tests, in its own build folder of the tree.
build_preset() {
  local preset="$1"
  echo "== $preset"
  cmake -S "$src" --preset "$preset" -DNIMPPARI_TESTS=OFF \
    -DNIMPPARI_PACKAGE_REVISION="$NIMPPARI_PACKAGE_REVISION" >"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log" >&2; fail "configuring $preset failed"; }
  cmake --build "$src/build/$preset" -j "$jobs" >>"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log" >&2; fail "building $preset failed"; }
}

# The builds: each Debian architecture's, the static ones, Windows' and DOS'.
deb_builds=()
for arch in "${debian_arches[@]}"; do
  deb_builds+=("$arch:$(deb_preset "$arch")")
done
for build in "${deb_builds[@]}" "${musl_builds[@]}" windows:windows dos:dos; do
  build_preset "${build#*:}"
done
# The packager the rpm and pacman packages name: the Debian package's maintainer.
maintainer="$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' \
  "$src/build/${deb_builds[0]#*:}/CPackConfig.cmake")"

# The downloads, a channel a line (packaging/<channel>/), in the order of the README's
# Install table; each that another one is made from comes first. A tool's signatures need
# their keys in the environment (tools/sign-release.sh); standard error names those not made.
channel() {
  echo "== packaging/$1"
  local tool="$src/packaging/$1/package"
  shift
  if [[ -f "$tool.py" ]]; then python3 "$tool.py" "$@"; else bash "$tool.sh" "$@"; fi ||
    fail "packaging/${tool#"$src/packaging/"} failed"
}
windows="nimppari-$version-windows-x86_64"
channel deb-keyring "$src" "$dist" "$version" "$maintainer"
channel deb "$src" "$dist" "${deb_builds[@]}"
channel static "$src" "$dist" "$version" "${musl_builds[@]}"
channel rpm-keyring "$src" "$dist" "$version" "$maintainer"
channel rpm "$dist" "$version" "$src/CHANGELOG.md" "$maintainer"
channel pacman-keyring "$src" "$dist" "$version" "$src/CHANGELOG.md" "$maintainer"
channel pacman "$dist" "$version" "$src/CHANGELOG.md" "$maintainer"
channel zip "$src" "$dist" "$version"
bash "$src/tools/sign-release.sh" authenticode "$dist/$windows.zip"
channel msi "$version" "$dist/$windows.zip" "$dist/$windows.msi"
bash "$src/tools/sign-release.sh" msi "$dist/$windows.msi"
channel freedos "$src" "$dist" "$version"
channel floppy "$src" "$dist" "$version"

# The programs checked before they are summed: each package's dependencies, architecture
# and hardening, each static and Windows program's processor (tools/check-downloads.sh).
bash "$src/tools/check-downloads.sh" "$dist" "$version" || exit 1

# The record of the build, then SHA256SUMS: every download, by name (the repositories
# are folders beside them).
mapfile -t downloads < <(find "$dist" -maxdepth 1 -type f)
python3 "$src/tools/buildinfo.py" --version "$version" --date "$SOURCE_DATE_EPOCH" \
  --output "$work/$buildinfo" "${toolchain[@]}" "${downloads[@]}" || fail "making $buildinfo failed"
mv "$work/$buildinfo" "$dist/"
(cd "$dist" && find . -maxdepth 1 -type f -printf '%P\n' | sort | xargs sha256sum >"$work/sums")
mv "$work/sums" "$dist/SHA256SUMS"
chmod 644 "$dist/SHA256SUMS" "$dist/$buildinfo"
bash "$src/tools/sign-release.sh" checksums "$dist"

# The complete release in the place of the old one.
final="$source_dir/build/dist"
old=""
if [[ -e "$final" ]]; then
  old="$(mktemp -d "$source_dir/build/.dist-old.XXXXXX")"
  mv "$final" "$old/dist"
fi
if ! mv "$dist" "$final"; then
  [[ -z "$old" ]] || mv "$old/dist" "$final"
  fail "could not put the new release in $final"
fi
rm -rf "$old" "$source_dir/build/dist-build"  # (the latter from earlier releases)
echo "== build/dist:"
(cd "$final" && stat -c '  %9s  %n' *)
