#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the Debian architecture an ELF program is built for, read from its ELF header
# (class, byte order, machine and, for 32-bit ARM, the float ABI), or "unknown (header)".
#
# Usage: elf-arch.sh PROGRAM
set -euo pipefail
export LC_ALL=C

header="$(readelf -hW "$1" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | tr '\n' '|')"
case "$header" in
  "ELF64|2's complement, little endian|Advanced Micro Devices X86-64|"*) echo amd64 ;;
  "ELF64|2's complement, little endian|AArch64|"*) echo arm64 ;;
  "ELF32|2's complement, little endian|ARM|"*"hard-float ABI|") echo armhf ;;
  "ELF32|2's complement, little endian|ARM|"*"soft-float ABI|") echo armel ;;
  "ELF32|2's complement, little endian|Intel 80386|"*) echo i386 ;;
  "ELF64|2's complement, little endian|MIPS R3000|"*) echo mips64el ;;
  "ELF32|2's complement, little endian|MIPS R3000|"*", o32, "*) echo mipsel ;;
  "ELF64|2's complement, little endian|PowerPC64|"*) echo ppc64el ;;
  "ELF64|2's complement, little endian|RISC-V|"*) echo riscv64 ;;
  "ELF64|2's complement, big endian|IBM S/390|"*) echo s390x ;;
  *) echo "unknown ($header)" ;;
esac
