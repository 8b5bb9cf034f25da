#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release: builds every download from the committed sources and puts them, and nothing
# else, in build/dist/:
#
#   nimppari-<version>.tar.gz                     the sources: the commit's files in one
#                                                 folder nimppari-<version>/, with
#                                                 RELEASE_SOURCES (tools/source-tarball.sh)
#   nimppari_<version>-<revision>_<arch>.deb      Debian package, one per architecture below
#   nimppari-<version>-<cpu>-linux-musl.tar.gz    static musl program, one per processor below:
#                                                 a folder of that name with nimppari,
#                                                 nimppari.1, nimppari.<lang>.1, README.md,
#                                                 LICENSE
#   nimppari-<version>-<revision>.<cpu>.rpm      } rpm and pacman packages of the static
#   nimppari-<version>-<revision>-<cpu>.pkg.tar.zst } program, where those families have the
#                                                 processor
#                                                 (tools/rpm-repo.sh, tools/pacman-repo.sh)
#   nimppari-<version>-windows-x86_64.zip         a folder of that name with nimppari.exe,
#                                                 README.txt, LICENSE.txt (CRLF)
#   nimppari-<version>-windows-x86_64.msi         Windows Installer package of the zip's
#                                                 files (tools/windows-installer.py)
#   NIMPPARI.ZIP                                  FreeDOS package (8.3 names, Deflate):
#                                                 APPINFO/NIMPPARI.LSM, BIN/NIMPPARI.COM,
#                                                 DOC/NIMPPARI/README.TXT and LICENSE.TXT
#                                                 (CRLF, code page 437),
#                                                 SOURCE/NIMPPARI/SOURCES.ZIP (the files of
#                                                 the source tarball, without its folder)
#   nimppari-<version>-dos.img                    1.44 MB FAT12 floppy: NIMPPARI.COM,
#                                                 README.TXT, LICENSE.TXT
#   nimppari-<version>.buildinfo                  the record of the build: checksums of
#                                                 the files above, the toolchain's Debian
#                                                 packages (tools/buildinfo.py)
#   SHA256SUMS                                    sha256sum of every file above
#   SHA256SUMS.asc, nimppari-release-key.asc      its OpenPGP signature and the public key
#                                                 (tools/sign-release.sh)
#   apt/                                          an apt repository of the packages
#                                                 (tools/apt-repo.sh)
#   rpm/, pacman/<cpu>/                           an rpm-md repository of the rpms, a pacman
#                                                 repository of each processor's package
#
# Every package has the revision NIMPPARI_PACKAGE_REVISION (1 by default; the older
# NIMPPARI_DEB_REVISION is taken too). NIMPPARI_RELEASE_URL, where build/dist is published,
# goes in the rpm repository's nimppari.repo.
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
# How: every download but the source tarball is built from that tarball, unpacked in a new
# temporary folder, with the presets' build folders inside it; the tools are run through
# bash and python3, so a TMPDIR on a noexec file system works. The script runs in an
# environment of its own: of the caller's it keeps PATH, TMPDIR (where the temporary folder
# goes), NIMPPARI_DIST_ARCHES, the signing variables above with GNUPGHOME (the caller's
# ~/.gnupg where it is not set), GPG_TTY and TERM (for gpg-agent's passphrase prompt), and
# LD_PRELOAD with faketime's settings (so that a preloaded library still acts); HOME is an
# empty folder but for git, which reads the caller's configuration (tools/source-tarball.sh
# reads the commit's objects only). So the files depend only on the sources: every time stamp is
# the last commit's (SOURCE_DATE_EPOCH), owners, modes and the order of entries are fixed,
# the flags are the build's own (Debian's defaults), and no path gets into a program. The
# programs are checked before SHA256SUMS is written (tools/check-downloads.sh).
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
# The signing keys, when given: usable, and tried on scratch files.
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

# SOURCES.ZIP: the tarball's files as unpacked (their modes and times are the tarball's),
# before any build folder is made in the tree.
package="$work/freedos"
mkdir -p "$package/APPINFO" "$package/BIN" "$package/DOC/NIMPPARI" "$package/SOURCE/NIMPPARI"
zip_sorted "$package/SOURCE/NIMPPARI/SOURCES.ZIP" "$src"

# Debian packages, each with the Installed-Size of its files (tools/deb-installed-size.sh).
for arch in "${debian_arches[@]}"; do
  preset="$(deb_preset "$arch")"
  build_preset "$preset"
  config="$src/build/$preset/CPackConfig.cmake"
  revision="$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$config")"
  (cd "$work" && cpack -G DEB --config "$config" -B "$work/deb-$arch") \
    >"$work/cpack-$arch.log" 2>&1 || { cat "$work/cpack-$arch.log" >&2; fail "cpack $arch failed"; }
  deb="nimppari_${version}-${revision}_${arch}.deb"
  [[ -f "$work/deb-$arch/$deb" ]] ||
    fail "cpack for $preset made no $deb: $(cd "$work/deb-$arch" && echo *.deb)"
  bash "$src/tools/deb-installed-size.sh" "$work/deb-$arch/$deb" || fail "Installed-Size of $deb"
  mv "$work/deb-$arch/$deb" "$dist/"
done

# Static musl programs, with their manual pages as installed: share/man/man1/nimppari.1 is
# nimppari.1, share/man/<lang>/man1/nimppari.1 is nimppari.<lang>.1.
for build in "${musl_builds[@]}"; do
  cpu="${build%%:*}"
  preset="${build#*:}"
  build_preset "$preset"
  stage="$work/stage-$preset"
  DESTDIR="$stage" cmake --install "$src/build/$preset" --prefix /usr --strip >/dev/null
  name="nimppari-${version}-${cpu}-linux-musl"
  folder="$work/$name/$name"
  mkdir -p "$folder"
  cp "$stage/usr/bin/nimppari" "$folder/"
  cp "$stage/usr/share/man/man1/nimppari.1" "$folder/nimppari.1"
  for page in "$stage"/usr/share/man/*/man1/nimppari.1; do
    lang="$(basename "$(dirname "$(dirname "$page")")")"
    cp "$page" "$folder/nimppari.$lang.1"
  done
  cp "$src/README.md" "$src/LICENSE" "$folder/"
  settle "$folder" "$folder/nimppari"
  tar -C "$work/$name" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"
done

# rpm and pacman packages of the static programs, and their repositories.
maintainer="$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' "$config")"
bash "$src/tools/rpm-repo.sh" "$dist" "$version" "$src/CHANGELOG.md" "$maintainer"
bash "$src/tools/pacman-repo.sh" "$dist" "$version" "$src/CHANGELOG.md" "$maintainer"

# Windows: the one-file program.
build_preset windows
name="nimppari-${version}-windows-x86_64"
folder="$work/$name/$name"
mkdir -p "$folder"
cp "$src/build/windows/nimppari.exe" "$folder/"
crlf "$src/README.md" >"$folder/README.txt"
crlf "$src/LICENSE" >"$folder/LICENSE.txt"
settle "$folder" "$folder/nimppari.exe"
zip_sorted "$dist/$name.zip" "$work/$name"

# DOS: the FreeDOS package and the floppy image.
build_preset dos
cp "$src/build/dos/nimppari.com" "$package/BIN/NIMPPARI.COM"
dos_text "$src/README.md" >"$package/DOC/NIMPPARI/README.TXT"
dos_text "$src/LICENSE" >"$package/DOC/NIMPPARI/LICENSE.TXT"
# The package's description, in the Linux Software Map form FreeDOS packages carry. It has
# no Primary-site line, which the form asks for: the project has no download site of its
# own to name (releases are handed out as these files), and a made-up one would mislead.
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

# The serial number is fixed too: the commit's time. mtools hands its file names to the
# shell, so they are given relative to the temporary folder, whose own path may hold a $.
image="nimppari-${version}-dos.img"
(cd "$work" && mkfs.fat -C --invariant -i "$(printf '%08X' $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)))" \
  -n NIMPPARI "$image" 1440 >/dev/null &&
  mcopy -i "$image" freedos/BIN/NIMPPARI.COM freedos/DOC/NIMPPARI/README.TXT \
    freedos/DOC/NIMPPARI/LICENSE.TXT ::) || fail "making $image failed"
mv "$work/$image" "$dist/"

# The programs checked before they are summed: each package's dependencies, architecture
# and hardening, each static and Windows program's processor (tools/check-downloads.sh).
bash "$src/tools/check-downloads.sh" "$dist" "$version" || exit 1

# Signatures and the apt repository, in the order the formats need: the signed program
# is in the zip before the sums are taken, the sums are signed once made. Each signature
# needs its key in the environment (tools/sign-release.sh); standard error names those
# not made.
bash "$src/tools/sign-release.sh" authenticode "$dist/nimppari-${version}-windows-x86_64.zip"
# The Windows Installer package holds the zip's files, its program signed when that is, and
# is signed itself.
name="nimppari-${version}-windows-x86_64"
unzip -q "$dist/$name.zip" -d "$work/msi"
python3 "$src/tools/windows-installer.py" "$version" "$work/msi/$name" "$dist/$name.msi" ||
  fail "making $name.msi failed"
bash "$src/tools/sign-release.sh" msi "$dist/$name.msi"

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
bash "$src/tools/apt-repo.sh" "$dist" "$dist/apt"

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
