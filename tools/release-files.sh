# SPDX-License-Identifier: MIT
# Sourced by the release's packaging tools: the ways they give files fixed bytes, so that
# the same sources make the same downloads. Needs SOURCE_DATE_EPOCH.

# settle DIR [PROGRAM...]: DIR's folders 0755, files 0644 (each PROGRAM 0755), and every
# entry the commit's time.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  if [[ $# -gt 1 ]]; then
    chmod 755 "${@:2}"
  fi
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# zip_sorted ARCHIVE DIR [ZIP OPTION...]: zips the contents of DIR, entries in byte order,
# without extra fields (uid, gid, extended times), each compressed with Deflate.
zip_sorted() {
  local archive="$1" dir="$2"
  shift 2
  (cd "$dir" && find . -mindepth 1 -type f -printf '%P\n' | sort |
    zip -X -D -9 -Z deflate -q "$@" "$archive" -@)
}

# crlf FILE: the text for DOS and Windows, CR LF line ends.
crlf() {
  sed 's/\r$//; s/$/\r/' "$1"
}

# dos_text FILE: the text for DOS, code page 437, letters it lacks transliterated, CR LF.
dos_text() {
  LC_ALL=C.UTF-8 iconv -f UTF-8 -t CP437//TRANSLIT "$1" | sed 's/\r$//; s/$/\r/'
}

# shipped_readme TREE: the README a download ships, made from TREE's README.md for where it
# goes (tools/shipped-readme.py).
shipped_readme() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/shipped-readme.py" "$1/README.md"
}

# begin_tool NAME GIVEN WANTED USAGE: a packaging tool's start. Its messages begin "NAME: "
# (fail); it stops unless it was given (GIVEN, its $#) WANTED arguments ("N+": N or more)
# and SOURCE_DATE_EPOCH is set; it gets a scratch folder $work, removed when it ends.
begin_tool() {
  tool_name="$1"
  fail() {
    echo "$tool_name: $*" >&2
    exit 1
  }
  if [[ "$3" == *+ ]]; then
    (($2 >= ${3%+})) || fail "usage: $4"
  else
    (($2 == $3)) || fail "usage: $4"
  fi
  [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || fail "SOURCE_DATE_EPOCH is not set"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}

# release_revision_and_url: revision, the packages' revision NIMPPARI_PACKAGE_REVISION (1 by
# default), and url, NIMPPARI_RELEASE_URL without its last / (empty where it is not set),
# each refused when it is not one.
release_revision_and_url() {
  revision="${NIMPPARI_PACKAGE_REVISION:-1}"
  [[ "$revision" =~ ^[1-9][0-9]*$ ]] ||
    fail "NIMPPARI_PACKAGE_REVISION must be a whole number from 1: $revision"
  url="${NIMPPARI_RELEASE_URL:-}"
  [[ -z "$url" || "$url" =~ ^https?://[^[:space:]]+$ ]] ||
    fail "NIMPPARI_RELEASE_URL is no http(s) address: $url"
  url="${url%/}"
}

# keyring_keys KEYS WHAT: the keys of the folder KEYS in $work/keys (tools/release-keys.sh
# list); with none (an unsigned release) the tool ends, saying that nimppari WHAT no
# keyring package.
keyring_keys() {
  bash "$(dirname "${BASH_SOURCE[0]}")/release-keys.sh" list "$1" >"$work/keys"
  if ! grep -q '^trusted ' "$work/keys"; then
    echo "$tool_name: not made: keys/ holds no key (an unsigned release), so nimppari" \
      "$2 no keyring package" >&2
    exit 0
  fi
}
