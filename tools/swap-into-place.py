#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts a new folder in the place of another in one step, so that no moment finds neither.

Usage: swap-into-place.py NEW PLACE
  PLACE and NEW change places (renameat2 with RENAME_EXCHANGE), or NEW becomes PLACE where
  there is none (RENAME_NOREPLACE); afterwards NEW names the old folder, if there was one.
Exit status: 0 done, 1 not (the message says why).
"""
import ctypes, os, sys
new, final = (os.fsencode(path) for path in sys.argv[1:])
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_NOREPLACE, RENAME_EXCHANGE = -100, 1, 2
flags = RENAME_EXCHANGE if os.path.lexists(final) else RENAME_NOREPLACE
if libc.renameat2(AT_FDCWD, new, AT_FDCWD, final, flags) != 0:
    error = ctypes.get_errno()
    sys.exit(f"dist: renameat2: {os.strerror(error)}")
