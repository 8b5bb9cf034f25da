#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The downloads of a release (tools/dist.sh, build/dist/), each tried as its user would.
#
# Usage: dist_test.sh artifacts SOURCE_DIR VERSION
#          every file of SOURCE_DIR/build/dist: installed or unpacked and run
#        dist_test.sh reproducible SOURCE_DIR
#          tools/dist.sh again from a clone of HEAD at another path, later: the same
#          SHA256SUMS as SOURCE_DIR/build/dist/SHA256SUMS
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or build/dist is missing, CI not set).
set -euo pipefail
export LC_ALL=C

mode="$1"
source_dir="$(cd "$2" && pwd)"
dist="$source_dir/build/dist"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

skip_or_fail() {
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
  done
}

[[ -f "$dist/SHA256SUMS" ]] || skip_or_fail "no $dist/SHA256SUMS: run tools/dist.sh first"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ "$mode" == reproducible ]]; then
  need git
  # Another absolute path, another time: only the sources may decide the files.
  clone="$work/another/checkout"
  git -c advice.detachedHead=false clone -q --no-local "$source_dir" "$clone"
  git -C "$clone" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
  sleep 1
  "$clone/tools/dist.sh" >"$work/dist.log" 2>&1 || { cat "$work/dist.log" >&2; exit 1; }
  if ! cmp -s "$dist/SHA256SUMS" "$clone/build/dist/SHA256SUMS"; then
    # Name each file whose sum differs or that only one of the runs made.
    join -j 2 -a 1 -a 2 -e missing -o 0,1.1,2.1 <(sort -k 2 "$dist/SHA256SUMS") \
      <(sort -k 2 "$clone/build/dist/SHA256SUMS") |
      awk '$2 != $3 { print "FAIL: " $1 " differs between the two runs" }' >&2
    exit 1
  fi
  echo "PASS: the same SHA256SUMS from $clone"
  exit 0
fi
[[ "$mode" == artifacts ]] || { echo "unknown mode: $mode" >&2; exit 2; }
version="$3"

need dpkg dpkg-deb readelf tar unzip zcmp sha256sum mdir mtype file dosbox timeout iconv \
  qemu-aarch64 qemu-arm qemu-i386 qemu-ppc64le qemu-riscv64 qemu-s390x
"$source_dir/tests/wine-run.sh" "$work/wine" --check || exit $?

# How each Debian architecture's program runs here: qemu-user with the cross libraries.
declare -A runner=(
  [amd64]=""
  [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu"
  [armhf]="qemu-arm -L /usr/arm-linux-gnueabihf"
  [i386]="qemu-i386 -L /usr/i686-linux-gnu"
  [ppc64el]="qemu-ppc64le -L /usr/powerpc64le-linux-gnu"
  [riscv64]="qemu-riscv64 -L /usr/riscv64-linux-gnu"
  [s390x]="qemu-s390x -L /usr/s390x-linux-gnu"
)

# The file must hold one announcement for kissa: a real date, CR LF.
expect_announcement() {
  local what="$1" text
  [[ -f "$2" ]] || { fail "$what wrote nothing"; return; }
  text="$(cat "$2" && echo .)"
  text="${text%.}"
  [[ "$text" =~ ^"kissan nimppari on "([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])$'\r\n'$ ]] ||
    fail "$what wrote $(printf '%q' "$text")"
}

# Runs "$@" with an empty environment and checks its announcement and status.
expect_runs() {
  local what="$1" status=0
  shift
  env -i "$@" kissa >"$work/out" 2>"$work/err" || status=$?
  [[ "$status" -eq 0 ]] || fail "$what exited with status $status: $(cat "$work/err")"
  expect_announcement "$what" "$work/out"
}

# Every line of the file ends in CR LF.
expect_crlf() {
  if grep -q $'[^\r]$' "$2" || grep -q '^$' "$2"; then
    fail "$1 has lines that do not end in CR LF"
  fi
}

# The list of entries of an archive must be exactly the given names.
expect_entries() {
  local what="$1" listing="$2"
  shift 2
  printf '%s\n' "$@" | sort | diff -u - <(sort "$listing") >"$work/diff" ||
    fail "$what holds other files than expected: $(cat "$work/diff")"
}

# The whole folder: exactly the table of the release, each file in SHA256SUMS.
read -r -a arches <<<"$("$source_dir/tools/dist.sh" --arches)"
expected=(SHA256SUMS NIMPPARI.ZIP "nimppari-$version-dos.img" "nimppari-$version-windows-x86_64.zip"
  "nimppari-$version-x86_64-linux-musl.tar.gz" "nimppari-$version-aarch64-linux-musl.tar.gz")
declare -A deb_of
for arch in "${arches[@]}"; do
  debs=("$dist/nimppari_${version}-"*"_$arch.deb")
  if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
    fail "not one package for $arch: ${debs[*]}"
    continue
  fi
  deb_of[$arch]="${debs[0]}"
  expected+=("$(basename "${debs[0]}")")
done
# The apt repository, and the signature of the sums with its key when signed.
expected+=(apt)
if [[ -e "$dist/SHA256SUMS.asc" ]]; then
  expected+=(SHA256SUMS.asc nimppari-release-key.asc)
fi
(cd "$dist" && ls -A) >"$work/dist-files"
expect_entries build/dist "$work/dist-files" "${expected[@]}"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
awk '{ print $2 }' "$dist/SHA256SUMS" >"$work/summed"
grep -vxE 'SHA256SUMS|SHA256SUMS.asc|nimppari-release-key.asc|apt' "$work/dist-files" |
  diff -u - "$work/summed" >/dev/null ||
  fail "SHA256SUMS does not name every file: $(cat "$work/summed")"

# Debian packages: installed by dpkg into a scratch root with a database of its own (which
# has no libc6, and is not of the package's architecture but for amd64), the program run
# from there.
for arch in "${!deb_of[@]}"; do
  deb="${deb_of[$arch]}"
  [[ "$(dpkg-deb -f "$deb" Architecture)" == "$arch" ]] ||
    fail "$deb: Architecture $(dpkg-deb -f "$deb" Architecture)"
  root="$work/root-$arch"
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-architecture \
    -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i $deb: $(cat "$work/dpkg.log")"
  dpkg --root="$root" -s nimppari 2>/dev/null | grep -qx 'Status: install ok installed' ||
    fail "$deb: not installed in the scratch root"
  read -r -a emulator <<<"${runner[$arch]}"
  expect_runs "$arch package" "${emulator[@]}" "$root/usr/bin/nimppari"
done

# The apt repository: an index for each architecture, the pool the same .deb files.
for arch in "${!deb_of[@]}"; do
  deb="$(basename "${deb_of[$arch]}")"
  cmp -s "$dist/apt/pool/main/n/nimppari/$deb" "${deb_of[$arch]}" || fail "apt/pool lacks $deb"
  grep -qx "Filename: pool/main/n/nimppari/$deb" "$dist/apt/dists/stable/main/binary-$arch/Packages" ||
    fail "apt/dists/stable/main/binary-$arch/Packages does not list $deb"
  zcmp -s "$dist/apt/dists/stable/main/binary-$arch/Packages.gz" \
    "$dist/apt/dists/stable/main/binary-$arch/Packages" || fail "Packages.gz of $arch is not Packages"
done
sed -n 's/^Architectures: //p' "$dist/apt/dists/stable/Release" | tr ' ' '\n' | sort |
  diff - <(printf '%s\n' "${arches[@]}" | sort) >/dev/null ||
  fail "apt/dists/stable/Release does not name the architectures ${arches[*]}"

# Static musl programs: unpacked, no program interpreter, stripped, run with nothing.
pages=(nimppari.1)
for page_source in "$source_dir"/doc/nimppari.*.1.in; do
  [[ -f "$page_source" ]] && pages+=("$(basename "${page_source%.in}")")
done
for build in x86_64:X86-64: aarch64:AArch64:qemu-aarch64; do
  IFS=: read -r cpu machine emulator <<<"$build"
  name="nimppari-$version-$cpu-linux-musl"
  tar -C "$work" -xzf "$dist/$name.tar.gz"
  tar -tzf "$dist/$name.tar.gz" | grep -v '/$' >"$work/entries"
  expect_entries "$name.tar.gz" "$work/entries" "${pages[@]/#/$name/}" "$name/nimppari" \
    "$name/README.md" "$name/LICENSE"
  program="$work/$name/nimppari"
  headers="$(readelf -hlSW "$program")"
  grep -q "Machine: *.*$machine" <<<"$headers" || fail "$name: not a program for $machine"
  ! grep -qE 'INTERP|DYNAMIC' <<<"$headers" || fail "$name: not a static program"
  ! grep -q '\.symtab' <<<"$headers" || fail "$name: not stripped"
  cmp -s "$work/$name/LICENSE" "$source_dir/LICENSE" || fail "$name: another LICENSE"
  expect_runs "$name" $emulator "$program"
done

# Windows: unpacked, run under Wine from its folder.
name="nimppari-$version-windows-x86_64"
unzip -q "$dist/$name.zip" -d "$work/windows"
unzip -Z1 "$dist/$name.zip" >"$work/entries"
expect_entries "$name.zip" "$work/entries" "$name/nimppari.exe" "$name/README.txt" \
  "$name/LICENSE.txt"
expect_crlf "$name/README.txt" "$work/windows/$name/README.txt"
expect_crlf "$name/LICENSE.txt" "$work/windows/$name/LICENSE.txt"
"$source_dir/tests/wine-run.sh" "$work/wine" --start
status=0
(cd "$work/windows/$name" && "$source_dir/tests/wine-run.sh" "$work/wine" nimppari.exe kissa) \
  >"$work/out" || status=$?
"$source_dir/tests/wine-run.sh" "$work/wine" --stop
[[ "$status" -eq 0 ]] || fail "nimppari.exe exited with status $status"
expect_announcement nimppari.exe "$work/out"

# The FreeDOS package: its entries, Deflate, its texts for DOS, its sources.
freedos="$work/freedos"
unzip -q "$dist/NIMPPARI.ZIP" -d "$freedos"
unzip -Z1 "$dist/NIMPPARI.ZIP" >"$work/entries"
expect_entries NIMPPARI.ZIP "$work/entries" APPINFO/NIMPPARI.LSM BIN/NIMPPARI.COM \
  DOC/NIMPPARI/README.TXT DOC/NIMPPARI/LICENSE.TXT SOURCE/NIMPPARI/SOURCES.ZIP
unzip -Zv "$dist/NIMPPARI.ZIP" | grep 'compression method:' | grep -v deflated &&
  fail "NIMPPARI.ZIP has entries not compressed with Deflate"
grep -vE '^([A-Z0-9_]{1,8}/)*[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$' "$work/entries" &&
  fail "NIMPPARI.ZIP has names that are not 8.3"
lsm="$freedos/APPINFO/NIMPPARI.LSM"
expect_crlf NIMPPARI.LSM "$lsm"
[[ "$(head -n1 "$lsm")" == $'Begin3\r' && "$(tail -n1 "$lsm")" == $'End\r' ]] ||
  fail "NIMPPARI.LSM is not framed by Begin3 and End"
for field in Title Version Entered-date Description Summary Keywords Author Maintained-by \
  Platforms Copying-policy; do
  grep -q "^$field: " "$lsm" || fail "NIMPPARI.LSM has no $field"
done
grep -qE "^Version: +$version"$'\r$' "$lsm" || fail "NIMPPARI.LSM: not version $version"
grep -qE '^Entered-date: +[0-9]{4}-[0-9]{2}-[0-9]{2}'$'\r$' "$lsm" ||
  fail "NIMPPARI.LSM: Entered-date is not YYYY-MM-DD"
grep -qE '^Platforms: +DOS, FreeDOS'$'\r$' "$lsm" || fail "NIMPPARI.LSM: Platforms"
grep -qE '^Copying-policy: +MIT'$'\r$' "$lsm" || fail "NIMPPARI.LSM: Copying-policy"
readme="$freedos/DOC/NIMPPARI/README.TXT"
expect_crlf README.TXT "$readme"
expect_crlf LICENSE.TXT "$freedos/DOC/NIMPPARI/LICENSE.TXT"
# README.md's ä is byte 84h in code page 437, not UTF-8's C3 A4.
if grep -q $'\xc3\xa4' "$source_dir/README.md"; then
  grep -q $'\x84' "$readme" && ! grep -q $'\xc3\xa4' "$readme" ||
    fail "README.TXT is not in code page 437"
fi
sources="$freedos/SOURCE/NIMPPARI/SOURCES.ZIP"
for file in CMakeLists.txt src/main.cc tools/dist.sh; do
  unzip -p "$sources" "$file" | cmp -s - <(git -C "$source_dir" show "HEAD:$file") ||
    fail "SOURCES.ZIP: $file is not the one of HEAD"
done

# The floppy image: 1.44 MB FAT12 with the three files.
image="$dist/nimppari-$version-dos.img"
[[ "$(stat -c %s "$image")" -eq 1474560 ]] || fail "the floppy image is not 1.44 MB"
file -b "$image" | grep -q 'FAT (12 bit)' || fail "the floppy image is not FAT12: $(file -b "$image")"
mdir -b -i "$image" :: | sed 's|^::/||' >"$work/entries"
expect_entries "the floppy image" "$work/entries" NIMPPARI.COM README.TXT LICENSE.TXT
mtype -i "$image" ::NIMPPARI.COM | cmp -s - "$freedos/BIN/NIMPPARI.COM" ||
  fail "the floppy's NIMPPARI.COM is not the package's"

# Both DOS programs in one headless DOSBox: the package's from drive D:, the floppy's as
# A:\NIMPPARI from the image mounted as a floppy.
mkdir "$work/c" "$work/home"
printf '%s\r\n' 'D:\NIMPPARI.COM kissa > ZIP.TXT' 'A:\NIMPPARI kissa > IMG.TXT' \
  'echo done> DONE.TXT' >"$work/c/RUN.BAT"
printf '[cpu]\ncycles=fixed 20000\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' \
  >"$work/dosbox.conf"
printf '[autoexec]\nmount c "%s"\nmount d "%s"\nimgmount a "%s" -t floppy\nc:\ncall RUN.BAT\nexit\n' \
  "$work/c" "$freedos/BIN" "$image" >>"$work/dosbox.conf"
status=0
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 2 30 dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1 || status=$?
if [[ "$status" -ne 0 || ! -f "$work/c/DONE.TXT" ]]; then
  fail "DOSBox (status $status) did not run the batch file to its end"
  tail -n 20 "$work/dosbox.log" >&2
fi
expect_announcement "NIMPPARI.COM from NIMPPARI.ZIP" "$work/c/ZIP.TXT"
expect_announcement 'A:\NIMPPARI from the floppy image' "$work/c/IMG.TXT"

if ((failures > 0)); then
  exit 1
fi
echo "PASS: every download of build/dist works"
