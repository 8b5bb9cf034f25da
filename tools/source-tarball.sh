#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the source tarball of a release, nimppari-<version>.tar.gz, from either of:
#
#   a git work tree    HEAD's files, refused when the tree has uncommitted changes to them
#   an unpacked tarball the files its RELEASE_SOURCES names, refused when one differs
#
# and prints "<version> <commit time>" (the version from CMakeLists.txt). Both make the
# same bytes from the same commit, so a release made again from its own tarball is the
# same release.
#
# The tarball: one folder nimppari-<version>/ holding every file of the commit and
# RELEASE_SOURCES, entries in byte order of their names, files 0644 and programs 0755,
# folders 0755, owner and group root (0), every time the commit's, GNU tar format, gzip -9n.
# RELEASE_SOURCES records what the release reads from git, so that the tarball needs no git:
#
#   # ...comment lines...
#   commit <40 hex digits>        the commit
#   time <seconds since 1970>     its committer time (SOURCE_DATE_EPOCH of the release)
#   <644|755> <sha256> <path>     every file of the commit, in byte order of the paths
#
# Only the commit's objects count, read with `git ls-tree` and `git cat-file blob`: no
# attributes (.gitattributes, .git/info/attributes, the system's or the user's: no
# export-ignore, export-subst, line-end conversion or filter), no replace refs
# (--no-replace-objects) and no checkout setting (core.autocrlf) changes the tarball. A
# commit with anything but files (a symbolic link, a submodule) is refused.
#
# Usage: source-tarball.sh SOURCE_DIR OUTPUT_DIR
# Exit status: 0 made, 1 refused or failed (the message on standard error says why).
set -euo pipefail
export LC_ALL=C

fail() {
  echo "source-tarball: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || fail "usage: source-tarball.sh SOURCE_DIR OUTPUT_DIR"
source_dir="$(cd "$1" && pwd -P)"  # As git names its work tree.
output_dir="$(cd "$2" && pwd)"
record_name=RELEASE_SOURCES
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files="$work/files"
mkdir "$files"

# git with no replace objects, and with the caller's own configuration only where it cannot
# change what is read (safe.directory, for a clone of another user).
git_() {
  GIT_NO_REPLACE_OBJECTS=1 GIT_ATTR_NOSYSTEM=1 git -C "$source_dir" --no-replace-objects \
    -c core.attributesFile=/dev/null "$@"
}

in_git_work_tree() {
  command -v git >/dev/null &&
    [[ "$(git_ rev-parse --show-toplevel 2>/dev/null)" == "$source_dir" ]]
}

if in_git_work_tree; then
  changes="$(git_ status --porcelain --untracked-files=no)" || fail "git status failed in $source_dir"
  [[ -z "$changes" ]] || fail "uncommitted changes: the release is of HEAD alone, so commit or \
stash them first:
$changes"
  commit="$(git_ rev-parse --verify HEAD^{commit})" || fail "no commit at HEAD"
  time="$(git_ show -s --format=%ct "$commit")"
  {
    echo "# The sources of this tarball, made by tools/source-tarball.sh from the commit below."
    echo "# tools/dist.sh run here reads the commit's time from this file and checks each file"
    echo "# against its line: mode, SHA-256, path."
    echo "commit $commit"
    echo "time $time"
  } >"$work/$record_name"
  while IFS=$'\t' read -r -d '' entry path; do
    read -r mode type object <<<"$entry"
    [[ "$type" == blob && ("$mode" == 100644 || "$mode" == 100755) ]] ||
      fail "$path is not a file (git mode $mode): the tarball holds files only"
    [[ "$path" != "$record_name" && "$path" != *$'\n'* ]] || fail "$path cannot be in the tarball"
    mkdir -p "$files/$(dirname "$path")"
    git_ cat-file blob "$object" >"$files/$path"
    mode="${mode#100}"
    echo "$mode $(sha256sum <"$files/$path" | cut -d' ' -f1) $path" >>"$work/$record_name"
  done < <(git_ ls-tree -r -z --full-tree "$commit")
elif [[ -f "$source_dir/$record_name" ]]; then
  cp "$source_dir/$record_name" "$work/$record_name"
  commit="$(sed -n 's/^commit \([0-9a-f]\{40,64\}\)$/\1/p' "$work/$record_name")"
  time="$(sed -n 's/^time \([0-9]\{1,\}\)$/\1/p' "$work/$record_name")"
  [[ -n "$commit" && -n "$time" ]] || fail "$source_dir/$record_name names no commit and time"
  changed=()
  while read -r mode sum path; do
    [[ "$mode" == 644 || "$mode" == 755 ]] || fail "$record_name: not a file line: $mode $sum $path"
    if [[ -f "$source_dir/$path" && ! -L "$source_dir/$path" ]] &&
      [[ "$(sha256sum <"$source_dir/$path" | cut -d' ' -f1)" == "$sum" ]]; then
      mkdir -p "$files/$(dirname "$path")"
      cp "$source_dir/$path" "$files/$path"
    else
      changed+=("$path")
    fi
  done < <(grep -v -e '^#' -e '^commit ' -e '^time ' "$work/$record_name")
  ((${#changed[@]} == 0)) || fail "files changed or missing since the tarball was made \
(the release is of the tarball's files alone):$(printf '\n  %s' "${changed[@]}")"
else
  fail "$source_dir is neither a git work tree (or git is not installed) nor an unpacked" \
    "release tarball with its $record_name"
fi

version="$(sed -n 's/^project(nimppari VERSION \([0-9][0-9.]*\) .*/\1/p' "$files/CMakeLists.txt")"
[[ -n "$version" ]] || fail "no project version in CMakeLists.txt"
name="nimppari-$version"
mkdir "$work/$name"
cp -R "$files/." "$work/$name/"
cp "$work/$record_name" "$work/$name/$record_name"
find "$work/$name" -type d -exec chmod 755 {} +
find "$work/$name" -type f -exec chmod 644 {} +
grep -E '^755 ' "$work/$record_name" | cut -d' ' -f3- | while IFS= read -r path; do
  chmod 755 "$work/$name/$path"
done
tar -C "$work" --format=gnu --sort=name --mtime="@$time" --owner=root:0 --group=root:0 \
  -cf - "$name" | gzip -9n >"$work/$name.tar.gz"
mv "$work/$name.tar.gz" "$output_dir/$name.tar.gz"
echo "$version $time"
