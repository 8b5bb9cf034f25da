#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a published, signed release against its sources: anyone with the release's files
# and a Debian machine can tell whether every byte was made from the source tarball.
#
# DIR holds the release as published (tools/dist.sh's build/dist: the downloads,
# SHA256SUMS, SHA256SUMS.asc, nimppari-release-key.asc, the .buildinfo, and the apt, rpm and
# pacman repositories). The check:
#
#  1. verifies SHA256SUMS.asc with the release key and every file against SHA256SUMS. The
#     key: --key FILE (an OpenPGP public key file), --key FINGERPRINT (40 hex digits: the
#     key of that fingerprint in DIR/nimppari-release-key.asc), or else the keys of the
#     source tarball's keys/ folder (which vouch only for a tarball you trust otherwise);
#  2. compares the .buildinfo's Installed-Build-Depends with the packages installed here
#     and warns of each that differs (the rebuild may still match);
#  3. makes the release again, unsigned, from the source tarball alone, in a temporary
#     folder: its own tools/dist.sh, with the package revision of the published packages'
#     names, the NIMPPARI_RELEASE_URL of rpm/nimppari.repo and the Debian architectures
#     of the published .deb files;
#  4. prints a line for every published file and every file the rebuild has that the
#     release lacks, "PATH: VERDICT":
#       identical                        the same bytes as the rebuild's
#       identical but for its signature  the rebuild's file with the signature as its format
#                                        carries it, checked good with the release key:
#         .rpm          the lead, header and payload the rebuild's, the header signature
#                       good (rpmkeys --checksig)
#         zip, .msi     the rebuild's zip with the published nimppari.exe put in its place
#                       as tools/sign-release.sh puts it; that program and the .msi (made
#                       again by packaging/msi/package.py from the published zip) with the
#                       published Authenticode signature attached by osslsigncode
#                       (attach-signature), byte for byte, and osslsigncode verify good
#         .sig, .asc, Release.gpg, InRelease
#                       a detached or clear signature by the release key, good over the
#                       rebuild's file (InRelease: its signed text is the rebuild's Release)
#         rpm/repodata/, pacman/<arch>/nimppari.{db,files}.tar.gz
#                       the repository's metadata made again by the tarball's
#                       packaging/rpm and packaging/pacman tools (package.sh repository,
#                       package.sh database) from the rebuilt packages with their
#                       published, good signatures: the metadata lists the signed
#                       packages' checksums and signatures
#         SHA256SUMS, the .buildinfo
#                       the rebuild's, each line of a file found identical or identical but
#                       for its signature with the published file's checksum (and size),
#                       and the signatures' lines added
#       differs: WHAT                    anything else, with what differs
#     The keys (nimppari-release-key.asc, rpm/nimppari-release-key.asc,
#     apt/nimppari-archive-keyring.gpg) are identical when they are the release key's
#     minimal export.
#
# Usage: rebuild-check.sh [--key FILE|FINGERPRINT] [--authenticode-ca PEM] [--rebuilt DIR2] DIR
#   --authenticode-ca  the certificate (or its issuer's) that the Authenticode signatures
#                      must chain to; without it each is checked against the certificate it
#                      carries, which is named, to compare with the one the project publishes
#   --rebuilt DIR2     compare with a rebuild made already (an unsigned tools/dist.sh's
#                      build/dist of the same sources) instead of making one
# Exit status: 0 every file identical or identical but for its signature, each signature
# good; 1 a file differs, a signature or checksum is bad, or the rebuild failed; 2 usage.
set -euo pipefail
export LC_ALL=C

fail() {
  echo "rebuild-check: $*" >&2
  exit 1
}
usage() {
  echo "usage: rebuild-check.sh [--key FILE|FINGERPRINT] [--authenticode-ca PEM] [--rebuilt DIR2] DIR" >&2
  exit 2
}

key="" ca="" rebuilt=""
while [[ $# -gt 1 ]]; do
  case "$1" in
    --key) key="$2" ;;
    --authenticode-ca) ca="$(realpath "$2")" ;;
    --rebuilt) rebuilt="$(realpath "$2")" ;;
    *) usage ;;
  esac
  shift 2
done
[[ $# -eq 1 && -d "$1" ]] || usage
pub="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
compare=(python3 "$here/rebuild-compare.py")

for tool in gpg gpgv sha256sum tar unzip zip rpm rpmkeys osslsigncode openssl python3 \
  createrepo_c repo-add bsdtar dpkg-query; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work="$(mktemp -d)"
gnupg="$work/gnupg"
mkdir -m 700 "$gnupg"
cleanup() {
  GNUPGHOME="$gnupg" gpgconf --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
gpg_() { GNUPGHOME="$gnupg" gpg --batch --quiet --no-auto-check-trustdb "$@"; }

# The release's name, version and source tarball.
buildinfos=("$pub"/nimppari-*.buildinfo)
[[ ${#buildinfos[@]} -eq 1 && -f "${buildinfos[0]}" ]] || fail "not one nimppari-*.buildinfo in $pub"
version="$(sed -n 's/^Version: //p' "${buildinfos[0]}")"
name="nimppari-$version"
[[ -f "$pub/$name.tar.gz" ]] || fail "no source tarball $name.tar.gz in $pub"
tar -C "$work" -xzf "$pub/$name.tar.gz" || fail "cannot unpack $name.tar.gz"
src="$work/$name"
SOURCE_DATE_EPOCH="$(sed -n 's/^time //p' "$src/RELEASE_SOURCES")"
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "$name.tar.gz: RELEASE_SOURCES gives no time"
export SOURCE_DATE_EPOCH

# primaries FILE...: the primary keys' fingerprints in OpenPGP key files.
primaries() {
  local file
  for file in "$@"; do
    gpg_ --with-colons --import-options show-only --import "$file" 2>/dev/null |
      awk -F: '$1 == "pub" { want = 1; next } want && $1 == "fpr" { print toupper($10); want = 0 }'
  done
}

# 1. The key, the signature of SHA256SUMS, and the checksums.
echo "== the release key"
if [[ "$key" =~ ^[0-9A-Fa-f]{40}$ ]]; then
  [[ -f "$pub/nimppari-release-key.asc" ]] || fail "no nimppari-release-key.asc in $pub"
  primaries "$pub/nimppari-release-key.asc" | grep -qix "$key" ||
    fail "nimppari-release-key.asc holds no key $key"
  accepted=("${key^^}")
  key_files=("$pub/nimppari-release-key.asc")
elif [[ -n "$key" ]]; then
  [[ -f "$key" ]] || fail "--key $key: no such file, nor a 40-digit fingerprint"
  key_files=("$(realpath "$key")")
  mapfile -t accepted < <(primaries "$key")
elif [[ -d "$src/keys" ]]; then
  mapfile -t key_files < <(find "$src/keys" -type f | sort)
  mapfile -t accepted < <(primaries "${key_files[@]}")
  echo "NOTE: the keys of $name.tar.gz's keys/ folder, which the tarball's own checksum" \
    "vouches for: compare the fingerprint below with one you trust, or give --key"
else
  fail "no release key: give --key FILE or --key FINGERPRINT ($name.tar.gz has no keys/ folder)"
fi
((${#accepted[@]} > 0)) || fail "no OpenPGP key in ${key_files[*]}"
gpg_ --import "${key_files[@]}" 2>/dev/null || fail "gpg cannot import ${key_files[*]}"
gpg_ --export "${accepted[@]}" >"$work/accepted.gpg"

# signer SIG [DATA]: the primary fingerprint of the good signature SIG (over DATA) by a key
# of KEYRING (accepted.gpg, then release.gpg); nothing when it is not good.
keyring="$work/accepted.gpg"
signer() {
  gpgv --homedir "$gnupg" --keyring "$keyring" --status-fd 1 "$@" 2>/dev/null |
    awk '$2 == "VALIDSIG" { print toupper($NF) }' || true
}
[[ -f "$pub/SHA256SUMS" && -f "$pub/SHA256SUMS.asc" ]] || fail "no SHA256SUMS and SHA256SUMS.asc in $pub"
release_key="$(signer "$pub/SHA256SUMS.asc" "$pub/SHA256SUMS")"
[[ -n "$release_key" && " ${accepted[*]} " == *" $release_key "* ]] ||
  fail "SHA256SUMS.asc is no good signature of SHA256SUMS by ${accepted[*]}"
echo "SHA256SUMS.asc: a good signature by $release_key"
gpg_ --export "$release_key" >"$work/release.gpg"
gpg_ --armor --export "$release_key" >"$work/release.asc"
keyring="$work/release.gpg"
(cd "$pub" && sha256sum --quiet --strict -c SHA256SUMS) || fail "a file does not match SHA256SUMS"
echo "SHA256SUMS: every file it names matches"

# 2. The toolchain.
echo "== the toolchain"
"${compare[@]}" toolchain "${buildinfos[0]}"

# 3. The rebuild.
if [[ -z "$rebuilt" ]]; then
  revision="$(find "$pub" -maxdepth 1 -name "nimppari_${version}-*_*.deb" -printf '%f\n' |
    sed "s/^nimppari_${version}-\([0-9]*\)_.*/\1/" | sort -u)"
  [[ "$revision" =~ ^[0-9]+$ ]] || fail "no one package revision in the .deb files' names: $revision"
  url="$(sed -n 's|^baseurl=\(.*\)/rpm$|\1|p' "$pub/rpm/nimppari.repo" 2>/dev/null)"
  [[ -n "$url" ]] || fail "rpm/nimppari.repo gives no baseurl"
  arches=()
  for arch in $(bash "$src/tools/dist.sh" --arches); do
    [[ ! -f "$pub/nimppari_${version}-${revision}_$arch.deb" ]] || arches+=("$arch")
  done
  echo "== the rebuild: $name.tar.gz's tools/dist.sh, revision $revision, $url," \
    "${arches[*]} (a minute or more)"
  env -u NIMPPARI_GPG_KEY -u NIMPPARI_AUTHENTICODE_PFX -u NIMPPARI_AUTHENTICODE_PASSWORD_FILE \
    -u NIMPPARI_DEB_REVISION NIMPPARI_PACKAGE_REVISION="$revision" NIMPPARI_RELEASE_URL="$url" \
    NIMPPARI_DIST_ARCHES="${arches[*]}" bash "$src/tools/dist.sh" >"$work/dist.log" 2>&1 ||
    { tail -n 40 "$work/dist.log" >&2; fail "the rebuild failed"; }
  rebuilt="$src/build/dist"
fi
[[ -f "$rebuilt/SHA256SUMS" ]] || fail "no rebuild in $rebuilt"
[[ ! -e "$rebuilt/SHA256SUMS.asc" ]] || fail "$rebuilt is a signed release, not a rebuild"

# 4. Every file.
echo "== every file"
failures=0
declare -A verdict
say() {
  verdict[$1]="$2"
  echo "$1: $2"
  [[ "$2" == identical || "$2" == "identical but for its signature"* ]] || failures=$((failures + 1))
}
ok() {
  [[ "${verdict[$1]:-}" == identical || "${verdict[$1]:-}" == "identical but for its signature"* ]]
}
# good_over SIG DATA: SIG is a good signature of DATA by the release key.
good_over() {
  [[ -f "$2" && "$(signer "$1" "$2")" == "$release_key" ]]
}
mkdir -p "$work/rpmdb" "$work/home"
printf '%s\n' "%_dbpath $work/rpmdb" >"$work/home/.rpmmacros"
HOME="$work/home" rpmkeys --import "$work/release.asc" || fail "rpm cannot import the release key"
authenticode_ca() {  # The CA file osslsigncode verify takes for the signed file $1.
  if [[ -n "$ca" ]]; then
    echo "$ca"
    return
  fi
  osslsigncode extract-signature -pem -in "$1" -out "$work/signature.pem" >/dev/null 2>&1 &&
    openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/carried.pem" 2>/dev/null
  echo "$work/carried.pem"
}
authenticode_good() {  # osslsigncode verify of $1; the signer named.
  local chain
  chain="$(authenticode_ca "$1")"
  osslsigncode verify -CAfile "$chain" -in "$1" >"$work/verify.log" 2>&1 || return 1
  signer_name="$(sed -n 's/^[[:space:]]*Subject: //p' "$work/verify.log" | head -n 1)"
  [[ -n "$ca" ]] || signer_name+=", certificate SHA-256 $(openssl x509 -in "$chain" -noout \
    -fingerprint -sha256 | sed 's/.*=//')"
}
# attached UNSIGNED SIGNED: SIGNED is UNSIGNED with SIGNED's Authenticode signature attached.
attached() {
  rm -f "$work/attached" "$work/signature.der"
  osslsigncode extract-signature -in "$2" -out "$work/signature.der" >/dev/null 2>&1 || return 1
  osslsigncode attach-signature -sigin "$work/signature.der" -in "$1" -out "$work/attached" \
    >/dev/null 2>&1 || true
  cmp -s "$work/attached" "$2"
}
release_key_export() {  # The release key as tools/dist.sh exports it: armoured ($1 = armor) or not.
  gpg_ ${1:+--armor} --export-options export-minimal --export "$release_key"
}

# check_msi PATH: the package made from the published zip (the signed program inside) with
# its signature attached; after the zip's verdict.
check_msi() {
  local path="$1" p="$pub/$1"
  if ! ok "$windows.zip"; then
    say "$path" "differs: its zip $windows.zip differs, whose files it holds"
  elif ! python3 "$src/packaging/msi/package.py" "$version" "$pub/$windows.zip" \
    "$work/again.msi" >"$work/msi.log" 2>&1; then
    say "$path" "differs: packaging/msi/package.py failed: $(tail -n 3 "$work/msi.log")"
  elif ! attached "$work/again.msi" "$p"; then
    say "$path" "differs: not the package of $windows.zip's files with its signature"
  elif ! authenticode_good "$p"; then
    say "$path" "differs: osslsigncode verify: $(grep -iE 'error|fail' "$work/verify.log" | head -n 3 |
      tr '\n' ' ')"
  else
    say "$path" "identical but for its signature (Authenticode: good, $signer_name)"
  fi
}

# The files of both, and what each is: the same bytes first, then by kind.
(cd "$pub" && find . \( -type f -o -type l \) -printf '%P\n'; cd "$rebuilt" &&
  find . \( -type f -o -type l \) -printf '%P\n') | sort -u >"$work/paths"
windows="$name-windows-x86_64"
# Kinds whose verdict needs others': the signatures, the metadata, then the sums.
deferred=()
while IFS= read -r path; do
  p="$pub/$path" r="$rebuilt/$path"
  if [[ -L "$p" || -L "$r" ]]; then
    deferred+=("$path")
    continue
  fi
  case "$path" in
    *.sig | *.asc | apt/nimppari-archive-keyring.gpg | apt/dists/*/InRelease | \
      apt/dists/*/Release.gpg | rpm/repodata/* | pacman/*/nimppari.*.tar.gz | SHA256SUMS | \
      "$name.buildinfo" | "$windows.msi")
      deferred+=("$path")
      continue
      ;;
  esac
  if [[ ! -e "$p" ]]; then
    say "$path" "differs: not in the release (the rebuild has it)"
  elif [[ ! -e "$r" ]]; then
    say "$path" "differs: not in the rebuild"
  elif cmp -s "$p" "$r"; then
    say "$path" identical
  elif [[ "$path" == *.rpm ]]; then
    if ! why="$("${compare[@]}" rpm "$r" "$p")"; then
      say "$path" "differs: $why"
    elif HOME="$work/home" rpmkeys --checksig "$p" 2>&1 | grep -q ': digests signatures OK$'; then
      say "$path" "identical but for its signature (rpm's header signature: good, $release_key)"
    else
      say "$path" "differs: its header signature is not good: $(HOME="$work/home" rpmkeys --checksig "$p" 2>&1)"
    fi
  elif [[ "$path" == "$windows.zip" ]]; then
    # The rebuild's zip with the published program in its place, as signing puts it.
    why=""
    mkdir -p "$work/zip"
    cp "$r" "$work/zip.zip"
    while IFS= read -r entry; do
      mkdir -p "$work/zip/$(dirname "$entry")"
      unzip -p "$p" "$entry" >"$work/zip/$entry" 2>/dev/null || { why+="$entry is not in it; "; continue; }
      unzip -p "$r" "$entry" >"$work/unsigned.exe"
      attached "$work/unsigned.exe" "$work/zip/$entry" ||
        why+="$entry is not the rebuild's with its signature; "
      authenticode_good "$work/zip/$entry" ||
        why+="$entry: osslsigncode verify: $(grep -iE 'error|fail' "$work/verify.log" | head -n 3 | tr '\n' ' '); "
      chmod 755 "$work/zip/$entry"
      touch -d "@$SOURCE_DATE_EPOCH" "$work/zip/$entry"
      (cd "$work/zip" && zip -X -D -9 -Z deflate -q "$work/zip.zip" "$entry")
    done < <(unzip -Z1 "$r" | grep -i '\.exe$')
    [[ -n "$why" ]] || cmp -s "$work/zip.zip" "$p" || why="other entries than the rebuild's"
    rm -rf "$work/zip" "$work/zip.zip"
    if [[ -z "$why" ]]; then
      say "$path" "identical but for its signature (Authenticode of nimppari.exe: good, $signer_name)"
    else
      say "$path" "differs: ${why%; }"
    fi
  else
    say "$path" "differs: $("${compare[@]}" what "$r" "$p")"
  fi
done <"$work/paths"

# The metadata made again from the rebuilt packages with their good published signatures.
mkdir -p "$work/again/rpm" "$work/again/pacman"
for rpm in "$rebuilt"/rpm/*.rpm; do
  path="rpm/${rpm##*/}"
  if ok "$path"; then cp -p "$pub/$path" "$work/again/rpm/"; else cp -p "$rpm" "$work/again/rpm/"; fi
done
(env -u NIMPPARI_GPG_KEY bash "$src/packaging/rpm/package.sh" repository "$work/again/rpm") \
  >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "packaging/rpm/package.sh repository failed"; }
for folder in "$rebuilt"/pacman/*/; do
  arch="$(basename "$folder")"
  mkdir "$work/again/pacman/$arch"
  for package in "$folder"*.pkg.tar.zst; do
    cp -p "$package" "$work/again/pacman/$arch/"
    signature="$pub/pacman/$arch/${package##*/}.sig"
    ! good_over "$signature" "$package" || cp -p "$signature" "$work/again/pacman/$arch/"
  done
  (env -u NIMPPARI_GPG_KEY bash "$src/packaging/pacman/package.sh" database "$work/again/pacman/$arch") \
    >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "packaging/pacman/package.sh database failed"; }
done

links=()
for path in "${deferred[@]}"; do
  [[ "$path" == SHA256SUMS || "$path" == "$name.buildinfo" ]] && continue
  p="$pub/$path" r="$rebuilt/$path" a="$work/again/$path"
  if [[ -L "$p" || -L "$r" ]]; then
    links+=("$path")
    continue
  fi
  if [[ ! -e "$p" ]]; then
    if [[ "$path" == rpm/repodata/* ]] && [[ ! -e "$work/again/$path" ]]; then
      continue  # The unsigned packages' metadata: the signed ones' is what is published.
    fi
    say "$path" "differs: not in the release (the rebuild has it)"
    continue
  fi
  if [[ -f "$r" ]] && cmp -s "$p" "$r"; then
    say "$path" identical
    continue
  fi
  case "$path" in
    "$windows.msi") check_msi "$path" ;;
    nimppari-release-key.asc | rpm/nimppari-release-key.asc)
      if cmp -s "$p" <(release_key_export armor); then say "$path" identical
      else say "$path" "differs: not the release key $release_key's export: $(primaries "$p" | tr '\n' ' ')"; fi
      ;;
    apt/nimppari-archive-keyring.gpg)
      if cmp -s "$p" <(release_key_export); then say "$path" identical
      else say "$path" "differs: not the release key $release_key's export"; fi
      ;;
    SHA256SUMS.asc) say "$path" "identical but for its signature (good, $release_key)" ;;
    apt/dists/*/InRelease)
      rm -f "$work/inrelease"
      gpgv --homedir "$gnupg" --keyring "$keyring" --status-fd 1 --output "$work/inrelease" "$p" \
        2>/dev/null | grep -q '^\[GNUPG:\] VALIDSIG .* '"$release_key"'$' ||
        { say "$path" "differs: not a good clear signature by $release_key"; continue; }
      if cmp -s "$work/inrelease" "$rebuilt/${path%InRelease}Release"; then
        say "$path" "identical but for its signature (good, $release_key, over the rebuild's Release)"
      else
        say "$path" "differs: its signed text is not the rebuild's Release"
      fi
      ;;
    apt/dists/*/Release.gpg)
      if good_over "$p" "$rebuilt/${path%.gpg}"; then
        say "$path" "identical but for its signature (good, $release_key, over the rebuild's Release)"
      else say "$path" "differs: no good signature by $release_key of the rebuild's Release"; fi
      ;;
    *.sig | rpm/repodata/repomd.xml.asc)
      base="${path%.sig}"
      base="${base%.asc}"
      # Over the rebuild's file, or the metadata made again (pacman databases, repomd.xml).
      target="$rebuilt/$base"
      [[ "$base" != rpm/repodata/* && "$base" != pacman/*/nimppari.*.tar.gz ]] || target="$work/again/$base"
      if good_over "$p" "$target"; then
        say "$path" "identical but for its signature (good, $release_key, over the rebuild's ${base##*/})"
      else
        say "$path" "differs: no good signature by $release_key of the rebuild's ${base##*/}"
      fi
      ;;
    rpm/repodata/* | pacman/*/nimppari.*.tar.gz)
      if [[ -f "$r" ]] && cmp -s "$p" "$r"; then
        say "$path" identical
      elif [[ -f "$a" ]] && cmp -s "$p" "$a"; then
        say "$path" "identical but for its signature (the metadata of the signed packages)"
      elif [[ -f "$a" ]]; then
        say "$path" "differs: $("${compare[@]}" what "$a" "$p")"
      else
        say "$path" "differs: not in the metadata of the rebuilt packages"
      fi
      ;;
    *) say "$path" "differs: a signature or key the rebuild has no place for" ;;
  esac
done

# A link: the rebuild's, or one to a signature beside it that is good.
for path in "${links[@]}"; do
  p="$pub/$path" r="$rebuilt/$path"
  target="$(readlink "$p" 2>/dev/null || true)"
  if [[ -L "$p" && -L "$r" && "$target" == "$(readlink "$r")" ]]; then
    say "$path" identical
  elif [[ -L "$p" && ! -e "$r" && "$target" == *.sig && "$target" != */* ]] &&
    ok "$(dirname "$path")/$target"; then
    say "$path" "identical but for its signature (a link to the good signature $target)"
  else
    say "$path" "differs: a link to ${target:-nothing}, the rebuild's to $(readlink "$r" 2>/dev/null ||
      echo nothing)"
  fi
done

# The record of the build and the sums: the rebuild's, with the published checksums of the
# files found the same, and the signatures' lines.
for path in "$name.buildinfo" SHA256SUMS; do
  for file in "${!verdict[@]}"; do
    if [[ "$file" != */* ]] && ok "$file"; then echo "$file"; fi
  done | sort >"$work/accepted"
  kind=sums
  [[ "$path" == SHA256SUMS ]] || kind=buildinfo
  "${compare[@]}" "$kind" "$rebuilt/$path" "$pub" "$rebuilt" "$work/accepted" >"$work/expected" \
    2>"$work/signing-tools"
  tools=""
  [[ ! -s "$work/signing-tools" ]] ||
    tools="; the toolchain with the signing tools' packages:$(sed 's/^[^:]*://' "$work/signing-tools" |
      tr '\n' ',' | sed 's/,$//')"
  if cmp -s "$work/expected" "$pub/$path"; then
    say "$path" "identical but for its signature (the checksums of the signed files$tools)"
  else
    say "$path" "differs: $("${compare[@]}" what "$work/expected" "$pub/$path")"
  fi
done

echo "== $(wc -l <"$work/paths" | tr -d ' ') paths: $failures differ"
((failures == 0))
