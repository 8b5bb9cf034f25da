#!/usr/bin/env bash
# Checks of the program as it is shipped: the manual page, the install tree, the Debian
# package and the static build. Exit status 77 means skipped (a tool is missing outside CI).
# NIMPPARI_EMULATOR, when set, is a program that runs a cross build's program (under qemu).
#
# Usage: package_test.sh man PAGE
#        package_test.sh install BUILD_DIR
#        package_test.sh package BUILD_DIR VERSION [DEBIAN_ARCH]   (default: dpkg's own)
#        package_test.sh static PROGRAM
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    [[ -n "${CI:-}" ]] && fail "$tool is not installed"
    echo "skipped: $tool is not installed" >&2
    exit 77
  done
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Both formatters must accept the page without a single remark, style notes included.
lint_man_page() {
  local page="$1" remarks
  remarks="$(mandoc -T lint -W style "$page" 2>&1)" || fail "mandoc rejects $page: $remarks"
  [[ -z "$remarks" ]] || fail "mandoc: $remarks"
  remarks="$(groff -ww -z -man "$page" 2>&1)" || fail "groff rejects $page: $remarks"
  [[ -z "$remarks" ]] || fail "groff: $remarks"
}

# The program at $1 must announce every kind of argument, byte for byte, with status 0.
check_runs() {
  local program="$1" name line status
  local date='([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])'
  for name in kissa --help ""; do
    status=0
    TZ=UTC ${NIMPPARI_EMULATOR:+"$NIMPPARI_EMULATOR"} "$program" "$name" >"$work/out" \
      2>"$work/err" || status=$?
    [[ "$status" -eq 0 ]] || fail "$program '$name' exited with status $status"
    line="$(cat "$work/out" && echo .)"  # The dot keeps the line end from being cut.
    [[ "${line%.}" =~ ^"${name}n nimppari on "${date}$'\r\n'$ ]] ||
      fail "$program '$name' wrote: $(od -An -c "$work/out")"
    [[ ! -s "$work/err" ]] || fail "$program '$name' wrote to standard error: $(cat "$work/err")"
  done
}

# The Debian architecture a program is built for, from its ELF header.
debian_arch_of() {
  local header
  header="$(readelf -hW "$1" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | tr '\n' '|')"
  case "$header" in
    "ELF64|2's complement, little endian|Advanced Micro Devices X86-64|"*) echo amd64 ;;
    "ELF64|2's complement, little endian|AArch64|"*) echo arm64 ;;
    "ELF32|2's complement, little endian|ARM|"*"hard-float ABI|") echo armhf ;;
    "ELF32|2's complement, little endian|Intel 80386|"*) echo i386 ;;
    "ELF64|2's complement, little endian|PowerPC64|"*) echo ppc64el ;;
    "ELF64|2's complement, little endian|RISC-V|"*) echo riscv64 ;;
    "ELF64|2's complement, big endian|IBM S/390|"*) echo s390x ;;
    *) echo "unknown ($header)" ;;
  esac
}

case "${1:-}" in
  man)
    need mandoc groff
    lint_man_page "$2"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
      grep -q "^\.SH $section\$" "$2" || fail "$2 has no $section section"
    done
    ;;

  install)
    # A staged install under a prefix, as a distribution's build does it.
    DESTDIR="$work/stage" cmake --install "$2" --prefix /opt/nimppari >"$work/log" ||
      fail "cmake --install: $(cat "$work/log")"
    (cd "$work/stage" && find . -type f | sort) >"$work/files"
    printf '%s\n' ./opt/nimppari/bin/nimppari ./opt/nimppari/share/man/man1/nimppari.1 |
      diff -u - "$work/files" || fail "unexpected install tree"
    [[ -x "$work/stage/opt/nimppari/bin/nimppari" ]] || fail "installed program is not executable"
    check_runs "$work/stage/opt/nimppari/bin/nimppari"
    cmp "$2/nimppari.1" "$work/stage/opt/nimppari/share/man/man1/nimppari.1" ||
      fail "installed manual page differs from the built one"
    ;;

  package)
    need cpack dpkg-deb dpkg-shlibdeps file mandoc groff readelf
    build="$(cd "$2" && pwd)"
    version="$3"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages") \
      >"$work/log" 2>&1 || fail "cpack: $(cat "$work/log")"
    arch="${4:-$(dpkg --print-architecture)}"
    deb="$work/packages/nimppari_${version}-1_${arch}.deb"
    [[ -f "$deb" ]] || fail "no $deb; cpack made: $(ls "$work/packages")"

    field() { dpkg-deb -f "$deb" "$1"; }
    [[ "$(field Package)" == nimppari ]] || fail "Package: $(field Package)"
    [[ "$(field Version)" == "${version}-1" ]] || fail "Version: $(field Version)"
    [[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
    [[ "$(field Section)" == utils ]] || fail "Section: $(field Section)"
    [[ "$(field Priority)" == optional ]] || fail "Priority: $(field Priority)"
    [[ -n "$(field Maintainer)" ]] || fail "no Maintainer"
    description="$(field Description)"
    [[ "$(head -n1 <<<"$description")" == "announce a random Finnish name day" ]] ||
      fail "Description synopsis: $description"
    [[ "$(wc -l <<<"$description")" -gt 1 ]] || fail "Description has no long text"
    # dpkg-shlibdeps names the C library with a minimum version, and nothing more is needed.
    [[ "$(field Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends: $(field Depends)"

    dpkg-deb -x "$deb" "$work/root"
    (cd "$work/root" && find . -type f | sort) >"$work/files"
    printf '%s\n' ./usr/bin/nimppari ./usr/share/man/man1/nimppari.1.gz |
      diff -u - "$work/files" || fail "unexpected package contents"
    program="$work/root/usr/bin/nimppari"
    [[ "$(debian_arch_of "$program")" == "$arch" ]] ||
      fail "the $arch package holds a program for $(debian_arch_of "$program")"
    # The C library's floor covers the program: no other library, no newer symbol version.
    needed="$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
    [[ "$needed" == libc.so.6 ]] || fail "the program needs more than libc.so.6: $needed"
    floor="$(sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p' <<<"$(field Depends)")"
    newest="$(readelf -VW "$program" | grep -o 'GLIBC_[0-9][0-9.]*' | cut -d_ -f2 | sort -V |
      tail -n1)"
    [[ -n "$newest" && -n "$floor" ]] && dpkg --compare-versions "$newest" le "$floor" ||
      fail "the program needs GLIBC_$newest, Depends promises $floor"
    check_runs "$program"
    gzip -dc "$work/root/usr/share/man/man1/nimppari.1.gz" >"$work/nimppari.1"
    lint_man_page "$work/nimppari.1"
    ;;

  static)
    need readelf
    program="$2"
    headers="$(readelf -lW "$program")"
    ! grep -q 'INTERP' <<<"$headers" || fail "$program asks for a dynamic loader"
    ! grep -q 'DYNAMIC' <<<"$headers" || fail "$program has a dynamic section"
    check_runs "$program"
    ;;

  *)
    fail "usage: $0 man PAGE | install BUILD_DIR | package BUILD_DIR VERSION | static PROGRAM"
    ;;
esac
echo "passed: $1"
