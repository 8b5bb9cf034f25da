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
#          tools/dist.sh in a copy of the release tree with each wrong input (a missing
#          program, a wrong URL, architecture list or version, keys, password files or a
#          GNUPGHOME that cannot be used, a changed file): its status and its one line,
#          before anything is built; a last step that fails, a full TMPDIR or build/:
#          build/dist is left as it was; runs stopped by stand-ins: a second run at once,
#          a killed run's leftovers, a signal between the swap's steps, a process as the
#          packages' build id changing the program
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
  # A release with changes under [Unreleased] says so, and one without says nothing.
  unreleased="$(awk '/^## / { section = ($0 ~ /^## \[Unreleased\]/) } section && /^- / { n++ }
    END { print n + 0 }' "$clone/CHANGELOG.md")"
  if ((unreleased > 0)); then
    grep -q "^dist: warning: CHANGELOG.md lists $unreleased unreleased changes" "$work/dist.log" ||
      fail "the release does not say that CHANGELOG.md has unreleased changes"
  else
    ! grep -q "unreleased changes" "$work/dist.log" || fail "the release warns of no change"
  fi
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
  # A key a release can sign with (RSA; committed in keys/ of the stopped runs' tree).
  GNUPGHOME="$gnupg" gpg --batch --yes --quiet --passphrase '' \
    --quick-gen-key "nimppari release test key <release@nimppari.invalid>" rsa2048 sign 1y 2>/dev/null
  release_key="$(fingerprint_of release@nimppari.invalid)"
  # (In keys/ of the first tree too, but not committed: a release refuses it.)
  GNUPGHOME="$gnupg" gpg --batch --armor --export-options export-minimal --export "$release_key" \
    >"$tree/keys/$release_key.asc"
  # Certificates: one valid now, one that expired 9 days ago, one valid from 3 days on.
  for certificate in good: expired:-10d later:+3d; do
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
  for certificate in good expired later; do
    openssl pkcs12 -export -inkey "$work/$certificate.key" -in "$work/$certificate.pem" \
      -out "$work/$certificate.pfx" -passout "file:$work/password"
  done
  # Password files: a FIFO, another user's, one in a folder anyone can write, one with a
  # second line (only the first is the password); a GNUPGHOME anyone can write; a key with
  # a passphrase (not held by gpg-agent).
  mkfifo -m 600 "$work/fifo-password"
  install -m 600 -o nobody "$work/password" "$work/nobodys-password"
  mkdir -m 777 "$work/open"
  install -m 600 "$work/password" "$work/open/password"
  { cat "$work/password"; echo "a second line"; } >"$work/two-line-password"
  chmod 600 "$work/two-line-password"
  mkdir -m 777 "$work/open-gnupg"
  GNUPGHOME="$gnupg" gpg --batch --quiet --pinentry-mode loopback --passphrase 'a passphrase' \
    --quick-gen-key "nimppari protected test key <protected@nimppari.invalid>" ed25519 sign 1y \
    2>/dev/null
  protected_key="$(GNUPGHOME="$gnupg" gpg --with-colons --list-secret-keys protected@nimppari.invalid \
    2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')"
  GNUPGHOME="$gnupg" gpgconf --reload gpg-agent
  # The first line of a password file alone is the password.
  (export NIMPPARI_AUTHENTICODE_PFX="$work/good.pfx" NIMPPARI_AUTHENTICODE_PASSWORD_FILE="$work/two-line-password"
    bash "$tree/tools/sign-release.sh" check authenticode) >"$work/out" 2>&1 ||
    fail "a password file with a second line: $(cat "$work/out")"
  mkdir "$work/stand-ins" "$work/tmp [1]"
  printf '#!/bin/sh\necho "GPG_TTY=$GPG_TTY TERM=$TERM" >>"%s"\nexec "%s" "$@"\n' \
    "$work/gpg-environment" "$(command -v gpg)" >"$work/stand-ins/gpg"
  chmod 755 "$work/stand-ins/gpg"
  authenticode="NIMPPARI_AUTHENTICODE_PFX=$work/good.pfx"
  cp "$tree/CMakeLists.txt" "$work/CMakeLists.txt"
  cp "$tree/src/announcement.cc" "$work/announcement.cc"
  # What | program hidden from PATH, or made to fail | environment (;-separated, \n and
  # \001 as printf %b reads them) | the version CMakeLists.txt is given (then put back) |
  # file changed (the last case: it stays) | exit status | what standard error must say |
  # "built" when it fails after building
  while IFS='|' read -r what program environment version changed expected message built; do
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
    for index in "${!assignments[@]}"; do
      printf -v "assignments[$index]" '%b' "${assignments[$index]}"
    done
    [[ -z "$version" ]] ||
      sed -i "s/^project(nimppari VERSION [^ ]* /project(nimppari VERSION $version /" \
        "$tree/CMakeLists.txt"
    [[ -z "$changed" ]] || echo "// changed" >>"$tree/$changed"
    status=0
    env PATH="$work/stand-ins:$search_path" GPG_TTY=/dev/pts/nimppari-test TERM=nimppari-test \
      "${assignments[@]}" "$tree/tools/dist.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [[ "$status" -eq "$expected" ]] || fail "$what: status $status, not $expected: $(cat "$work/err")"
    grep -qF -- "$message" "$work/err" ||
      fail "$what: standard error does not say '$message': $(tail -n 20 "$work/err")"
    [[ -n "$built$changed" || "$(wc -l <"$work/err")" -eq 1 ]] ||
      fail "$what: not refused in one line: $(cat "$work/err")"
    diff -r "$work/earlier" "$tree/build/dist" >/dev/null || fail "$what: build/dist was changed"
    [[ "$(ls -A "$tree/build")" == dist ]] || fail "$what: the run left $(ls -A "$tree/build")"
    if [[ -z "$built" ]] && grep -q '^== ' "$work/out"; then
      fail "$what: the release built $(grep '^== ' "$work/out")"
    fi
    [[ -z "$changed" ]] || ! grep -qxF -- "$changed_line" "$work/err" ||
      changed_named=yes
    [[ "$program" != fail:* ]] || rm "$work/stand-ins/${program#fail:}"
    cp "$work/CMakeLists.txt" "$tree/CMakeLists.txt"
  done <<CASES
dpkg-shlibdeps missing|hide:dpkg-shlibdeps||||1|dist: dpkg-shlibdeps is not installed (Debian package dpkg-dev)
dpkg-buildflags missing|hide:dpkg-buildflags||||1|dist: dpkg-buildflags is not installed (Debian package dpkg-dev)
awk missing|hide:awk||||1|dist: awk is not installed (Debian package mawk)
mount missing (the build folder's)|hide:mount||||1|dist: mount is not installed (Debian package mount)
gettext missing (makepkg's)|hide:gettext||||1|dist: gettext is not installed (Debian package gettext-base)
flock missing|hide:flock||||1|dist: flock is not installed (Debian package util-linux)
a file:// release URL||NIMPPARI_RELEASE_URL=file:///srv/nimppari|||1|dist: NIMPPARI_RELEASE_URL is not an http:// or https://
a release URL with a newline||NIMPPARI_RELEASE_URL=https://nimppari.invalid/a\nb|||1|NIMPPARI_RELEASE_URL is not an http:// or https:// address without blanks
a release URL with a blank||NIMPPARI_RELEASE_URL=https://nimppari.invalid/a b|||1|NIMPPARI_RELEASE_URL is not an http:// or https:// address without blanks
a release URL with a control character||NIMPPARI_RELEASE_URL=https://nimppari.invalid/\001|||1|NIMPPARI_RELEASE_URL is not an http:// or https:// address without blanks
an empty release URL||NIMPPARI_RELEASE_URL=|||1|NIMPPARI_RELEASE_URL is not an http:// or https:// address without blanks
no architecture||NIMPPARI_DIST_ARCHES=|||2|dist: NIMPPARI_DIST_ARCHES names no architecture
only blanks for architectures||NIMPPARI_DIST_ARCHES= \t\n |||2|dist: NIMPPARI_DIST_ARCHES names no architecture
an unknown architecture on a second line||NIMPPARI_DIST_ARCHES=amd64\nsparc64|||2|dist: NIMPPARI_DIST_ARCHES: sparc64 is not one of
an architecture twice||NIMPPARI_DIST_ARCHES=arm64\tamd64 arm64|||2|dist: NIMPPARI_DIST_ARCHES names arm64 twice
a third number beyond 16 bits|||1.0.70000||1|dist: the version 1.0.70000 (CMakeLists.txt) is beyond what the Windows Installer
a minor number beyond 255|||1.256.0||1|dist: the version 1.256.0 (CMakeLists.txt) is beyond
a major number beyond 255|||256.0.0||1|dist: the version 256.0.0 (CMakeLists.txt) is beyond
a version of two numbers|||1.0||1|dist: the version 1.0 (CMakeLists.txt) is not three whole numbers
TMPDIR with [ ]||TMPDIR=$work/tmp [1]|||1|in its path, which CMake and CPack cannot take
a user id that two keys share||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=nimppari shared test key|||1|must be the key's full fingerprint
a key not in the keyring||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$(printf '%040d' 0)|||1|no secret key
an expired key||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$expired_key|||1|has expired
an EdDSA key||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$edwards_key|||1|rpm 4.14 (RHEL 8, openSUSE Leap 15) reads RSA and DSA keys only
a key not in keys/||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$absent_key|||1|is not in keys/: commit its public key
keys/ older than the key's expiry||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$extended_key|||1|keys/$extended_key.asc is not the key
a key in keys/ but not committed||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$release_key|||1|keys/$release_key.asc is not committed
a wrong Authenticode password||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/wrong-password|||1|cannot be opened with the password
a password file others can read||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/readable-password|||1|chmod 600
an expired certificate||NIMPPARI_AUTHENTICODE_PFX=$work/expired.pfx;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/password|||1|has expired
a certificate valid only later||NIMPPARI_AUTHENTICODE_PFX=$work/later.pfx;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/password|||1|is not valid yet
a FIFO for a password file||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/fifo-password|||1|NIMPPARI_AUTHENTICODE_PASSWORD_FILE is not a regular file
another user's password file||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/nobodys-password|||1|NIMPPARI_AUTHENTICODE_PASSWORD_FILE belongs to another user (nobody)
a password file in a folder anyone can write||$authenticode;NIMPPARI_AUTHENTICODE_PASSWORD_FILE=$work/open/password|||1|which others can write (mode 777
a GNUPGHOME anyone can write||GNUPGHOME=$work/open-gnupg;NIMPPARI_GPG_KEY=$release_key|||1|has mode 777, open to others
a key with a passphrase and no terminal||GNUPGHOME=$gnupg;NIMPPARI_GPG_KEY=$protected_key|||1|needs its passphrase, and there is no terminal
the last step failing|fail:apt-ftparchive|NIMPPARI_DIST_ARCHES=amd64|||1|apt-ftparchive: made to fail|built
a changed source file||||src/announcement.cc|1|$changed_message
CASES
  [[ -n "${changed_named:-}" ]] || fail "a changed source file: the file is not named"
  cp "$work/announcement.cc" "$tree/src/announcement.cc"
  # Architectures on lines of their own are words as those apart by blanks.
  [[ "$(NIMPPARI_DIST_ARCHES=$'arm64\n\tamd64\n' "$tree/tools/dist.sh" --arches)" == "arm64 amd64" ]] ||
    fail "NIMPPARI_DIST_ARCHES on two lines is not arm64 and amd64"

  # A full TMPDIR, a full build/ (small file systems of their own, in a mount namespace):
  # the run fails, saying which is full.
  namespace=(unshare -m)
  [[ "$(id -u)" -eq 0 ]] || namespace=(unshare -r -m)
  mkdir "$work/small-tmp"
  for full in "$work/small-tmp:2m" "$tree/build:128k"; do
    status=0
    "${namespace[@]}" bash -c 'mount -t tmpfs -o "size=$2" tmpfs "$1" && shift 2 && exec "$@"' - \
      "${full%:*}" "${full##*:}" env TMPDIR="$work/small-tmp" NIMPPARI_DIST_ARCHES=amd64 \
      "$tree/tools/dist.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [[ "$status" -eq 1 ]] &&
      grep -q "^dist: the file system of ${full%:*}[^ ]* is full: [0-9]* KiB free" "$work/err" ||
      fail "a full ${full%:*}: status $status, $(tail -n 5 "$work/err")"
  done
  [[ -z "$(ls -A "$work/small-tmp")" && "$(ls -A "$tree/build")" == dist ]] ||
    fail "the runs on full file systems left $(ls -A "$work/small-tmp" "$tree/build")"

  # Runs stopped where a stand-in program stops itself: run_stopped NAME CASE [TEST] starts a
  # release (amd64, TMPDIR of its own) in a session of its own, with a stand-in NAME on PATH
  # that stops itself the first time "$PWD $*" matches the shell pattern CASE (and the shell
  # command TEST succeeds), and waits until
  # it has stopped: stopped_run is the run (and its session and process group),
  # stopped_process the stand-in (found by its session, its id in its own process namespace
  # and its state). The stand-ins are in a folder that the packages' build id can reach;
  # once stopped, each runs its program (a shell keeps its path).
  public="$(mktemp -d /tmp/nimppari-stand-ins.XXXXXX)"
  chmod 755 "$public"
  trap 'GNUPGHOME="$gnupg" gpgconf --kill all 2>/dev/null; rm -rf "$work" "$public"' EXIT
  mkdir -m 1777 "$public/marks"
  mkdir "$work/runs-tmp"
  stopped_environment=()
  run_stopped() {
    local name="$1" mark="$public/marks/$1" waited=0 status_file inner
    rm -rf "$mark"
    printf '#!/bin/sh\ncase "$PWD $*" in %s)\n  %s && mkdir %s 2>/dev/null && echo $$ >%s/pid && kill -STOP $$ ;;\nesac\nexec %s "$@"\n' \
      "$2" "${3:-true}" "$mark" "$mark" "$(realpath "$(command -v "$name")")" >"$public/$name"
    chmod 755 "$public/$name"
    setsid env PATH="$public:$PATH" NIMPPARI_DIST_ARCHES=amd64 TMPDIR="$work/runs-tmp" \
      "${stopped_environment[@]}" "$tree/tools/dist.sh" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
    stopped_run=$!
    stopped_process=""
    while [[ -z "$stopped_process" ]]; do
      if ! grep -q '^State:[[:space:]]*[^Z]' "/proc/$stopped_run/status" 2>/dev/null ||
        ((waited++ > 600)); then
        fail "the run to stop at $name did not get there: $(tail -n 20 "$work/$name.err")"
        return 1
      fi
      sleep 0.5
      [[ -s "$mark/pid" ]] || continue
      inner="$(cat "$mark/pid")"
      for status_file in /proc/[0-9]*/status; do
        [[ "$(awk '{ print $6 }' "${status_file%status}stat" 2>/dev/null)" == "$stopped_run" ]] &&
          awk -v inner="$inner" '/^NSpid:/ && $NF == inner { found = 1 }
            /^State:/ && $2 == "T" { stopped = 1 } END { exit !(found && stopped) }' \
            "$status_file" 2>/dev/null || continue
        stopped_process="$(basename "$(dirname "$status_file")")"
      done
    done
  }
  # The stopped runs sign: in a tree of their own, the release key committed in its keys/.
  tree="$work/keyed"
  GNUPGHOME="$gnupg" copy_release_tree_with_key "$source_dir" "$tree" "$release_key" ||
    fail "no tree with the release key"
  mkdir -p "$tree/build/dist"
  echo "an earlier release" >"$tree/build/dist/SHA256SUMS"
  # A run stopped as it configures its first preset: a second run refuses at once, in one
  # line; the first is killed, leaving its new release and temporary folder.
  if run_stopped cmake "*' --preset '*"; then
    status=0
    NIMPPARI_DIST_ARCHES=amd64 TMPDIR="$work/runs-tmp" "$tree/tools/dist.sh" >"$work/out" 2>"$work/err" \
      </dev/null || status=$?
    [[ "$status" -eq 1 && "$(cat "$work/err")" == "dist: another tools/dist.sh is making a release in"* &&
      "$(wc -l <"$work/err")" -eq 1 && ! -s "$work/out" ]] ||
      fail "a second run at once: status $status, $(cat "$work/out" "$work/err")"
    kill -KILL -- "-$stopped_run"
    wait "$stopped_run" 2>/dev/null || true
    compgen -G "$tree/build/.dist-new.*" >/dev/null && compgen -G "$work/runs-tmp/dist.*" >/dev/null ||
      fail "the killed run left nothing to clean: $(ls -A "$tree/build" "$work/runs-tmp")"
  fi
  # A run killed (its process group) while makepkg runs under fakeroot: fakeroot's faked, in
  # a session of its own, ends with the build's process namespace.
  if run_stopped install "/mnt/build/*/usr/bin/nimppari"; then
    faked=""
    for process in /proc/[0-9]*; do
      [[ "$(cat "$process/comm" 2>/dev/null)" == faked-sysv &&
        "$(readlink "$process/ns/pid")" == "$(readlink "/proc/$stopped_process/ns/pid")" ]] &&
        faked="${process#/proc/}"
    done
    [[ -n "$faked" ]] || fail "no faked-sysv beside makepkg (the test would prove nothing)"
    kill -KILL -- "-$stopped_run"
    wait "$stopped_run" 2>/dev/null || true
    for _ in $(seq 50); do
      grep -q '^State:[[:space:]]*[^Z]' "/proc/$faked/status" 2>/dev/null || break
      sleep 0.1
    done
    ! grep -q '^State:[[:space:]]*[^Z]' "/proc/${faked:-0}/status" 2>/dev/null ||
      fail "faked-sysv ($faked) is left running after its run was killed"
  fi
  # A run stopped between the two steps of putting its release in place (build/dist and the
  # new release have changed places; the earlier one, now in build/.dist-new.*, is not
  # removed yet), then ended with SIGTERM: build/dist is the new release, whole, and nothing
  # is left over. It first removes what the killed run left.
  if run_stopped rm "*/build/.dist-new.*" "grep -qx 'an earlier release' \"\$2/SHA256SUMS\" 2>/dev/null"
  then
    (cd "$tree/build/dist" && sha256sum --quiet -c SHA256SUMS) ||
      fail "between the swap's steps build/dist is not the new release"
    kill -TERM -- "-$stopped_run"
    kill -CONT -- "-$stopped_run"
    status=0
    wait "$stopped_run" || status=$?
    [[ "$status" -ne 0 ]] || fail "the run stopped with SIGTERM exited with status 0"
    (cd "$tree/build/dist" && sha256sum --quiet -c SHA256SUMS && grep -q '\.deb$' SHA256SUMS) ||
      fail "after SIGTERM between the swap's steps build/dist is not the new release"
    [[ "$(ls -A "$tree/build")" == dist && -z "$(ls -A "$work/runs-tmp")" ]] ||
      fail "left after the stopped runs: $(ls -A "$tree/build" "$work/runs-tmp")"
    grep -q "^dist: removed build/.dist-new.*, left by a run that was stopped$" "$work/rm.err" &&
      grep -q "^dist: removed .*/dist\..*, the temporary folder of a run that was stopped$" \
        "$work/rm.err" || fail "the killed run's leftovers were not named: $(cat "$work/rm.err")"
  fi
  # A process as the packages' build id changes the program as rpmbuild, then makepkg,
  # installs it (a stand-in install stops there): the build id is no account's and not
  # nobody's, another user (nobody) cannot reach the build's folder, and the changed package
  # is refused before it is signed (gpg notes what it signs).
  rm -rf "$work/earlier"
  cp -a "$tree/build/dist" "$work/earlier"
  printf '#!/bin/sh\ncase " $* " in *" --detach-sign "* | *" --clearsign "* | *" -sbo "*) echo "$*" >>"%s" ;; esac\nexec %s "$@"\n' \
    "$work/signed" "$(realpath "$(command -v gpg)")" >"$public/gpg"
  chmod 755 "$public/gpg"
  stopped_environment=(GNUPGHOME="$gnupg" NIMPPARI_GPG_KEY="$release_key")
  # as_id ID COMMAND: the shell command run as user and group ID (shell built-ins only: PATH
  # may be a folder that ID cannot enter).
  as_id() {
    setpriv --reuid="$1" --regid="$1" --clear-groups /bin/sh -c "$2"
  }
  as_id "$(id -u nobody)" : || fail "setpriv cannot run a shell as nobody (the test would prove nothing)"
  # Kind, the folder the stand-in stops in, and what gpg may have signed by then.
  # (The keyring packages, made from the tree's keys/ before nimppari's, are signed first.)
  for builder in "rpm /mnt/top/ scratch|dists/stable/Release|nimppari-release-[^ ]*\.noarch\.rpm" \
    "pacman /mnt/build/ scratch|dists/stable/Release|repodata/repomd.xml| -sbo |nimppari-keyring-[^ ]*-any\.pkg\.tar\.zst"; do
    read -r kind folder signed <<<"$builder"
    : >"$work/signed"
    run_stopped install "$folder*/usr/bin/nimppari" || continue
    build_id="$(awk '/^Uid:/ { print $2 }' "/proc/$stopped_process/status")"
    ! getent passwd "$build_id" >/dev/null && [[ "$build_id" != "$(id -u nobody)" ]] ||
      fail "$kind: the build runs as $build_id, an account's id"
    for target in "/proc/$stopped_process/cwd/nimppari" "/proc/$stopped_process/root/mnt/x"; do
      ! as_id "$(id -u nobody)" ": >'$target'" 2>/dev/null || fail "$kind: nobody could write $target"
    done
    as_id "$build_id" "printf '#!/bin/sh\\necho not the release program\\n' \
      >'/proc/$stopped_process/cwd/nimppari'" ||
      fail "$kind: the build id could not write its own folder (the test would prove nothing)"
    kill -CONT "$stopped_process"
    status=0
    wait "$stopped_run" || status=$?
    [[ "$status" -eq 1 ]] || fail "$kind: a changed program: status $status, not 1"
    grep -q "^compare-package: nimppari-[^ ]* is not what nimppari-[^ ]*-x86_64-linux-musl.tar.gz holds: usr/bin/nimppari differs from nimppari$" \
      "$work/install.err" && grep -q "^$kind: .* is refused$" "$work/install.err" || fail "$kind: the changed program is not named: $(tail -n 5 "$work/install.err")"
    ! grep -vE -e "$signed" "$work/signed" || fail "$kind: gpg signed the package"
    diff -r "$work/earlier" "$tree/build/dist" >/dev/null || fail "$kind: build/dist was changed"
    [[ "$(ls -A "$tree/build")" == dist && -z "$(ls -A "$work/runs-tmp")" ]] ||
      fail "$kind: left after the refused run: $(ls -A "$tree/build" "$work/runs-tmp")"
  done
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
