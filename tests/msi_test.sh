#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows Installer package of build/dist, used as a Windows user would, under headless
# Wine in a throwaway prefix (tests/wine-run.sh): a silent install, nimppari found through
# PATH by a new console, with the folder on the system PATH before the install or not, an
# upgrade to the next version, the older package refused, and an
# uninstall that leaves nothing behind. The next version's package is made in a copy of the
# sources (a clone of HEAD, or the files of an unpacked release tarball) with the two edits
# a new version takes (its number in CMakeLists.txt, its entry in CHANGELOG.md), its
# program built by the windows preset.
#
# Usage: msi_test.sh SOURCE_DIR VERSION
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or build/dist is missing, CI not set).
set -Eeuo pipefail
export LC_ALL=C

source_dir="$(cd "$1" && pwd)"
version="$2"
dist="$source_dir/build/dist"
name="nimppari-$version-windows-x86_64"

source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"
# A command that stops the test says so.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND: status $?" >&2' ERR

need cmake python3 unzip iconv wixl msibuild msiinfo x86_64-w64-mingw32-g++-posix
[[ -f "$dist/$name.msi" ]] || skip_or_fail "no $dist/$name.msi: run tools/dist.sh first"
wine_run="$source_dir/tests/wine-run.sh"
"$wine_run" /nonexistent --check || exit $?

work="$(mktemp -d)"
prefix="$work/wine"
cleanup() {
  "$wine_run" "$prefix" --stop
  rm -rf "$work"
}
trap cleanup EXIT

# The next version: the patch number one up, dated as the newest entry.
IFS=. read -r major minor patch <<<"$version"
next="$major.$minor.$((patch + 1))"
clone="$work/clone"
copy_release_tree "$source_dir" "$clone"
sed -i "s/^project(nimppari VERSION $version /project(nimppari VERSION $next /" "$clone/CMakeLists.txt"
date="$(sed -n "s/^## \[$version\] - //p" "$clone/CHANGELOG.md")"
awk -v entry="## [$next] - $date" '!done && /^## \[[0-9]/ {
    print entry; print ""; print "### Fixed"; print ""; print "- The next version."; print ""
    done = 1 }
  { print }' "$clone/CHANGELOG.md" >"$work/changelog" && mv "$work/changelog" "$clone/CHANGELOG.md"
(cmake -S "$clone" --preset windows -DNIMPPARI_TESTS=OFF && cmake --build "$clone/build/windows" -j 4) \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
# The texts are the release's; the program is the next version's.
unzip -q "$dist/$name.zip" -d "$work/zip"
mkdir "$work/next"
cp -p "$work/zip/$name/README.txt" "$work/zip/$name/LICENSE.txt" \
  "$clone/build/windows/nimppari.exe" "$work/next/"
SOURCE_DATE_EPOCH="$(stat -c %Y "$work/next/README.txt")" \
  python3 "$clone/packaging/msi/package.py" "$next" "$work/next" "$work/next.msi" ||
  { echo "FAIL: the next version's package was not made" >&2; exit 1; }

# The packages where Windows reaches them: C:\packages.
"$wine_run" "$prefix" --start
drive_c="$prefix/prefix/drive_c"
mkdir "$drive_c/packages"
cp "$dist/$name.msi" "$drive_c/packages/this.msi"
cp "$work/next.msi" "$drive_c/packages/next.msi"
wine() {
  "$wine_run" "$prefix" "$@"
}
# msiexec ARGUMENT...: its exit status, modulo 256 as Wine returns it (1603 is 67).
msiexec() {
  local status=0
  wine msiexec "$@" >"$work/msiexec.log" 2>&1 </dev/null || status=$?
  echo $((status % 256))
}
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() {
  wine reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
# The Add/Remove Programs entries named nimppari: "version|publisher", one a line.
programs() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | tr -d '\r' |
    awk '/^HKEY/ { if (n == "nimppari") print v "|" p; n = v = p = "" }
      $1 == "DisplayName" { n = $3 } $1 == "DisplayVersion" { v = $3 }
      $1 == "Publisher" { $1 = $2 = ""; sub(/^ +/, ""); p = $0 }
      END { if (n == "nimppari") print v "|" p }'
}
# `cmd /c nimppari kissa` from a folder with no nimppari in it: a new process, whose
# environment Wine makes from the registry's.
mkdir "$work/elsewhere"
console() {
  local status=0
  (cd "$work/elsewhere" && wine cmd /c nimppari kissa) >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
  echo "$status"
}
announcement='^kissan nimppari on ([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])'$'\r\n''\.$'
announces() {
  [[ "$(cat "$work/out" && echo .)" =~ $announcement ]]
}
installed="$drive_c/Program Files/nimppari"
# The installed folder: exactly the three files, as in FOLDER.
expect_installed() {
  local what="$1" folder="$2" file
  (cd "$installed" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | sort) >"$work/listing"
  printf '%s\n' LICENSE.txt README.txt nimppari.exe | diff -u - "$work/listing" >"$work/diff" ||
    fail "$what: C:\\Program Files\\nimppari holds other files: $(cat "$work/diff")"
  for file in nimppari.exe README.txt LICENSE.txt; do
    cmp -s "$installed/$file" "$folder/$file" 2>/dev/null || fail "$what: $file is not the package's"
  done
}

path_before="$(system_path)"
[[ -n "$path_before" ]] || fail "no system PATH in the new prefix"
[[ "$(console)" -ne 0 ]] && ! announces || fail "nimppari runs before it is installed"

# The system PATH before the install (@ is the prefix's own) | whether the install puts the
# folder on it: where the folder is there already, as any entry, the install leaves PATH as
# it was, and so does the uninstall; else the entry comes and goes.
set_system_path() {
  wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null </dev/null
}
while IFS='|' read -r before adds; do
  before="${before//@/$path_before}"
  echo "== PATH $before: install, uninstall"
  set_system_path "$before"
  status="$(msiexec /i 'C:\packages\this.msi' /qn)"
  [[ "$status" -eq 0 ]] || fail "PATH $before: install: status $status: $(cat "$work/msiexec.log")"
  expected="$before"
  [[ "$adds" == yes ]] && expected="C:\\Program Files\\nimppari\\;$before"
  [[ "$(system_path)" == "$expected" ]] ||
    fail "PATH $before: the install made it $(system_path), not $expected"
  status="$(console)"
  [[ "$status" -eq 0 ]] && announces ||
    fail "PATH $before: cmd /c nimppari kissa: status $status, $(cat "$work/out" "$work/err")"
  status="$(msiexec /x 'C:\packages\this.msi' /qn)"
  [[ "$status" -eq 0 ]] || fail "PATH $before: uninstall: status $status: $(cat "$work/msiexec.log")"
  [[ "$(system_path)" == "$before" ]] ||
    fail "PATH $before: the uninstall made it $(system_path), not as it was"
done <<'PATHS'
C:\tools;@|yes
@;|yes
C:\Program Files\nimppari-old;@|yes
C:\Program Files\nimppari\;@|no
@;C:\Program Files\nimppari|no
C:\tools;c:\program files\NIMPPARI\;@;|no
PATHS
set_system_path "$path_before"
[[ "$(system_path)" == "$path_before" ]] || fail "the system PATH is not put back: $(system_path)"
(cd "$drive_c" && find . -path ./packages -prune -o -print | sort) >"$work/files-before"

# What | package | status (1603: the install failed) | the version then installed | the
# folder whose files are then installed
while IFS='|' read -r what package expected_status expected_version files; do
  echo "== $what: msiexec /i $package /qn"
  status="$(msiexec /i "C:\\packages\\$package" /qn)"
  [[ "$status" -eq $((expected_status % 256)) ]] ||
    fail "$what: status $status, not $expected_status: $(cat "$work/msiexec.log")"
  mapfile -t entries < <(programs)
  [[ "${entries[*]}" == "$expected_version|The nimppari authors" ]] ||
    fail "$what: Add/Remove Programs lists ${entries[*]:-nothing}, not one nimppari $expected_version"
  path="$(system_path)"
  [[ "$path" == "C:\\Program Files\\nimppari\\;$path_before" ]] ||
    fail "$what: the system PATH is $path"
  expect_installed "$what" "$files"
  status="$(console)"
  if [[ "$status" -eq 0 ]] && announces; then
    echo "  cmd /c nimppari kissa: $(tr -d '\r' <"$work/out")"
  else
    fail "$what: cmd /c nimppari kissa: status $status, $(cat "$work/out" "$work/err")"
  fi
done <<CASES
install|this.msi|0|$version|$work/zip/$name
upgrade to $next|next.msi|0|$next|$work/next
$version over $next, refused|this.msi|1603|$next|$work/next
CASES
# The refusal's reason, which msiexec shows when it has a window.
msiinfo export "$dist/$name.msi" LaunchCondition |
  grep -q 'A newer version of nimppari is already installed' ||
  fail "the package has no message for a newer version installed"

echo "== uninstall: msiexec /x next.msi /qn"
status="$(msiexec /x 'C:\packages\next.msi' /qn)"
[[ "$status" -eq 0 ]] || fail "uninstall: status $status: $(cat "$work/msiexec.log")"
[[ ! -e "$installed" ]] || fail "uninstall left C:\\Program Files\\nimppari: $(ls -A "$installed")"
[[ "$(system_path)" == "$path_before" ]] || fail "uninstall left the system PATH $(system_path)"
[[ "$(console)" -ne 0 ]] && ! announces || fail "nimppari still runs after the uninstall"
# Nothing left on drive C: but the empty package cache folder, nor in the registry: no
# value or key naming nimppari, its UpgradeCode or the versions' ProductCodes, as written
# or packed (the Installer's keys: each group of the GUID reversed, the last two in pairs).
(cd "$drive_c" && find . -path ./packages -prune -o -print | sort) >"$work/files-after"
diff "$work/files-before" "$work/files-after" | grep '^[<>]' | grep -vx '> ./windows/Installer' &&
  fail "uninstall left these files changed on drive C:"
codes=()
for package in "$dist/$name.msi" "$work/next.msi"; do
  codes+=($(msiinfo export "$package" Property | tr -d '\r' |
    awk '$1 ~ /^(ProductCode|UpgradeCode)$/ { print $2 }'))
done
[[ ${#codes[@]} -eq 4 ]] || fail "the packages' ProductCode and UpgradeCode: ${codes[*]}"
patterns=(nimppari)
for code in "${codes[@]}"; do
  hex="$(tr -d '{}-' <<<"$code")"
  packed="$(rev <<<"${hex:0:8}")$(rev <<<"${hex:8:4}")$(rev <<<"${hex:12:4}")"
  for ((i = 16; i < 32; i += 2)); do
    packed+="${hex:i+1:1}${hex:i:1}"
  done
  patterns+=("${code//[{\}]/}" "$packed")
done
wine regedit /E 'C:\registry.reg' </dev/null
iconv -f UTF-16 -t UTF-8 "$drive_c/registry.reg" >"$work/registry"
grep -iF "${patterns[@]/#/-e}" "$work/registry" >"$work/left" &&
  fail "uninstall left in the registry: $(head -n 20 "$work/left")"

((failures == 0)) || exit 1
echo "PASS: the package installs, runs from PATH, upgrades to $next, refuses $version over it" \
  "and uninstalls without a trace"
