# SPDX-License-Identifier: MIT
# What the release tests' scripts share, sourced by them: a failure is counted and the run
# goes on; a missing tool or input skips the test (status 77), or fails it when CI is set.
# The sources are a git work tree or an unpacked release tarball (its RELEASE_SOURCES, made
# by tools/source-tarball.sh, names its files): the tests run in either.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

skip_or_fail() {
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}

# need TOOL...: each tool on PATH, or the test cannot run.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
  done
}

# wine_once PREFIX DIR OUT PROGRAM [ARGUMENT...]: PROGRAM run once under Wine (prefix
# PREFIX, tests/wine-run.sh) from the folder DIR, its standard output in OUT; prints the
# exit status.
wine_once() {
  local prefix="$1" dir="$2" out="$3" status=0
  shift 3
  local wine_run
  wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run.sh"
  "$wine_run" "$prefix" --start >&2
  (cd "$dir" && "$wine_run" "$prefix" "$@") >"$out" || status=$?
  "$wine_run" "$prefix" --stop >&2
  echo "$status"
}

# in_git_work_tree DIR: DIR is the top of a git work tree (and git is installed).
in_git_work_tree() {
  command -v git >/dev/null &&
    [[ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" == "$(cd "$1" && pwd -P)" ]]
}

# source_files DIR: the files of the sources in DIR, NUL-terminated, as they are there.
source_files() {
  if in_git_work_tree "$1"; then
    git -C "$1" ls-files -z
  elif [[ -f "$1/RELEASE_SOURCES" ]]; then
    { echo RELEASE_SOURCES; grep -E '^(644|755) ' "$1/RELEASE_SOURCES" | cut -d' ' -f3-; } |
      tr '\n' '\0'
  else
    skip_or_fail "$1 is neither a git work tree (or git is not installed) nor an unpacked" \
      "release tarball with its RELEASE_SOURCES"
  fi
}

# copy_source_files DIR COPY: the files of the sources in DIR copied to COPY, as they are.
copy_source_files() {
  mkdir -p "$2"
  source_files "$1" | tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
}

# copy_release_tree DIR COPY: what a release of DIR is made of, at COPY: a clone of HEAD, or
# the tarball's files.
copy_release_tree() {
  if in_git_work_tree "$1"; then
    git -c advice.detachedHead=false clone -q --no-local "$1" "$2"
    git -C "$2" checkout -q --detach "$(git -C "$1" rev-parse HEAD)"
  else
    copy_source_files "$1" "$2"
  fi
}

# copy_release_tree_with_key DIR COPY FINGERPRINT: copy_release_tree, with the public key
# FINGERPRINT (of GNUPGHOME) in COPY/keys/ as a release manager adds the release key:
# committed in a clone, listed in RELEASE_SOURCES (mode, SHA-256, path, in byte order) in a
# copy of an unpacked tarball's files, where there may be no git.
copy_release_tree_with_key() {
  local file="keys/$3.asc"
  copy_release_tree "$1" "$2"
  gpg --batch --armor --export-options export-minimal --export "$3" >"$2/$file"
  if in_git_work_tree "$2"; then
    git -C "$2" add keys
    git -C "$2" -c user.name=test -c user.email=test@nimppari.invalid commit -q \
      -m "The release key of the test"
  else
    { grep -v '^[0-7]\{3\} ' "$2/RELEASE_SOURCES"
      { grep '^[0-7]\{3\} ' "$2/RELEASE_SOURCES"
        echo "644 $(sha256sum "$2/$file" | cut -d ' ' -f 1) $file"; } | LC_ALL=C sort -k 3
    } >"$2/RELEASE_SOURCES.new"
    mv "$2/RELEASE_SOURCES.new" "$2/RELEASE_SOURCES"
  fi
}

# path_without PROGRAM FOLDER: prints a PATH of one folder, FOLDER, with links to every
# program on PATH but PROGRAM.
path_without() {
  local dir="$2" entry program entries
  mkdir -p "$dir"
  IFS=: read -r -a entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    for program in "$entry"/*; do
      [[ -x "$program" && ! -d "$program" && "${program##*/}" != "$1" &&
        ! -e "$dir/${program##*/}" ]] && ln -s "$program" "$dir/${program##*/}"
    done
  done
  echo "$dir"
}

# expect_release_of_tree SOURCE_DIR DIST: DIST is a release of SOURCE_DIR's commit (the
# commit its source tarball's RELEASE_SOURCES names: HEAD's, or the unpacked tarball's own),
# or the test, which compares with a release made here, stops and says what to run.
expect_release_of_tree() {
  local version made here
  version="$(sed -n 's/^Version: //p' "$2"/nimppari-*.buildinfo 2>/dev/null | head -n 1)"
  made="$(tar -xzOf "$2/nimppari-$version.tar.gz" "nimppari-$version/RELEASE_SOURCES" 2>/dev/null |
    sed -n 's/^commit //p')"
  if in_git_work_tree "$1"; then
    here="$(git -C "$1" rev-parse HEAD)"
  else
    here="$(sed -n 's/^commit //p' "$1/RELEASE_SOURCES")"
  fi
  [[ -n "$made" && "$made" == "$here" ]] || {
    echo "FAIL: $2 is a release of commit ${made:-(none)}, not of $here: run tools/dist.sh" >&2
    exit 1
  }
}
