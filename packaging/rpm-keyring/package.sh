#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The rpm keyring package, from the sources' keys/ (tools/release-keys.sh), with rpmbuild
# (nimppari-release.spec, beside this tool) and rpmsign:
#
#   DIST/nimppari-release-<version>-<revision>.noarch.rpm, holding
#     /etc/pki/rpm-gpg/RPM-GPG-KEY-nimppari-<fingerprint>   each trusted key, ASCII-armoured
#     /etc/yum.repos.d/nimppari.repo, /etc/zypp/repos.d/nimppari.repo
#                                  the repository for dnf and zypper: baseurl
#                                  NIMPPARI_RELEASE_URL/rpm, enabled, autorefresh (zypper
#                                  reads changed metadata on its own), gpgcheck,
#                                  repo_gpgcheck and pkg_gpgcheck on, gpgkey= the installed
#                                  key files (without NIMPPARI_RELEASE_URL not made, and
#                                  standard error says so)
#     /usr/share/licenses/nimppari-release/LICENSE
#   and a %post scriptlet (rpm's Lua) that drops dnf's cached keyring of the repository, so
#   that dnf reads the installed keys afresh (it never imports again a key id it has).
#
# Signed with rpmsign by the first key of NIMPPARI_GPG_KEY when given (an rpm carries one
# signature). packaging/rpm/package.sh then puts it in the rpm repository, and nimppari
# recommends it. With no key in keys/ (an unsigned release) nothing is made, and standard
# error says so. rpmbuild runs as packaging/rpm/package.sh runs it (tools/in-build-folder.sh,
# a HOME of its own); unsigned, the same sources make the same bytes.
#
# Environment: SOURCE_DATE_EPOCH (required), NIMPPARI_PACKAGE_REVISION (1 by default),
# NIMPPARI_RELEASE_URL, NIMPPARI_GPG_KEY with GNUPGHOME (tools/sign-release.sh).
# Usage: package.sh TREE DIST VERSION PACKAGER
#          TREE: the release's tree (its keys/, LICENSE and CHANGELOG.md)
set -euo pipefail
export LC_ALL=C
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/release-files.sh"
begin_tool rpm-keyring "$#" 4 "package.sh TREE DIST VERSION PACKAGER"
tree="$(realpath "$1")"
dist="$(realpath "$2")"
version="$3"
packager="$4"
release_revision_and_url
read -r -a keys <<<"${NIMPPARI_GPG_KEY:-}"
key="${keys[0]:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tools="$here/../../tools"

keyring_keys "$tree/keys" recommends

build="$work/rpmbuild"
mkdir -p "$build/home" "$build/sources" "$build/rpms" "$work/home"
printf '%s\n' "%_topdir /mnt/top" "%_tmppath /mnt" "%_dbpath /mnt/rpmdb" >"$build/home/.rpmmacros"
printf '%s\n' "%_tmppath $work" "%_dbpath $work/rpmdb" "%__gpg $(command -v gpg || echo /usr/bin/gpg)" \
  "%_gpg_path ${GNUPGHOME:-$HOME/.gnupg}" >"$work/home/.rpmmacros"
cp "$here/nimppari-release.spec" "$build/"
cp "$tree/LICENSE" "$build/sources/"
gpgkeys=()
while read -r kind fpr; do
  [[ "$kind" == trusted ]] || continue
  cp "$tree/keys/$fpr.asc" "$build/sources/RPM-GPG-KEY-nimppari-$fpr"
  gpgkeys+=("file:///etc/pki/rpm-gpg/RPM-GPG-KEY-nimppari-$fpr")
done <"$work/keys"
repo=0
if [[ -n "$url" ]]; then
  repo=1
  # As packaging/rpm/package.sh's nimppari.repo, the keys the installed files.
  cat >"$build/sources/nimppari.repo" <<EOS
[nimppari]
name=nimppari
baseurl=$url/rpm
enabled=1
autorefresh=1
gpgcheck=1
repo_gpgcheck=1
pkg_gpgcheck=1
gpgkey=${gpgkeys[*]}
EOS
else
  echo "rpm-keyring: nimppari-release holds the keys only, no nimppari.repo: set" \
    "NIMPPARI_RELEASE_URL to where the release is published" >&2
fi
python3 "$tools/changelog.py" --format rpm --version "$version" --revision "$revision" \
  --maintainer "$packager" "$tree/CHANGELOG.md" >"$build/changelog" ||
  fail "no %changelog from $tree/CHANGELOG.md"

bash "$tools/in-build-folder.sh" "$build" HOME=/mnt/home LC_ALL=C \
  SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" rpmbuild --quiet -bb \
  --define "_sourcedir /mnt/sources" --define "_rpmdir /mnt/rpms" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "nimppari_version $version" --define "nimppari_revision $revision" \
  --define "nimppari_changelog /mnt/changelog" --define "nimppari_repo $repo" \
  --define "packager $packager" /mnt/nimppari-release.spec >"$work/rpmbuild.log" 2>&1 ||
  { cat "$work/rpmbuild.log" >&2; fail "rpmbuild failed"; }
rpm="nimppari-release-$version-$revision.noarch.rpm"
[[ -f "$build/rpms/$rpm" ]] || fail "rpmbuild made no $rpm: $(ls "$build/rpms")"
if [[ -z "$key" ]]; then
  echo "rpm-keyring: not signed: $rpm (NIMPPARI_GPG_KEY is not set)" >&2
else
  HOME="$work/home" rpmsign --addsign --define "_gpg_name $key" \
    --define "_gpg_sign_cmd_extra_args --batch --no-auto-check-trustdb" \
    "$build/rpms/$rpm" >"$work/rpmsign.log" 2>&1 ||
    { cat "$work/rpmsign.log" >&2; fail "rpmsign could not sign with $key"; }
fi
install -m 644 "$build/rpms/$rpm" "$dist/$rpm"
touch -d "@$SOURCE_DATE_EPOCH" "$dist/$rpm"
echo "rpm-keyring: $rpm: $(awk '$1 == "trusted" { n++ } END { print n }' "$work/keys") key(s)"
