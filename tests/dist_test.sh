#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The downloads of a release (tools/dist.sh, build/dist/), each tried as its user would.
#
# Usage: dist_test.sh artifacts SOURCE_DIR VERSION
#          every file of SOURCE_DIR/build/dist: installed or unpacked and run
#        dist_test.sh reproducible SOURCE_DIR
#          tools/dist.sh again from a clone of HEAD at a path with a space, $, [ ] and ä,
#          checked out with core.autocrlf=true, with attributes and replace refs of its own
#          and the system's gitattributes set, with TMPDIR on another file system mounted
#          noexec, umask 077, another locale, TZ and HOME, a packager's build variables
#          set, one processor and a date 400 days on: the same files as
#          SOURCE_DIR/build/dist (diffoscope, where installed, shows how one differs), or,
#          when that is signed, the same but for their signatures (tools/rebuild-check.sh)
#        dist_test.sh tarball SOURCE_DIR VERSION
#          the source tarball unpacked, without git or CI: configured, built and tested
#          as a packager does, and its tools/dist.sh making the same files
#        dist_test.sh refusals SOURCE_DIR
#          tools/dist.sh in a copy of the release tree without a program it calls, with
#          keys that cannot sign, with a changed file: status 1 and the reason, before
#          anything is built; and a last step that fails: build/dist is left as it was
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or build/dist is missing, CI not set).
set -euo pipefail
export LC_ALL=C

mode="$1"
source_dir="$(cd "$2" && pwd)"
dist="$source_dir/build/dist"

source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"

[[ "$mode" == refusals || -f "$dist/SHA256SUMS" ]] ||
  skip_or_fail "no $dist/SHA256SUMS: run tools/dist.sh first"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# compare_releases FIRST SECOND: every file of the two build/dist folders the same, the
# apt repository too; each that differs is named and shown (diffoscope, where installed).
compare_releases() {
  local first="$1" second="$2" file
  if [[ -f "$first/SHA256SUMS.asc" ]]; then
    # A signed release and this unsigned run: the same files but for their signatures, as
    # the rebuild check finds them (the key the release carries; the certificate it carries).
    if bash "$source_dir/tools/rebuild-check.sh" --key "$first/nimppari-release-key.asc" \
      --rebuilt "$second" "$first" >"$work/rebuild-check.log" 2>&1; then
      echo "the signed $first: every file the unsigned run's but for its signature"
    else
      grep -E ': differs|^rebuild-check:' "$work/rebuild-check.log" >&2 || cat "$work/rebuild-check.log" >&2
      fail "the signed $first is not the unsigned run's files but for their signatures"
    fi
    return
  fi
  diff -rq "$first/apt" "$second/apt" >&2 || fail "the apt repositories differ"
  cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS" && return
  join -j 2 -a 1 -a 2 -e missing -o 0,1.1,2.1 <(sort -k 2 "$first/SHA256SUMS") \
    <(sort -k 2 "$second/SHA256SUMS") | awk '$2 != $3 { print $1 }' >"$work/differing"
  while read -r file; do
    fail "$file differs between the two runs"
    [[ -f "$first/$file" && -f "$second/$file" ]] || continue
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$first/$file" "$second/$file" 2>&1 | head -n 60 >&2 || true
    elif [[ "$file" == *.deb ]]; then
      diff <(dpkg-deb -I "$first/$file"; dpkg-deb -c "$first/$file") \
        <(dpkg-deb -I "$second/$file"; dpkg-deb -c "$second/$file") | head -n 40 >&2 || true
    else
      diff <(cat -v "$first/$file") <(cat -v "$second/$file") | head -n 20 >&2 || true
    fi
  done <"$work/differing"
}

if [[ "$mode" == reproducible ]]; then
  need faketime taskset unshare mount
  expect_release_of_tree "$source_dir" "$dist"
  # A clone at a path with a space, $, [ ] and a non-ASCII letter, checked out with
  # core.autocrlf=true, with local git state that must not reach the release: attributes of
  # its own, and replace refs for HEAD (another time) and for a file's blob. (In an unpacked
  # tarball: a copy of its files.)
  clone="$work/a b\$c [1] ä/nimppari"
  if in_git_work_tree "$source_dir"; then
    git -c core.autocrlf=true -c advice.detachedHead=false clone -q --no-local "$source_dir" "$clone"
    git -C "$clone" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
    printf '%s\n' 'README.md export-ignore' 'LICENSE export-subst' '*.cc text eol=crlf' \
      >"$clone/.git/info/attributes"
    replacement="$(git -C "$clone" cat-file commit HEAD | sed 's/^\(committer .*\) [0-9]* \([-+][0-9]*\)$/\1 1000000000 \2/' |
      git -C "$clone" hash-object -t commit -w --stdin)"
    git -C "$clone" replace HEAD "$replacement"
    git -C "$clone" replace "$(git -C "$clone" rev-parse HEAD:LICENSE)" \
      "$(echo "Another licence" | git -C "$clone" hash-object -w --stdin)"
    [[ -z "$(git -C "$clone" status --porcelain --untracked-files=no)" ]] ||
      fail "the clone's local state shows as changes: $(git -C "$clone" status --porcelain)"
  else
    copy_release_tree "$source_dir" "$clone"
  fi
  # TMPDIR on another file system than the first run's (the default temporary folder), at
  # a path with a space, $ and ä too (not [ ], which CPack cannot take): the presets build
  # in the tree unpacked there. It is mounted noexec, and the system's gitattributes says
  # what the clone's does, in a mount namespace of the run's own.
  first_fs="$(stat -f -c %T "${TMPDIR:-/tmp}")"
  tmp_parent=""
  for candidate in /dev/shm "$source_dir/build"; do
    if [[ -d "$candidate" && -w "$candidate" && "$(stat -f -c %T "$candidate")" != "$first_fs" ]]
    then
      tmp_parent="$candidate"
      break
    fi
  done
  [[ -n "$tmp_parent" ]] || skip_or_fail "no folder on another file system than $first_fs"
  tmp="$(mktemp -d "$tmp_parent/nimppari \$tmp ä.XXXXXX")"
  trap 'rm -rf "$work" "$tmp"' EXIT
  mkdir "$work/etc-upper" "$work/etc-work"
  # shellcheck disable=SC2016 # Expanded by the namespace's shell.
  namespace_setup='set -e
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc-upper,workdir=$1/etc-work" /etc
cp "$1/info-attributes" /etc/gitattributes
mount --bind "$2" "$2"
mount -o remount,bind,noexec "$2"
cp /bin/true "$2/probe"
if "$2/probe" 2>/dev/null; then echo "TMPDIR is not noexec" >&2; exit 1; fi
rm "$2/probe"
shift 2
exec "$@"'
  printf '%s\n' 'README.md export-ignore' 'LICENSE export-subst' '* text eol=crlf' \
    >"$work/info-attributes"
  namespace=(unshare -m)
  [[ "$(id -u)" -eq 0 ]] || namespace=(unshare -r -m)
  "${namespace[@]}" true 2>/dev/null ||
    skip_or_fail "no mount namespace of its own (${namespace[*]}: root, or user namespaces)"
  # A HOME whose configuration would change the flags and the source archive.
  home="$work/home"
  mkdir -p "$home/.config/dpkg"
  echo "APPEND CXXFLAGS -O0" >"$home/.config/dpkg/buildflags.conf"
  printf '[core]\n\tautocrlf = true\n[tar]\n\tumask = 0\n' >"$home/.gitconfig"
  # One processor: the first this process may run on.
  cpu="$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')"
  status=0
  (
    umask 077
    cd /
    "${namespace[@]}" bash -c "$namespace_setup" namespace "$work" "$tmp" \
      env HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ='<+1345>-13:45' \
      CFLAGS=-O0 CXXFLAGS=-O0 CPPFLAGS=-DNDEBUG=0 LDFLAGS=-Wl,--build-id=sha1 \
      DEB_BUILD_OPTIONS="noopt nostrip" DEB_BUILD_MAINT_OPTIONS=hardening=-all \
      DEB_CXXFLAGS_APPEND=-O0 DEB_LDFLAGS_SET=-Wl,-z,norelro SOURCE_DATE_EPOCH=1 \
      CC=false CXX=false CMAKE_GENERATOR=Ninja CMAKE_BUILD_TYPE=Debug MAKEFLAGS=-j1 \
      GZIP=-1 TAR_OPTIONS=--owner=1234 ZIPOPT=-0 \
      taskset -c "$cpu" faketime -f '+400d' "$clone/tools/dist.sh"
  ) >"$work/dist.log" 2>&1 || status=$?
  if [[ "$status" -ne 0 ]]; then
    cat "$work/dist.log" >&2
    echo "FAIL: the second release exited with status $status" >&2
    exit 1
  fi
  second="$clone/build/dist"
  # Nothing but build/dist/ in the clone, nothing left in the temporary folder.
  [[ "$(ls -A "$clone/build")" == dist ]] ||
    fail "the release left in the clone's build/: $(ls -A "$clone/build")"
  [[ -z "$(ls -A "$tmp")" ]] || fail "the release left in TMPDIR: $(ls -A "$tmp")"
  compare_releases "$dist" "$second"
  ((failures == 0)) || exit 1
  echo "PASS: the same files from $clone, TMPDIR on $(stat -f -c %T "$tmp") (the first:" \
    "$first_fs), noexec, the clone's and the system's git state ignored"
  exit 0
fi

# tarball: the source tarball is a whole project. Unpacked where there is no git and CI is
# not set, as a packager builds it: configured, built and tested (a test that needs what is
# not there skips, saying why), and its tools/dist.sh makes every download again, the
# tarball included, byte for byte.
if [[ "$mode" == tarball ]]; then
  need cmake ctest
  version="$3"
  tar -C "$work" -xzf "$dist/nimppari-$version.tar.gz"
  tree="$work/nimppari-$version"
  no_git_path="$(path_without git "$work/path")"
  in_tree() {
    (cd "$tree" && env -u CI PATH="$no_git_path" GIT_CEILING_DIRECTORIES="$work" "$@") \
      >"$work/step.log" 2>&1 || { tail -n 60 "$work/step.log" >&2; fail "in the tarball: $*"; exit 1; }
  }
  jobs="$(nproc)"
  in_tree cmake -S . -B b -DCMAKE_BUILD_TYPE=Release
  in_tree cmake --build b -j "$jobs"
  in_tree ctest --test-dir b -j "$jobs" --output-on-failure
  grep -E 'tests passed|Not Run|Skipped' "$work/step.log" | sed 's/^/  /'
  in_tree tools/dist.sh
  compare_releases "$dist" "$tree/build/dist"
  ((failures == 0)) || exit 1
  echo "PASS: the tarball builds and passes its tests without git, and makes the same release"
  exit 0
fi

# refusals: the release refuses, before building anything, to run without a program it
# calls, with a key that cannot sign, or on a tree with uncommitted changes; a step that
# fails at the end leaves the earlier release as it was too. gpg runs through a stand-in
# that notes the GPG_TTY and TERM it gets (the passphrase prompt needs them).
if [[ "$mode" == refusals ]]; then
  need gpg gpgconf openssl osslsigncode faketime
  tree="$work/tree"
  copy_release_tree "$source_dir" "$tree"
  changed_message="source-tarball: uncommitted changes" changed_line=" M src/announcement.cc"
  if ! in_git_work_tree "$source_dir"; then
    changed_message="files changed or missing since the tarball was made" changed_line="  src/announcement.cc"
  fi
  mkdir -p "$tree/build/dist"
  echo "an earlier release" >"$tree/build/dist/SHA256SUMS"
  cp -a "$tree/build/dist" "$work/earlier"
  # OpenPGP keys, one keyring: two that share a user id, and one that expired in 2021.
  gnupg="$work/gnupg"
  mkdir -m 700 "$gnupg"
  trap 'GNUPGHOME="$gnupg" gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
  for key in shared: shared: expired:20200101T000000; do
    time="${key#*:}"
    GNUPGHOME="$gnupg" gpg --batch --yes --quiet --passphrase '' ${time:+--faked-system-time "$time"} \
      --quick-gen-key "nimppari ${key%%:*} test key <${key%%:*}@nimppari.invalid>" ed25519 sign 1y \
      2>/dev/null
  done
  expired_key="$(GNUPGHOME="$gnupg" gpg --with-colons --list-secret-keys 2>/dev/null |
    awk -F: '$1 == "sec" && $2 == "e" { expired = 1 } expired && $1 == "fpr" { print $10; exit }')"
  [[ -n "$expired_key" ]] || fail "no expired test key was made"
  # And keys that can sign but not a release: an EdDSA key, an RSA key whose public key is
  # not in keys/, and one whose keys/ file is older than its extended expiry.
  fingerprint_of() {
    GNUPGHOME="$gnupg" gpg --with-colons --list-secret-keys "$1" 2>/dev/null |
      awk -F: '$1 == "fpr" { print $10; exit }'
  }
  for key in edwards:ed25519 absent:rsa2048 extended:rsa2048; do
    GNUPGHOME="$gnupg" gpg --batch --yes --quiet --passphrase '' \
      --quick-gen-key "nimppari ${key%%:*} test key <${key%%:*}@nimppari.invalid>" "${key#*:}" sign 1y \
      2>/dev/null
  done
  edwards_key="$(fingerprint_of edwards@nimppari.invalid)"
  absent_key="$(fingerprint_of absent@nimppari.invalid)"
  extended_key="$(fingerprint_of extended@nimppari.invalid)"
  GNUPGHOME="$gnupg" gpg --batch --armor --export-options export-minimal --export "$extended_key" \
    >"$tree/keys/$extended_key.asc"
  GNUPGHOME="$gnupg" gpg --batch --quiet --passphrase '' --quick-set-expire "$extended_key" 2y \
    2>/dev/null
  # Certificates: one valid for 30 days, one that expired 9 days ago; password files.
  for certificate in good: expired:-10d; do
    offset="${certificate#*:}"
    ${offset:+faketime -f "$offset"} openssl req -x509 -newkey rsa:2048 -nodes -days 1 \
      -subj "/CN=nimppari test" -addext extendedKeyUsage=codeSigning \
      -keyout "$work/${certificate%%:*}.key" -out "$work/${certificate%%:*}.pem" 2>/dev/null
  done
  openssl rand -hex 16 >"$work/password"
  echo "not the password" >"$work/wrong-password"
  cp "$work/password" "$work/readable-password"
  chmod 600 "$work/password" "$work/wrong-password"
  chmod 644 "$work/readable-password"
  for certificate in good expired; do
    openssl pkcs12 -export -inkey "$work/$certificate.key" -in "$work/$certificate.pem" \
      -out "$work/$certificate.pfx" -passout "file:$work/password"
  done
  mkdir "$work/stand-ins" "$work/tmp [1]"
  printf '#!/bin/sh\necho "GPG_TTY=$GPG_TTY TERM=$TERM" >>"%s"\nexec "%s" "$@"\n' \
    "$work/gpg-environment" "$(command -v gpg)" >"$work/stand-ins/gpg"
  chmod 755 "$work/stand-ins/gpg"
  authenticode="NIMPPARI_AUTHENTICODE_PFX=$work/good.pfx"
  # What | program hidden from PATH, or made to fail | environment (;-separated) | file
  # changed (the last case: it stays) | what standard error must say | "built" when it fails
  # after building
  while IFS='|' read -r what program environment changed message built; do
    search_path="$PATH"
    case "$program" in
      hide:*) search_path="$(path_without "${program#hide:}" "$work/path-without-${program#hide:}")" ;;
      fail:*)
        printf '#!/bin/sh\necho "%s: made to fail" >&2\nexit 1\n' "${program#fail:}" \
          >"$work/stand-ins/${program#fail:}"
        chmod 755 "$work/stand-ins/${program#fail:}"
        ;;
    esac
    IFS=';' read -r -a assignments <<<"$environment"
    [[ -z "$changed" ]] || echo "// changed" >>"$tree/$changed"
    status=0
    env PATH="$work/stand-ins:$search_path" GPG_TTY=/dev/pts/nimppari-test TERM=nimppari-test \
      "${assignments[@]}" "$tree/tools/dist.sh" >"$work/out" 2>"$work/err" || status=$?
    [[ "$status" -eq 1 ]] || fail "$what: status $status, not 1: $(cat "$work/err")"
    grep -qF -- "$message" "$work/err" ||
      fail "$what: standard error does not say '$message': $(tail -n 20 "$work/err")"
    diff -r "$work/earlier" "$tree/build/dist" >/dev/null || fail "$what: build/dist was changed"
    [[ "$(ls -A "$tree/build")" == dist ]] || fail "$what: the run left $(ls -A "$tree/build")"
    if [[ -z "$built" ]] && grep -q '^== ' "$work/out"; then
      fail "$what: the release built $(grep '^== ' "$work/out")"
    fi
    [[ -z "$changed" ]] || ! grep -qxF -- "$changed_line" "$work/err" ||
      changed_named=yes
    [[ "$program" != fail:* ]] || rm "$work/stand-ins/${program#fail:}"
  done <<CASES
dpkg-shlibdeps missing|hide:dpkg-shlibdeps||||dist: dpkg-shlibdeps is not installed (Debian package dpkg-dev)
dpkg-buildflags missing|hide:dpkg-buildflags||||dist: dpkg-buildflags is not installed (Debian package dpkg-dev)
awk missing|hide:awk||||dist: awk is not installed (Debian package mawk)
TMPDIR with [ ]||TMPDIR=$work/tmp [1]||in its path, which CMake and CPack cannot take
a user id that two keys share||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=nimppari shared test key||must be the key's full fingerprint
a key not in the keyring||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$(printf '%040d' 0)||no secret key
an expired key||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$expired_key||has expired
an EdDSA key||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$edwards_key||rpm 4.14 (RHEL 8, openSUSE Leap 15) reads RSA and DSA keys only
a key not in keys/||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$absent_key||is not in keys/: commit its public key
keys/ older than the key's expiry||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$extended_key||keys/$extended_key.asc is not the key
a wrong Authenticode password||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/wrong-password||cannot be opened with the password
a password file others can read||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/readable-password||chmod 600
an expired certificate||NIMPPARI_AUTHENTICODE_PFX=$work/expired.pfx;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/password||has expired
the last step failing|fail:apt-ftparchive|NIMPPARI_DIST_ARCHES=amd64||apt-ftparchive: made to fail|built
a changed source file|||src/announcement.cc|$changed_message
CASES
  [[ -n "${changed_named:-}" ]] || fail "a changed source file: the file is not named"
  sort -u "$work/gpg-environment" | diff - <(echo "GPG_TTY=/dev/pts/nimppari-test TERM=nimppari-test") ||
    fail "gpg did not get GPG_TTY and TERM: $(sort -u "$work/gpg-environment")"
  ((failures == 0)) || exit 1
  echo "PASS: the release refuses to start without its programs, with keys that cannot sign," \
    "on a changed tree, and leaves the earlier release when its last step fails"
  exit 0
fi
[[ "$mode" == artifacts ]] || { echo "unknown mode: $mode" >&2; exit 2; }
version="$3"

need dpkg dpkg-deb readelf tar unzip zcmp sha256sum mdir mtype file dosbox timeout iconv \
  qemu-aarch64 qemu-arm qemu-i386 qemu-mips64el qemu-mipsel qemu-ppc64le qemu-riscv64 qemu-s390x
"$source_dir/tests/wine-run.sh" "$work/wine" --check || exit $?

# How each Debian architecture's program runs here: qemu-user with the cross libraries.
declare -A runner=(
  [amd64]=""
  [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu"
  [armel]="qemu-arm -L /usr/arm-linux-gnueabi"
  [armhf]="qemu-arm -L /usr/arm-linux-gnueabihf"
  [i386]="qemu-i386 -L /usr/i686-linux-gnu"
  [mips64el]="qemu-mips64el -L /usr/mips64el-linux-gnuabi64"
  [mipsel]="qemu-mipsel -L /usr/mipsel-linux-gnu"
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
expected=(SHA256SUMS NIMPPARI.ZIP "nimppari-$version.tar.gz" "nimppari-$version.buildinfo"
  "nimppari-$version-dos.img"
  "nimppari-$version-windows-x86_64.zip" "nimppari-$version-windows-x86_64.msi")
# Each static tarball's processor: the Machine of its ELF header, and how it runs here (the
# ARM ones on Debian's baseline CPUs).
static_builds=(x86_64:X86-64: aarch64:AArch64:qemu-aarch64 "armv5te:ARM:qemu-arm -cpu arm926"
  "armv7:ARM:qemu-arm -cpu cortex-a8" "i686:Intel 80386:qemu-i386"
  "mips64el:MIPS R3000:qemu-mips64el" "mipsel:MIPS R3000:qemu-mipsel"
  powerpc64le:PowerPC64:qemu-ppc64le "s390x:IBM S/390:qemu-s390x")
for build in "${static_builds[@]}"; do
  expected+=("nimppari-$version-${build%%:*}-linux-musl.tar.gz")
done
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
# The rpm and pacman packages (tried by tests/rpm_pacman_test.sh); the apt, rpm and pacman
# repositories, and the signatures of the sums and the pacman packages when signed.
for cpu in x86_64 aarch64 armv7hl i686 ppc64le s390x; do
  expected+=("nimppari-$version-1.$cpu.rpm")
done
for cpu in x86_64 aarch64 armv7h i686 powerpc64le; do
  expected+=("nimppari-$version-1-$cpu.pkg.tar.zst")
  [[ -e "$dist/SHA256SUMS.asc" ]] && expected+=("nimppari-$version-1-$cpu.pkg.tar.zst.sig")
done
expected+=(apt rpm pacman)
if [[ -e "$dist/SHA256SUMS.asc" ]]; then
  expected+=(SHA256SUMS.asc nimppari-release-key.asc)
fi
(cd "$dist" && ls -A) >"$work/dist-files"
expect_entries build/dist "$work/dist-files" "${expected[@]}"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
awk '{ print $2 }' "$dist/SHA256SUMS" >"$work/summed"
grep -vxE 'SHA256SUMS|SHA256SUMS.asc|nimppari-release-key.asc|apt|rpm|pacman' "$work/dist-files" |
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

# The README every download ships, made from the sources' for where it goes.
python3 "$source_dir/tools/shipped-readme.py" "$source_dir/README.md" >"$work/shipped-readme.md" ||
  fail "tools/shipped-readme.py made no README"

# Static musl programs: unpacked, no program interpreter, stripped, run with nothing.
pages=(nimppari.1)
for page_source in "$source_dir"/doc/nimppari.*.1.in; do
  [[ -f "$page_source" ]] && pages+=("$(basename "${page_source%.in}")")
done
for build in "${static_builds[@]}"; do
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
  cmp -s "$work/$name/README.md" "$work/shipped-readme.md" ||
    fail "$name: README.md is not the one made for the downloads (tools/shipped-readme.py)"
  expect_runs "$name" $emulator "$program"
done

# Windows: unpacked, run under Wine from its folder.
name="nimppari-$version-windows-x86_64"
unzip -q "$dist/$name.zip" -d "$work/windows"
unzip -Z1 "$dist/$name.zip" >"$work/entries"
expect_entries "$name.zip" "$work/entries" "$name/nimppari.exe" "$name/README.txt" \
  "$name/LICENSE.txt"
expect_crlf "$name/README.txt" "$work/windows/$name/README.txt"
sed 's/\r$//' "$work/windows/$name/README.txt" | cmp -s - "$work/shipped-readme.md" ||
  fail "$name/README.txt is not the README made for the downloads (tools/shipped-readme.py)"
expect_crlf "$name/LICENSE.txt" "$work/windows/$name/LICENSE.txt"
status="$(wine_once "$work/wine" "$work/windows/$name" "$work/out" nimppari.exe kissa)"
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
# The source tarball: HEAD's files in nimppari-<version>/, owned by root, 0644 or 0755; the
# FreeDOS package's SOURCES.ZIP: the same files.
name="nimppari-$version"
tarball="$dist/$name.tar.gz"
mkdir "$work/tarball" "$work/head" "$work/sources"
tar -C "$work/tarball" -xzf "$tarball"
[[ "$(ls -A "$work/tarball")" == "$name" ]] ||
  fail "$name.tar.gz does not hold one folder $name: $(ls -A "$work/tarball")"
# HEAD's files (in an unpacked tarball: those of its RELEASE_SOURCES) and RELEASE_SOURCES,
# which names them and the commit.
record="$work/tarball/$name/RELEASE_SOURCES"
if in_git_work_tree "$source_dir"; then
  git -C "$source_dir" archive --format=tar HEAD | tar -C "$work/head" -xf -
  cp "$record" "$work/head/RELEASE_SOURCES"
  grep -qx "commit $(git -C "$source_dir" rev-parse HEAD)" "$record" &&
    grep -qx "time $(git -C "$source_dir" log -1 --format=%ct)" "$record" ||
    fail "RELEASE_SOURCES does not name HEAD and its time: $(grep -v '^[0-9#]' "$record")"
else
  copy_source_files "$source_dir" "$work/head"
fi
diff -r "$work/head" "$work/tarball/$name" >"$work/diff" ||
  fail "$name.tar.gz does not hold HEAD's files: $(head -n 20 "$work/diff")"
(cd "$work/tarball/$name" && grep -E '^(644|755) ' RELEASE_SOURCES |
  awk '{ sum = $2; $1 = $2 = ""; print sum "  " substr($0, 3) }' | sha256sum --quiet -c -) ||
  fail "RELEASE_SOURCES does not give the tarball's files"
tar -tvzf "$tarball" | awk '$2 != "root/root" || $1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x)$/' |
  grep -v 'pax_global_header' >"$work/odd" && fail "$name.tar.gz entries: $(head "$work/odd")"
unzip -q "$freedos/SOURCE/NIMPPARI/SOURCES.ZIP" -d "$work/sources"
diff -r "$work/tarball/$name" "$work/sources" >"$work/diff" ||
  fail "SOURCES.ZIP does not hold the source tarball's files: $(head -n 20 "$work/diff")"

# The floppy image: 1.44 MB FAT12 with the three files.
image="$work/floppy.img"  # A copy at a plain path: mtools hands its file names to the shell.
cp "$dist/nimppari-$version-dos.img" "$image"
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

# The record of the build: its fields, the checksum of every other download, and the
# toolchain's packages at the versions installed here (those that make every kind of file).
buildinfo="$dist/nimppari-$version.buildinfo"
field() { sed -n "s/^$1: //p" "$buildinfo"; }
[[ "$(field Format)" == 1.0 && "$(field Source)" == nimppari && "$(field Version)" == "$version" &&
  "$(field Build-Architecture)" == "$(dpkg --print-architecture)" ]] ||
  fail "the .buildinfo's fields: $(head -n 5 "$buildinfo")"
epoch="$(sed -n 's/^time //p' "$record")"
[[ "$(field Build-Date)" == "$(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')" ]] ||
  fail "Build-Date: $(field Build-Date), not the commit's time $epoch"
sed -n '/^Checksums-Sha256:$/,/^[^ ]/s/^ \([0-9a-f]*\) \([0-9]*\) \(.*\)/\1  \3/p' "$buildinfo" \
  >"$work/buildinfo-sums"
grep -v " nimppari-$version.buildinfo$" "$dist/SHA256SUMS" | diff -u - "$work/buildinfo-sums" ||
  fail "the .buildinfo's Checksums-Sha256 are not those of the other downloads"
for package in cmake dpkg-dev gzip zip binutils musl-dev "musl-dev:arm64" mingw-w64-x86-64-dev \
  g++-mingw-w64-x86-64-posix dosfstools mtools liblzma5 \
  "g++-$(g++ -dumpversion | cut -d. -f1)"; do
  arch="$(dpkg --print-architecture)"
  [[ "$package" != *:* ]] || arch="${package#*:}"
  installed="$(dpkg-query -W -f '${Architecture} ${Version}\n' "${package%%:*}" |
    awk -v arch="$arch" '$1 == arch || $1 == "all" { print $2; exit }')"
  grep -qxF -e " $package (= $installed)," -e " $package (= $installed)" "$buildinfo" ||
    fail "the .buildinfo does not name $package (= $installed)"
done

if ((failures > 0)); then
  exit 1
fi
echo "PASS: every download of build/dist works"
