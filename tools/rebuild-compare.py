#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The comparisons of tools/rebuild-check.sh that read inside files.

Usage: rebuild-compare.py toolchain BUILDINFO
         a warning for each package of Installed-Build-Depends whose version here differs
         (or that is not installed), and for another Build-Architecture; always status 0
       rebuild-compare.py rpm REBUILT PUBLISHED
         status 0 when the two packages have the same lead, header and payload (all but the
         signature header, which rpmsign rewrites); else what differs, status 1
       rebuild-compare.py what REBUILT PUBLISHED
         one line saying how two files differ: sizes, the first differing line or byte
       rebuild-compare.py sums|buildinfo REBUILT_FILE PUBLISHED_DIR REBUILT_DIR ACCEPTED
         the rebuild's SHA256SUMS or .buildinfo with each file named in ACCEPTED (found the
         same as the rebuild's, or so but for its signature) summed as published, and the
         files of ACCEPTED that the rebuild lacks (the signatures) added; a .buildinfo's
         toolchain the published one where that holds the rebuild's and more (the packages
         of the signing tools, each named on standard error)
"""

import hashlib
import os
import re
import struct
import subprocess
import sys


def toolchain(buildinfo):
    text = open(buildinfo, encoding="utf-8").read()
    here = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    build_arch = re.search(r"^Build-Architecture: (.*)$", text, re.M)
    if build_arch and build_arch.group(1) != here:
        print(f"warning: the release was built on {build_arch.group(1)}, this machine is {here}")
    listing = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package} ${Architecture} ${Version} ${db:Status-Abbrev}\n"],
        capture_output=True, text=True).stdout
    installed = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[3].startswith("ii"):
            installed[(fields[0], fields[1])] = fields[2]
    block = re.search(r"^Installed-Build-Depends:\n((?: .*\n?)*)", text, re.M)
    wanted = re.findall(r"^ ([^ (]+) \(= ([^)]+)\)", block.group(1) if block else "", re.M)
    differing = 0
    for name, version in wanted:
        package, _, arch = name.partition(":")
        have = installed.get((package, arch or here)) or installed.get((package, "all"))
        if have != version:
            differing += 1
            print(f"warning: {name}: {have or 'not installed'} here, {version} in the .buildinfo")
    print(f"{len(wanted) - differing} of {len(wanted)} packages of Installed-Build-Depends "
          "at the .buildinfo's versions")


def rpm_parts(path):
    data = open(path, "rb").read()
    if len(data) < 112 or data[96:99] != b"\x8e\xad\xe8":
        sys.exit(f"{os.path.basename(path)} is no rpm package")
    count, size = struct.unpack(">II", data[104:112])
    end = 112 + 16 * count + size
    end += -end % 8
    return data[:96], data[end:]


def rpm(rebuilt, published):
    (lead, rest), (published_lead, published_rest) = rpm_parts(rebuilt), rpm_parts(published)
    if lead != published_lead:
        print("its lead")
        return 1
    if rest != published_rest:
        print("its header or payload (" + what_text(rest, published_rest) + ")")
        return 1
    return 0


def what_text(first, second):
    if len(first) != len(second):
        sizes = f"{len(second)} bytes, the rebuild's {len(first)}"
    else:
        sizes = f"{len(second)} bytes"
    offset = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                  min(len(first), len(second)))
    try:
        first_lines = first.decode("utf-8").splitlines()
        second_lines = second.decode("utf-8").splitlines()
    except UnicodeDecodeError:
        return f"{sizes}, first differing at byte {offset}"
    for number, (a, b) in enumerate(zip(first_lines, second_lines), 1):
        if a != b:
            return f"line {number} is {b.strip()!r}, the rebuild's {a.strip()!r}"
    return f"{sizes}, {len(second_lines)} lines, the rebuild's {len(first_lines)}"


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def mapped(kind, rebuilt_file, published_dir, rebuilt_dir, accepted_file):
    accepted = set(open(accepted_file).read().split())
    text = open(rebuilt_file, encoding="utf-8").read()
    if kind == "sums":
        names = [line.split("  ", 1)[1] for line in text.splitlines()]
    else:
        block = re.search(r"^Checksums-Sha256:\n((?: .*\n)*)", text, re.M)
        names = [line.split(" ", 3)[3] for line in block.group(1).splitlines()]
    published_names = set(os.listdir(published_dir))
    own = os.path.basename(rebuilt_file)
    names = sorted(set(names) | {name for name in accepted
                                 if name not in names and name in published_names and
                                 name.endswith(".sig")} - {own},
                   key=lambda name: name.encode())
    lines = []
    for name in names:
        path = os.path.join(published_dir if name in accepted else rebuilt_dir, name)
        if kind == "sums":
            lines.append(f"{digest(path)}  {name}\n")
        else:
            lines.append(f" {digest(path)} {os.path.getsize(path)} {name}\n")
    if kind == "sums":
        return "".join(lines)
    text = text[:block.start(1)] + "".join(lines) + text[block.end(1):]
    # A signed run also ran the signing tools: its toolchain is the rebuild's and theirs.
    published = open(os.path.join(published_dir, own), encoding="utf-8").read()
    ours, theirs = (re.search(r"^Installed-Build-Depends:\n((?: .*\n)*)", t, re.M)
                    for t in (text, published))
    if ours and theirs and set(ours.group(1).splitlines()) <= set(theirs.group(1).splitlines()):
        extra = sorted(set(theirs.group(1).splitlines()) - set(ours.group(1).splitlines()))
        for line in extra:
            print(f"signing tool's package:{line.rstrip(',')}", file=sys.stderr)
        text = text[:ours.start(1)] + theirs.group(1) + text[ours.end(1):]
    return text


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "toolchain":
        toolchain(*arguments)
    elif command == "rpm":
        return rpm(*arguments)
    elif command == "what":
        print(what_text(open(arguments[0], "rb").read(), open(arguments[1], "rb").read()))
    elif command in ("sums", "buildinfo"):
        sys.stdout.write(mapped(command, *arguments))
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
