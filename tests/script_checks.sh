# SPDX-License-Identifier: MIT
# What the release tests' scripts share, sourced by them: a failure is counted and the run
# goes on; a missing tool or input skips the test (status 77), or fails it when CI is set.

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
