#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's rpm and pacman packages and repositories, as their users' package managers
# take them. The packages of SOURCE_DIR/build/dist (tools/dist.sh, unsigned) are checked
# for what they hold; then tools/rpm-repo.sh and tools/pacman-repo.sh make signed
# repositories from the release's static tarballs with keys made for the test, served on
# 127.0.0.1 in a network namespace of the test's own (only loopback), where each client
# installs into an empty root of its own:
#
#   dnf      --installroot, its own configuration, the release's nimppari.repo (gpgcheck,
#            repo_gpgcheck, the key from gpgkey=)
#   zypper   --root, the same nimppari.repo, the key imported with rpm --import; in a
#            private mount namespace with scratch folders over /var/lib, /var/log and
#            /run, where it writes even with --root
#   pacman   --root, its own pacman.conf (SigLevel = Required) and keyring, the release
#            key added and locally signed
#
# Each installs nimppari, which runs in its root (chroot); upgrades to a higher package
# revision; removes it, leaving no file; and refuses a changed package (its repository's
# metadata remade and signed, so that only the package's own signature can stop it) and
# a repository signed by another key. rpmlint finds no error in the signed rpms.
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
arches=(x86_64 aarch64)

# The clients, run by the part below in the namespaces: WORK is the test's folder.
clients() {
  local work="$1" url="http://127.0.0.1:$port"
  ip link set lo up
  python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/http.log" 2>&1 &
  local server=$!
  trap 'kill "$server" 2>/dev/null || true; stop_agents "$work"' EXIT
  for _ in $(seq 50); do
    grep -q '^Serving HTTP' "$work/http.log" && break
    sleep 0.1
  done
  export HOME="$work/home"  # Its .rpmmacros: gpg, and the database in the root.
  release_key="$(cat "$work/release.fpr")"

  # files_of ROOT: every file and link of ROOT but the clients' own state (var/).
  files_of() {
    (cd "$1" && find . -path ./var -prune -o ! -type d -print | sort)
  }
  # kissa_in ROOT: the installed program, run in ROOT, writes the kissa line.
  kissa_in() {
    local out
    out="$(chroot "$1" /usr/bin/nimppari kissa)" || { fail "nimppari kissa in $1 failed"; return; }
    [[ "$out" =~ ^"kissan nimppari on "[0-9]+/[0-9]+$'\r'$ ]] || fail "in $1 nimppari wrote: $out"
    echo "  chroot $1 nimppari kissa: ${out%$'\r'}"
  }
  # installed ROOT: the version-release rpm has installed in ROOT, or nothing.
  installed() {
    rpm --root "$1" -q --qf '%{VERSION}-%{RELEASE}' nimppari 2>/dev/null || true
  }

  # dnf
  local root="$work/dnf"
  mkdir -p "$root/etc/yum.repos.d"
  cat >"$work/dnf.conf" <<EOF
[main]
reposdir=$root/etc/yum.repos.d
cachedir=$work/dnf-cache
skip_if_unavailable=False
install_weak_deps=False
gpgcheck=1
repo_gpgcheck=1
EOF
  dnf_() {
    dnf -y -q -c "$work/dnf.conf" --installroot "$root" --releasever 1 --noplugins "$@"
  }
  use_rpm_repository() {  # use_rpm_repository ROOT/etc/... REPOSITORY: its nimppari.repo
    sed "s|^baseurl=.*|baseurl=$url/$2/rpm|" "$work/www/good/rpm/nimppari.repo" >"$1/nimppari.repo"
  }
  before="$(files_of "$root")"
  echo "== dnf"
  cp "$work/www/good/rpm/nimppari.repo" "$root/etc/yum.repos.d/"
  if dnf_ install nimppari >"$work/dnf.log" 2>&1; then
    [[ "$(installed "$root")" == "$version-1" ]] || fail "dnf installed $(installed "$root")"
    kissa_in "$root"
  else
    fail "dnf install: $(cat "$work/dnf.log")"
  fi
  cp "$work/www/upgrade/rpm/nimppari.repo" "$root/etc/yum.repos.d/"
  dnf_ upgrade --refresh >"$work/dnf.log" 2>&1 || fail "dnf upgrade: $(cat "$work/dnf.log")"
  [[ "$(installed "$root")" == "$version-2" ]] || fail "dnf upgraded to $(installed "$root")"
  echo "  upgraded: nimppari-$(installed "$root")"
  kissa_in "$root"
  dnf_ remove nimppari >"$work/dnf.log" 2>&1 || fail "dnf remove: $(cat "$work/dnf.log")"
  [[ "$(files_of "$root")" == "$before" ]] ||
    fail "dnf remove left: $(diff <(echo "$before") <(files_of "$root"))"
  for bad in changed-package other-key; do
    use_rpm_repository "$root/etc/yum.repos.d" "$bad"
    if dnf_ install --refresh nimppari >"$work/dnf.log" 2>&1; then
      fail "dnf installed from the repository with a $bad"
    else
      echo "  $bad refused: $(grep -m 1 -iE 'signature|gpg|key|digest|check' "$work/dnf.log" || tail -n 1 "$work/dnf.log")"
    fi
    [[ -z "$(installed "$root")" ]] || fail "dnf installed nimppari from $bad"
  done

  # zypper: a scratch /var/lib, /var/log and /run, where it writes whatever its root.
  root="$work/zypper"
  mkdir -p "$root/etc/zypp/repos.d" "$work/scratch/lib" "$work/scratch/log" "$work/scratch/run"
  mount --bind "$work/scratch/lib" /var/lib
  mount --bind "$work/scratch/log" /var/log
  mount --bind "$work/scratch/run" /run
  export ZYPP_LOGFILE="$work/zypper.log"
  zypper_() {
    zypper --non-interactive --root "$root" "$@"
  }
  before="$(files_of "$root")"
  echo "== zypper"
  rpm --root "$root" --initdb
  rpm --root "$root" --import "$work/www/good/rpm/nimppari-release-key.asc"
  cp "$work/www/good/rpm/nimppari.repo" "$root/etc/zypp/repos.d/"
  if zypper_ install nimppari >"$work/zypper.out" 2>&1; then
    [[ "$(installed "$root")" == "$version-1" ]] || fail "zypper installed $(installed "$root")"
    kissa_in "$root"
  else
    fail "zypper install: $(cat "$work/zypper.out")"
  fi
  cp "$work/www/upgrade/rpm/nimppari.repo" "$root/etc/zypp/repos.d/"
  { zypper_ refresh && zypper_ update; } >"$work/zypper.out" 2>&1 ||
    fail "zypper update: $(cat "$work/zypper.out")"
  [[ "$(installed "$root")" == "$version-2" ]] || fail "zypper updated to $(installed "$root")"
  echo "  updated: nimppari-$(installed "$root")"
  kissa_in "$root"
  # zypper 1.14 fails to cache the empty rpm database after the last package is removed
  # (status 8): the package is removed all the same.
  local status=0
  zypper_ remove nimppari >"$work/zypper.out" 2>&1 || status=$?
  [[ "$status" -eq 0 || ("$status" -eq 8 && -n "$(grep 'Failed to cache rpm database' "$work/zypper.out")") ]] ||
    fail "zypper remove: status $status: $(cat "$work/zypper.out")"
  [[ "$(files_of "$root")" == "$before" ]] ||
    fail "zypper remove left: $(diff <(echo "$before") <(files_of "$root"))"
  for bad in changed-package other-key; do
    use_rpm_repository "$root/etc/zypp/repos.d" "$bad"
    if { zypper_ refresh && zypper_ install nimppari; } >"$work/zypper.out" 2>&1; then
      fail "zypper installed from the repository with a $bad"
    else
      echo "  $bad refused: $(grep -m 1 -iE 'signature|gpg|key|digest|check' "$work/zypper.out" || tail -n 1 "$work/zypper.out")"
    fi
    [[ -z "$(installed "$root")" ]] || fail "zypper installed nimppari from $bad"
  done

  # pacman: its own configuration and keyring, the key locally signed.
  root="$work/pacman"
  mkdir -p "$root/var/lib/pacman" "$work/pacman-cache"
  pacman_conf() {  # pacman_conf REPOSITORY
    cat >"$work/pacman.conf" <<EOF
[options]
RootDir = $root
DBPath = $root/var/lib/pacman
CacheDir = $work/pacman-cache
LogFile = $work/pacman.log
GPGDir = $work/pacman-gnupg
HookDir = $work/pacman-hooks
Architecture = x86_64
SigLevel = Required

[nimppari]
SigLevel = Required
Server = $url/$1/pacman/\$arch
EOF
  }
  pacman_() {
    pacman --noconfirm --config "$work/pacman.conf" --root "$root" "$@"
  }
  pacman_conf good
  before="$(files_of "$root")"
  echo "== pacman"
  pacman-key --config "$work/pacman.conf" --init >"$work/pacman-key.log" 2>&1 &&
    pacman-key --config "$work/pacman.conf" --add "$work/www/good/rpm/nimppari-release-key.asc" \
      >>"$work/pacman-key.log" 2>&1 &&
    pacman-key --config "$work/pacman.conf" --lsign-key "$release_key" >>"$work/pacman-key.log" 2>&1 ||
    fail "pacman-key: $(cat "$work/pacman-key.log")"
  if pacman_ -Sy nimppari >"$work/pacman.out" 2>&1; then
    [[ "$(pacman_ -Q nimppari)" == "nimppari $version-1" ]] || fail "pacman installed $(pacman_ -Q nimppari)"
    pacman_ -Qc nimppari | grep -q "\* $version-1:" || fail "pacman -Qc: $(pacman_ -Qc nimppari)"
    kissa_in "$root"
  else
    fail "pacman -S: $(cat "$work/pacman.out")"
  fi
  pacman_conf upgrade
  pacman_ -Syu >"$work/pacman.out" 2>&1 || fail "pacman -Syu: $(cat "$work/pacman.out")"
  [[ "$(pacman_ -Q nimppari)" == "nimppari $version-2" ]] || fail "pacman upgraded to $(pacman_ -Q nimppari)"
  echo "  upgraded: $(pacman_ -Q nimppari)"
  kissa_in "$root"
  pacman_ -R nimppari >"$work/pacman.out" 2>&1 || fail "pacman -R: $(cat "$work/pacman.out")"
  [[ "$(files_of "$root")" == "$before" ]] ||
    fail "pacman -R left: $(diff <(echo "$before") <(files_of "$root"))"
  for bad in changed-package other-key; do
    pacman_conf "$bad"
    if pacman_ -Sy nimppari >"$work/pacman.out" 2>&1; then
      fail "pacman installed from the repository with a $bad"
    else
      echo "  $bad refused: $(grep -m 1 -iE 'signature|gpg|key|corrupt' "$work/pacman.out" || tail -n 1 "$work/pacman.out")"
    fi
    pacman_ -Q nimppari >/dev/null 2>&1 && fail "pacman installed nimppari from $bad"
  done
  ((failures == 0))
}

# stop_agents WORK: the gpg-agents started for a keyring under WORK (pacman-key's, and
# librepo's for each repository), by their PIDs.
stop_agents() {
  local cmdline pid
  for cmdline in /proc/[0-9]*/cmdline; do
    pid="${cmdline#/proc/}"
    pid="${pid%/cmdline}"
    tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -q "^gpg-agent .*--homedir $1/" &&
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
mkdir -p "$work/home" "$work/www"
printf '%s\n' "%_dbpath /var/lib/rpm" "%__gpg $(command -v gpg)" >"$work/home/.rpmmacros"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(stat -c %Y "$dist/SHA256SUMS")"
maintainer="nimppari test <test@nimppari.invalid>"

# The release's packages: what each one holds and needs.
for arch in "${arches[@]}"; do
  rpm="$dist/nimppari-$version-1.$arch.rpm"
  pkg="$dist/nimppari-$version-1-$arch.pkg.tar.zst"
  [[ -f "$rpm" && -f "$pkg" ]] || { fail "no $rpm or $pkg"; continue; }
  expected="$(printf '%s\n' /usr/bin/nimppari /usr/share/doc/nimppari/README.md \
    /usr/share/licenses/nimppari/LICENSE /usr/share/man/fi/man1/nimppari.1.gz \
    /usr/share/man/man1/nimppari.1.gz)"
  [[ "$(HOME="$work/home" rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms}\n]' "$rpm" |
    awk '$2 !~ /^d/ { print $1 }')" == "$expected" ]] ||
    fail "${rpm##*/} holds: $(HOME="$work/home" rpm -qpl "$rpm")"
  requires="$(HOME="$work/home" rpm -qp --requires "$rpm")"
  grep -qv '^rpmlib(' <<<"$requires" && fail "${rpm##*/} requires: $requires"
  [[ "$(HOME="$work/home" rpm -qp --qf '%{ARCH}' "$rpm")" == "$arch" ]] || fail "${rpm##*/}: not $arch"
  [[ "$(bsdtar -tf "$pkg" | grep -v '^\.' | grep -v '/$' | sed 's|^|/|')" == "$expected" ]] ||
    fail "${pkg##*/} holds: $(bsdtar -tf "$pkg")"
  pkginfo="$(bsdtar -xOf "$pkg" .PKGINFO)"
  grep -q '^depend' <<<"$pkginfo" && fail "${pkg##*/} depends: $(grep '^depend' <<<"$pkginfo")"
  grep -qx "arch = $arch" <<<"$pkginfo" || fail "${pkg##*/}: not $arch"
  # The program is the static tarball's, of the processor the package is for.
  mkdir -p "$work/unpacked-$arch"
  bsdtar -xf "$pkg" -C "$work/unpacked-$arch" usr/bin/nimppari
  cmp -s "$work/unpacked-$arch/usr/bin/nimppari" \
    <(tar -xOzf "$dist/nimppari-$version-$arch-linux-musl.tar.gz" "nimppari-$version-$arch-linux-musl/nimppari") ||
    fail "${pkg##*/}: not the static tarball's program"
  file -b "$work/unpacked-$arch/usr/bin/nimppari" | grep -q "statically linked" ||
    fail "${pkg##*/}: the program is $(file -b "$work/unpacked-$arch/usr/bin/nimppari")"
done
cmp -s "$dist/rpm/nimppari-$version-1.x86_64.rpm" "$dist/nimppari-$version-1.x86_64.rpm" ||
  fail "the rpm repository's package is not the download"
cmp -s "$dist/pacman/x86_64/nimppari-$version-1-x86_64.pkg.tar.zst" \
  "$dist/nimppari-$version-1-x86_64.pkg.tar.zst" || fail "the pacman repository's package is not the download"

# The keys: the release key, and another one.
new_gpg_home() {
  mkdir -m 700 "$work/gnupg-$1"
  GNUPGHOME="$work/gnupg-$1" gpg --batch --quiet --passphrase '' \
    --quick-gen-key "nimppari $1 test key <$1@nimppari.invalid>" ed25519 sign never 2>/dev/null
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
    bash -c '"$0/tools/rpm-repo.sh" "$@" && "$0/tools/pacman-repo.sh" "$@"' "$source_dir" \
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
change_last_byte() {
  local size
  size="$(stat -c %s "$1")"
  printf '\x00' | dd of="$1" bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
}
release_gpg=(env GNUPGHOME="$work/gnupg-release" gpg --batch --yes --quiet --local-user
  "$(cat "$work/release.fpr")")
change_last_byte "$changed/rpm/nimppari-$version-1.x86_64.rpm"
rm -r "$changed/rpm/repodata"
createrepo_c --quiet --no-database "$changed/rpm" >/dev/null
"${release_gpg[@]}" --armor --detach-sign "$changed/rpm/repodata/repomd.xml"
pkg="nimppari-$version-1-x86_64.pkg.tar.zst"
change_last_byte "$changed/pacman/x86_64/$pkg"
rm "$changed/pacman/x86_64/"nimppari.{db,files}*
repo-add --quiet --nocolor "$changed/pacman/x86_64/nimppari.db.tar.gz" "$changed/pacman/x86_64/$pkg" \
  >/dev/null 2>&1 || fail "repo-add of the changed package"
"${release_gpg[@]}" --no-armor --detach-sign "$changed/pacman/x86_64/nimppari.db.tar.gz"
ln -s nimppari.db.tar.gz.sig "$changed/pacman/x86_64/nimppari.db.sig"

# rpmlint: no error in the signed packages, nor in the spec file.
for rpm in "$work"/www/good/rpm/*.rpm; do
  if HOME="$work/home" rpmlint -c "$source_dir/packaging/rpm/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1; then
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
