#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a release's programs before they are summed and signed, as tools/dist.sh makes
# them in DIST:
#
#   nimppari_<version>-<revision>_<arch>.deb       Depends is libc6 (>= ...) alone, the
#                                                  Architecture is <arch>, and its program is
#                                                  of <arch> (tools/elf-arch.sh) and hardened:
#                                                  hardening-check finds it position
#                                                  independent, stack protected, with read-only
#                                                  relocations and immediate binding
#   nimppari-<version>-<cpu>-linux-musl.tar.gz     its program is of <cpu> (the table below)
#   nimppari-<version>-windows-x86_64.zip          its nimppari.exe is a PE32+ x86-64 console
#                                                  program
#
# Usage: check-downloads.sh DIST VERSION
# Exit status: 0 all right, 1 a check failed (standard error says which, and what was found).
set -euo pipefail
export LC_ALL=C

fail() {
  echo "check-downloads: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || fail "usage: check-downloads.sh DIST VERSION"
dist="$1"
version="$2"
elf_arch=(bash "$(dirname "${BASH_SOURCE[0]}")/elf-arch.sh")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for deb in "$dist"/nimppari_*.deb; do
  arch="${deb##*_}"
  arch="${arch%.deb}"
  depends="$(dpkg-deb -f "$deb" Depends)"
  [[ "$depends" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "${deb##*/}: Depends: $depends"
  [[ "$(dpkg-deb -f "$deb" Architecture)" == "$arch" ]] ||
    fail "${deb##*/}: Architecture: $(dpkg-deb -f "$deb" Architecture)"
  dpkg-deb -x "$deb" "$work/check-$arch"
  program="$work/check-$arch/usr/bin/nimppari"
  [[ "$("${elf_arch[@]}" "$program")" == "$arch" ]] ||
    fail "${deb##*/} holds a program for $("${elf_arch[@]}" "$program")"
  # (Its objdump knows no foreign processor, and says so: only the answers count.)
  hardening="$(hardening-check "$program" 2>/dev/null || true)"
  for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    grep -q "^ $feature: yes$" <<<"$hardening" ||
      fail "${deb##*/}: the program is not hardened: $hardening"
  done
done
# Each static tarball's processor, and the Debian architecture its ELF header reads as.
for build in x86_64:amd64 aarch64:arm64 armv5te:armel armv7:armhf i686:i386 mips64el:mips64el \
  mipsel:mipsel powerpc64le:ppc64el s390x:s390x; do
  name="nimppari-${version}-${build%%:*}-linux-musl"
  tar -C "$work" -xzf "$dist/$name.tar.gz" "$name/nimppari"
  [[ "$("${elf_arch[@]}" "$work/$name/nimppari")" == "${build#*:}" ]] ||
    fail "$name.tar.gz holds a program for $("${elf_arch[@]}" "$work/$name/nimppari")"
done
name="nimppari-${version}-windows-x86_64"
unzip -p "$dist/$name.zip" "$name/nimppari.exe" >"$work/nimppari.exe"
file -b "$work/nimppari.exe" | grep -q '^PE32+ executable (console) x86-64' ||
  fail "nimppari.exe is $(file -b "$work/nimppari.exe")"
