# SPDX-License-Identifier: MIT
# Sourced by tools/dist.sh: what a run does about the runs before it and a file system that
# fills up. Needs source_dir, the tree's root.

# remove_leftovers: what a killed run left (the lock says that no run is using it): the
# new release it was making, the old one it was replacing, and its temporary folder, which
# build/.dist-work names while a run goes on.
remove_leftovers() {
  local stale record="$source_dir/build/.dist-work"
  for stale in "$source_dir"/build/.dist-new.* "$source_dir"/build/.dist-old.*; do
    [[ -e "$stale" ]] || continue
    rm -rf "$stale"
    echo "dist: removed ${stale#"$source_dir/"}, left by a run that was stopped" >&2
  done
  if [[ -f "$record" ]]; then
    stale="$(cat "$record")"
    if [[ "${stale##*/}" == dist.* && -d "$stale" && -O "$stale" ]]; then
      rm -rf "$stale"
      echo "dist: removed $stale, the temporary folder of a run that was stopped" >&2
    fi
    rm -f "$record"
  fi
}

# A failed run whose temporary folder's or build/'s file system is full (or nearly) says so:
# the tools' own messages rarely do (CMake's is that the compiler cannot compile a test).
say_if_full() {
  local folder free
  for folder in "$@"; do
    free="$(df -P -k "$folder" 2>/dev/null | awk 'NR == 2 { print $4 }')"
    [[ -n "$free" && "$free" -lt 8192 ]] || continue
    echo "dist: the file system of $folder is full: $free KiB free (set TMPDIR, or make" \
      "room)" >&2
  done
}
