#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs a release's downloads with the release manager's keys, which come from the
# environment and never from the repository:
#
#   NIMPPARI_GPG_KEY                      fingerprint of an OpenPGP secret key in the
#                                         caller's keyring (GNUPGHOME as gpg reads it)
#   NIMPPARI_AUTHENTICODE_PFX             PKCS#12 file: code-signing certificate and key
#   NIMPPARI_AUTHENTICODE_PASSWORD_FILE   file whose first line is the PKCS#12 password
#
# Usage: sign-release.sh authenticode ZIP...
#          every .exe in each zip signed with osslsigncode (Authenticode, SHA-256), the
#          signing time SOURCE_DATE_EPOCH, and put back in place in the zip
#        sign-release.sh msi MSI...
#          each Windows Installer package signed with the same certificate and signing
#          time (osslsigncode: the DigitalSignature stream of the compound file), in place
#        sign-release.sh checksums DIST
#          DIST/SHA256SUMS.asc: a detached ASCII-armoured OpenPGP signature of
#          DIST/SHA256SUMS; DIST/nimppari-release-key.asc: the signer's public key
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
# part) the same certificate signs the same program to the same bytes.
#
# The password goes to osslsigncode by file (-readpass), never on a command line; the
# program is signed in a temporary folder outside build/, and nothing but the signed
# program is written back.
set -euo pipefail
export LC_ALL=C TZ=UTC  # Zip time stamps are local time.

fail() {
  echo "sign-release: $*" >&2
  exit 1
}

[[ $# -ge 2 ]] || fail "usage: sign-release.sh authenticode ZIP... | msi MSI... | checksums DIST"
step="$1"
shift

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# True when the Authenticode keys are given (and readable); says what is not signed if not.
authenticode_keys() {
  local pfx="${NIMPPARI_AUTHENTICODE_PFX:-}" password="${NIMPPARI_AUTHENTICODE_PASSWORD_FILE:-}"
  if [[ -z "$pfx" && -z "$password" ]]; then
    echo "sign-release: not signed: the Authenticode signature of $1" \
      "(NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE are not set)" >&2
    return 1
  fi
  [[ -n "$pfx" && -n "$password" ]] ||
    fail "NIMPPARI_AUTHENTICODE_PFX and NIMPPARI_AUTHENTICODE_PASSWORD_FILE go together"
  [[ -r "$pfx" ]] || fail "cannot read the certificate NIMPPARI_AUTHENTICODE_PFX"
  [[ -r "$password" ]] || fail "cannot read NIMPPARI_AUTHENTICODE_PASSWORD_FILE"
  [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set: no fixed signing time"
}

# osslsign UNSIGNED SIGNED NAME: an Authenticode signature, SHA-256, at the fixed time.
osslsign() {
  osslsigncode sign -pkcs12 "$NIMPPARI_AUTHENTICODE_PFX" -readpass "$NIMPPARI_AUTHENTICODE_PASSWORD_FILE" \
    -h sha256 -n nimppari -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$2" \
    >"$work/osslsigncode.log" 2>&1 ||
    { cat "$work/osslsigncode.log" >&2; fail "osslsigncode could not sign $3"; }
}

sign_authenticode() {
  authenticode_keys nimppari.exe || return 0
  local zip entry folder
  for zip in "$@"; do
    zip="$(realpath "$zip")"
    folder="$work/$(basename "$zip")"
    while IFS= read -r entry; do
      mkdir -p "$folder/$(dirname "$entry")"
      unzip -p "$zip" "$entry" >"$work/unsigned.exe"
      osslsign "$work/unsigned.exe" "$folder/$entry" "$entry"
      # The entry replaced where it stands, with the mode and time it had: zip keeps the
      # order of the other entries and copies them as they are.
      chmod 755 "$folder/$entry"
      touch -d "@$SOURCE_DATE_EPOCH" "$folder/$entry"
      (cd "$folder" && zip -X -D -9 -Z deflate -q "$zip" "$entry")
      echo "signed $(basename "$zip"): $entry"
    done < <(unzip -Z1 "$zip" | grep -i '\.exe$')
  done
}

# The package is signed beside itself, then put in its place with the mode it had.
sign_msi() {
  authenticode_keys "the Windows Installer package" || return 0
  local msi
  for msi in "$@"; do
    osslsign "$msi" "$work/signed.msi" "$(basename "$msi")"
    chmod --reference="$msi" "$work/signed.msi"
    mv "$work/signed.msi" "$msi"
    echo "signed $(basename "$msi")"
  done
}

sign_checksums() {
  local dist="$1" key="${NIMPPARI_GPG_KEY:-}"
  [[ -f "$dist/SHA256SUMS" ]] || fail "no $dist/SHA256SUMS"
  if [[ -z "$key" ]]; then
    echo "sign-release: not signed: SHA256SUMS.asc, nimppari-release-key.asc" \
      "(NIMPPARI_GPG_KEY is not set)" >&2
    return
  fi
  gpg --batch --yes --quiet --no-auto-check-trustdb --local-user "$key" --digest-algo SHA512 --armor \
    --output "$work/SHA256SUMS.asc" --detach-sign "$dist/SHA256SUMS" ||
    fail "gpg could not sign SHA256SUMS with $key"
  gpg --batch --quiet --armor --export-options export-minimal --export "$key" \
    >"$work/key.asc"
  [[ -s "$work/key.asc" ]] || fail "gpg exported no public key for $key"
  install -m 644 "$work/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
  install -m 644 "$work/key.asc" "$dist/nimppari-release-key.asc"
  echo "signed SHA256SUMS: SHA256SUMS.asc, key nimppari-release-key.asc"
}

case "$step" in
  authenticode) sign_authenticode "$@" ;;
  msi) sign_msi "$@" ;;
  checksums) sign_checksums "$1" ;;
  *) fail "unknown step $step" ;;
esac
