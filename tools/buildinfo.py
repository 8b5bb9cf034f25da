#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the record of a release's build, nimppari-<version>.buildinfo, in the style of
Debian's .buildinfo files (deb-buildinfo(5)): a deb822 paragraph that lets anyone set up
the same toolchain and make the same files again.

Usage: buildinfo.py --version VERSION --date EPOCH --output FILE
                    [--program NAME]... [--file PATH]... DOWNLOAD...

  Format                  1.0
  Source                  nimppari
  Version                 VERSION, the release's
  Build-Architecture      the build machine's Debian architecture (dpkg --print-architecture)
  Build-Date              EPOCH (the commit's time) as an RFC 5322 date, in UTC
  Checksums-Sha256        " <sha256> <size> <name>" of each DOWNLOAD, in byte order of names
  Installed-Build-Depends every Debian package the build used, " name (= version)," one a
                          line in byte order, ":arch" after the name of a package of
                          another architecture than the build machine's

The packages are those that hold each PROGRAM (found on PATH, links followed) and each
PATH (a file the build reads, such as a compiler's specs), with everything they depend on
(Depends and Pre-Depends, recursively: the first installed alternative, a virtual package
by the installed package that provides it), as dpkg's database has them.

A PROGRAM that no installed package holds (one of /usr/local, or of a user's own folder)
cannot be named by a package: such programs are named in the field
Programs-Not-From-Packages, " <path> (<the first line of its --version>)" one a line, and
on standard error, so the record says what else made the files.

  Build-Configuration-Sha256
                          " <sha256> <size> <path>" of each file of the machine's set-up
                          that changes the builds: /etc/dpkg/buildflags.conf (the flags
                          of dpkg-buildflags, which the Debian packages are built with),
                          where it exists

Exit status: 0 written, 1 a PATH that no installed package holds, or no such PROGRAM at all.
"""

import argparse
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys

FIELDS = ("Package", "Architecture", "Version", "Status", "Multi-Arch", "Provides",
          "Depends", "Pre-Depends")


def installed_packages():
    """{(name, arch): fields} of every installed package, and {virtual name: [(name, arch)]}."""
    listing = subprocess.run(
        ["dpkg-query", "-W", "-f", "\t".join(f"${{{field}}}" for field in FIELDS) + "\n"],
        check=True, capture_output=True, text=True).stdout
    packages, provided = {}, {}
    for line in listing.splitlines():
        fields = dict(zip(FIELDS, line.split("\t")))
        if not fields["Status"].endswith(" installed"):
            continue
        key = (fields["Package"], fields["Architecture"])
        packages[key] = fields
        for virtual in split_relations(fields["Provides"]):
            provided.setdefault(virtual[0][0], []).append(key)
    return packages, provided


def split_relations(text):
    """"a (>= 1) | b:any, c" -> [[("a", None), ("b", "any")], [("c", None)]]"""
    relations = []
    for relation in filter(None, (part.strip() for part in text.split(","))):
        alternatives = []
        for alternative in relation.split("|"):
            name = re.sub(r"\s*[(\[<].*$", "", alternative.strip())
            name, _, qualifier = name.partition(":")
            alternatives.append((name, qualifier or None))
        relations.append(alternatives)
    return relations


def resolve(name, qualifier, from_arch, packages, provided):
    """The installed package that satisfies a dependency on name[:qualifier], or None."""
    candidates = [key for key in packages if key[0] == name] + provided.get(name, [])
    def fits(key):
        if qualifier and qualifier not in ("any", "native"):
            return key[1] == qualifier
        if qualifier == "any" or packages[key]["Multi-Arch"] == "foreign":
            return True
        return key[1] in (from_arch, "all")
    fitting = [key for key in candidates if fits(key)]
    # The depending package's own architecture first, then "all", then any other.
    fitting.sort(key=lambda key: (key[1] != from_arch, key[1] != "all", key))
    return fitting[0] if fitting else None


def owner_of(path, packages):
    """The installed package that holds path (as dpkg -S finds it), or None."""
    real = os.path.realpath(path)
    tries = [real]
    if re.match(r"^/usr/s?bin/", real):  # Before the merged /usr, dpkg knows /bin, /sbin.
        tries.append(real[4:])
    for candidate in tries:
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        for line in result.stdout.splitlines():
            if line.startswith("diversion by "):
                continue
            owners, _, _ = line.partition(": ")
            for owner in owners.split(", "):
                name, _, arch = owner.partition(":")
                matches = [key for key in packages if key[0] == name and (not arch or key[1] == arch)]
                if matches:
                    return sorted(matches)[0]
    return None


def closure(roots, packages, provided):
    seen, todo = set(), list(roots)
    while todo:
        key = todo.pop()
        if key in seen:
            continue
        seen.add(key)
        fields = packages[key]
        for relation in split_relations(fields["Depends"] + "," + fields["Pre-Depends"]):
            for name, qualifier in relation:
                found = resolve(name, qualifier, key[1], packages, provided)
                if found:
                    todo.append(found)
                    break
    return seen


# The machine's files that change what the build makes, where they exist.
CONFIGURATION = ("/etc/dpkg/buildflags.conf",)


def version_of(path):
    """The first line that path --version prints, or what kept it from printing one."""
    try:
        result = subprocess.run([path, "--version"], capture_output=True, text=True,
                                timeout=30, stdin=subprocess.DEVNULL, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"no version: {error}"
    lines = [line.strip() for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    return lines[0] if lines else "no version: --version printed nothing"


def checksum_line(path, name):
    with open(path, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    return f" {digest} {os.path.getsize(path)} {name}"


def rfc5322(epoch):
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    days = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
    months = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
    return (f"{days[moment.weekday()]}, {moment.day:02d} {months[moment.month - 1]} "
            f"{moment.year} {moment:%H:%M:%S} +0000")


def main():
    parser = argparse.ArgumentParser(description="Writes a release's .buildinfo.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True, type=int)
    parser.add_argument("--output", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("downloads", nargs="+")
    args = parser.parse_args()

    build_arch = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                capture_output=True, text=True).stdout.strip()
    packages, provided = installed_packages()
    roots, missing, unpackaged = [], [], []
    for program in args.program:
        path = shutil.which(program)
        owner = owner_of(path, packages) if path else None
        if owner:
            roots.append(owner)
        elif path:
            real = os.path.realpath(path)
            unpackaged.append(f"{real} ({version_of(real)})")
            print(f"buildinfo: not from a Debian package: {real}", file=sys.stderr)
        else:
            missing.append(program)
    for path in args.file:
        owner = owner_of(path, packages)
        (roots.append(owner) if owner else missing.append(path))
    if missing:
        print(f"buildinfo: no installed Debian package holds: {' '.join(missing)}", file=sys.stderr)
        return 1

    lines = ["Format: 1.0", "Source: nimppari", f"Version: {args.version}",
             f"Build-Architecture: {build_arch}", f"Build-Date: {rfc5322(args.date)}",
             "Checksums-Sha256:"]
    for download in sorted(args.downloads, key=lambda path: os.path.basename(path).encode()):
        lines.append(checksum_line(download, os.path.basename(download)))
    lines.append("Installed-Build-Depends:")
    depends = []
    for name, arch in closure(roots, packages, provided):
        qualified = name if arch in (build_arch, "all") else f"{name}:{arch}"
        depends.append(f" {qualified} (= {packages[(name, arch)]['Version']})")
    depends.sort(key=str.encode)
    lines.append(",\n".join(depends))
    if unpackaged:
        lines.append("Programs-Not-From-Packages:")
        lines.extend(f" {program}" for program in sorted(set(unpackaged)))
    configuration = [path for path in CONFIGURATION if os.path.isfile(path)]
    if configuration:
        lines.append("Build-Configuration-Sha256:")
        lines.extend(checksum_line(path, path) for path in configuration)
    with open(args.output, "w", encoding="utf-8") as output:
        output.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
