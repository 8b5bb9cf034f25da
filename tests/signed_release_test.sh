#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The signed release: tools/dist.sh from a clone of HEAD with keys made for the test (an
# OpenPGP RSA key in a temporary GNUPGHOME, its public key committed in the clone's keys/,
# and a self-signed code-signing certificate), removed afterwards; its signatures checked
# as users check them, and its files compared with the clone's unsigned release (the same
# keys/, so the same keyring packages).
#
#   checksums  gpg --verify takes SHA256SUMS.asc; one changed byte makes it fail
#   apt        the repository served on 127.0.0.1, used by apt-get with a scratch root of
#              its own: update, policy (amd64 and arm64), install and run; altered
#              Packages, altered Release and another key refused; an upgrade to a rebuild
#              with a higher package revision
#   exe        nimppari.exe: osslsigncode verify, its headers (tests/exe_header_test.py),
#              Wine, and the DOS tests in DOSBox; signed again with the time stamp of a
#              server of the test's own (openssl ts -reply, in a network namespace with
#              only loopback): valid after the certificate expires, as the release's
#              signature without one is not
#   msi        the Windows Installer package: osslsigncode verify with the same certificate,
#              the signed nimppari.exe in it, its tables the unsigned package's, installed
#              by Wine's msiexec; time-stamped as the program is
#   same       every file but the signatures equal to the unsigned release's
#   buildinfo  the release is traced (strace, each program it runs): every Debian package
#              that holds one of them (dpkg -S) is in the .buildinfo, osslsigncode's too
#
# The copy is a clone of HEAD, or in an unpacked source tarball (where there is no git
# repository to clone) its files, committed in a repository of the test's own.
#
# Usage: signed_release_test.sh SOURCE_DIR VERSION
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or build/dist is missing, CI not set).
set -euo pipefail
export LC_ALL=C

source_dir="$(cd "$1" && pwd)"
version="$2"

source "$(dirname "${BASH_SOURCE[0]}")/script_checks.sh"

need gpg gpgconf openssl osslsigncode apt-get apt-cache apt-ftparchive dpkg dpkg-deb \
  python3 unzip cmake cpack dosbox x86_64-w64-mingw32-objdump unshare ip msidump msiextract strace
"$source_dir/tests/wine-run.sh" /nonexistent --check || exit $?

work="$(mktemp -d)"
server=""
cleanup() {
  [[ -z "$server" ]] || kill "$server" 2>/dev/null || true
  for home in "$work"/gnupg-*; do
    [[ -d "$home" ]] && GNUPGHOME="$home" gpgconf --kill all 2>/dev/null
  done
  [[ ! -d "$work/wine-msi" ]] || "$source_dir/tests/wine-run.sh" "$work/wine-msi" --stop
  rm -rf "$work"
}
trap cleanup EXIT

# The keys: the release key, another one (RSA, as rpm 4.14 needs: 2048 bits, quick to
# make), and a code-signing certificate (RSA) whose PKCS#12 password is in a file.
new_gpg_home() {
  mkdir -m 700 "$work/gnupg-$1"
  GNUPGHOME="$work/gnupg-$1" gpg --batch --quiet --passphrase '' \
    --quick-gen-key "nimppari $1 test key <$1@nimppari.invalid>" rsa2048 sign 1y 2>/dev/null
  GNUPGHOME="$work/gnupg-$1" gpg --with-colons --list-secret-keys 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }'
}
release_key="$(new_gpg_home release)"
other_key="$(new_gpg_home other)"
new_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=nimppari $1 test" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
new_certificate release
new_certificate other
password="$(openssl rand -hex 16)"
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"
openssl pkcs12 -export -inkey "$work/release.key" -in "$work/release.pem" -out "$work/release.pfx" \
  -passout "file:$work/password"

# The release, from a copy elsewhere with the release key in its keys/, committed (a clone
# of HEAD, or the unpacked tarball's files in a new repository): unsigned (its files moved
# aside), then signed.
clone="$work/clone"
GNUPGHOME="$work/gnupg-release" copy_release_tree_with_key "$source_dir" "$clone" "$release_key"
env -u NIMPPARI_GPG_KEY "$clone/tools/dist.sh" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; exit 1; }
unsigned="$work/unsigned"
mv "$clone/build/dist" "$unsigned"
sign_env=(GNUPGHOME="$work/gnupg-release" NIMPPARI_GPG_KEY="$release_key"
  NIMPPARI_AUTHENTICODE_PFX="$work/release.pfx" NIMPPARI_AUTHENTICODE_PASSWORD_FILE="$work/password")
strace -f --seccomp-bpf -qq -e trace=execve -e status=successful -e signal=none -o "$work/trace" \
  env "${sign_env[@]}" "$clone/tools/dist.sh" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; exit 1; }
signed="$clone/build/dist"
if grep 'not signed' "$work/dist.log" >&2; then
  fail "the run with every key left signatures out"
fi
# No secret in the log or build/: the password, or the certificate's key.
grep -qF "$password" "$work/dist.log" && fail "the password is in tools/dist.sh's output"
grep -rlF "$password" "$clone/build" >&2 && fail "the password is in build/"
key_line="$(sed -n 2p "$work/release.key")"
grep -rlF "$key_line" "$clone/build" >&2 && fail "the certificate's private key is in build/"

# checksums: as a user checks them, with the published key in a keyring of their own.
user_gpg=(env GNUPGHOME="$work/gnupg-user" gpg --batch)
mkdir -m 700 "$work/gnupg-user"
"${user_gpg[@]}" --quiet --import "$signed/nimppari-release-key.asc" 2>/dev/null
if "${user_gpg[@]}" --verify "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" 2>"$work/verify.log"; then
  grep -q "Good signature" "$work/verify.log" || fail "gpg --verify: $(cat "$work/verify.log")"
  sed 's/^/  /' "$work/verify.log"
else
  fail "gpg --verify refused SHA256SUMS.asc: $(cat "$work/verify.log")"
fi
(cd "$signed" && sha256sum --quiet --ignore-missing -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
mkdir "$work/changed"
cp "$signed/SHA256SUMS" "$signed/SHA256SUMS.asc" "$work/changed/"
# One hexadecimal digit of the first sum, changed.
first="$(head -c 1 "$work/changed/SHA256SUMS")"
replacement=0
[[ "$first" != 0 ]] || replacement=1
printf '%s' "$replacement" | dd of="$work/changed/SHA256SUMS" bs=1 seek=0 conv=notrunc 2>/dev/null
if "${user_gpg[@]}" --verify "$work/changed/SHA256SUMS.asc" "$work/changed/SHA256SUMS" \
  2>"$work/verify.log"; then
  fail "gpg --verify took a changed SHA256SUMS"
else
  grep -q "BAD signature" "$work/verify.log" || fail "gpg --verify: $(cat "$work/verify.log")"
  echo "changed SHA256SUMS: $(grep -o 'BAD signature.*' "$work/verify.log")"
fi

# apt: repositories under one local web server, each at its own path.
www="$work/www"
mkdir -p "$www"
cp -a "$signed/apt" "$www/good"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(tar -xzOf "$signed/nimppari-$version.tar.gz" "nimppari-$version/RELEASE_SOURCES" |
  sed -n 's/^time //p')"
# Only Release and Release.gpg, as older clients read it.
cp -a "$signed/apt" "$www/detached"
rm "$www/detached/dists/stable/InRelease"
# Packages altered (its compressed form too, so neither matches Release).
cp -a "$signed/apt" "$www/packages-altered"
packages="$www/packages-altered/dists/stable/main/binary-amd64/Packages"
sed -i 's/^Priority: optional$/Priority: important/' "$packages"
gzip -9n <"$packages" >"$packages.gz"
# Release altered after signing: the checksums of a Packages of someone else's.
cp -a "$signed/apt" "$www/release-altered"
sed -i "s/$(sed -n 's/^ \([0-9a-f]\{64\}\) .*binary-amd64\/Packages$/\1/p' \
  "$www/release-altered/dists/stable/Release")/$(printf '%064d' 0)/" \
  "$www/release-altered/dists/stable/"{Release,InRelease}
# The same repository signed by another key.
mkdir "$work/debs"
cp "$signed"/*.deb "$work/debs/"
GNUPGHOME="$work/gnupg-other" NIMPPARI_GPG_KEY="$other_key" \
  bash "$clone/packaging/deb/package.sh" repository "$work/debs" "$www/other-key" >/dev/null
# A newer package: the same sources built with package revision 2.
cmake --preset release -S "$clone" -B "$work/build-r2" -DNIMPPARI_TESTS=OFF \
  -DNIMPPARI_PACKAGE_REVISION=2 >"$work/r2.log" 2>&1 &&
  cmake --build "$work/build-r2" -j 2 >>"$work/r2.log" 2>&1 &&
  (cd "$work/build-r2" && cpack -G DEB -B "$work/r2-debs" >>"$work/r2.log" 2>&1) ||
  { cat "$work/r2.log" >&2; exit 1; }
GNUPGHOME="$work/gnupg-release" NIMPPARI_GPG_KEY="$release_key" \
  bash "$clone/packaging/deb/package.sh" repository "$work/r2-debs" "$www/upgrade" >/dev/null

python3 -u -m http.server --bind 127.0.0.1 --directory "$www" 0 >"$work/http.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  port="$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/http.log")"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/http.log" >&2; exit 1; }

# A scratch root for apt and dpkg: its own configuration, sources, lists, cache and dpkg
# database (holding libc6, as the machine has it), dpkg run with --root. The machine's
# own apt state is never read or written.
libc_version="$(dpkg-query -W -f '${Version}' libc6:amd64)"
# One foreign architecture too, the first packaged (none in an amd64-only developer run).
read -r -a arches <<<"$("$clone/tools/dist.sh" --arches)"
foreign=""
for arch in "${arches[@]}"; do
  [[ "$arch" == amd64 || -n "$foreign" ]] || foreign="$arch"
done
apt_arches='"amd64";'
if [[ -n "$foreign" ]]; then
  apt_arches+=" \"$foreign\";"
else
  echo "NOTE: no foreign architecture packaged: apt-cache policy of amd64 only"
fi
new_root() {
  local root="$work/root-$1"
  mkdir -p "$root"/etc/apt/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d} \
    "$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial \
    "$root"/var/lib/dpkg/{info,updates} "$root"/var/log/apt "$root/usr/share/keyrings"
  printf '%s\n' "Package: libc6" "Status: install ok installed" "Priority: required" \
    "Section: libs" "Maintainer: the machine" "Architecture: amd64" "Multi-Arch: same" \
    "Version: $libc_version" "Description: the machine's C library" "" \
    >"$root/var/lib/dpkg/status"
  touch "$root/var/lib/dpkg/info/libc6:amd64.list"
  printf '#!/bin/sh\nexec dpkg --root="%s" --log=/dev/null --force-not-root --force-bad-path "$@"\n' \
    "$root" >"$root/dpkg"
  chmod 755 "$root/dpkg"
  cat >"$root/apt.conf" <<EOF
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Bin::dpkg "$root/dpkg";
APT::Architecture "amd64";
APT::Architectures { $apt_arches };
APT::Sandbox::User "root";
EOF
  # The README's two lines, in the scratch root.
  cp "$signed/apt/nimppari-archive-keyring.gpg" "$root/usr/share/keyrings/"
  use_repository "$1" "$2"
}
use_repository() {
  echo "deb [signed-by=$work/root-$1/usr/share/keyrings/nimppari-archive-keyring.gpg]" \
    "http://127.0.0.1:$port/$2 stable main" >"$work/root-$1/etc/apt/sources.list"
}
in_root() {
  local root="$work/root-$1"
  shift
  APT_CONFIG="$root/apt.conf" "$@"
}

# Everything apt keeps is in the scratch root.
new_root good good
in_root good apt-config dump | grep -E '^Dir(::(State|Cache|Etc|Log)[^ ]*)? ' |
  grep -v " \"[^/]" | grep -v " \"$work/root-good/" >"$work/outside" &&
  fail "apt keeps files outside the scratch root: $(cat "$work/outside")"

echo "== apt-get update"
if in_root good apt-get update >"$work/apt.log" 2>&1 && ! grep -q '^[WE]:' "$work/apt.log"; then
  sed 's/^/  /' "$work/apt.log"
else
  fail "apt-get update of the signed repository: $(cat "$work/apt.log")"
fi
new_root detached detached
in_root detached apt-get update >"$work/apt.log" 2>&1 && grep -q 'Get:.* stable Release.gpg' "$work/apt.log" &&
  ! grep -q '^[WE]:' "$work/apt.log" || fail "apt-get update with Release.gpg: $(cat "$work/apt.log")"
for package in nimppari:amd64 ${foreign:+nimppari:$foreign}; do
  in_root good apt-cache policy "$package" >"$work/policy" 2>&1
  arch="${package#*:}"
  grep -qx "  Candidate: $version-1" "$work/policy" &&
    grep -qE "^ +500 http://127\.0\.0\.1:$port/good stable/main $arch Packages$" "$work/policy" ||
    fail "apt-cache policy $package: $(cat "$work/policy")"
  echo "== apt-cache policy $package"
  sed 's/^/  /' "$work/policy"
done

echo "== apt-get install nimppari"
if in_root good apt-get install -y nimppari >"$work/apt.log" 2>&1; then
  grep -E '^(Get|Unpacking|Setting up)' "$work/apt.log" | sed 's/^/  /'
  out="$("$work/root-good/usr/bin/nimppari" kissa)" || fail "the installed program failed"
  [[ "$out" =~ ^"kissan nimppari on "[0-9]+/[0-9]+$'\r'$ ]] || fail "the installed program wrote $out"
  echo "  $ $work/root-good/usr/bin/nimppari kissa"
  echo "  ${out%$'\r'}"
else
  fail "apt-get install nimppari: $(cat "$work/apt.log")"
fi

# Refused repositories: apt-get update fails with apt's own error, and apt knows no nimppari.
refused() {
  local name="$1" message="$2"
  new_root "$name" "$name"
  echo "== apt-get update, $name"
  if in_root "$name" apt-get update >"$work/apt.log" 2>&1; then
    fail "apt-get update took the repository with $name"
  fi
  grep -qE "$message" "$work/apt.log" || fail "$name: not apt's error: $(cat "$work/apt.log")"
  grep -E '^(Err:|W:|E:)|Hash Sum mismatch$' "$work/apt.log" | sed 's/^/  /'
  if in_root "$name" apt-cache policy nimppari 2>&1 | grep -q 'Candidate: [0-9]'; then
    fail "$name: apt would install nimppari from it"
  fi
}
refused packages-altered 'Hash Sum mismatch|File has unexpected size'
refused release-altered 'BADSIG|The following signatures were invalid'
refused other-key 'NO_PUBKEY|public key is not available'

echo "== apt-get upgrade"
use_repository good upgrade
in_root good apt-get update >"$work/apt.log" 2>&1 || fail "apt-get update, upgrade: $(cat "$work/apt.log")"
if in_root good apt-get upgrade -y >"$work/apt.log" 2>&1; then
  grep -E '^(The following|  nimppari|Get|Unpacking|Setting up)' "$work/apt.log" | sed 's/^/  /'
else
  fail "apt-get upgrade: $(cat "$work/apt.log")"
fi
installed="$(dpkg-query --admindir="$work/root-good/var/lib/dpkg" -W -f '${Version}' nimppari)"
[[ "$installed" == "$version-2" ]] || fail "after the upgrade nimppari is $installed, not $version-2"
echo "  installed: nimppari $installed"
"$work/root-good/usr/bin/nimppari" kissa >/dev/null || fail "the upgraded program failed"
kill "$server"
server=""

# exe: the signed nimppari.exe of the zip.
zip_name="nimppari-$version-windows-x86_64"
entry="$zip_name/nimppari.exe"
unzip -p "$signed/$zip_name.zip" "$entry" >"$work/nimppari.exe"
unzip -p "$unsigned/$zip_name.zip" "$entry" >"$work/unsigned.exe"
echo "== osslsigncode verify"
if osslsigncode verify -CAfile "$work/release.pem" -in "$work/nimppari.exe" >"$work/verify.log" 2>&1; then
  grep -E 'checksum|Current message digest|Calculated message digest|Subject|Signing time|Signature verification|Succeeded' \
    "$work/verify.log" | sed 's/^/  /'
else
  fail "osslsigncode verify: $(cat "$work/verify.log")"
fi
osslsigncode verify -CAfile "$work/other.pem" -in "$work/nimppari.exe" >/dev/null 2>&1 &&
  fail "osslsigncode verify took another certificate"
# The DOS program the file carries, built here with the DOS test programs.
cmake --preset dos -S "$clone" -B "$work/dos" >"$work/dos.log" 2>&1 &&
  cmake --build "$work/dos" -j 2 >>"$work/dos.log" 2>&1 || { cat "$work/dos.log" >&2; exit 1; }
# The unsigned program stands for the linked one: signing changes no section.
python3 "$source_dir/tests/exe_header_test.py" "$work/nimppari.exe" "$work/unsigned.exe" \
  "$work/dos/nimppari.com" "$work/dos/nimppari.elf" "$version" x86_64-w64-mingw32-objdump >"$work/header.log" 2>&1 ||
  fail "the signed nimppari.exe's headers: $(cat "$work/header.log")"
grep -E '^(certificate table|PE checksum)' "$work/header.log"
# Byte for byte the unsigned program, but for its checksum and certificate table entry.
python3 - "$work/unsigned.exe" "$work/nimppari.exe" <<'EOF' || fail "signing changed more"
import struct, sys
unsigned, signed = (open(path, "rb").read() for path in sys.argv[1:])
optional = struct.unpack_from("<I", unsigned, 0x3C)[0] + 24
checksum, certificate = optional + 64, optional + 112 + 8 * 4
changed = [i for i in range(len(unsigned)) if unsigned[i] != signed[i]]
allowed = set(range(checksum, checksum + 4)) | set(range(certificate, certificate + 8))
if set(changed) - allowed:
    sys.exit(f"bytes changed by signing: {[hex(i) for i in changed]}")
EOF
mkdir "$work/windows"
cp "$work/nimppari.exe" "$work/windows/"
status="$(wine_once "$work/wine" "$work/windows" "$work/out" nimppari.exe kissa)"
[[ "$status" -eq 0 && "$(cat "$work/out")" =~ ^"kissan nimppari on "[0-9]+/[0-9]+$'\r'$ ]] ||
  fail "the signed nimppari.exe under Wine: status $status, $(cat "$work/out")"
for case in arguments golden_table clock full_disk refused_output failed_calls little_memory \
  dosbox_x_8086; do
  status=0
  bash "$source_dir/tests/dos/dosbox_test.sh" "$case" "$work/windows/nimppari.exe" \
    "$work/dos/nimppari.elf" "$work/dos/tests/dos/golden.com" "$work/dos/tests/dos/launch.com" \
    "$work/dos/tests/dos/err86.com" "$source_dir/tests/golden_dates.txt" >"$work/dos-test.log" 2>&1 ||
    status=$?
  # (77: its emulator is missing where CI is not set, as in an unpacked tarball without npm's.)
  [[ "$status" -eq 0 || "$status" -eq 77 ]] ||
    fail "the DOS test $case on the signed nimppari.exe: $(cat "$work/dos-test.log")"
  echo "DOS test $case on the signed nimppari.exe: $(tail -n 1 "$work/dos-test.log")"
done
# The same certificate signs the same program to the same bytes.
cp "$unsigned/$zip_name.zip" "$work/again.zip"
env "${sign_env[@]}" "$clone/tools/sign-release.sh" authenticode "$work/again.zip" >/dev/null
cmp -s "$work/again.zip" "$signed/$zip_name.zip" || fail "signing again made another zip"

# msi: the Windows Installer package, signed by the same certificate, with the signed
# program in it; the unsigned one has no signature.
msi="$zip_name.msi"
echo "== osslsigncode verify $msi"
if osslsigncode verify -CAfile "$work/release.pem" -in "$signed/$msi" >"$work/verify.log" 2>&1; then
  grep -E 'Subject|Signing time|Signature verification|Succeeded' "$work/verify.log" | sed 's/^/  /'
else
  fail "osslsigncode verify $msi: $(cat "$work/verify.log")"
fi
osslsigncode verify -CAfile "$work/other.pem" -in "$signed/$msi" >/dev/null 2>&1 &&
  fail "osslsigncode verify took another certificate for $msi"
osslsigncode verify -in "$unsigned/$msi" >/dev/null 2>&1 && fail "the unsigned $msi has a signature"
msiextract -C "$work/msi-files" "$signed/$msi" >/dev/null || fail "msiextract $msi"
cmp -s "$work/msi-files/nimppari/nimppari.exe" "$work/nimppari.exe" ||
  fail "the nimppari.exe in the signed $msi is not the signed program"
# The package made again from the signed zip's files, unsigned: signing adds the signature's
# stream and changes no table, and signs it to the same bytes.
unzip -q "$signed/$zip_name.zip" -d "$work/signed-zip"
python3 "$clone/packaging/msi/package.py" "$version" "$work/signed-zip/$zip_name" "$work/again.msi" ||
  fail "package.py on the signed zip's files"
mkdir "$work/tables-signed" "$work/tables-unsigned"
msidump -d "$work/tables-signed" "$signed/$msi" >/dev/null &&
  msidump -d "$work/tables-unsigned" "$work/again.msi" >/dev/null || fail "msidump $msi"
diff -r "$work/tables-unsigned" "$work/tables-signed" >&2 || fail "signing changed the tables of $msi"
env "${sign_env[@]}" "$clone/tools/sign-release.sh" msi "$work/again.msi" >/dev/null
cmp -s "$work/again.msi" "$signed/$msi" || fail "signing again made another $msi"
# Wine's msiexec installs the signed package (it does not check the signature).
"$source_dir/tests/wine-run.sh" "$work/wine-msi" --start
cp "$signed/$msi" "$work/wine-msi/prefix/drive_c/signed.msi"
status=0
"$source_dir/tests/wine-run.sh" "$work/wine-msi" msiexec /i 'C:\signed.msi' /qn \
  >"$work/msiexec.log" 2>&1 || status=$?
cmp -s "$work/wine-msi/prefix/drive_c/Program Files/nimppari/nimppari.exe" "$work/nimppari.exe" &&
  [[ "$status" -eq 0 ]] || fail "msiexec /i the signed $msi: status $status, $(cat "$work/msiexec.log")"
"$source_dir/tests/wine-run.sh" "$work/wine-msi" --stop

# Time stamps, from a time-stamping authority of the test's own: its certificate, its
# openssl ts configuration, and an HTTP handler that answers each query with openssl's reply.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=nimppari test time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -keyout "$work/tsa.key" -out "$work/tsa.pem" \
  2>/dev/null
echo 01 >"$work/tsa.serial"
cat >"$work/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
cat >"$work/tsa.py" <<'EOF'
import http.server, subprocess, sys

class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile",
                                "/dev/stdin", "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
cp "$unsigned/$zip_name.zip" "$work/stamped.zip"
cp "$unsigned/$msi" "$work/stamped.msi"
cp "$signed/$msi" "$work/release.msi"
namespace=(unshare -n)
[[ "$(id -u)" -eq 0 ]] || namespace=(unshare -r -n)
"${namespace[@]}" true 2>/dev/null ||
  skip_or_fail "no network namespace of its own (${namespace[*]}: root, or user namespaces)"
# shellcheck disable=SC2016 # Expanded by the namespace's shell.
env "${sign_env[@]}" "${namespace[@]}" bash -c 'set -euo pipefail
ip link set lo up
python3 -u "$1" "$2" >"$3" 2>"$3.log" &
server=$!
trap "kill $server" EXIT
for _ in $(seq 50); do
  port="$(head -n 1 "$3")"
  [[ -n "$port" ]] && break
  sleep 0.1
done
export NIMPPARI_AUTHENTICODE_TIMESTAMP_URL="http://127.0.0.1:$port/"
bash "$4" authenticode "$5" && bash "$4" msi "$6"' \
  time-stamps "$work/tsa.py" "$work/tsa.cnf" "$work/tsa.port" "$source_dir/tools/sign-release.sh" \
  "$work/stamped.zip" "$work/stamped.msi" >"$work/stamp.log" 2>&1 ||
  fail "signing with a time stamp: $(cat "$work/stamp.log" "$work/tsa.port.log")"
unzip -p "$work/stamped.zip" "$entry" >"$work/stamped.exe"
# The program | when it is verified (now, or after the certificate's 30 days) | the result
later="$(($(date +%s) + 60 * 86400))"
while read -r program when expected; do
  result=valid
  osslsigncode verify -CAfile "$work/release.pem" -TSA-CAfile "$work/tsa.pem" -time "$when" \
    -in "$work/$program" >"$work/verify.log" 2>&1 || result=invalid
  [[ "$result" == "$expected" ]] ||
    fail "$program verified at $when: $result, not $expected: $(tail -n 15 "$work/verify.log")"
  echo "$program at $(date -u -d "@$when" +%F): $result"
done <<EOF
stamped.exe  $(date +%s) valid
stamped.exe  $later valid
stamped.msi  $later valid
nimppari.exe $later invalid
release.msi  $later invalid
EOF

# same: every file of the unsigned release in the signed one, the same but for the zip and
# the rpms (rpmsign puts the signature in the package; the rpm repository's metadata, whose
# file names hold checksums, lists them).
(cd "$unsigned" && find . -type f ! -path './rpm/repodata/*' -printf '%P\n' | sort) >"$work/unsigned-files"
(cd "$signed" && find . -type f ! -path './rpm/repodata/*' -printf '%P\n' | sort) >"$work/signed-files"
{
  printf '%s\n' SHA256SUMS.asc nimppari-release-key.asc apt/nimppari-archive-keyring.gpg \
    apt/dists/stable/InRelease apt/dists/stable/Release.gpg rpm/nimppari-release-key.asc \
    "nimppari-keyring-$version-1-any.pkg.tar.zst.sig"
  for arch in x86_64 aarch64 armv7h i686 powerpc64le; do
    printf '%s\n' "nimppari-$version-1-$arch.pkg.tar.zst.sig" \
      "pacman/$arch/nimppari-$version-1-$arch.pkg.tar.zst.sig" \
      "pacman/$arch/nimppari-keyring-$version-1-any.pkg.tar.zst.sig" \
      "pacman/$arch/nimppari.db.tar.gz.sig" "pacman/$arch/nimppari.files.tar.gz.sig"
  done
} | sort - "$work/unsigned-files" | diff -u - "$work/signed-files" ||
  fail "the signed release has other files"
[[ -f "$signed/rpm/repodata/repomd.xml.asc" ]] || fail "the rpm repository's metadata is not signed"
while IFS= read -r file; do
  case "$file" in
    # They hold the signed program or packages, or their checksums (the pacman databases:
    # the packages' signatures).
    SHA256SUMS | "$zip_name.zip" | "$msi" | "nimppari-$version.buildinfo" | *.rpm | \
      pacman/*/nimppari.*.tar.gz) ;;
    *) cmp -s "$unsigned/$file" "$signed/$file" || fail "$file differs when signed" ;;
  esac
done <"$work/unsigned-files"
# A signed rpm: the unsigned one's header and payload.
mkdir -p "$work/rpm-home"
echo "%_dbpath $work/rpmdb" >"$work/rpm-home/.rpmmacros"
for rpm in "$unsigned"/*.rpm; do
  digests=(env HOME="$work/rpm-home" rpm -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}')
  [[ "$("${digests[@]}" "$rpm")" == "$("${digests[@]}" "$signed/${rpm##*/}")" ]] ||
    fail "${rpm##*/}: signing changed more than its signature"
done
signed_lines() {
  grep -vE " ($zip_name.zip|$msi|nimppari-$version.buildinfo|[^ ]*\.rpm|[^ ]*\.sig)$" "$1"
}
diff <(signed_lines "$unsigned/SHA256SUMS") <(signed_lines "$signed/SHA256SUMS") ||
  fail "SHA256SUMS differs in more than the zip, the packages, the .sig files and the .buildinfo"
# (The signed record names the signing tools' packages too.)
record_checksums() {
  sed -n '1,/^Checksums-Sha256:$/p; /^Checksums-Sha256:$/,/^[^ ]/{/^ /p}' "$1" |
    grep -vE " ($zip_name.zip|$msi|[^ ]*\.rpm|[^ ]*\.sig)$"
}
record_packages() {
  sed -n '/^Installed-Build-Depends:$/,/^[^ ]/s/^ \([^ ]*\) (= .*/\1/p' "$1" | sort -u
}
diff <(record_checksums "$unsigned/nimppari-$version.buildinfo") \
  <(record_checksums "$signed/nimppari-$version.buildinfo") ||
  fail "the .buildinfo's checksums differ in more than the zip, the packages and the .sig files"
comm -23 <(record_packages "$unsigned/nimppari-$version.buildinfo") \
  <(record_packages "$signed/nimppari-$version.buildinfo") | grep . &&
  fail "the signed .buildinfo lacks packages of the unsigned one's"
unzip -Z1 "$signed/$zip_name.zip" | diff - <(unzip -Z1 "$unsigned/$zip_name.zip") ||
  fail "the signed zip has other entries"
while IFS= read -r file; do
  [[ "$file" == "$entry" ]] && continue
  cmp -s <(unzip -p "$signed/$zip_name.zip" "$file") <(unzip -p "$unsigned/$zip_name.zip" "$file") ||
    fail "$file differs in the signed zip"
done < <(unzip -Z1 "$unsigned/$zip_name.zip")
# Without keys each signing step says what it did not sign and changes nothing.
mkdir "$work/nokeys"
cp "$unsigned/SHA256SUMS" "$unsigned/$zip_name.zip" "$unsigned/$msi" "$work/nokeys/"
env -u NIMPPARI_GPG_KEY -u NIMPPARI_AUTHENTICODE_PFX -u NIMPPARI_AUTHENTICODE_PASSWORD_FILE \
  bash -c '"$0" authenticode "$1" && "$0" msi "$3" && "$0" checksums "$2"' \
  "$source_dir/tools/sign-release.sh" "$work/nokeys/$zip_name.zip" "$work/nokeys" \
  "$work/nokeys/$msi" >/dev/null 2>"$work/nokeys.log"
grep -q 'not signed: the Authenticode signature of nimppari.exe' "$work/nokeys.log" &&
  grep -q 'not signed: the Authenticode signature of the Windows Installer package' "$work/nokeys.log" &&
  grep -q 'not signed: SHA256SUMS.asc' "$work/nokeys.log" ||
  fail "unsigned, the signing steps say: $(cat "$work/nokeys.log")"
cmp -s "$work/nokeys/$zip_name.zip" "$unsigned/$zip_name.zip" && cmp -s "$work/nokeys/$msi" "$unsigned/$msi" &&
  [[ ! -e "$work/nokeys/SHA256SUMS.asc" ]] || fail "without keys the signing steps changed the files"

# buildinfo: every program the traced release ran that a Debian package holds has its
# package in the .buildinfo, but git's, which only reads the commit (an unpacked tarball's
# release, made without git, is the same). (A build folder's own programs are gone with
# its temporary folder; a program inside the packages' build folder is named by its link
# there.)
record_packages "$signed/nimppari-$version.buildinfo" | sed 's/:.*//' >"$work/recorded"
grep -o 'execve("[^"]*"' "$work/trace" | sed 's/^execve("//; s/"$//' | sort -u >"$work/ran"
[[ -s "$work/ran" ]] || fail "the trace of the release holds no program"
while IFS= read -r path; do
  [[ "$path" != /mnt/.programs/* ]] || path="$(command -v "${path##*/}")" || continue
  [[ -e "$path" ]] || continue
  real="$(realpath "$path")"
  owner="$(dpkg-query -S "$real" 2>/dev/null || dpkg-query -S "${real#/usr}" 2>/dev/null)" || continue
  owner="$(grep -v '^diversion by ' <<<"$owner" | head -n 1)"
  for package in $(sed 's/: .*//; s/,/ /g' <<<"$owner"); do
    [[ "${package%%:*}" == git ]] || grep -qx "${package%%:*}" "$work/recorded" ||
      fail "the .buildinfo lacks ${package%%:*}, whose $real the release ran"
  done
done <"$work/ran"
grep -qx osslsigncode "$work/recorded" || fail "the signed release's .buildinfo lacks osslsigncode"

if ((failures > 0)); then
  exit 1
fi
echo "PASS: the signed release verifies, is the unsigned one but for its signatures, and its" \
  ".buildinfo names every package whose programs it ran"
