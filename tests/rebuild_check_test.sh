#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/rebuild-check.sh as a rebuilder runs it: on a release signed with keys made for the
# test (an RSA OpenPGP key, a self-signed code-signing certificate), made in a copy of the
# release tree at another path, with another TZ and umask; it must find every file
# identical or identical but for its signature. Then on copies of that release each changed
# in one way and signed again with the release key, as a release machine that was broken
# into would sign it: each must fail, naming the changed file.
#
# Usage: rebuild_check_test.sh SOURCE_DIR VERSION
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing, CI not set).
set -euo pipefail
export LC_ALL=C

source_dir="$(cd "$1" && pwd)"
version="$2"

source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"

need gpg gpgv gpgconf openssl osslsigncode rpm rpmkeys createrepo_c repo-add bsdtar zip unzip \
  python3 sha256sum dpkg-deb apt-ftparchive

work="$(mktemp -d)"
cleanup() {
  GNUPGHOME="$work/gnupg" gpgconf --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The keys: an RSA release key (no passphrase) and a code-signing certificate.
mkdir -m 700 "$work/gnupg"
export GNUPGHOME="$work/gnupg"
gpg --batch --quiet --passphrase '' --quick-gen-key \
  "nimppari rebuild test key <rebuild@nimppari.invalid>" rsa3072 sign never 2>/dev/null
release_key="$(gpg --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=nimppari rebuild test" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/release.key" -out "$work/release.pem" 2>/dev/null
openssl rand -hex 16 >"$work/password"
chmod 600 "$work/password"
openssl pkcs12 -export -inkey "$work/release.key" -in "$work/release.pem" -out "$work/release.pfx" \
  -passout "file:$work/password"
sign_env=(NIMPPARI_GPG_KEY="$release_key" NIMPPARI_AUTHENTICODE_PFX="$work/release.pfx"
  NIMPPARI_AUTHENTICODE_PASSWORD_FILE="$work/password")

# The release tree at another path, the key in its keys/; first unsigned (the rebuild the changed copies are
# compared with), then signed, with another TZ and umask, and a release address.
tree="$work/another place/nimppari"
copy_release_tree_with_key "$source_dir" "$tree" "$release_key"
release_url="https://downloads.nimppari.invalid/releases"
NIMPPARI_RELEASE_URL="$release_url" "$tree/tools/dist.sh" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; exit 1; }
mv "$tree/build/dist" "$work/unsigned"
(
  umask 027
  cd /
  env TZ='<-0930>9:30' "${sign_env[@]}" NIMPPARI_RELEASE_URL="$release_url" "$tree/tools/dist.sh"
) >"$work/dist.log" 2>&1 || { cat "$work/dist.log" >&2; exit 1; }
signed="$work/signed"
mv "$tree/build/dist" "$signed"
# Published as the release manager publishes it, and downloaded: the modes a web server gives.
chmod -R u+rwX,go+rX "$signed"

check() {
  local status=0
  bash "$source_dir/tools/rebuild-check.sh" --key "$release_key" --authenticode-ca "$work/release.pem" \
    "$@" >"$work/check.log" 2>&1 || status=$?
  return "$status"
}

# The whole check, its own rebuild included.
echo "== tools/rebuild-check.sh --key $release_key --authenticode-ca release.pem DIR"
if check "$signed"; then
  sed 's/^/  /' "$work/check.log"
else
  cat "$work/check.log" >&2
  fail "the rebuild check of the signed release failed"
fi
grep -q "^SHA256SUMS.asc: a good signature by $release_key$" "$work/check.log" ||
  fail "the check did not verify SHA256SUMS.asc"
# A line for every published file, and every one identical or so but for its signature.
(cd "$signed" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$work/published"
sed -n '/^== every file$/,/^== /p' "$work/check.log" | sed '1d; $d' >"$work/lines"
sed 's/: .*//' "$work/lines" | sort | diff - "$work/published" >&2 ||
  fail "the check has not one line for each published file"
grep -vE ': (identical|identical but for its signature( .*)?)$' "$work/lines" >&2 &&
  fail "the check found files that differ"
for path in "nimppari-$version-1.x86_64.rpm" "nimppari-$version-windows-x86_64.zip" \
  "nimppari-$version-windows-x86_64.msi" "nimppari-$version-1-x86_64.pkg.tar.zst.sig" \
  apt/dists/stable/InRelease pacman/x86_64/nimppari.db.tar.gz SHA256SUMS; do
  grep -q "^$path: identical but for its signature" "$work/lines" ||
    fail "$path: not identical but for its signature: $(grep "^$path:" "$work/lines")"
done
grep -q "^nimppari_$version-1_amd64.deb: identical$" "$work/lines" || fail "the .deb is not identical"
# The toolchain: a package at another version than the .buildinfo's, and one not
# installed, each named in a warning.
sed 's/^ cmake (= [^)]*)/ cmake (= 0.1-1)/; s/^ zip (= [^)]*)/ nimppari-no-such-package (= 1)/' \
  "$signed/nimppari-$version.buildinfo" >"$work/other.buildinfo"
python3 "$source_dir/tools/rebuild-compare.py" toolchain "$work/other.buildinfo" >"$work/toolchain.log"
grep -q "^warning: cmake: $(dpkg-query -W -f '${Version}' cmake) here, 0.1-1 in the .buildinfo$" \
  "$work/toolchain.log" &&
  grep -q '^warning: nimppari-no-such-package: not installed here, 1 in the .buildinfo$' "$work/toolchain.log" &&
  [[ "$(grep -c '^warning:' "$work/toolchain.log")" -eq 2 ]] ||
  fail "the toolchain's warnings: $(cat "$work/toolchain.log")"

# The same signatures when signed again: the same key and commit give the same bytes (the
# checksums' signature; the rpm, pacman and apt packages and repositories, every signature
# in them included).
epoch="$(tar -xzOf "$signed/nimppari-$version.tar.gz" "nimppari-$version/RELEASE_SOURCES" |
  sed -n 's/^time //p')"
mkdir "$work/again"
cp "$signed/SHA256SUMS" "$work/again/"
env "${sign_env[@]}" SOURCE_DATE_EPOCH="$epoch" bash "$tree/tools/sign-release.sh" checksums \
  "$work/again" >/dev/null
cmp -s "$work/again/SHA256SUMS.asc" "$signed/SHA256SUMS.asc" || fail "SHA256SUMS signed again differs"
# The rpm and pacman packages and repositories, and the apt repository, made and signed again
# (beside the published keyring packages, which they recommend or depend on and list).
cp -p "$signed"/nimppari-"$version"-*-linux-musl.tar.gz "$signed"/nimppari-release-*.noarch.rpm \
  "$signed"/nimppari-keyring-*-any.pkg.tar.zst* "$work/again/"
mkdir "$work/again/debs"
cp "$signed"/*.deb "$work/again/debs/"
maintainer="$(dpkg-deb -f "$signed/nimppari_$version-1_amd64.deb" Maintainer)"
env "${sign_env[@]}" SOURCE_DATE_EPOCH="$epoch" NIMPPARI_RELEASE_URL="$release_url" bash -c \
  '"$0/packaging/rpm/package.sh" "$@" && "$0/packaging/pacman/package.sh" "$@"' "$tree" \
  "$work/again" "$version" "$tree/CHANGELOG.md" "$maintainer" >"$work/again.log" 2>&1 &&
  env "${sign_env[@]}" SOURCE_DATE_EPOCH="$epoch" bash "$tree/packaging/deb/package.sh" repository \
    "$work/again/debs" "$work/again/apt" >>"$work/again.log" 2>&1 ||
  { cat "$work/again.log" >&2; fail "the repositories were not made again"; }
for path in rpm pacman apt "nimppari-$version-1.x86_64.rpm" "nimppari-$version-1-x86_64.pkg.tar.zst.sig"; do
  diff -r "$signed/$path" "$work/again/$path" >&2 || fail "$path signed again differs"
done

# Changed copies, each signed again with the release key (SHA256SUMS summed anew), and the
# file the check must name. A change | the file named
sums_again() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' ! -name nimppari-release-key.asc \
    -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
  gpg --batch --yes --quiet --local-user "$release_key" --armor --detach-sign \
    --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}
flip_byte() {  # FILE OFFSET (from the end when negative)
  python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2]), 0 if int(sys.argv[2]) >= 0 else 2)
b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0x20]))' "$1" "$2"
}
zip_name="nimppari-$version-windows-x86_64"
while IFS='|' read -r change named; do
  copy="$work/changed"
  rm -rf "$copy"
  cp -a "$signed" "$copy"
  case "$change" in
    deb) flip_byte "$copy/$named" 700 ;;
    rpm-payload) flip_byte "$copy/$named" -64 ;;
    exe)
      # The program changed, signed with the release certificate, in the zip in its place.
      unzip -q "$work/unsigned/$zip_name.zip" -d "$work/exe"
      flip_byte "$work/exe/$zip_name/nimppari.exe" 1000
      cp "$work/unsigned/$zip_name.zip" "$copy/$named"
      (cd "$work/exe" && zip -q "$copy/$named" "$zip_name/nimppari.exe")
      rm -rf "$work/exe"
      env "${sign_env[@]}" SOURCE_DATE_EPOCH="$epoch" bash "$tree/tools/sign-release.sh" authenticode \
        "$copy/$named" >/dev/null
      ;;
    msi)
      cp "$work/unsigned/$named" "$copy/$named"
      flip_byte "$copy/$named" -200
      env "${sign_env[@]}" SOURCE_DATE_EPOCH="$epoch" bash "$tree/tools/sign-release.sh" msi "$copy/$named" >/dev/null
      ;;
    floppy) flip_byte "$copy/$named" 20000 ;;
    pacman) flip_byte "$copy/$named" 300 ;;
    packages) sed -i 's/^Priority: optional$/Priority: important/' "$copy/$named" ;;
    swapped-sig)
      cp "$signed/nimppari-$version-1-aarch64.pkg.tar.zst.sig" "$copy/$named"
      ;;
  esac
  sums_again "$copy"
  status=0
  check --rebuilt "$work/unsigned" "$copy" || status=$?
  line="$(grep "^$named: " "$work/check.log" || true)"
  if [[ "$status" -eq 1 && "$line" == "$named: differs"* ]]; then
    echo "$change: status 1, $line"
  else
    fail "$change: status $status, ${line:-no line for $named}: $(tail -n 5 "$work/check.log")"
  fi
done <<CASES
deb|nimppari_$version-1_amd64.deb
rpm-payload|nimppari-$version-1.x86_64.rpm
exe|$zip_name.zip
msi|$zip_name.msi
floppy|nimppari-$version-dos.img
pacman|nimppari-$version-1-x86_64.pkg.tar.zst
packages|apt/dists/stable/main/binary-amd64/Packages
swapped-sig|nimppari-$version-1-x86_64.pkg.tar.zst.sig
CASES

if ((failures > 0)); then
  exit 1
fi
echo "PASS: the signed release rebuilds to the same files but for their signatures, and each change is named"
