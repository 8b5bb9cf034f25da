#!/usr/bin/env bash
# Checks of the program as it is shipped: the manual page, the install tree, the Debian
# package and the static build. Exit status 77 means skipped (a tool is missing outside CI).
#
# Usage: package_test.sh man PAGE
#        package_test.sh install BUILD_DIR
#        package_test.sh package BUILD_DIR VERSION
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
# It runs under $NIMPPARI_EMULATOR (words) when that is set: a build for another processor.
check_runs() {
  local program="$1" name line status
  local date='([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])'
  local emulator
  read -r -a emulator <<<"${NIMPPARI_EMULATOR:-}"
  for name in kissa --help ""; do
    status=0
    TZ=UTC "${emulator[@]}" "$program" "$name" >"$work/out" 2>"$work/err" || status=$?
    [[ "$status" -eq 0 ]] || fail "$program '$name' exited with status $status"
    line="$(cat "$work/out" && echo .)"  # The dot keeps the line end from being cut.
    [[ "${line%.}" =~ ^"${name}n nimppari on "${date}$'\r\n'$ ]] ||
      fail "$program '$name' wrote: $(od -An -c "$work/out")"
    [[ ! -s "$work/err" ]] || fail "$program '$name' wrote to standard error: $(cat "$work/err")"
  done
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
    need cpack dpkg-deb dpkg-shlibdeps file mandoc groff
    build="$(cd "$2" && pwd)"
    version="$3"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages") \
      >"$work/log" 2>&1 || fail "cpack: $(cat "$work/log")"
    arch="$(dpkg --print-architecture)"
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
    check_runs "$work/root/usr/bin/nimppari"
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
