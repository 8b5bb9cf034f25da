#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's checks of what it is given, before it builds anything (tools/dist.sh runs
# it, in the release's environment, from the tree's root): NIMPPARI_RELEASE_URL, the
# version in CMakeLists.txt, and every program and file that any step runs or reads.
#
# Usage: release-checks.sh IN_GIT DEBIAN_ARCH... -- MUSL_BUILD...
#          IN_GIT: "yes" where the release is of a git work tree, else empty; DEBIAN_ARCH:
#          the architectures packaged, each built by its preset (amd64 by release);
#          MUSL_BUILD: CPU:PRESET of each static program
# Prints the toolchain for tools/buildinfo.py, an argument a line (--program NAME,
# --file PATH). Exit status: 0 all there, 1 not (standard error says what, in one line).
set -euo pipefail

fail() {
  echo "dist: $*" >&2
  exit 1
}

in_git="$1"
shift
debian_arches=()
while [[ $# -gt 0 && "$1" != -- ]]; do
  debian_arches+=("$1")
  shift
done
shift
musl_builds=("$@")

# Where the release is published (nimppari.repo names it): http or https, a host, no blank
# or control character.
if [[ -n "${NIMPPARI_RELEASE_URL+set}" ]]; then
  [[ "$NIMPPARI_RELEASE_URL" =~ ^https?://[^[:space:][:cntrl:]/]+(/[^[:space:][:cntrl:]]*)?$ ]] ||
    fail "NIMPPARI_RELEASE_URL is not an http:// or https:// address without blanks or" \
      "control characters: $(printf '%q' "$NIMPPARI_RELEASE_URL")"
fi

# The version, as every format carries it: the Windows version resource holds four 16-bit
# numbers, and the Windows Installer's ProductVersion a major and a minor of at most 255
# and a build of at most 65535.
version_line="$(grep -m 1 '^project(nimppari VERSION ' CMakeLists.txt)" ||
  fail "CMakeLists.txt has no line project(nimppari VERSION ...)"
version_given="$(sed 's/^project(nimppari VERSION \([^ )]*\).*/\1/' <<<"$version_line")"
[[ "$version_given" =~ ^(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})$ ]] ||
  fail "the version $version_given (CMakeLists.txt) is not three whole numbers, as 1.2.3"
((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] <= 65535)) ||
  fail "the version $version_given (CMakeLists.txt) is beyond what the Windows Installer's" \
    "ProductVersion holds: major and minor at most 255, the third number at most 65535"

# Every program the release calls: program, Debian package, and when it is needed (always,
# "git" in a git work tree, "openpgp" and "authenticode" with those keys). All are looked
# for before anything is built; each one looked for but git, with the cross compilers and
# the musl specs files, is the toolchain of the .buildinfo (what a traced release runs: a
# program that another one calls is here too, as mount, sh and gettext are). A preset's GNU
# triplet is read from CMakePresets.json.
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
  "unshare util-linux" "setpriv util-linux" "mount mount" "flock util-linux" "getopt util-linux"
  "sh dash" "gettext gettext-base" "diff diffutils" "cmp diffutils" "cp coreutils"
  "install coreutils" "chown coreutils" "touch coreutils" "cut coreutils" "tr coreutils"
  "id coreutils" "env coreutils" "date coreutils" "uname coreutils" "basename coreutils"
  "dirname coreutils" "cat coreutils" "chmod coreutils" "ln coreutils" "mkdir coreutils"
  "mv coreutils" "rm coreutils" "readlink coreutils" "md5sum coreutils" "tty coreutils"
  "wc coreutils" "gcc gcc" "as binutils" "ld binutils" "ar binutils" "ranlib binutils"
  "objdump binutils"
  "pacman pacman-package-manager" "wixl wixl" "msibuild msitools" "msiinfo msitools"
  "git git git" "gpg gnupg openpgp" "gpg-agent gpg-agent openpgp" "rpmsign rpm openpgp"
  "openssl openssl authenticode" "osslsigncode osslsigncode authenticode"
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
toolchain=()
for entry in "${needed[@]}"; do
  read -r tool package when <<<"$entry"
  case "${when:-always}" in
    always) ;;
    git) [[ -n "$in_git" ]] || continue ;;
    openpgp) [[ -n "${NIMPPARI_GPG_KEY:-}" ]] || continue ;;
    authenticode) [[ -n "${NIMPPARI_AUTHENTICODE_PFX:-}${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}" ]] || continue ;;
  esac
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian package $package)"
  # (git only reads the commit: the tarball is the same from an unpacked tarball's files.)
  [[ "$tool" == git ]] || toolchain+=(--program "$tool")
done
for specs in "${musl_specs[@]}"; do
  [[ -f "${specs%%:*}" ]] || fail "${specs%%:*} is not installed (Debian package ${specs#*:})"
  toolchain+=(--file "${specs%%:*}")
done
printf '%s\n' "${toolchain[@]}"
