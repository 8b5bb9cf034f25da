#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the program as it is shipped: the manual page, the install tree, the Debian
# package, the static build, the README's build-from-source commands and the links between
# the docs. Exit status 77 means skipped (a tool is missing outside CI). NIMPPARI_EMULATOR,
# when set, is a program that runs a cross build's program (under qemu).
#
# Usage: package_test.sh man PAGE [FINNISH_PAGE]
#        package_test.sh install BUILD_DIR
#        package_test.sh package BUILD_DIR VERSION LICENSE HARDENING [DEBIAN_ARCH]
#          HARDENING: "hardened" when the build used Debian's hardening flags (the release
#          preset), "plain" for one with the builder's own flags (a packager's, or none),
#          whose program's hardening is left to them; DEBIAN_ARCH: default dpkg's own
#        package_test.sh static PROGRAM
#        package_test.sh readme SOURCE_DIR
#        package_test.sh changelog SOURCE_DIR
#        package_test.sh links SOURCE_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"  # (its source_files; fail is ours)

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

# Both formatters must accept the page without a single remark, style notes included
# (groff through preconv, which reads the page's coding tag).
lint_man_page() {
  local page="$1" remarks
  remarks="$(mandoc -T lint -W style "$page" 2>&1)" || fail "mandoc rejects $page: $remarks"
  [[ -z "$remarks" ]] || fail "mandoc: $remarks"
  remarks="$(groff -k -ww -z -man "$page" 2>&1)" || fail "groff rejects $page: $remarks"
  [[ -z "$remarks" ]] || fail "groff: $remarks"
}

# The manual's sections in order, in English and as the Finnish page names them.
sections_en=(NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" DIAGNOSTICS PLATFORMS
  EXAMPLES BUGS)
sections_fi=(NIMI YLEISKATSAUS KUVAUS YMPÄRISTÖ TIEDOSTOT PALUUARVO VIRHEILMOITUKSET
  JÄRJESTELMÄT ESIMERKKEJÄ VIRHEET)

# Page $1 has exactly the sections of language $2, in order.
check_sections() {
  local -n expected="sections_$2"
  sed -n 's/^\.SH //p' "$1" | diff -u <(printf '%s\n' "${expected[@]}") - ||
    fail "$1: not the sections of the manual"
}

# The numbers a page states (its comments aside), one of each, sorted.
page_numbers() {
  grep -v '^\.\\"' "$1" | grep -oE '[0-9]+' | sort -un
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
  "$(dirname "$0")/../tools/elf-arch.sh" "$1"
}

case "${1:-}" in
  man)
    need mandoc groff
    lint_man_page "$2"
    check_sections "$2" en
    if [[ -n "${3:-}" ]]; then
      # The translation tells the same: same sections, the same examples, the same numbers.
      lint_man_page "$3"
      check_sections "$3" fi
      examples() { sed -n '/^\.EX$/,/^\.EE$/p' "$1"; }
      diff -u <(examples "$2") <(examples "$3") || fail "$3: examples differ from $2"
      diff -u <(page_numbers "$2") <(page_numbers "$3") || fail "$3: numbers differ from $2"
    fi
    ;;

  install)
    # A staged install under a prefix, as a distribution's build does it.
    DESTDIR="$work/stage" cmake --install "$2" --prefix /opt/nimppari >"$work/log" ||
      fail "cmake --install: $(cat "$work/log")"
    (cd "$work/stage" && find . -type f | sort) >"$work/files"
    printf '%s\n' ./opt/nimppari/bin/nimppari ./opt/nimppari/share/man/fi/man1/nimppari.1 \
      ./opt/nimppari/share/man/man1/nimppari.1 | diff -u - "$work/files" ||
      fail "unexpected install tree"
    [[ -x "$work/stage/opt/nimppari/bin/nimppari" ]] || fail "installed program is not executable"
    check_runs "$work/stage/opt/nimppari/bin/nimppari"
    cmp "$2/nimppari.1" "$work/stage/opt/nimppari/share/man/man1/nimppari.1" ||
      fail "installed manual page differs from the built one"
    cmp "$2/nimppari.fi.1" "$work/stage/opt/nimppari/share/man/fi/man1/nimppari.1" ||
      fail "installed Finnish manual page differs from the built one"
    ;;

  package)
    need cpack dpkg-deb dpkg-shlibdeps file mandoc groff readelf lintian hardening-check man
    build="$(cd "$2" && pwd)"
    version="$3"
    license="$4"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages") \
      >"$work/log" 2>&1 || fail "cpack: $(cat "$work/log")"
    hardening="$5"
    [[ "$hardening" == hardened || "$hardening" == plain ]] || fail "HARDENING: $hardening"
    arch="${6:-$(dpkg --print-architecture)}"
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

    # Debian's own check, every tag shown (lintian warns on stderr when run as root).
    lintian_options=(--pedantic --display-info)
    [[ "$(id -u)" -ne 0 ]] || lintian_options+=(--allow-root)
    # A plain build's program is as hardened as its builder's flags make it: lintian's
    # hardening tags are theirs to judge, every other tag counts.
    tags="$(lintian "${lintian_options[@]}" "$deb" 2>&1)" || fail "lintian failed: $tags"
    [[ "$hardening" == hardened ]] || tags="$(grep -v '^[IWE]: nimppari: hardening-' <<<"$tags" || true)"
    [[ -z "$tags" ]] || fail "lintian: $tags"

    # Every file with its mode and owner; every directory 0755.
    dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/listing"
    printf -- '%s\n' \
      "-rwxr-xr-x root/root ./usr/bin/nimppari" \
      "-rw-r--r-- root/root ./usr/share/doc/nimppari/changelog.Debian.gz" \
      "-rw-r--r-- root/root ./usr/share/doc/nimppari/copyright" \
      "-rw-r--r-- root/root ./usr/share/lintian/overrides/nimppari" \
      "-rw-r--r-- root/root ./usr/share/man/fi/man1/nimppari.1.gz" \
      "-rw-r--r-- root/root ./usr/share/man/man1/nimppari.1.gz" |
      diff -u - <(grep -v '^d' "$work/listing") || fail "unexpected package contents"
    ! grep '^d' "$work/listing" | grep -v '^drwxr-xr-x root/root ' || fail "directory modes"

    dpkg-deb -x "$deb" "$work/root"
    program="$work/root/usr/bin/nimppari"
    [[ "$(debian_arch_of "$program")" == "$arch" ]] ||
      fail "the $arch package holds a program for $(debian_arch_of "$program")"
    # The C library's floor covers the program: nothing but libc6's own libraries (the C
    # library and the dynamic loader, which exports the stack guard on some processors), no
    # newer symbol version.
    loader="$(readelf -lW "$program" | sed -n 's|.*Requesting program interpreter: .*/\(.*\)\]$|\1|p')"
    while read -r library; do
      [[ "$library" == libc.so.6 || "$library" == "$loader" ]] ||
        fail "the program needs more than the C library: $library"
    done < <(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    floor="$(sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p' <<<"$(field Depends)")"
    newest="$(readelf -VW "$program" | grep -o 'GLIBC_[0-9][0-9.]*' | cut -d_ -f2 | sort -V |
      tail -n1)"
    [[ -n "$newest" && -n "$floor" ]] && dpkg --compare-versions "$newest" le "$floor" ||
      fail "the program needs GLIBC_$newest, Depends promises $floor"
    check_runs "$program"
    if [[ "$hardening" == hardened ]]; then
      report="$(hardening-check "$program" || true)"
      for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
        "Immediate binding"; do
        grep -q "^ $feature: yes$" <<<"$report" || fail "hardening-check: $report"
      done
    fi

    doc="$work/root/usr/share/doc/nimppari"
    [[ "$(gzip -dc "$doc/changelog.Debian.gz" | head -n1)" == \
      "nimppari (${version}-1) unstable; urgency=medium" ]] ||
      fail "changelog: $(gzip -dc "$doc/changelog.Debian.gz")"
    # The copyright file's licence is LICENSE's permission text, word for word.
    diff -u <(sed -n '/^Permission/,$p' "$license") \
      <(sed -n '/^License: Expat$/,/^[^ ]/s/^ //p' "$doc/copyright" | sed 's/^\.$//') ||
      fail "the copyright file's licence differs from $license"

    man="$work/root/usr/share/man"
    for page in man1/nimppari.1 fi/man1/nimppari.1; do
      mkdir -p "$work/pages/${page%/*}"  # mandoc reads the section from the file name.
      gzip -dc "$man/$page.gz" >"$work/pages/$page"
      lint_man_page "$work/pages/$page"
    done
    # man-db shows the Finnish page without a remark, its letters intact.
    rendered="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man/fi/man1/nimppari.1.gz" \
      2>"$work/err")" || fail "man -l: $(cat "$work/err")"
    [[ ! -s "$work/err" ]] || fail "man -l: $(cat "$work/err")"
    grep -q '^ *nimppari - kertoo satunnaisen nimipäivän$' <<<"$rendered" ||
      fail "man -l rendered: $rendered"
    ;;

  static)
    need readelf
    program="$2"
    headers="$(readelf -lW "$program")"
    ! grep -q 'INTERP' <<<"$headers" || fail "$program asks for a dynamic loader"
    ! grep -q 'DYNAMIC' <<<"$headers" || fail "$program has a dynamic section"
    check_runs "$program"
    ;;

  readme)
    # The first command of README's "Build from source", run as a new user would on a fresh
    # machine, in a copy of the tree: as root without sudo on the PATH, then with sudo.
    # apt-get is a stand-in that logs how it was called; the rest builds and runs for real.
    # The tree's files are git's (those of its work tree) or, in an unpacked release
    # tarball, those its RELEASE_SOURCES names.
    source_dir="$2"
    command="$(awk '/^## Building/ { section = 1 } section && /^```/ { getline; print; exit }' \
      "$source_dir/README.md")"
    [[ "$command" == *apt-get\ install* ]] || fail "README's first command: $command"
    mkdir "$work/tree" "$work/home" "$work/tools" "$work/stubs" "$work/sudo"
    copy_source_files "$source_dir" "$work/tree"
    # The system's tools, sudo left out.
    for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
      for tool in "$dir"/*; do
        name="${tool##*/}"
        [[ -x "$tool" && ! -d "$tool" && "$name" != sudo && ! -e "$work/tools/$name" ]] &&
          ln -s "$tool" "$work/tools/$name"
      done
    done
    printf '#!/bin/sh
echo "apt-get $*" >>"%s"
' "$work/calls" >"$work/stubs/apt-get"
    printf '#!/bin/sh
echo "sudo $*" >>"%s"
exec "$@"
' "$work/calls" >"$work/sudo/sudo"
    chmod +x "$work/stubs/apt-get" "$work/sudo/sudo"
    date='([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])'
    # Directory of sudo on the PATH (none, then the stand-in) | sudo absent or present
    while IFS='|' read -r sudo_dir sudo_state; do
      rm -f "$work/calls"
      (cd "$work/tree" && env -i HOME="$work/home" PATH="$work/stubs:${sudo_dir}${work}/tools" \
        bash -c "$command") >"$work/out" 2>&1 || fail "'$command' failed: $(tail -n 20 "$work/out")"
      calls="$(cat "$work/calls")"
      grep -q '^apt-get install' <<<"$calls" || fail "'$command' installed nothing: $calls"
      if [[ "$sudo_state" == present ]]; then
        # Every call to apt-get came through sudo.
        [[ "$(grep -c '^sudo apt-get ' <<<"$calls")" -eq "$(grep -c '^apt-get ' <<<"$calls")" ]]
      else
        ! grep -q '^sudo ' <<<"$calls"
      fi || fail "'$command' called, sudo $sudo_state: $calls"
      [[ "$(tail -n1 "$work/out")" =~ ^kissan\ nimppari\ on\ ${date}$'\r'$ ]] ||
        fail "'$command' ended with: $(tail -n 20 "$work/out")"
    done <<<"|absent
$work/sudo:|present"
    ;;

  changelog)
    # tools/changelog.py on small CHANGELOG.md files: what it makes of each, or the line it
    # refuses; then CMake refusing a version that CHANGELOG.md has no entry for.
    need python3 cmake
    source_dir="$2"
    tool="$source_dir/tools/changelog.py"
    maintainer="A Maintainer <a@example.invalid>"
    # One case per block: its arguments; the CHANGELOG.md; "ok" or "refused" and what the
    # output (first lines) or the message must hold.
    run_case() {
      local arguments="$1" expected="$3" status=0
      printf '%s' "$2" >"$work/CHANGELOG.md"
      # shellcheck disable=SC2086 # The arguments are words of the table.
      python3 "$tool" --format debian $arguments --maintainer "$maintainer" \
        "$work/CHANGELOG.md" >"$work/out" 2>"$work/err" || status=$?
      if [[ "$expected" == refused:* ]]; then
        [[ "$status" -eq 1 && ! -s "$work/out" ]] ||
          fail "changelog.py $arguments: status $status, not refused: $(cat "$work/out")"
        grep -qF -- "${expected#refused:}" "$work/err" ||
          fail "changelog.py $arguments: the message is not '${expected#refused:}': $(cat "$work/err")"
      else
        [[ "$status" -eq 0 && ! -s "$work/err" ]] ||
          fail "changelog.py $arguments: status $status: $(cat "$work/err")"
        diff -u <(printf '%s' "${expected#ok:}") "$work/out" ||
          fail "changelog.py $arguments: not the expected changelog"
      fi
    }
    two_versions='# Changelog

Intro text, not read.

## [Unreleased]

- Not packaged yet.

## [1.1.0] - 2027-03-01

### Added
- A new thing, described on a line long enough that the Debian changelog has to wrap
  it, and written on two lines here.

### Fixed
- A fault.

## [1.0.0] - 2026-12-22

### Added
- Initial release.

[1.1.0]: https://example.invalid/1.1.0
'
    run_case "--version 1.1.0" "$two_versions" "ok:nimppari (1.1.0-1) unstable; urgency=medium

  * A new thing, described on a line long enough that the Debian changelog has
    to wrap it, and written on two lines here.
  * A fault.

 -- $maintainer  Mon, 01 Mar 2027 12:00:00 +0000

nimppari (1.0.0-1) unstable; urgency=medium

  * Initial release.

 -- $maintainer  Tue, 22 Dec 2026 12:00:00 +0000
"
    run_case "--version 1.0.0 --revision 3" "## [1.0.0] - 2026-12-22
- Initial release.
" "ok:nimppari (1.0.0-3) unstable; urgency=medium

  * Rebuilt from the same sources.

 -- $maintainer  Tue, 22 Dec 2026 12:00:00 +0000

nimppari (1.0.0-1) unstable; urgency=medium

  * Initial release.

 -- $maintainer  Tue, 22 Dec 2026 12:00:00 +0000
"
    run_case "--version 1.2.0" "$two_versions" "refused:no entry for version 1.2.0"
    run_case "--version 1.0.0" "$two_versions" "refused:no entry for version 1.0.0 as the newest"
    run_case "--version 1.0.0" "## [1.0.0] - 2026-12-22
- Initial release.
## [1.1.0] - 2026-12-01
- Out of order.
" "refused:line 3: 1.1.0 (2026-12-01) is not older than 1.0.0"
    run_case "--version 1.0.0" "## [1.0.0] - 2026-02-30
- A day that is not.
" "refused:line 1: no such date: 2026-02-30"
    run_case "--version 1.0.0" "## [1.0.0]
- Undated.
" "refused:line 1: version 1.0.0 has no date"
    run_case "--version 1.0.0" "## [1.0.0] - 2026-12-22
### Added
" "refused:version 1.0.0 lists no change"
    run_case "--version 1.0.0" "## [1.0.0] - 2026-12-22
* Another kind of list.
" "refused:line 2: neither a heading nor a '- ' change"

    # The tree itself: its CMakeLists.txt's version is CHANGELOG.md's newest, and a version
    # one higher, with no entry, is refused when CMake configures.
    copy_source_files "$source_dir" "$work/tree"
    version="$(sed -n 's/^project(nimppari VERSION \([0-9.]*\) .*/\1/p' "$work/tree/CMakeLists.txt")"
    python3 "$tool" --format debian --version "$version" --maintainer "$maintainer" \
      "$work/tree/CHANGELOG.md" >/dev/null || fail "CHANGELOG.md has no entry for $version"
    sed -i "s/^project(nimppari VERSION $version /project(nimppari VERSION 99.0.0 /" \
      "$work/tree/CMakeLists.txt"
    ! cmake -S "$work/tree" -B "$work/tree/build" -DNIMPPARI_TESTS=OFF >"$work/log" 2>&1 ||
      fail "CMake configured version 99.0.0, which CHANGELOG.md has no entry for"
    # (CMake wraps its message to the width of what it holds, such as a path.)
    tr -s ' \n' '  ' <"$work/log" | grep -q "no entry for version 99\.0\.0" ||
      fail "CMake refused 99.0.0, but not for the changelog: $(cat "$work/log")"
    # doc/releasing.md's "A new version": [Unreleased] becomes 99.0.0's entry, a new empty
    # [Unreleased] above it; CMake then configures.
    grep -q '^## \[Unreleased\]$' "$work/tree/CHANGELOG.md" ||
      sed -i '0,/^## \[/s//## [Unreleased]\n\n## [/' "$work/tree/CHANGELOG.md"
    sed -i "s/^## \[Unreleased\]\$/## [Unreleased]\n\n## [99.0.0] - $(date -u +%F)\n\n- A change./" \
      "$work/tree/CHANGELOG.md"
    cmake -S "$work/tree" -B "$work/tree/build" -DNIMPPARI_TESTS=OFF >"$work/log" 2>&1 ||
      fail "CMake refused 99.0.0 made as doc/releasing.md says: $(tail -n 5 "$work/log")"
    ;;

  links)
    # Every relative link and #anchor between README.md and doc/*.md resolves.
    need python3
    python3 "$(dirname "$0")/doc_links_test.py" "$2"
    ;;

  exit-status)
    # README.md's exit status table and each page's EXIT STATUS: the same statuses, each
    # stating the same numbers.
    need python3
    python3 "$(dirname "$0")/exit_status_docs_test.py" "${@:2}"
    ;;

  blocks)
    # The docs' code blocks: each marked, and each marked "sh" runs as written.
    need python3
    python3 "$(dirname "$0")/doc_blocks_test.py" "$2" "$(dirname "$3")"
    ;;

  shipped-readme)
    # The README the downloads ship (tools/shipped-readme.py), made from README.md.
    need python3
    python3 "$(dirname "$0")/shipped_readme_test.py" "$2"
    ;;

  *)
    fail "usage: $0 man PAGE [FINNISH_PAGE] | install BUILD_DIR | package BUILD_DIR VERSION" \
      "LICENSE HARDENING [DEBIAN_ARCH] | static PROGRAM | readme SOURCE_DIR | changelog SOURCE_DIR" \
      "| links SOURCE_DIR | blocks SOURCE_DIR PROGRAM | shipped-readme SOURCE_DIR | exit-status README PAGE..."
    ;;
esac
echo "passed: $1"
