#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's rpm and pacman packages and repositories, as their users' package managers
# take them. The packages of SOURCE_DIR/build/dist (tools/dist.sh, unsigned) are checked
# for what they hold; then packaging/rpm/package.sh and packaging/pacman/package.sh make signed
# repositories from the release's static tarballs with keys made for the test, served on
# 127.0.0.1 in a network namespace of the test's own (only loopback), where each client
# installs into an empty root of its own:
#
#   dnf      --installroot, its own configuration, the release's nimppari.repo (gpgcheck,
#            repo_gpgcheck, the key from gpgkey=)
#   zypper   --root, the same nimppari.repo, the key imported with rpm --import; in a
#            private mount namespace with scratch folders over /var/lib, /var/log,
#            /var/tmp, /var/cache and /run, where it writes even with --root
#   pacman   --root, its own pacman.conf (SigLevel = Required) and keyring, the release
#            key added and locally signed
#
# Each installs nimppari, which runs in its root (chroot); upgrades to a higher package
# revision; removes it, leaving no file; and refuses a changed package (its repository's
# metadata remade and signed, so that only the package's own signature can stop it) and
# a repository signed by another key. Each also installs the package of every other
# processor it has one for into an empty root of that architecture (dnf --forcearch,
# zypper's arch, pacman's Architecture), where it runs under qemu-user. rpmlint finds no
# error in the signed rpms.
#
# Usage: rpm_pacman_test.sh SOURCE_DIR VERSION
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or build/dist is missing, CI not set).
set -euo pipefail
export LC_ALL=C

if [[ "${1:-}" == --in-namespace ]]; then
  in_namespace=1
  shift
fi
source_dir="$(cd "$1" && pwd)"
version="$2"
dist="$source_dir/build/dist"
source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"
port=8080  # Free: the network namespace is the test's own.
# The static tarball's processor, its rpm and pacman architectures (- for none), and
# qemu-user's program for it (none here).
packages=(
  "x86_64 x86_64 x86_64 -"
  "aarch64 aarch64 aarch64 qemu-aarch64"
  "armv7 armv7hl armv7h qemu-arm"
  "i686 i686 i686 qemu-i386"
  "powerpc64le ppc64le powerpc64le qemu-ppc64le"
  "s390x s390x - qemu-s390x"
)

# The clients, run in the namespaces by the part below: WORK is the test's folder.
clients() {
  work="$1"
  url="http://127.0.0.1:$port"
  ip link set lo up
  python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/http.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; stop_agents "$work"' EXIT
  for _ in $(seq 50); do
    grep -q '^Serving HTTP' "$work/http.log" && break
    sleep 0.1
  done
  export HOME="$work/home"  # Its .rpmmacros: gpg, and the database in the root.
  release_key="$(cat "$work/release.fpr")"
  # zypper writes /var/lib/YaST2, /var/log, /var/tmp and /run/zypp.pid whatever its root.
  local dir
  for dir in /var/lib /var/log /var/tmp /var/cache /run; do
    mkdir -p "$work/scratch$dir"
    mount --bind "$work/scratch$dir" "$dir"
  done
  export ZYPP_LOGFILE="$work/libzypp.log"

  # What each client says when it refuses a changed package, or a repository signed by
  # another key than the one it was given.
  declare -A refusal=(
    [dnf changed-package]='^Error: GPG check FAILED$'
    [dnf other-key]='repomd.xml GPG signature verification error: Bad GPG signature'
    [zypper changed-package]='Signature verification failed \[2-Signature does not verify\]'
    [zypper other-key]='Signature verification failed for repomd.xml'
    [pacman changed-package]='invalid or corrupted package \(PGP signature\)'
    [pacman other-key]='invalid or corrupted database \(PGP signature\)'
  )
  local client
  for client in dnf zypper pacman; do
    echo "== $client"
    # Install, run, upgrade, run, remove: in one root.
    local root="$work/$client-root" before
    "${client}_setup" "$root" good
    before="$(files_of "$root")"
    if "${client}_install" "$root" >"$work/$client.log" 2>&1; then
      [[ "$(installed "$client" "$root")" == "$version-1" ]] ||
        fail "$client installed $(installed "$client" "$root")"
      kissa_in "$root"
    else
      fail "$client install: $(tail -n 15 "$work/$client.log")"
    fi
    "${client}_use" "$root" upgrade
    "${client}_upgrade" "$root" >"$work/$client.log" 2>&1 ||
      fail "$client upgrade: $(tail -n 15 "$work/$client.log")"
    [[ "$(installed "$client" "$root")" == "$version-2" ]] ||
      fail "$client upgraded to $(installed "$client" "$root")"
    echo "  upgraded to $(installed "$client" "$root")"
    kissa_in "$root"
    "${client}_remove" "$root" >"$work/$client.log" 2>&1 ||
      fail "$client remove: $(tail -n 15 "$work/$client.log")"
    [[ "$(files_of "$root")" == "$before" ]] ||
      fail "$client remove left: $(diff <(echo "$before") <(files_of "$root"))"
    # Refusals: each in a new root, its cache empty.
    local bad
    for bad in changed-package other-key; do
      root="$work/$client-$bad"
      "${client}_setup" "$root" "$bad"
      if "${client}_install" "$root" >"$work/$client.log" 2>&1; then
        fail "$client installed from the repository with a $bad: $(tail -n 15 "$work/$client.log")"
      elif grep -qE "${refusal[$client $bad]}" "$work/$client.log"; then
        echo "  $bad refused: $(grep -m 1 -E "${refusal[$client $bad]}" "$work/$client.log")"
      else
        fail "$client refused $bad, but not for its signature: $(tail -n 15 "$work/$client.log")"
      fi
      [[ -z "$(installed "$client" "$root")" ]] ||
        fail "$client installed nimppari $(installed "$client" "$root") from $bad"
    done
    # Another processor's package, in an empty root of its architecture.
    local row cpu rpm_arch pacman_arch qemu arch
    for row in "${packages[@]}"; do
      read -r cpu rpm_arch pacman_arch qemu <<<"$row"
      arch="$rpm_arch"
      [[ "$client" == pacman ]] && arch="$pacman_arch"
      [[ "$arch" != - && "$qemu" != - ]] || continue
      root="$work/$client-$arch"
      client_arch="$arch" "${client}_setup" "$root" good
      client_arch="$arch" "${client}_install" "$root" >"$work/$client.log" 2>&1 ||
        fail "$client install for $arch: $(tail -n 15 "$work/$client.log")"
      [[ "$(installed "$client" "$root")" == "$version-1" ]] ||
        fail "$client installed $(installed "$client" "$root") for $arch"
      kissa_in "$root" "$qemu"
    done
  done
  ((failures == 0))
}

# files_of ROOT: every file and link of ROOT but the clients' own state (var/, run/).
files_of() {
  (cd "$1" && find . \( -path ./var -o -path ./run \) -prune -o ! -type d -print | sort)
}
# kissa_in ROOT [QEMU]: the installed program, run in ROOT (another processor's under QEMU,
# from outside: it is static), writes the kissa line.
kissa_in() {
  local out run=(chroot "$1" /usr/bin/nimppari)
  [[ -z "${2:-}" ]] || run=("$2" "$1/usr/bin/nimppari")
  out="$("${run[@]}" kissa)" || { fail "nimppari kissa in $1 failed"; return; }
  [[ "$out" =~ ^"kissan nimppari on "[0-9]+/[0-9]+$'\r'$ ]] || fail "in $1 nimppari wrote: $out"
  echo "  ${run[*]} kissa: ${out%$'\r'}"
}
# installed CLIENT ROOT: the version-revision of nimppari installed in ROOT, or nothing.
installed() {
  local out
  if [[ "$1" == pacman ]]; then
    out="$(pacman_ "$2" -Q nimppari 2>/dev/null)" && echo "${out#nimppari }"
  else
    out="$(rpm --root "$2" -q --qf '%{VERSION}-%{RELEASE}' nimppari 2>/dev/null)" && echo "$out"
  fi
  return 0
}
# rpm_repo_file FOLDER REPOSITORY: the release's nimppari.repo in FOLDER, its packages and
# metadata from REPOSITORY (the key stays the release's, where the user took it from).
rpm_repo_file() {
  mkdir -p "$1"
  sed "s|^baseurl=.*|baseurl=$url/$2/rpm|" "$work/www/good/rpm/nimppari.repo" >"$1/nimppari.repo"
}

# dnf: a configuration of its own (Debian's skips a repository it cannot read), the key
# from gpgkey=.
dnf_setup() {
  mkdir -p "$1"
  printf '%s\n' "[main]" "reposdir=$1/etc/yum.repos.d" "cachedir=/var/cache/dnf" \
    "skip_if_unavailable=False" "install_weak_deps=False" "gpgcheck=1" "repo_gpgcheck=1" \
    >"$1.conf"
  dnf_use "$@"
}
dnf_use() { rpm_repo_file "$1/etc/yum.repos.d" "$2"; }
dnf_() {
  local root="$1"
  shift
  dnf -y -c "$root.conf" --installroot "$root" --releasever 1 --noplugins \
    ${client_arch:+--forcearch "$client_arch"} "$@"
}
dnf_install() { dnf_ "$1" install nimppari; }
# (--refresh: the new metadata may be of the same second as the old.)
dnf_upgrade() { dnf_ "$1" upgrade --refresh; }
dnf_remove() { dnf_ "$1" remove nimppari; }

# zypper: the key imported into the root's rpm database first, as the README says.
zypper_setup() {
  mkdir -p "$1"
  rpm --root "$1" --initdb
  rpm --root "$1" --import "$work/www/good/rpm/nimppari-release-key.asc"
  zypper_use "$@"
}
zypper_use() { rpm_repo_file "$1/etc/zypp/repos.d" "$2"; }
# (Another architecture: zypp.conf's arch, in a file of the root's own.)
zypper_() {
  local root="$1"
  shift
  if [[ -n "${client_arch:-}" ]]; then
    printf '%s\n' "[main]" "arch = $client_arch" >"$root.zypp.conf"
    ZYPP_CONF="$root.zypp.conf" zypper --non-interactive --root "$root" "$@"
  else
    zypper --non-interactive --root "$root" "$@"
  fi
}
zypper_install() { zypper_ "$1" install nimppari; }
zypper_upgrade() { zypper_ "$1" refresh && zypper_ "$1" update; }
# zypper 1.14 fails to cache the empty rpm database after the last package is removed
# (status 8): the package is removed all the same.
zypper_remove() {
  local status=0
  zypper_ "$1" remove nimppari >"$work/zypper-remove.log" 2>&1 || status=$?
  cat "$work/zypper-remove.log"
  [[ "$status" -eq 0 || ("$status" -eq 8 && -n "$(grep 'Failed to cache rpm database' "$work/zypper-remove.log")") ]]
}

# pacman: its own pacman.conf and keyring (the release key added and locally signed).
pacman_setup() {
  mkdir -p "$1/var/lib/pacman"
  pacman_use "$@"
  {
    pacman-key --config "$1.conf" --init &&
      pacman-key --config "$1.conf" --add "$work/www/good/rpm/nimppari-release-key.asc" &&
      pacman-key --config "$1.conf" --lsign-key "$release_key"
  } >"$work/pacman-key.log" 2>&1 || fail "pacman-key: $(cat "$work/pacman-key.log")"
}
pacman_use() {
  cat >"$1.conf" <<EOS
[options]
RootDir = $1
DBPath = $1/var/lib/pacman
CacheDir = $1/var/cache/pacman
LogFile = $1/var/log/pacman.log
GPGDir = $1.gnupg
HookDir = $1.hooks
Architecture = ${client_arch:-x86_64}
SigLevel = Required

[nimppari]
SigLevel = Required
Server = $url/$2/pacman/\$arch
EOS
}
pacman_() {
  local root="$1"
  shift
  pacman --noconfirm --config "$root.conf" --root "$root" "$@"
}
pacman_install() { pacman_ "$1" -Sy nimppari && pacman_ "$1" -Qc nimppari | grep "\* $version-1:"; }
# (-yy: the new database may be of the same second as the old.)
pacman_upgrade() { pacman_ "$1" -Syyu; }
pacman_remove() { pacman_ "$1" -R nimppari; }

# stop_agents WORK: the gpg-agents started for a keyring under WORK (pacman-key's, and
# librepo's for each repository), by their PIDs.
stop_agents() {
  local cmdline pid
  for cmdline in /proc/[0-9]*/cmdline; do
    pid="${cmdline#/proc/}"
    pid="${pid%/cmdline}"
    tr '\0' ' ' 2>/dev/null <"$cmdline" | grep -q "^gpg-agent .*--homedir $1/" &&
      kill "$pid" 2>/dev/null
  done
  return 0
}

if [[ -n "${in_namespace:-}" ]]; then
  clients "$3"
  exit $?
fi

need rpm rpmbuild rpmsign createrepo_c rpmlint dnf zypper pacman pacman-key makepkg repo-add \
  bsdtar zstd gpg unshare ip python3 chroot
[[ -f "$dist/SHA256SUMS" ]] || skip_or_fail "no $dist/SHA256SUMS: run tools/dist.sh first"

work="$(mktemp -d)"
trap 'stop_agents "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
# Debian's rpm macros name /usr/bin/gpg2 and a database in ~/.rpmdb: the clients' HOME says
# the root's /var/lib/rpm, the HOME of rpm on this machine a database of the test's.
mkdir -p "$work/home" "$work/home-here" "$work/www"
printf '%s\n' "%_dbpath /var/lib/rpm" "%__gpg $(command -v gpg)" >"$work/home/.rpmmacros"
printf '%s\n' "%_dbpath $work/rpmdb" "%__gpg $(command -v gpg)" >"$work/home-here/.rpmmacros"
rpm_here() {
  HOME="$work/home-here" "$@"
}
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(stat -c %Y "$dist/SHA256SUMS")"
maintainer="nimppari test <test@nimppari.invalid>"

# The release's packages: what each one holds and needs.
expected="$(printf '%s\n' /usr/bin/nimppari /usr/share/doc/nimppari/README.md \
  /usr/share/licenses/nimppari/LICENSE /usr/share/man/fi/man1/nimppari.1.gz \
  /usr/share/man/man1/nimppari.1.gz)"
# same_program PACKAGE CPU: the package's program is the static tarball's of CPU.
same_program() {
  local unpacked="$work/unpacked-${1##*/}" name="nimppari-$version-$2-linux-musl"
  mkdir -p "$unpacked"
  # (An rpm names it ./usr/bin/nimppari, a pacman package usr/bin/nimppari.)
  bsdtar -xf "$1" -C "$unpacked" usr/bin/nimppari ./usr/bin/nimppari 2>/dev/null || true
  cmp -s "$unpacked/usr/bin/nimppari" <(tar -xOzf "$dist/$name.tar.gz" "$name/nimppari") ||
    fail "${1##*/}: not the static tarball's program of $2"
  file -b "$unpacked/usr/bin/nimppari" | grep -q "statically linked" ||
    fail "${1##*/}: the program is $(file -b "$unpacked/usr/bin/nimppari")"
}
for row in "${packages[@]}"; do
  read -r cpu rpm_arch pacman_arch _ <<<"$row"
  if [[ "$rpm_arch" != - ]]; then
    rpm="$dist/nimppari-$version-1.$rpm_arch.rpm"
    if [[ ! -f "$rpm" ]]; then
      fail "no $rpm"
    else
      [[ "$(rpm_here rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms}\n]' "$rpm" |
        awk '$2 !~ /^d/ { print $1 }')" == "$expected" ]] ||
        fail "${rpm##*/} holds: $(rpm_here rpm -qpl "$rpm")"
      requires="$(rpm_here rpm -qp --requires "$rpm")"
      grep -qv '^rpmlib(' <<<"$requires" && fail "${rpm##*/} requires: $requires"
      [[ "$(rpm_here rpm -qp --qf '%{ARCH}' "$rpm")" == "$rpm_arch" ]] ||
        fail "${rpm##*/}: not $rpm_arch"
      # The changelog, from CHANGELOG.md: its newest entry is the package's own version.
      [[ "$(rpm_here rpm -qp --changelog "$rpm" | head -n 1)" =~ ^"* "[A-Z][a-z]{2}" ".*" - $version-1"$ ]] ||
        fail "${rpm##*/}: its changelog starts $(rpm_here rpm -qp --changelog "$rpm" | head -n 1)"
      same_program "$rpm" "$cpu"
    fi
  fi
  if [[ "$pacman_arch" != - ]]; then
    pkg="$dist/nimppari-$version-1-$pacman_arch.pkg.tar.zst"
    if [[ ! -f "$pkg" ]]; then
      fail "no $pkg"
    else
      [[ "$(bsdtar -xOf "$pkg" .CHANGELOG | sed -n 3p)" == $'\t'"* $version-1:" ]] ||
        fail "${pkg##*/}: its changelog starts $(bsdtar -xOf "$pkg" .CHANGELOG | head -n 3)"
      [[ "$(bsdtar -tf "$pkg" | grep -v '^\.' | grep -v '/$' | sed 's|^|/|')" == "$expected" ]] ||
        fail "${pkg##*/} holds: $(bsdtar -tf "$pkg")"
      pkginfo="$(bsdtar -xOf "$pkg" .PKGINFO)"
      grep -q '^depend' <<<"$pkginfo" && fail "${pkg##*/} depends: $(grep '^depend' <<<"$pkginfo")"
      grep -qx "arch = $pacman_arch" <<<"$pkginfo" || fail "${pkg##*/}: not $pacman_arch"
      same_program "$pkg" "$cpu"
    fi
  fi
done
cmp -s "$dist/rpm/nimppari-$version-1.x86_64.rpm" "$dist/nimppari-$version-1.x86_64.rpm" ||
  fail "the rpm repository's package is not the download"
cmp -s "$dist/pacman/x86_64/nimppari-$version-1-x86_64.pkg.tar.zst" \
  "$dist/nimppari-$version-1-x86_64.pkg.tar.zst" || fail "the pacman repository's package is not the download"

# The keys: the release key, and another one (RSA, which rpm 4.14 reads).
new_gpg_home() {
  mkdir -m 700 "$work/gnupg-$1"
  GNUPGHOME="$work/gnupg-$1" gpg --batch --quiet --passphrase '' \
    --quick-gen-key "nimppari $1 test key <$1@nimppari.invalid>" rsa2048 sign 1y 2>/dev/null
  GNUPGHOME="$work/gnupg-$1" gpg --with-colons --list-secret-keys 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }' >"$work/$1.fpr"
}
new_gpg_home release
new_gpg_home other

# repositories NAME KEY REVISION: WORK/www/NAME/{rpm,pacman}, made by the release's tools
# from its static tarballs, signed with KEY, published at http://127.0.0.1:PORT/NAME.
repositories() {
  local out="$work/www/$1"
  mkdir -p "$out"
  cp "$dist"/nimppari-"$version"-*-linux-musl.tar.gz "$out/"
  env GNUPGHOME="$work/gnupg-$2" NIMPPARI_GPG_KEY="$(cat "$work/$2.fpr")" \
    NIMPPARI_PACKAGE_REVISION="$3" NIMPPARI_RELEASE_URL="http://127.0.0.1:$port/$1" \
    bash -c '"$0/packaging/rpm/package.sh" "$@" && "$0/packaging/pacman/package.sh" "$@"' "$source_dir" \
    "$out" "$version" "$source_dir/CHANGELOG.md" "$maintainer" >"$work/repo.log" 2>&1 ||
    { cat "$work/repo.log" >&2; fail "the repositories $1 were not made"; exit 1; }
  rm "$out"/nimppari-"$version"-*-linux-musl.tar.gz
}
repositories good release 1
repositories upgrade release 2
repositories other-key other 1
# A changed package, in a repository whose metadata is remade and signed with the release
# key: only the package's own signature tells.
cp -a "$work/www/good" "$work/www/changed-package"
changed="$work/www/changed-package"
release_gpg=(env GNUPGHOME="$work/gnupg-release" gpg --batch --yes --quiet --local-user
  "$(cat "$work/release.fpr")")
# (One bit of the compressed payload, 64 bytes before the end.)
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(-64, 2); b = f.read(1)
f.seek(-64, 2); f.write(bytes([b[0] ^ 1]))' "$changed/rpm/nimppari-$version-1.x86_64.rpm"
rm -r "$changed/rpm/repodata"
createrepo_c --quiet --no-database "$changed/rpm" >/dev/null
"${release_gpg[@]}" --armor --detach-sign "$changed/rpm/repodata/repomd.xml"
pkg="nimppari-$version-1-x86_64.pkg.tar.zst"
# (A package whose program is changed: it still unpacks, unlike one with a changed byte.)
mkdir "$work/changed-pkg"
bsdtar -xf "$changed/pacman/x86_64/$pkg" -C "$work/changed-pkg"
printf '#!/bin/sh\necho changed\n' >"$work/changed-pkg/usr/bin/nimppari"
(cd "$work/changed-pkg" && bsdtar --zstd -cf "$changed/pacman/x86_64/$pkg" .BUILDINFO .CHANGELOG .MTREE .PKGINFO usr)
rm "$changed/pacman/x86_64/"nimppari.{db,files}*
repo-add --quiet --nocolor "$changed/pacman/x86_64/nimppari.db.tar.gz" "$changed/pacman/x86_64/$pkg" \
  >/dev/null 2>&1 || fail "repo-add of the changed package"
"${release_gpg[@]}" --no-armor --detach-sign "$changed/pacman/x86_64/nimppari.db.tar.gz"
ln -s nimppari.db.tar.gz.sig "$changed/pacman/x86_64/nimppari.db.sig"

# A download checked as the README says (rpm -K, the key imported); rpmlint: no error in
# the signed packages.
rpm_here rpm --import "$work/www/good/rpm/nimppari-release-key.asc"
pkg="$work/www/good/pacman/x86_64/nimppari-$version-1-x86_64.pkg.tar.zst"
for check in "good/rpm/nimppari-$version-1.x86_64.rpm:0" "changed-package/rpm/nimppari-$version-1.x86_64.rpm:1" \
  "other-key/rpm/nimppari-$version-1.x86_64.rpm:1"; do
  status=0
  rpm_here rpm -K "$work/www/${check%:*}" >"$work/rpm-k.log" 2>&1 || status=$?
  [[ "$status" -eq "${check##*:}" ]] || fail "rpm -K ${check%:*}: status $status: $(cat "$work/rpm-k.log")"
  echo "rpm -K ${check%%/*}: $(sed "s|$work/www/||" "$work/rpm-k.log" | tr '\n' ' ')"
done
for rpm in "$work"/www/good/rpm/*.rpm; do
  if rpm_here rpmlint -c "$source_dir/packaging/rpm/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1; then
    echo "rpmlint ${rpm##*/}: $(grep -E 'errors?, .*warnings?' "$work/rpmlint.log")"
  else
    fail "rpmlint ${rpm##*/}: $(cat "$work/rpmlint.log")"
  fi
done

# The clients, in a network namespace with only loopback and a private mount namespace.
unshare --net --mount --propagation private bash "$0" --in-namespace "$source_dir" "$version" \
  "$work" || fail "the clients (above)"

if ((failures > 0)); then
  exit 1
fi
echo "PASS: dnf, zypper and pacman install, run, upgrade and remove nimppari, and refuse" \
  "a changed package and another key"
