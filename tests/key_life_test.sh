#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release key's life, as users' package managers live it: the key extended, then
# replaced by another, each step a release whose keyring packages (packaging/*-keyring)
# bring the keys with an ordinary upgrade.
#
# The releases are made by the channel tools (packaging/*/package.sh) from one clone of
# HEAD whose keys/ holds throwaway RSA keys, committed there: the Debian packages from one
# build of the release preset (configured again for each revision), the rpm and pacman
# packages from the static tarballs of SOURCE_DIR/build/dist (tools/dist.sh). All share
# the commit's time; each has the next revision:
#
#   today        signed by A (expires in a year), no keyring packages: the set-up by hand
#   first        keys/ A; signed by A
#   extended     A extended by two years (gpg --quick-set-expire), keys/ updated
#   later        the same keys, the next revision
#   transition   keys/ A and B; apt's Release signed by A and B, everything else by A
#   replaced     keys/ B, A in keys/revoked/; signed by B
#   old-key      signed by A alone, made after the replacement: what a retired key signs
#
# Each user is a private overlay of this machine's root (unshare -m -n -p, overlayfs over
# /, chroot), so that packages' scripts run, its own apt sources and lists gone (only
# loopback is reachable), the repository served on 127.0.0.1 from the release the row
# names; the client's clock is moved by faketime, and its commands are the user's own
# (apt update && apt upgrade -y, pacman -Syu --noconfirm, dnf upgrade -y,
# zypper --non-interactive --gpg-auto-import-keys update: yes to trusting a key the
# installed keyring package lists, no refresh first). The table below names
# each case's set-up and steps; besides it, the keyring packages are made again from
# another clone and compared byte for byte, lintian and rpmlint find no error in them, and
# tools/sign-release.sh warns of a key that expires within 180 days.
#
# Usage: key_life_test.sh SOURCE_DIR VERSION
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
port=8080 # Free: the network namespace is the test's own.
url="http://127.0.0.1:$port"
month=$((30 * 86400))

# The cases: name | client | set-up: "keyring" (the README's: the keyring package, then
# nimppari) or "by-hand" (the key and the repository's entry copied once), from the release
# named | steps, each MONTHS:RELEASE:OUTCOME, the client's clock MONTHS months after the
# releases were made and the repository serving RELEASE: OUTCOME is the revision of
# nimppari installed after the upgrade, or "refused" (the update fails with the client's
# message below, nothing changes), or "purged" (RELEASE is then the command's target:
# the packages purged, leaving no file of theirs).
cases() {
  cat <<'EOF'
extension|apt|keyring first|6:extended:2 18:later:3 18:purge:purged
extension|pacman|keyring first|6:extended:2 18:later:3
extension|dnf|keyring first|6:extended:2 18:later:3
extension|zypper|keyring first|6:extended:2 18:later:3
replacement|apt|keyring first|1:transition:4 2:replaced:5 3:old-key:refused
replacement|pacman|keyring first|1:transition:4 2:replaced:5 3:old-key:refused
replacement|dnf|keyring first|1:transition:4 2:replaced:5 3:old-key:refused
replacement|zypper|keyring first|1:transition:4 2:replaced:5 3:old-key:6
by hand, 18 months|apt|by-hand today|18:later:refused
by hand, 18 months|pacman|by-hand today|18:later:refused
by hand, 18 months|dnf|by-hand today|18:later:refused
by hand, 18 months|zypper|by-hand today|18:later:3
by hand, upgraded at 6 months|apt|by-hand today|6:extended:2 18:later:3
by hand, upgraded at 6 months|pacman|by-hand today|6:extended:2 18:later:3
by hand, replaced|apt|by-hand today|2:replaced:refused
by hand, replaced|pacman|by-hand today|2:replaced:refused
by hand, replaced|dnf|by-hand today|2:replaced:5
by hand, replaced|zypper|by-hand today|2:replaced:5
new revision|pacman|keyring first|0:extended:2
new revision|zypper|keyring first|0:extended:2
EOF
}
# Where a client takes what the others refuse, the row says so with the revision:
# - zypper, replacement: the old key stays in the rpm database, where rpm --import and
#   zypper put it (a package cannot remove it: rpm's database is locked by the transaction
#   that installs it), and zypper trusts every key there: it takes the old key's index;
#   dnf checks the index with its own keyring of the repository's gpgkey= files, which
#   the keyring package's scriptlet makes it read again, so it refuses;
# - zypper, by hand at 18 months: an expired key is only a warning to it;
# - dnf and zypper, by hand after the replacement: the nimppari.repo of before names the
#   key on the server (gpgkey=<URL>/rpm/nimppari-release-key.asc), so with -y they take
#   whatever key the server offers (the keyring package's names the installed files).
# What each client says when it refuses, by case.
declare -A refusal=(
  [dnf replacement]='repomd.xml GPG signature verification error'
  [dnf by hand, 18 months]='repomd.xml GPG signature verification error'
  [apt replacement]='NO_PUBKEY'
  [pacman replacement]='key ".*" is disabled'
  [apt by hand, 18 months]='EXPKEYSIG'
  [pacman by hand, 18 months]='invalid or corrupted database \(PGP signature\)'
  [apt by hand, replaced]='NO_PUBKEY'
  [pacman by hand, replaced]='key ".*" is unknown'
)

# ---- In the namespaces: the users' machines and the server.

clients() {
  work="$1"
  start="$(cat "$work/start")"
  ip link set lo up
  mount -t tmpfs tmpfs "$work/machines"
  python3 -m http.server --bind 127.0.0.1 --directory "$work/www/current" "$port" \
    >"$work/http.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    grep -q '^Serving HTTP' "$work/http.log" && break
    sleep 0.1
  done
  # pacman's keyring, initialised once as an installed system has it (pacman-key --init
  # makes an RSA key of 4096 bits: once, not for each user), then copied to each.
  new_machine template >/dev/null
  in_machine template 0 pacman-key --init >"$work/pacman-init.log" 2>&1 ||
    fail "pacman-key --init: $(cat "$work/pacman-init.log")"
  in_machine template 0 gpgconf --homedir /etc/pacman.d/gnupg --kill all
  cp -a "$work/machines/template/root/etc/pacman.d/gnupg" "$work/pacman-gnupg"
  # Month 0 from now on: after every key was made, pacman's own too (gpg refuses to sign
  # with a key created "in the future").
  start="$(($(date +%s) + 1))"

  local name client setup steps number=0
  while IFS='|' read -r name client setup steps; do
    number=$((number + 1))
    echo "== $name: $client, set up ${setup%% *} from ${setup#* }"
    run_case "m$number" "$name" "$client" "$setup" "$steps" </dev/null
    in_machine "m$number" 0 gpgconf --homedir /etc/pacman.d/gnupg --kill all 2>/dev/null || true
  done < <(cases)
  ((failures == 0))
}

# new_machine NAME: a user's machine, an overlay of this one's root at MACHINES/NAME/root.
new_machine() {
  local base="$work/machines/$1" root
  root="$base/root"
  mkdir -p "$base/upper" "$base/work" "$root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$root"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm" # (faketime's semaphores: the machine's own)
  mount -t proc proc "$root/proc"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp"
  # Only the repositories under test: this machine's own sources cannot be reached.
  rm -rf "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/* "$root"/var/lib/apt/lists
  mkdir -p "$root/var/lib/apt/lists/partial" "$root/var/lib/pacman" "$root/var/cache/pacman/pkg" \
    "$root/etc/pacman.d"
  # rpm's database where an rpm system has it (Debian's rpm keeps one in HOME), and dnf's
  # release version (Debian has no system-release package).
  printf '%s\n' "%_dbpath /var/lib/rpm" "%__gpg /usr/bin/gpg" >"$root/root/.rpmmacros"
  mkdir -p "$root/etc/dnf/vars" "$root/etc/yum.repos.d" "$root/etc/zypp/repos.d"
  echo 1 >"$root/etc/dnf/vars/releasever"
  chroot "$root" rpm --initdb
  # pacman-key as Arch's reads keyrings (Debian's reads /usr/share/keyrings).
  sed -i "s|KEYRING_IMPORT_DIR='/usr/share/keyrings'|KEYRING_IMPORT_DIR='/usr/share/pacman/keyrings'|" \
    "$root/usr/bin/pacman-key"
  [[ ! -d "$work/pacman-gnupg" ]] || cp -a "$work/pacman-gnupg" "$root/etc/pacman.d/gnupg"
  echo "$root"
}

# in_machine NAME MONTHS COMMAND...: COMMAND as root of the machine, its clock MONTHS
# months after the releases were made.
in_machine() {
  local root="$work/machines/$1/root" when
  when="$(date -u -d "@$((start + $2 * month))" '+%Y-%m-%d %H:%M:%S')"
  shift 2
  # (NO_FAKE_STAT: files keep the times they are given, as If-Modified-Since needs.)
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive TZ=UTC NO_FAKE_STAT=1 faketime "$when" "$@"
}

serve() {
  ln -sfn "$work/www/$1" "$work/www/current.new"
  mv -T "$work/www/current.new" "$work/www/current"
}

# installed CLIENT MACHINE: the revision of nimppari installed, or nothing.
installed() {
  local out
  if [[ "$1" == apt ]]; then
    out="$(in_machine "$2" 0 dpkg-query -W -f '${db:Status-Abbrev} ${Version}' nimppari 2>/dev/null)" || return 0
    [[ "$out" == "ii "* ]] && echo "${out##*-}"
  elif [[ "$1" == dnf || "$1" == zypper ]]; then
    in_machine "$2" 0 rpm -q --qf '%{RELEASE}' nimppari 2>/dev/null || true
  else
    out="$(in_machine "$2" 0 pacman -Q nimppari 2>/dev/null)" || return 0
    echo "${out##*-}"
  fi
  return 0
}

# The set-up, as the README says (keyring) or said (by-hand).
apt_keyring() {
  cp "$work/release-$2"/nimppari-archive-keyring_*_all.deb "$work/machines/$1/root/root/"
  in_machine "$1" 0 bash -c 'apt install -y /root/nimppari-archive-keyring_*_all.deb &&
    apt update && apt install -y nimppari'
}
apt_by-hand() {
  cp "$work/release-$2/apt/nimppari-archive-keyring.gpg" "$work/machines/$1/root/usr/share/keyrings/"
  echo "deb [signed-by=/usr/share/keyrings/nimppari-archive-keyring.gpg] $url/apt stable main" \
    >"$work/machines/$1/root/etc/apt/sources.list.d/nimppari.list"
  in_machine "$1" 0 bash -c 'apt update && apt install -y nimppari'
}
apt_upgrade() { in_machine "$1" "$2" bash -c 'apt update && apt upgrade -y'; }
apt_purge() { in_machine "$1" "$2" apt purge -y nimppari nimppari-archive-keyring; }
# The key added and signed locally (its fingerprint checked, as the README says), the
# repository's section, then the keyring package (or, by hand, nimppari alone).
pacman_section() {
  local root="$work/machines/$1/root" fpr
  cp "$work/release-$2/rpm/nimppari-release-key.asc" "$root/root/"
  fpr="$(gpg --batch --with-colons --show-keys "$root/root/nimppari-release-key.asc" 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }')"
  [[ "$fpr" == "$(cat "$work/A.fpr")" ]] || fail "the release's key is $fpr"
  printf '\n[nimppari]\nSigLevel = Required\nServer = %s/pacman/$arch\n' "$url" >>"$root/etc/pacman.conf"
  in_machine "$1" 0 bash -c "pacman-key --add /root/nimppari-release-key.asc &&
    pacman-key --lsign-key $fpr"
}
pacman_keyring() {
  pacman_section "$@" && in_machine "$1" 0 bash -c 'pacman -Sy --noconfirm nimppari-keyring &&
    pacman -S --noconfirm nimppari'
}
pacman_by-hand() { pacman_section "$@" && in_machine "$1" 0 pacman -Sy --noconfirm nimppari; }
pacman_upgrade() { in_machine "$1" "$2" pacman -Syu --noconfirm; }
# dnf and zypper: the key imported first (zypper refuses the package before), then the
# keyring package from the repository's address, or (by hand) the repository's file.
rpm_key() {
  cp "$work/release-$2/rpm/nimppari-release-key.asc" "$work/machines/$1/root/root/"
  in_machine "$1" 0 rpm --import /root/nimppari-release-key.asc
}
keyring_rpm() { echo "$url/rpm/nimppari-release-$version-1.noarch.rpm"; }
dnf_keyring() {
  rpm_key "$@" && in_machine "$1" 0 bash -c "dnf install -y --setopt=localpkg_gpgcheck=1 \
    $(keyring_rpm) && dnf install -y nimppari"
}
dnf_by-hand() {
  rpm_key "$@" && cp "$work/release-$2/rpm/nimppari.repo" "$work/machines/$1/root/etc/yum.repos.d/" &&
    in_machine "$1" 0 dnf install -y nimppari
}
dnf_upgrade() { in_machine "$1" "$2" dnf upgrade -y; }
zypper_() { in_machine "$1" "$2" zypper --non-interactive --gpg-auto-import-keys "${@:3}"; }
zypper_keyring() {
  rpm_key "$@" && zypper_ "$1" 0 install "$(keyring_rpm)" && zypper_ "$1" 0 install nimppari
}
zypper_by-hand() {
  rpm_key "$@" && cp "$work/release-$2/rpm/nimppari.repo" "$work/machines/$1/root/etc/zypp/repos.d/" &&
    zypper_ "$1" 0 install nimppari
}
zypper_upgrade() { zypper_ "$1" "$2" update; }

# run_case MACHINE NAME CLIENT SETUP STEPS
run_case() {
  local machine="$1" name="$2" client="$3" setup="$4" steps="$5" log="$work/$1.log"
  local how="${setup%% *}" release="${setup#* }" step months outcome before after
  new_machine "$machine" >/dev/null
  serve "$release"
  if ! "${client}_$how" "$machine" "$release" >"$log" 2>&1; then
    fail "$name, $client: the set-up: $(tail -n 20 "$log")"
    return
  fi
  echo "  set up from $release: nimppari revision $(installed "$client" "$machine")"
  for step in $steps; do
    IFS=: read -r months release outcome <<<"$step"
    before="$(installed "$client" "$machine")"
    if [[ "$outcome" == purged ]]; then
      if "${client}_purge" "$machine" "$months" >"$log" 2>&1; then
        local left
        left="$(cd "$work/machines/$machine/root" && ls -d usr/share/keyrings/nimppari-archive-keyring.gpg \
          etc/apt/sources.list.d/nimppari.sources usr/bin/nimppari usr/share/doc/nimppari* 2>/dev/null || true)"
        [[ -z "$left" && -z "$(installed "$client" "$machine")" ]] ||
          fail "$name, $client: the purge left: $left $(installed "$client" "$machine")"
        echo "  month $months: purged: no keyring, sources file or program left"
      else
        fail "$name, $client: the purge: $(tail -n 20 "$log")"
      fi
      continue
    fi
    serve "$release"
    local status=0
    "${client}_upgrade" "$machine" "$months" >"$log" 2>&1 || status=$?
    after="$(installed "$client" "$machine")"
    if [[ "$outcome" != refused ]]; then
      if [[ "$status" -ne 0 || "$after" != "$outcome" ]]; then
        fail "$name, $client, month $months, $release: status $status, revision $after, not" \
          "$outcome: $(tail -n 20 "$log")"
      else
        echo "  month $months, $release: upgraded to revision $after"
      fi
    # A refusal: the client's message, and nothing upgraded (apt update warns, keeps its
    # old indices and exits 0; the upgrade then finds nothing new).
    elif ! grep -qE -- "${refusal[$client $name]}" "$log"; then
      fail "$name, $client, month $months, $release: status $status, revision $after, and not" \
        "refused for its key: $(tail -n 20 "$log")"
    elif [[ "$after" != "$before" ]]; then
      fail "$name, $client, month $months, $release: refused, yet revision $after"
    else
      echo "  month $months, $release: refused (status $status): $(grep -m 1 -E -- "${refusal[$client $name]}" "$log")"
    fi
  done
}

if [[ -n "${in_namespace:-}" ]]; then
  clients "$3"
  exit $?
fi

# ---- The releases, made here.

need git gpg gpgconf faketime unshare chroot ip python3 cmake cpack dpkg-deb apt-ftparchive \
  apt-get rpmbuild rpmsign createrepo_c rpmlint makepkg repo-add bsdtar zstd pacman pacman-key \
  lintian rpm dnf zypper
[[ -f "$dist/SHA256SUMS" ]] || skip_or_fail "no $dist/SHA256SUMS: run tools/dist.sh first"

work="$(mktemp -d)"
cleanup() {
  GNUPGHOME="$work/gnupg" gpgconf --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/machines"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null ||
  sed -n 's/^time //p' "$source_dir/RELEASE_SOURCES")"

# The keys: A, which expires in a year, and B, one keyring (the release manager's).
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
for name in A B; do
  gpg --batch --quiet --passphrase '' --quick-gen-key "nimppari $name test key <$name@nimppari.invalid>" \
    rsa2048 sign 1y 2>/dev/null
  gpg --batch --with-colons --list-secret-keys "$name@nimppari.invalid" 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }' >"$work/$name.fpr"
done
A="$(cat "$work/A.fpr")"
B="$(cat "$work/B.fpr")"
export_key() { gpg --batch --armor --export-options export-minimal --export "$1" >"$work/$2.asc"; }
export_key "$A" A-1y
export_key "$B" B

clone="$work/clone"
copy_release_tree "$source_dir" "$clone"
git -C "$clone" rev-parse 2>/dev/null || git -C "$clone" init -q
maintainer="nimppari test <test@nimppari.invalid>"

# use_keys TREE SPEC...: TREE/keys/ holds the keys SPEC names (FILE for keys/, revoked:FILE for
# keys/revoked/, each WORK/FILE.asc), committed.
use_keys() {
  local tree="$1" spec file fpr
  shift
  rm -rf "$tree/keys/revoked"
  rm -f "$tree"/keys/*.asc
  for spec in "$@"; do
    file="$work/${spec#revoked:}.asc"
    fpr="$(gpg --batch --with-colons --show-keys "$file" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')"
    if [[ "$spec" == revoked:* ]]; then
      mkdir -p "$tree/keys/revoked"
      cp "$file" "$tree/keys/revoked/$fpr.asc"
    else
      cp "$file" "$tree/keys/$fpr.asc"
    fi
  done
  git -C "$tree" add -A keys
  git -C "$tree" -c user.name=test -c user.email=test@nimppari.invalid commit -q --allow-empty \
    -m "Keys: $*"
}

# release NAME REVISION SIGNERS SPEC...: the channels' files in WORK/release-NAME, the
# repository as published (apt/, rpm/, pacman/) in WORK/www/NAME.
release() {
  local name="$1" revision="$2" signers="$3" out="$work/release-$1"
  shift 3
  use_keys "$clone" "$@"
  mkdir -p "$out"
  cp "$dist"/nimppari-"$version"-*-linux-musl.tar.gz "$out/"
  {
    cmake --preset release -S "$clone" -DNIMPPARI_TESTS=OFF -DNIMPPARI_PACKAGE_REVISION="$revision" &&
      cmake --build "$clone/build/release" -j 4
  } >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "building $name"; exit 1; }
  (
    export NIMPPARI_PACKAGE_REVISION="$revision" NIMPPARI_RELEASE_URL="$url"
    [[ -z "$signers" ]] || export NIMPPARI_GPG_KEY="$signers"
    packaging="$clone/packaging"
    bash "$packaging/deb-keyring/package.sh" "$clone" "$out" "$version" "$maintainer" &&
      bash "$packaging/deb/package.sh" "$clone" "$out" amd64:release &&
      bash "$packaging/rpm-keyring/package.sh" "$clone" "$out" "$version" "$maintainer" &&
      bash "$packaging/rpm/package.sh" "$out" "$version" "$clone/CHANGELOG.md" "$maintainer" &&
      bash "$packaging/pacman-keyring/package.sh" "$clone" "$out" "$version" "$clone/CHANGELOG.md" \
        "$maintainer" &&
      bash "$packaging/pacman/package.sh" "$out" "$version" "$clone/CHANGELOG.md" "$maintainer"
  ) >"$work/channels.log" 2>&1 || { cat "$work/channels.log" >&2; fail "the channels of $name"; exit 1; }
  mkdir -p "$work/www/$name"
  cp -a "$out/apt" "$out/rpm" "$out/pacman" "$work/www/$name/"
  echo "release $name: revision $revision, signed by ${signers:-nobody}," \
    "keys/ $(cd "$clone/keys" && find . -name '*.asc' | sort | tr '\n' ' ')"
}

# today: signed by A, but no key in keys/ (the release as it was made before keyring packages).
release today 1 "$A"
release first 1 "$A" A-1y
gpg --batch --quiet --passphrase '' --quick-set-expire "$A" 3y 2>/dev/null
export_key "$A" A-3y
release extended 2 "$A" A-3y
release later 3 "$A" A-3y
release transition 4 "$A $B" A-3y B
release replaced 5 "$B" B revoked:A-3y
release old-key 6 "$A" A-3y
ln -s "$work/www/first" "$work/www/current"
# The clients' month 0: after every key was made.
date +%s >"$work/start"

# What the releases hold: the keyring packages, and what depends on them.
[[ -z "$(find "$work/release-today" -maxdepth 1 -name 'nimppari-*keyring*' -o -name 'nimppari-release-*.rpm')" ]] ||
  fail "today's release, with no key in keys/, has keyring packages"
[[ "$(dpkg-deb -f "$work/release-today/nimppari_$version-1_amd64.deb" Recommends)" == "" ]] ||
  fail "nimppari of today's release recommends a keyring"
[[ "$(dpkg-deb -f "$work/release-first/nimppari_$version-1_amd64.deb" Recommends)" == nimppari-archive-keyring ]] ||
  fail "nimppari does not recommend nimppari-archive-keyring"
grep -qx 'depend = nimppari-keyring' <(bsdtar -xOf "$work/release-first/nimppari-$version-1-x86_64.pkg.tar.zst" .PKGINFO) ||
  fail "the pacman package does not depend on nimppari-keyring"
grep -q "Filename: pool/main/n/nimppari-archive-keyring/nimppari-archive-keyring_$version-1_all.deb" \
  "$work/www/first/apt/dists/stable/main/binary-amd64/Packages" || fail "the apt repository lacks the keyring"
# The transition's Release carries both signatures; its pacman database only A's.
signatures() { gpg --batch --status-fd 1 --verify "$@" 2>/dev/null | grep -c '^\[GNUPG:\] VALIDSIG' || true; }
[[ "$(signatures "$work/www/transition/apt/dists/stable/InRelease")" -eq 2 ]] ||
  fail "the transition's InRelease is not signed by both keys"
[[ "$(signatures "$work/www/transition/pacman/x86_64/nimppari.db.tar.gz"{.sig,})" -eq 1 ]] ||
  fail "the transition's pacman database has not one signature"
# A new revision of the same commit: each repository file a second later.
for file in apt/dists/stable/InRelease pacman/x86_64/nimppari.db.tar.gz rpm/repodata/repomd.xml; do
  [[ "$(stat -c %Y "$work/www/extended/$file")" -gt "$(stat -c %Y "$work/www/first/$file")" ]] ||
    fail "$file: revision 2 is no later than revision 1"
done

# The keyring packages from another clone at another path: the same bytes (unsigned).
for tree in "$clone" "$work/other clone"; do
  [[ "$tree" == "$clone" ]] || copy_release_tree "$clone" "$tree"
  mkdir -p "$tree/same"
  (
    unset GNUPGHOME
    export NIMPPARI_RELEASE_URL="$url"
    bash "$tree/packaging/deb-keyring/package.sh" "$tree" "$tree/same" "$version" "$maintainer" &&
      bash "$tree/packaging/rpm-keyring/package.sh" "$tree" "$tree/same" "$version" "$maintainer" &&
      bash "$tree/packaging/pacman-keyring/package.sh" "$tree" "$tree/same" "$version" \
        "$tree/CHANGELOG.md" "$maintainer"
  ) >"$work/same.log" 2>&1 || { cat "$work/same.log" >&2; fail "the keyring packages of $tree"; }
done
for package in "nimppari-archive-keyring_$version-1_all.deb" "nimppari-release-$version-1.noarch.rpm" \
  "nimppari-keyring-$version-1-any.pkg.tar.zst"; do
  if cmp "$clone/same/$package" "$work/other clone/same/$package"; then
    echo "$package: the same from two clones ($(sha256sum <"$clone/same/$package" | cut -c 1-16))"
  else
    fail "$package differs between two clones"
  fi
done
# lintian and rpmlint: no error in the keyring packages as released (signed).
if lintian --fail-on error "$work/release-first/nimppari-archive-keyring_$version-1_all.deb" \
  >"$work/lintian.log" 2>&1; then
  echo "lintian nimppari-archive-keyring: $(grep -c '^[EW]:' "$work/lintian.log" || true) errors or warnings"
else
  fail "lintian nimppari-archive-keyring: $(cat "$work/lintian.log")"
fi
mkdir -p "$work/rpm-home"
echo "%_dbpath $work/rpmdb" >"$work/rpm-home/.rpmmacros"
HOME="$work/rpm-home" rpm --import "$work/A-1y.asc"
if HOME="$work/rpm-home" rpmlint "$work/release-first/nimppari-release-$version-1.noarch.rpm" \
  >"$work/rpmlint.log" 2>&1; then
  echo "rpmlint nimppari-release: $(grep -E 'errors?, .*warnings?' "$work/rpmlint.log")"
else
  fail "rpmlint nimppari-release: $(cat "$work/rpmlint.log")"
fi
# The release's check warns of a key that expires within 180 days, naming the procedure.
gpg --batch --quiet --passphrase '' --quick-gen-key "nimppari soon test key <soon@nimppari.invalid>" \
  rsa2048 sign 100d 2>/dev/null
soon="$(gpg --batch --with-colons --list-secret-keys soon@nimppari.invalid 2>/dev/null |
  awk -F: '$1 == "fpr" { print $10; exit }')"
export_key "$soon" soon
use_keys "$clone" A-3y soon
# (The first: no word; the second: the warning.)
for check in "$A|" "$soon|within 180 days: extend it before (doc/releasing.md, Extending the release key)"; do
  NIMPPARI_GPG_KEY="${check%%|*}" bash "$clone/tools/sign-release.sh" check >/dev/null 2>"$work/check.log" ||
    fail "sign-release.sh check ${check%%|*}: $(cat "$work/check.log")"
  if [[ -z "${check#*|}" ]]; then
    [[ ! -s "$work/check.log" ]] || fail "sign-release.sh check of a key for 3 years: $(cat "$work/check.log")"
  elif grep -qF -- "${check#*|}" "$work/check.log"; then
    echo "sign-release.sh check: $(cat "$work/check.log")"
  else
    fail "sign-release.sh check of a key for 100 days: $(cat "$work/check.log")"
  fi
done

# The users, in namespaces of their own: mounts, network (loopback only) and processes
# (every gpg-agent started there ends with them).
unshare --net --mount --pid --fork --propagation private bash "$0" --in-namespace "$source_dir" \
  "$version" "$work" || fail "the clients (above)"

if ((failures > 0)); then
  exit 1
fi
echo "PASS: extended and replaced keys reach apt, pacman, dnf and zypper users through the" \
  "keyring packages, a retired key is refused (by zypper not), a set-up by hand fails, a new" \
  "revision is seen"
