#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A FUSE file system in memory whose files take every write and report an error, if at
all, only when a descriptor opened for writing is closed (FUSE's flush), as network and
FUSE file systems do with a full disk or a quota. A file's name picks the error: ENOSPC,
EDQUOT, EIO ... by name (any errno name, with or without an extension); other names close
cleanly.

Usage: deferred_error_fs.py MOUNTPOINT   (stays in the foreground until unmounted)
"""
import errno
import os
import stat
import sys

from fusepy import FUSE, FuseOSError, Operations


class DeferredErrorFS(Operations):
    def __init__(self):
        self.files = {}
        self.writers = set()  # Handles opened for writing: only their close fails.
        self.next_handle = 1

    def _handle(self, writable):
        handle = self.next_handle
        self.next_handle += 1
        if writable:
            self.writers.add(handle)
        return handle

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": len(self.files[path])}

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in self.files]

    def create(self, path, mode, fi=None):
        self.files[path] = bytearray()
        return self._handle(writable=True)

    def open(self, path, flags):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return self._handle(writable=(flags & os.O_ACCMODE) != os.O_RDONLY)

    def truncate(self, path, length, fh=None):
        del self.files[path][length:]

    def write(self, path, data, offset, fh):
        self.files[path][offset : offset + len(data)] = data
        return len(data)

    def read(self, path, size, offset, fh):
        return bytes(self.files[path][offset : offset + size])

    def flush(self, path, fh):
        name = os.path.splitext(os.path.basename(path))[0]
        if fh in self.writers and hasattr(errno, name):
            raise FuseOSError(getattr(errno, name))
        return 0

    def release(self, path, fh):
        self.writers.discard(fh)
        return 0


if __name__ == "__main__":
    FUSE(DeferredErrorFS(), sys.argv[1], foreground=True, nothreads=True)
