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
# NIMPPARI_DEB_REVISION is taken too); NIMPPARI_RELEASE_URL is where build/dist is
# published. With the release manager's keys in the environment (NIMPPARI_GPG_KEY, a key of
# keys/, and NIMPPARI_AUTHENTICODE_PFX, NIMPPARI_AUTHENTICODE_PASSWORD_FILE, optionally
# NIMPPARI_AUTHENTICODE_TIMESTAMP_URL: tools/sign-release.sh) the release is signed;
# without them the same files are made unsigned, and standard error says which signatures
# were not made. It runs in a git work tree (the release is of HEAD) or in an unpacked
# source tarball (the same release of its files).
#
# All or nothing: every input is checked before anything is built; everything is made in a
# new folder beside build/dist, from the source tarball unpacked in a temporary folder, in
# an environment of the script's own, so that the files depend only on the sources; the
# complete release takes build/dist's place in one step. doc/releasing.md says what each
# step checks and what a failed run leaves.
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

fail() {
  echo "dist: $*" >&2
  exit 1
}

# The architectures chosen: words of the list, apart by any blanks; none, or another word,
# is refused (status 2).
if [[ -n "${NIMPPARI_DIST_ARCHES+set}" ]]; then
  read -r -a chosen <<<"${NIMPPARI_DIST_ARCHES//[[:space:]]/ }"
  ((${#chosen[@]} > 0)) ||
    { echo "dist: NIMPPARI_DIST_ARCHES names no architecture: unset it for all of them, or" \
      "name some of: ${debian_arches[*]}" >&2; exit 2; }
  for index in "${!chosen[@]}"; do
    arch="${chosen[$index]}"
    [[ " ${debian_arches[*]} " == *" $arch "* ]] ||
      { echo "dist: NIMPPARI_DIST_ARCHES: $(printf '%q' "$arch") is not one of:" \
        "${debian_arches[*]}" >&2; exit 2; }
    [[ " ${chosen[*]:0:index} " != *" $arch "* ]] ||
      { echo "dist: NIMPPARI_DIST_ARCHES names $arch twice" >&2; exit 2; }
  done
  debian_arches=("${chosen[@]}")
fi
if [[ "${1:-}" == --arches ]]; then
  echo "${debian_arches[*]}"
  exit 0
fi

# What it is given, checked before anything is built: the release's address, the version,
# every program and file the steps need (tools/release-checks.sh, which prints the
# toolchain of the .buildinfo).
in_git=""
if command -v git >/dev/null &&
  [[ "$(HOME="$NIMPPARI_DIST_GIT_HOME" git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
  in_git=yes
fi
checked="$(bash tools/release-checks.sh "$in_git" "${debian_arches[@]}" -- "${musl_builds[@]}")" ||
  exit 1
mapfile -t toolchain <<<"$checked"

# One run at a time in a clone: a lock on build/, which the kernel drops when the run ends
# however it ends. Its programs get the descriptor too; those that outlive a step (gpg-agent,
# fakeroot's faked) close it, or end with their step's process namespace.
mkdir -p "$source_dir/build"
exec {lock}<"$source_dir/build"
flock -n "$lock" ||
  fail "another tools/dist.sh is making a release in $source_dir/build: let it end, then run again"

# What killed runs left; a full file system named when a run fails (tools/release-run.sh).
source tools/release-run.sh
remove_leftovers
record="$source_dir/build/.dist-work"

# The temporary folder of every step, the signing checks' too (its name as long as
# mktemp's own: windres under faketime, as tests/dist_test.sh runs it, fails with some
# lengths); the new release, made beside build/dist and put in its place when complete. The
# exit trap removes both: until the release takes the place of build/dist, $dist is the
# unfinished one; after, the one it replaced.
on_exit() {
  local status=$?
  [[ "$status" -eq 0 ]] || say_if_full "$work" "$source_dir/build"
  rm -rf "$work" ${dist:+"$dist"}
  rm -f "$record"
}
work="$(mktemp -d "${TMPDIR:-/tmp}/dist.XXXXXXXXX")" ||
  { say_if_full "${TMPDIR:-/tmp}"; exit 1; }
dist=""
trap on_exit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
printf '%s\n' "$work" >"$record"
# CMake cannot take a ; or a " in a path, and CPack's search of its staging folder (for the
# programs dpkg-shlibdeps reads) no [ or ].
[[ "$work" != *[\;\"[]* && "$work" != *]* ]] ||
  fail "the temporary folder $work has ; \" [ or ] in its path, which CMake and CPack cannot" \
    "take: set TMPDIR to another folder"
mkdir "$work/home" "$work/tmp"

# The signing keys, when given: usable, tried on scratch files, RSA, in keys/ as they are
# now; one that expires within 180 days is named.
TMPDIR="$work/tmp" bash tools/sign-release.sh check || exit 1

export NIMPPARI_PACKAGE_REVISION="${NIMPPARI_PACKAGE_REVISION:-${NIMPPARI_DEB_REVISION:-1}}"
[[ "$NIMPPARI_PACKAGE_REVISION" =~ ^[1-9][0-9]*$ ]] ||
  fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $NIMPPARI_PACKAGE_REVISION"

jobs="$(nproc)"
dist="$(mktemp -d "$source_dir/build/.dist-new.XXXXXX")"
chmod 755 "$dist"

# The source tarball (refused on uncommitted changes), and the tree every build starts from.
made="$(HOME="$NIMPPARI_DIST_GIT_HOME" TMPDIR="$work/tmp" bash tools/source-tarball.sh . "$dist")" ||
  exit 1
read -r version SOURCE_DATE_EPOCH <<<"$made"
export SOURCE_DATE_EPOCH HOME="$work/home" TMPDIR="$work/tmp"
name="nimppari-$version"
buildinfo="$name.buildinfo"
tar -C "$work" -xzf "$dist/$name.tar.gz"
src="$work/$name"
# Each signing key as the tarball has it in keys/ (an untracked file there is no part of it).
for key in ${NIMPPARI_GPG_KEY:-}; do
  cmp -s "keys/${key^^}.asc" "$src/keys/${key^^}.asc" || fail "NIMPPARI_GPG_KEY: keys/${key^^}.asc" \
    "is not committed: the keyring packages of the release would not hold the key"
done
# Changes under [Unreleased] are in the files but not in the version they are named for.
unreleased="$(awk '/^## / { section = ($0 ~ /^## \[Unreleased\]/) } section && /^- / { n++ }
  END { print n + 0 }' "$src/CHANGELOG.md")"
[[ "$unreleased" -eq 0 ]] ||
  echo "dist: warning: CHANGELOG.md lists $unreleased unreleased changes: this release" \
    "holds them, but its version's entry does not (doc/releasing.md, \"A new version\")" >&2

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

# The complete release and build/dist change places in one step (renameat2 with
# RENAME_EXCHANGE; the first release is moved in with RENAME_NOREPLACE), then the old one is
# removed: at every moment build/dist is one whole release.
final="$source_dir/build/dist"
python3 "$src/tools/swap-into-place.py" "$dist" "$final" || fail "could not put the new release in $final"
rm -rf "$dist" "$source_dir/build/dist-build"  # (the latter from earlier releases)
echo "== build/dist:"
(cd "$final" && stat -c '  %9s  %n' *)
