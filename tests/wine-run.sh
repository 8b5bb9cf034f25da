#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under headless Wine, in a private prefix kept in DIR.
#
# Usage: wine-run.sh DIR PROGRAM [ARGUMENT...]   runs the program, with its status
#        wine-run.sh DIR --start                 creates the prefix, starts a lasting wineserver
#        wine-run.sh DIR --stop                  stops that wineserver
#        wine-run.sh DIR --check                 only checks that Wine is installed
#
# Without Wine it exits 77 (a skip), or 1 when the environment variable CI is set.
set -euo pipefail
dir="$(realpath -m "$1")"  # Wine wants an absolute prefix.
shift
wine=/usr/lib/wine/wine64  # Not /usr/bin/wine: Debian's wrapper warns on standard error.
wineserver=/usr/lib/wine/wineserver

if [[ ! -x "$wine" || ! -x "$wineserver" ]]; then
  echo "Wine is not installed ($wine, $wineserver): the Windows program cannot run" >&2
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Without a UTF-8 locale Wine drops the top bit of argument bytes.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export HOME="$dir/home"
export WINEPREFIX="$dir/prefix"
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
  --check) ;;
  --start)
    mkdir -p "$HOME" "$WINEPREFIX"
    # One server for all the runs, which then start in tens of milliseconds; it stops five
    # minutes after the last one should --stop never come. Its standard streams go nowhere,
    # or it would hold the caller's pipes open. It fails when a server for the prefix is
    # already running, which serves as well.
    "$wineserver" -p300 </dev/null >/dev/null 2>&1 || true
    if ! "$wine" wineboot --init </dev/null >/dev/null 2>"$dir/wineboot.log"; then
      cat "$dir/wineboot.log" >&2
      exit 1
    fi
    ;;
  --stop)
    "$wineserver" -k 2>/dev/null || true
    # The server's socket folder in /tmp, named in the prefix; Wine leaves it behind.
    if [[ -r "$WINEPREFIX/wineserver" ]]; then
      socket_dir="$(<"$WINEPREFIX/wineserver")"
      if [[ "$socket_dir" =~ ^wine-[A-Za-z0-9]+$ ]]; then
        rm -rf "/tmp/$socket_dir"
      fi
    fi
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
