#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the public keys users trust from the sources' keys/ folder (keys/README.md), for the
# keyring packages (packaging/*-keyring):
#
#   keys/<FINGERPRINT>.asc           a key that signs releases, ASCII-armoured
#   keys/revoked/<FINGERPRINT>.asc   a key that no longer does: clients that trusted it
#                                    stop (pacman disables it; apt and rpm lose it)
#
# Each file must hold exactly one primary key, the one its name gives (40 hexadecimal
# digits, upper case), and a key is in one list only. gpg runs in an empty home of its own:
# nothing of the caller's keyring counts.
#
# Usage: release-keys.sh list KEYS          "trusted FPR" and "revoked FPR" lines, in byte
#                                           order of the fingerprints; nothing when KEYS
#                                           holds no key
#        release-keys.sh keyring KEYS OUT [all]
#                                           OUT: the trusted keys (with "all" the revoked
#                                           ones too) as one binary OpenPGP keyring, the
#                                           files' packets as they are, in that order
set -euo pipefail
export LC_ALL=C

fail() {
  echo "release-keys: $*" >&2
  exit 1
}

[[ $# -ge 2 ]] || fail "usage: release-keys.sh list KEYS | keyring KEYS OUT [all]"
step="$1"
keys="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"

# The keys, checked: kind, fingerprint and file.
listed=()
for kind in trusted revoked; do
  folder="$keys"
  [[ "$kind" == trusted ]] || folder="$keys/revoked"
  [[ -d "$folder" ]] || continue
  while IFS= read -r file; do
    fpr="${file##*/}"
    fpr="${fpr%.asc}"
    [[ "$fpr" =~ ^[0-9A-F]{40}$ ]] ||
      fail "$file: the name must be the key's fingerprint, 40 upper-case hexadecimal digits"
    found="$(gpg --batch --with-colons --fixed-list-mode --show-keys "$file" 2>/dev/null |
      awk -F: '$1 == "pub" { primary = 1; next } primary && $1 == "fpr" { print $10; primary = 0 }')"
    [[ "$found" == "$fpr" ]] ||
      fail "$file: holds ${found:-no key} ${found:+(}$(tr '\n' ' ' <<<"$found")${found:+)}, not the one key $fpr"
    listed+=("$kind $fpr $file")
  done < <(find "$folder" -maxdepth 1 -name '*.asc' -type f | sort)
done
duplicates="$(printf '%s\n' "${listed[@]}" | awk 'NF { print $2 }' | sort | uniq -d)"
[[ -z "$duplicates" ]] || fail "in keys/ and keys/revoked/ both: $duplicates"

case "$step" in
  list)
    for entry in "${listed[@]}"; do
      read -r kind fpr _ <<<"$entry"
      echo "$kind $fpr"
    done
    ;;
  keyring)
    [[ $# -ge 3 ]] || fail "usage: release-keys.sh keyring KEYS OUT [all]"
    : >"$work/keyring"
    for entry in "${listed[@]}"; do
      read -r kind _ file <<<"$entry"
      [[ "$kind" == trusted || "${4:-}" == all ]] || continue
      gpg --batch --dearmor <"$file" >>"$work/keyring" || fail "$file: not ASCII-armoured OpenPGP"
    done
    cp "$work/keyring" "$3"
    ;;
  *) fail "unknown step $step" ;;
esac
