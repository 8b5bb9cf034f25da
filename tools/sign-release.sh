#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs a release's downloads with the release manager's keys, which come from the
# environment and never from the repository:
#
#   NIMPPARI_GPG_KEY                      full fingerprint (40 hex digits) of an OpenPGP
#                                         secret key in the caller's keyring (GNUPGHOME as
#                                         gpg reads it), or several, separated by blanks:
#                                         the first signs what carries one signature (the
#                                         rpm and pacman packages and indices), each signs
#                                         SHA256SUMS and apt's Release (a key replacement's
#                                         transition release, doc/releasing.md)
#   NIMPPARI_AUTHENTICODE_PFX             PKCS#12 file: code-signing certificate and key
#   NIMPPARI_AUTHENTICODE_PASSWORD_FILE   file whose first line is the PKCS#12 password:
#                                         a regular file of the caller's, mode 600 or
#                                         stricter (as ssh asks of a private key), in a
#                                         folder that no one else can write
#   NIMPPARI_AUTHENTICODE_TIMESTAMP_URL   optional: an RFC 3161 time-stamping server
#                                         whose countersignature keeps the signature
#                                         valid after the certificate expires
#
# Usage: sign-release.sh check [openpgp|authenticode]
#          every key that is given, checked before a release is built: each OpenPGP key is
#          exactly one secret key with that fingerprint, not expired or revoked, that can
#          sign, and signs a scratch file (gpg-agent asks for its passphrase here, on the
#          terminal of GPG_TTY, and keeps it for the signatures; without a terminal a key
#          that needs one is refused), in a GNUPGHOME closed to others; with no kind named
#          (the release's check, tools/dist.sh) each is also an RSA key of 2048 bits or more
#          (rpm 4.14 reads RSA and DSA keys only), its public key is in keys/ as it is now
#          (keys/<FINGERPRINT>.asc, its expiry the keyring's) and not in keys/revoked/, and
#          a key that expires within 180 days is named on standard error; the certificate
#          and its password open the PKCS#12 file, the certificate is valid now (not
#          expired, not valid only later), and a scratch PowerShell file is signed as
#          nimppari.exe will be, time stamp included
#        sign-release.sh authenticode ZIP...
#          every .exe in each zip signed with osslsigncode (Authenticode, SHA-256), the
#          signing time SOURCE_DATE_EPOCH, with the server's time stamp when
#          NIMPPARI_AUTHENTICODE_TIMESTAMP_URL is set, and put back in place in the zip
#        sign-release.sh msi MSI...
#          each Windows Installer package signed in place as nimppari.exe is (the same
#          certificate, signing time and time stamp): osslsigncode puts the signature in
#          the compound file's \005DigitalSignature stream
#        sign-release.sh checksums DIST
#          DIST/SHA256SUMS.asc: a detached ASCII-armoured OpenPGP signature of
#          DIST/SHA256SUMS; DIST/nimppari-release-key.asc: the signer's public key
#        sign-release.sh signing-time
#          prints the time every OpenPGP signature of the release carries (gpg
#          --faked-system-time TIME!, rpmsign through its gpg arguments): SOURCE_DATE_EPOCH,
#          or the time of the key's newest self-signature where that is later (gpg takes
#          no key as made after the signature). With it, and signatures that have no random
#          part (EdDSA, RSA PKCS#1 v1.5), the same key signs the same file to the same bytes.
#
# Without its variables a step changes nothing and says on standard error which
# signature it did not make; with only one of the two Authenticode variables it fails.
#
# The Authenticode signature (a WIN_CERTIFICATE with a PKCS#7 SignedData, pointed at by the
# PE's certificate table, data directory 4) goes at the end of the file, 8-byte aligned,
# behind the DOS program that tools/dos-stub.py appended. The MZ header still gives the
# size up to the end of that program, so DOS loads exactly what it loaded before; the
# signature covers the DOS program too. osslsigncode sets the PE checksum of the signed
# file. With the signing time fixed and an RSA key (PKCS#1 v1.5 signatures have no random
# part) the same certificate signs the same program to the same bytes; a time stamp is the
# server's, made anew at each signing.
#
# The password goes to openssl and osslsigncode by file (-passin file:, -readpass), never
# on a command line: the password file's first line alone, copied into this run's private
# temporary folder (osslsigncode would read the whole file); the
# program is signed in a temporary folder outside build/, and nothing but the signed
# program is written back.
set -euo pipefail
export LC_ALL=C TZ=UTC  # Zip time stamps are local time.

fail() {
  echo "sign-release: $*" >&2
  exit 1
}

[[ $# -ge 1 ]] || fail "usage: sign-release.sh check | authenticode ZIP... | msi MSI... | checksums DIST"
step="$1"
shift

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pfx="${NIMPPARI_AUTHENTICODE_PFX:-}"
password="${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}"
timestamp_url="${NIMPPARI_AUTHENTICODE_TIMESTAMP_URL:-}"
key="${NIMPPARI_GPG_KEY:-}"
# The signing keys: the first signs what carries one signature, each what may carry more.
read -r -a signing_keys <<<"$key"
key="${signing_keys[0]:-}"
keys_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/keys"

# osslsigncode sign, as nimppari.exe is signed: osslsign IN OUT
osslsign() {
  local timestamp=()
  [[ -z "$timestamp_url" ]] || timestamp=(-ts "$timestamp_url")
  osslsigncode sign -pkcs12 "$pfx" -readpass "$work/password" -h sha256 -n nimppari \
    -time "$SOURCE_DATE_EPOCH" "${timestamp[@]}" -in "$1" -out "$2" >"$work/osslsigncode.log" 2>&1
}

# check_gpg_key KEY [trial]: the key, and with "trial" a signature of a scratch file.
check_gpg_key() {
  local key="$1"
  shift
  [[ "$key" =~ ^[0-9A-Fa-f]{40}$ ]] ||
    fail "NIMPPARI_GPG_KEY must be the key's full fingerprint, 40 hexadecimal digits" \
      "(gpg --list-secret-keys --with-colons shows it on the fpr line): $key"
  gpg --batch --with-colons --fixed-list-mode --list-secret-keys "$key" >"$work/keys" 2>/dev/null ||
    fail "NIMPPARI_GPG_KEY: no secret key $key in the keyring"
  local primary
  primary="$(awk -F: '$1 == "sec" { found = 1; next } found && $1 == "fpr" { print $10; exit }' \
    "$work/keys")"
  [[ "$(grep -c '^sec:' "$work/keys")" -eq 1 && "${primary^^}" == "${key^^}" ]] ||
    fail "NIMPPARI_GPG_KEY: $key is not the fingerprint of one primary key:" \
      "$(awk -F: '$1 == "fpr" { print $10 }' "$work/keys" | tr '\n' ' ')"
  local validity expires capabilities
  IFS=: read -r _ validity _ _ _ _ expires _ _ _ _ capabilities _ < <(grep '^sec:' "$work/keys")
  case "$validity" in
    e) fail "NIMPPARI_GPG_KEY: the key $key has expired" ;;
    r) fail "NIMPPARI_GPG_KEY: the key $key is revoked" ;;
    d | i | n) fail "NIMPPARI_GPG_KEY: the key $key is not valid (validity $validity)" ;;
  esac
  [[ -z "$expires" || "$expires" -gt "$(date +%s)" ]] ||
    fail "NIMPPARI_GPG_KEY: the key $key expired on $(date -u -d "@$expires" +%F)"
  [[ "$capabilities" == *S* ]] || fail "NIMPPARI_GPG_KEY: the key $key cannot sign"
  [[ "${1:-}" == trial ]] || return 0
  echo "a scratch file" >"$work/scratch"
  # Without a terminal for gpg-agent to ask on, a passphrase is asked for nowhere.
  local no_terminal=()
  [[ -n "${GPG_TTY:-}" && -c "${GPG_TTY:-}" ]] || no_terminal=(--pinentry-mode error)
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" "${no_terminal[@]}" \
    --detach-sign --output "$work/scratch.sig" "$work/scratch" 2>"$work/gpg.log" ||
    { [[ ${#no_terminal[@]} -eq 0 ]] || ! grep -qiE 'pinentry|passphrase|ioctl' "$work/gpg.log" ||
      fail "NIMPPARI_GPG_KEY: the key $key needs its passphrase, and there is no terminal to ask" \
        "for it on: run tools/dist.sh in a terminal"
      cat "$work/gpg.log" >&2; fail "NIMPPARI_GPG_KEY: gpg could not sign with $key"; }
}

# check_release_key KEY: the rules of a release's key (after check_gpg_key KEY): RSA, in
# keys/ as it is now, not revoked; expiry within 180 days named.
check_release_key() {
  local key="${1^^}" line algorithm bits expires published
  # rpm 4.14 (RHEL 8, openSUSE Leap 15) knows no EdDSA or ECDSA: rpm --import fails on such a
  # key, and rpm refuses to read a package it signed at all, even with gpgcheck off.
  while IFS=: read -r line _ bits algorithm _; do
    [[ "$algorithm" == 1 && "$bits" -ge 2048 ]] ||
      fail "NIMPPARI_GPG_KEY: the key $key has a $line key of algorithm $algorithm ($bits" \
        "bits): rpm 4.14 (RHEL 8, openSUSE Leap 15) reads RSA and DSA keys only, so make an" \
        "RSA key (4096 bits, doc/releasing.md); RSA of 2048 bits at least"
  done < <(grep -E '^(sec|ssb):' "$work/keys")
  [[ ! -e "$keys_dir/revoked/$key.asc" ]] ||
    fail "NIMPPARI_GPG_KEY: the key $key is revoked: it is in keys/revoked/"
  published="$keys_dir/$key.asc"
  [[ -f "$published" ]] ||
    fail "NIMPPARI_GPG_KEY: the key $key is not in keys/: commit its public key as" \
      "keys/$key.asc (gpg --armor --export-options export-minimal --export $key)"
  # The key as users get it: the same primary key and subkeys with the same expiry.
  summary() { awk -F: '$1 ~ /^(pub|sub|fpr)$/ { print $1, $4, $5, $6, $7, $10 }'; }
  gpg --batch --with-colons --fixed-list-mode --show-keys "$published" 2>/dev/null | summary \
    >"$work/published"
  gpg --batch --export-options export-minimal --export "$key" 2>/dev/null |
    gpg --batch --with-colons --fixed-list-mode --show-keys 2>/dev/null | summary >"$work/current"
  [[ -s "$work/current" ]] && cmp -s "$work/published" "$work/current" ||
    fail "NIMPPARI_GPG_KEY: keys/$key.asc is not the key $key as the keyring has it now" \
      "(another key, or its expiry or subkeys changed since): export it again, commit it" \
      "(gpg --armor --export-options export-minimal --export $key >keys/$key.asc)"
  expires="$(awk -F: '$1 == "sec" { print $7; exit }' "$work/keys")"
  if [[ -n "$expires" && "$expires" -lt "$(($(date +%s) + 180 * 86400))" ]]; then
    echo "sign-release: warning: the key $key expires on $(date -u -d "@$expires" +%F)," \
      "within 180 days: extend it before (doc/releasing.md, Extending the release key)" >&2
  fi
}

# check_authenticode [trial]: the certificate and password, and with "trial" a signature
# of a scratch file.
check_authenticode() {
  [[ -n "$pfx" && -n "$password" ]] ||
    fail "NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE go together"
  [[ -r "$pfx" ]] || fail "cannot read the certificate NIMPPARI_AUTHENTICODE_PFX"
  check_password_file
  [[ -z "$timestamp_url" || "$timestamp_url" =~ ^https?://[^[:space:][:cntrl:]/]+(/[^[:space:][:cntrl:]]*)?$ ]] ||
    fail "NIMPPARI_AUTHENTICODE_TIMESTAMP_URL is not an http:// or https:// URL: $timestamp_url"
  # The certificate, read with the password (older PKCS#12 files need OpenSSL's legacy
  # ciphers), must not have expired.
  openssl pkcs12 -in "$pfx" -passin "file:$work/password" -nokeys -clcerts -out "$work/cert.pem" \
    2>/dev/null ||
    openssl pkcs12 -legacy -in "$pfx" -passin "file:$work/password" -nokeys -clcerts \
      -out "$work/cert.pem" 2>/dev/null ||
    fail "NIMPPARI_AUTHENTICODE_PFX cannot be opened with the password of" \
      "NIMPPARI_AUTHENTICODE_PASSWORD_FILE (a wrong password, or not a PKCS#12 file)"
  openssl x509 -in "$work/cert.pem" -noout -checkend 0 >/dev/null 2>&1 ||
    fail "the certificate of NIMPPARI_AUTHENTICODE_PFX has expired:" \
      "$(openssl x509 -in "$work/cert.pem" -noout -enddate 2>&1)"
  local start
  start="$(openssl x509 -in "$work/cert.pem" -noout -startdate 2>/dev/null | sed 's/^notBefore=//')"
  [[ -n "$start" && "$(date -u -d "$start" +%s)" -le "$(date +%s)" ]] ||
    fail "the certificate of NIMPPARI_AUTHENTICODE_PFX is not valid yet: notBefore=$start"
  [[ "${1:-}" == trial ]] || return 0
  printf 'Write-Output "a scratch file"\r\n' >"$work/scratch.ps1"
  SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(date +%s)}" osslsign "$work/scratch.ps1" \
    "$work/signed.ps1" ||
    { cat "$work/osslsigncode.log" >&2; fail "osslsigncode could not sign a scratch file" \
      "with NIMPPARI_AUTHENTICODE_PFX${timestamp_url:+ and the time stamp of $timestamp_url}"; }
}

# check_password_file: the password file is a regular file of the caller's, mode 600 or
# stricter, in a folder that only its owner (the caller or root) can write; its first line
# alone goes to the tools, in a private copy, $work/password.
check_password_file() {
  local mode folder
  [[ -f "$password" ]] ||
    fail "NIMPPARI_AUTHENTICODE_PASSWORD_FILE is not a regular file: $password"
  [[ -O "$password" ]] ||
    fail "NIMPPARI_AUTHENTICODE_PASSWORD_FILE belongs to another user ($(stat -c %U "$password")):" \
      "it must be yours"
  mode="$(stat -c %a "$password")"
  (((8#$mode & ~8#600) == 0)) ||
    fail "NIMPPARI_AUTHENTICODE_PASSWORD_FILE has mode $mode, not 600 or stricter: chmod 600 it"
  folder="$(dirname "$password")"
  mode="$(stat -c %a "$folder")"
  [[ "$(stat -c %u "$folder")" == "$(id -u)" || "$(stat -c %u "$folder")" == 0 ]] &&
    (((8#$mode & 8#022) == 0)) ||
    fail "NIMPPARI_AUTHENTICODE_PASSWORD_FILE is in $folder, which others can write" \
      "(mode $mode, owner $(stat -c %U "$folder")): keep it in a folder of your own"
  [[ -r "$password" ]] || fail "cannot read NIMPPARI_AUTHENTICODE_PASSWORD_FILE"
  local line
  IFS= read -r line <"$password" || [[ -n "$line" ]] ||
    fail "NIMPPARI_AUTHENTICODE_PASSWORD_FILE has no first line"
  (umask 077 && printf '%s\n' "$line" >"$work/password")
}

# check_gnupghome: the keyring's folder is the caller's and closed to others, as gpg asks
# (it warns of "unsafe permissions" otherwise).
check_gnupghome() {
  local home="${GNUPGHOME:-${HOME:-/nonexistent}/.gnupg}" mode
  [[ -d "$home" ]] || fail "GNUPGHOME: no folder $home"
  [[ -O "$home" ]] || fail "GNUPGHOME $home belongs to another user ($(stat -c %U "$home"))"
  mode="$(stat -c %a "$home")"
  (((8#$mode & 8#077) == 0)) ||
    fail "GNUPGHOME $home has mode $mode, open to others, which gpg warns of: chmod 700 it"
}

# authenticode_ready WHAT: the keys are given and can sign, at a fixed time; without them
# it says that WHAT is not signed, and is false.
authenticode_ready() {
  if [[ -z "$pfx" && -z "$password" ]]; then
    echo "sign-release: not signed: the Authenticode signature of $1" \
      "(NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE are not set)" >&2
    return 1
  fi
  check_authenticode
  [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no fixed signing time"
}

sign_authenticode() {
  authenticode_ready nimppari.exe || return 0
  local zip entry folder
  for zip in "$@"; do
    zip="$(realpath "$zip")"
    folder="$work/$(basename "$zip")"
    while IFS= read -r entry; do
      mkdir -p "$folder/$(dirname "$entry")"
      unzip -p "$zip" "$entry" >"$work/unsigned.exe"
      osslsign "$work/unsigned.exe" "$folder/$entry" ||
        { cat "$work/osslsigncode.log" >&2; fail "osslsigncode could not sign $entry"; }
      # The entry replaced where it stands, with the mode and time it had: zip keeps the
      # order of the other entries and copies them as they are.
      chmod 755 "$folder/$entry"
      touch -d "@$SOURCE_DATE_EPOCH" "$folder/$entry"
      (cd "$folder" && zip -X -D -9 -Z deflate -q "$zip" "$entry")
      echo "signed $(basename "$zip"): $entry"
    done < <(unzip -Z1 "$zip" | grep -i '\.exe$')
  done
}

# Each package signed beside itself, then put in its place with the mode it had.
sign_msi() {
  authenticode_ready "the Windows Installer package" || return 0
  local msi
  for msi in "$@"; do
    osslsign "$msi" "$work/signed.msi" ||
      { cat "$work/osslsigncode.log" >&2; fail "osslsigncode could not sign $(basename "$msi")"; }
    chmod --reference="$msi" "$work/signed.msi"
    mv "$work/signed.msi" "$msi"
    echo "signed $(basename "$msi")"
  done
}

# The signature time of the release key: SOURCE_DATE_EPOCH, not before the key's own
# self-signatures (its creation, subkeys' bindings, its latest user id or expiry change).
signing_time() {
  [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no signature time"
  local newest
  newest="$(gpg --batch --with-colons --fixed-list-mode --list-sigs "${signing_keys[@]}" 2>/dev/null |
    awk -F: '$1 == "pub" { id = $5 } $1 ~ /^(pub|sub)$/ || ($1 == "sig" && $5 == id) {
      if ($6 + 0 > newest) newest = $6 + 0 } END { print newest + 0 }')"
  ((newest > 0)) || fail "NIMPPARI_GPG_KEY: no public key ${signing_keys[*]} in the keyring"
  echo $((SOURCE_DATE_EPOCH > newest ? SOURCE_DATE_EPOCH : newest))
}

sign_checksums() {
  local dist="$1"
  [[ -f "$dist/SHA256SUMS" ]] || fail "no $dist/SHA256SUMS"
  if [[ -z "$key" ]]; then
    echo "sign-release: not signed: SHA256SUMS.asc, nimppari-release-key.asc" \
      "(NIMPPARI_GPG_KEY is not set)" >&2
    return
  fi
  local signer signers=()
  for signer in "${signing_keys[@]}"; do
    check_gpg_key "$signer"
    signers+=(--local-user "$signer")
  done
  gpg --batch --yes --quiet --no-auto-check-trustdb "${signers[@]}" --digest-algo SHA512 --armor \
    --faked-system-time "$(signing_time)!" --output "$work/SHA256SUMS.asc" --detach-sign "$dist/SHA256SUMS" ||
    fail "gpg could not sign SHA256SUMS with ${signing_keys[*]}"
  gpg --batch --quiet --armor --export-options export-minimal --export "${signing_keys[@]}" \
    >"$work/key.asc"
  [[ -s "$work/key.asc" ]] || fail "gpg exported no public key for ${signing_keys[*]}"
  install -m 644 "$work/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
  install -m 644 "$work/key.asc" "$dist/nimppari-release-key.asc"
  echo "signed SHA256SUMS: SHA256SUMS.asc, key nimppari-release-key.asc"
}

case "$step" in
  check)
    # All the keys given, or those of one kind: check [openpgp|authenticode]
    if [[ -n "$key" && "${1:-openpgp}" == openpgp ]]; then
      check_gnupghome
      for signer in "${signing_keys[@]}"; do
        check_gpg_key "$signer" trial
        [[ -n "${1:-}" ]] || check_release_key "$signer"
      done
    fi
    [[ -z "$pfx$password" || "${1:-authenticode}" != authenticode ]] || check_authenticode trial
    ;;
  authenticode) sign_authenticode "$@" ;;
  msi) sign_msi "$@" ;;
  checksums) sign_checksums "$1" ;;
  signing-time) signing_time ;;
  *) fail "unknown step $step" ;;
esac
