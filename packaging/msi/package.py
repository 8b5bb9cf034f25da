#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the Windows Installer package of nimppari, the same bytes from the same inputs.

Usage: package.py VERSION FOLDER OUTPUT.msi
  FOLDER holds nimppari.exe, README.txt and LICENSE.txt, as they go into the package, or
  is the release's zip, nimppari-<version>-windows-x86_64.zip, whose one folder holds them;
  SOURCE_DATE_EPOCH (required) is the time the package says it was made.

The steps, each by the tool of msitools that does it:

1. wixl -a x64 builds nimppari.wxs (beside this tool), run in a copy of FOLDER (the .wxs's
   Source paths are relative to it) whose files carry SOURCE_DATE_EPOCH as their time: the
   embedded cabinet stores each file's time. Every $(var.NAME) of the .wxs but Version is
   a GUID, the name-based (SHA-1, RFC 4122 version 5) UUID of "NAME VERSION" in the
   UpgradeCode's namespace: a version has its own ProductCode, PackageCode and component
   GUIDs, and the same ones every time.
2. msibuild -i adds Environment.idt (beside it), the Environment table, and -q the
   actions that carry it out, RemoveEnvironmentStrings (3300) and WriteEnvironmentStrings
   (5200) in InstallExecuteSequence, where wixl's sequence lacks them. An .idt file is
   tab-separated text: the column names, their types (s72: string of up to 72 characters,
   l255: localizable string, L255: nullable localizable string; capitals may be null), the
   table's name and its primary key, then one row a line. The table's one row sets the
   system (*) PATH on install (=) and takes the entry out again on uninstall (-):
   "[INSTALLDIR];[~]" puts the folder in front of the value there was ([~]). (Put at the
   end, "[~];[INSTALLDIR]", Wine's uninstall leaves the separator behind, and each upgrade
   adds another.)
3. The summary information stream (\\005SummaryInformation, an OLE property set) gets
   fixed values where wixl writes the clock and a random UUID: the revision number (PID 9,
   VT_LPSTR) becomes the PackageCode, the creation and last-saved times (PID 12 and 13,
   VT_FILETIME: 100 ns since 1601-01-01, UTC) SOURCE_DATE_EPOCH. The values are rewritten
   in place, at their offsets in the compound file (the MSI's container: a FAT of 512-byte
   sectors, with streams under 4096 bytes in 64-byte mini sectors of the root entry's
   stream), which keeps every other byte.

Exit status: 0 made, 1 not made (the message says why), 2 wrong arguments.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = HERE
FILES = ("nimppari.exe", "README.txt", "LICENSE.txt")
WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
# The actions the Environment table needs, with the places the standard sequence gives them.
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200))
# The PATH entry's component is installed only where the folder is not on the system PATH
# yet (with or without its backslash, as any entry; the properties of nimppari.wxs), or is
# this package's own entry: an install that finds the user's entry leaves PATH alone, and
# so does its uninstall.
PATH_ENTRY_CONDITION = (
    "PATHENTRYOURS OR NOT (PATHENTRIES ~>< FOLDERENTRY OR PATHENTRIES ~>< FOLDERENTRYBARE"
    " OR PATHENTRIES ~>< FOLDERENTRYFIRST OR PATHENTRIES ~>< FOLDERENTRYBAREFIRST)")


class Failure(Exception):
    pass


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    # msibuild reports a table it could not import but exits 0: its words count too.
    if result.returncode != 0 or "failed" in result.stderr:
        raise Failure(f"{' '.join(command)}: status {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def sequence_actions(work):
    """The actions of the package's InstallExecuteSequence."""
    table = run(["msiinfo", "export", "package.msi", "InstallExecuteSequence"], work)
    return {line.split("\t")[0] for line in table.splitlines()[3:]}


def guids(wxs, version):
    """The GUID variables of the .wxs, each derived from the version."""
    product = ElementTree.parse(wxs).getroot().find(WIX + "Product")
    namespace = uuid.UUID(product.get("UpgradeCode"))
    with open(wxs, encoding="utf-8") as source:
        text = source.read()
    names = sorted({part.split(")")[0] for part in text.split("$(var.")[1:]} - {"Version"})
    return {name: str(uuid.uuid5(namespace, f"{name} {version}")).upper() for name in names}


class CompoundFile:
    """A compound file's streams, read and rewritten in place, in a bytearray."""

    def __init__(self, data):
        if data[:8] != b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
            raise Failure("not a compound file")
        self.data = data
        self.sector = 1 << self.u16(0x1E)
        self.mini_sector = 1 << self.u16(0x20)
        self.mini_cutoff = self.u32(0x38)
        difat = [self.u32(0x4C + 4 * i) for i in range(109)]
        next_difat, count = self.u32(0x44), self.u32(0x48)
        for _ in range(count):  # DIFAT sectors: 127 FAT sector numbers and the next one.
            base = self.offset(next_difat)
            entries = [self.u32(base + 4 * i) for i in range(self.sector // 4)]
            difat += entries[:-1]
            next_difat = entries[-1]
        self.fat = []
        for fat_sector in difat:
            if fat_sector < 0xFFFFFFFA:
                base = self.offset(fat_sector)
                self.fat += [self.u32(base + 4 * i) for i in range(self.sector // 4)]
        self.directory = b"".join(self.read_sector(s) for s in self.chain(self.u32(0x30), self.fat))
        root_start = self.entry(0)[2]
        self.mini_stream = self.chain(root_start, self.fat)
        self.mini_fat = []
        for mini_fat_sector in self.chain(self.u32(0x3C), self.fat):
            base = self.offset(mini_fat_sector)
            self.mini_fat += [self.u32(base + 4 * i) for i in range(self.sector // 4)]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, sector):
        return (sector + 1) * self.sector  # The 512-byte header comes first.

    def read_sector(self, sector):
        return self.data[self.offset(sector) : self.offset(sector) + self.sector]

    @staticmethod
    def chain(start, table):
        sectors = []
        while start < 0xFFFFFFFA:  # ENDOFCHAIN and the other markers end it.
            sectors.append(start)
            if len(sectors) > len(table):
                raise Failure("a sector chain in the compound file loops")
            start = table[start]
        return sectors

    def entry(self, index):
        """A directory entry: name, object type, starting sector, stream size."""
        raw = self.directory[128 * index : 128 * (index + 1)]
        name_length = struct.unpack_from("<H", raw, 64)[0]
        name = raw[: max(name_length - 2, 0)].decode("utf-16-le")
        start, size = struct.unpack_from("<IQ", raw, 116)
        if self.sector == 512:
            size &= 0xFFFFFFFF  # Version 3 files: the high half may be anything.
        return name, raw[66], start, size

    def stream_offsets(self, name):
        """The file offset of each byte of the named stream, in order."""
        for index in range(len(self.directory) // 128):
            entry_name, kind, start, size = self.entry(index)
            if kind == 2 and entry_name == name:
                break
        else:
            raise Failure(f"no stream {name!r} in the compound file")
        offsets = []
        if size < self.mini_cutoff:
            for mini in self.chain(start, self.mini_fat):
                at = mini * self.mini_sector
                base = self.offset(self.mini_stream[at // self.sector]) + at % self.sector
                offsets += range(base, base + self.mini_sector)
        else:
            for sector in self.chain(start, self.fat):
                offsets += range(self.offset(sector), self.offset(sector) + self.sector)
        if len(offsets) < size:
            raise Failure(f"the stream {name!r} is shorter than its size")
        return offsets[:size]


def set_summary_information(path, revision, epoch):
    """Rewrites the revision number and the two times of the summary information in place."""
    with open(path, "rb") as package:
        data = bytearray(package.read())
    container = CompoundFile(data)
    offsets = container.stream_offsets("\x05SummaryInformation")
    stream = bytearray(data[at] for at in offsets)
    # Property set: byte order, version, system (8 bytes), CLSID (16), number of sets; then
    # each set's FMTID (16) and offset. The set: size, number of properties, then (PID,
    # offset from the set's start) pairs; a value is its type (32 bits), then its data.
    section = struct.unpack_from("<I", stream, 28 + 16)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    where = dict(struct.unpack_from(f"<{2 * count}I", stream, section + 8)[i : i + 2]
                 for i in range(0, 2 * count, 2))
    filetime = (epoch + 11644473600) * 10_000_000
    values = {9: (30, revision.encode("ascii") + b"\0"), 12: (64, struct.pack("<Q", filetime)),
              13: (64, struct.pack("<Q", filetime))}
    for pid, (kind, value) in values.items():
        if pid not in where:
            raise Failure(f"the summary information has no property {pid}")
        at = section + where[pid]
        if struct.unpack_from("<I", stream, at)[0] != kind:
            raise Failure(f"the summary information's property {pid} is not of type {kind}")
        at += 4
        if kind == 30:  # VT_LPSTR: its length with the NUL, then the characters.
            if struct.unpack_from("<I", stream, at)[0] != len(value):
                raise Failure(f"the revision number is not a GUID of {len(value) - 1} characters")
            at += 4
        stream[at : at + len(value)] = value
    for at, byte in zip(offsets, stream):
        data[at] = byte
    with open(path, "wb") as package:
        package.write(data)


def build(version, folder, output):
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        raise Failure("SOURCE_DATE_EPOCH is not set to a time: no fixed time for the package")
    epoch = int(epoch)
    wxs = os.path.realpath(os.path.join(RECIPE, "nimppari.wxs"))
    codes = guids(wxs, version)
    with tempfile.TemporaryDirectory() as work:
        for name in FILES:
            shutil.copyfile(os.path.join(folder, name), os.path.join(work, name))
            os.utime(os.path.join(work, name), (epoch, epoch))
        shutil.copyfile(os.path.join(RECIPE, "Environment.idt"),
                        os.path.join(work, "Environment.idt"))
        defines = []
        for name, value in [("Version", version), *codes.items()]:
            defines += ["-D", f"{name}={value}"]
        run(["wixl", "-a", "x64", *defines, "-o", "package.msi", wxs], work)
        present = sequence_actions(work)
        queries = ["-q", f"UPDATE `Component` SET `Condition` = '{PATH_ENTRY_CONDITION}' "
                   "WHERE `Component` = 'PathEntry'"]
        for action, number in ENVIRONMENT_ACTIONS:
            if action not in present:
                queries += ["-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                            f"VALUES ('{action}', {number})"]
        # msibuild reads the table file from the folder it runs in.
        run(["msibuild", "package.msi", "-i", "Environment.idt", *queries], work)
        environment = run(["msiinfo", "export", "package.msi", "Environment"], work)
        with open(os.path.join(RECIPE, "Environment.idt"), encoding="utf-8") as table:
            expected = table.read().splitlines()[3:]
        if environment.splitlines()[3:] != expected:
            raise Failure(f"the Environment table did not go in: {environment!r}")
        components = run(["msiinfo", "export", "package.msi", "Component"], work)
        if not any(line.startswith("PathEntry\t") and PATH_ENTRY_CONDITION in line
                   for line in components.splitlines()):
            raise Failure(f"the PATH entry's condition did not go in: {components!r}")
        missing = {action for action, _ in ENVIRONMENT_ACTIONS} - sequence_actions(work)
        if missing:
            raise Failure(f"the Environment table's actions did not go in: {sorted(missing)}")
        set_summary_information(os.path.join(work, "package.msi"), "{" + codes["PackageCode"] + "}",
                                epoch)
        shutil.move(os.path.join(work, "package.msi"), output)


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    version, folder, output = sys.argv[1:]
    try:
        if os.path.isfile(folder) and zipfile.is_zipfile(folder):
            with tempfile.TemporaryDirectory() as unpacked, zipfile.ZipFile(folder) as archive:
                archive.extractall(unpacked)
                build(version, os.path.join(unpacked, os.listdir(unpacked)[0]), output)
        else:
            build(version, folder, output)
    except (Failure, OSError, ElementTree.ParseError, zipfile.BadZipFile) as error:
        print(f"msi: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
