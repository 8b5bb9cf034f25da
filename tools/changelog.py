#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a package's changelog from CHANGELOG.md, the project's one changelog.

Usage: changelog.py --format FORMAT --version VERSION [--revision N]
                    --maintainer "NAME <EMAIL>" CHANGELOG.md

CHANGELOG.md is in the form of Keep a Changelog, newest first:

    ## [Unreleased]                  optional, first; never packaged
    ## [1.0.0] - 2026-12-22          a version and its date (ISO 8601)
    ### Added                        a kind of change (Added, Changed, Fixed, ...)
    - A change, on one line or       a change: "- " and text; the lines after it
      on more, indented.             that are indented belong to it

Lines before the first "## " (the title and its introduction) and link definitions
("[1.0.0]: URL") are not read. Versions must be newest first and dated no later than the
one above them, and each must have at least one change.

VERSION, the version being packaged, must be the newest version: a package's changelog
starts with the package's own version. Revision N (the package's, default 1) greater than 1
adds an entry on top, "Rebuilt from the same sources.", dated as VERSION's. Every older
version is listed with revision 1. An entry's time of day is 12:00 UTC: CHANGELOG.md gives
dates only, and a fixed time keeps the file the same from the same sources.

Formats (one function each, below):
  debian   debian/changelog: "nimppari (1.0.0-1) unstable; urgency=medium", the changes as
           "  * " items wrapped at 80 columns, the maintainer line with an RFC 5322 date.
  rpm      the rpm recipe's %changelog entries: "* Tue Dec 22 2026 NAME <EMAIL> - 1.0.0-1", the
           changes as "- " items wrapped at 80 columns, a blank line between entries.
  pacman   the package's changelog (pacman -Qc), in the GNU ChangeLog style:
           "2026-12-22  NAME <EMAIL>", a tab and "* 1.0.0-1:", the changes as tab-indented
           "- " items.

Exit status: 0 written to standard output, 1 CHANGELOG.md is malformed or has no entry for
VERSION as its newest (the message on standard error says which line), 2 usage.
"""

import argparse
import datetime
import re
import sys
import textwrap

PACKAGE = "nimppari"
HEADING = re.compile(r"^## \[(?P<version>[^]]+)\](?: - (?P<date>\d{4}-\d{2}-\d{2}))?$")
WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


class Malformed(Exception):
    pass


def version_key(version):
    if not re.fullmatch(r"\d+(\.\d+)*", version):
        raise Malformed(f"version {version!r} is not numbers joined by dots")
    return tuple(int(part) for part in version.split("."))


def parse(lines):
    """The released versions, newest first: [(version, date, [change, ...])]."""
    releases = []
    current = None
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        where = f"line {number}"
        if line.startswith("## "):
            heading = HEADING.match(line)
            if not heading:
                raise Malformed(f"{where}: not '## [VERSION] - YYYY-MM-DD': {line}")
            version, date = heading["version"], heading["date"]
            if version == "Unreleased":
                if releases or current is not None or date:
                    raise Malformed(f"{where}: [Unreleased] comes first, undated")
                current = ("Unreleased", None, [])
                continue
            if date is None:
                raise Malformed(f"{where}: version {version} has no date")
            try:
                day = datetime.date.fromisoformat(date)
            except ValueError:
                raise Malformed(f"{where}: no such date: {date}") from None
            if releases:
                newer_version, newer_day, _ = releases[-1]
                if version_key(version) >= version_key(newer_version) or day > newer_day:
                    raise Malformed(f"{where}: {version} ({date}) is not older than "
                                    f"{newer_version} ({newer_day}) above it")
            else:
                version_key(version)
            current = (version, day, [])
            releases.append(current)
        elif current is None or line.startswith("### ") or not line.strip():
            continue
        elif re.match(r"^\[[^]]+\]: ", line):
            continue
        elif line.startswith("- "):
            current[2].append(line[2:].strip())
        elif line.startswith("  ") and current[2]:
            current[2][-1] += " " + line.strip()
        else:
            raise Malformed(f"{where}: neither a heading nor a '- ' change: {line}")
    for version, day, changes in releases:
        if not changes:
            raise Malformed(f"version {version} lists no change")
    return releases


def entries(releases, version, revision):
    """The package's entries, newest first: [(package version, date, [change, ...])]."""
    if not releases or releases[0][0] != version:
        newest = releases[0][0] if releases else "none"
        raise Malformed(f"no entry for version {version} as the newest (the newest is "
                        f"{newest}): add '## [{version}] - YYYY-MM-DD' and its changes")
    listed = [(f"{v}-1", day, changes) for v, day, changes in releases]
    if revision > 1:
        listed.insert(0, (f"{version}-{revision}", releases[0][1],
                          ["Rebuilt from the same sources."]))
    return listed


def rfc5322(day):
    return (f"{WEEKDAYS[day.weekday()]}, {day.day:02d} {MONTHS[day.month - 1]} {day.year} "
            "12:00:00 +0000")


def items(changes, first, rest, width=80):
    """The changes as wrapped items, each starting with FIRST, its further lines with REST."""
    return "".join(textwrap.fill(change, width=width, initial_indent=first,
                                 subsequent_indent=rest, break_on_hyphens=False) + "\n"
                   for change in changes)


def debian(listed, maintainer):
    return "\n".join(f"{PACKAGE} ({package_version}) unstable; urgency=medium\n\n"
                     + items(changes, "  * ", "    ")
                     + f"\n -- {maintainer}  {rfc5322(day)}\n"
                     for package_version, day, changes in listed)


def rpm(listed, maintainer):
    # The entries are read as lines of the rpm recipe, where % starts a macro.
    return "\n".join(f"* {WEEKDAYS[day.weekday()]} {MONTHS[day.month - 1]} {day.day:02d} "
                     f"{day.year} {maintainer} - {package_version}\n"
                     + items([change.replace("%", "%%") for change in changes], "- ", "  ")
                     for package_version, day, changes in listed)


def pacman(listed, maintainer):
    return "\n".join(f"{day.isoformat()}  {maintainer}\n\n\t* {package_version}:\n"
                     + items(changes, "\t- ", "\t  ", width=72)
                     for package_version, day, changes in listed)


FORMATS = {"debian": debian, "rpm": rpm, "pacman": pacman}


def main():
    parser = argparse.ArgumentParser(description="Writes a package's changelog from CHANGELOG.md.")
    parser.add_argument("--format", required=True, choices=sorted(FORMATS))
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", type=int, default=1)
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("changelog")
    args = parser.parse_args()
    if args.revision < 1:
        parser.error("--revision must be 1 or more")
    try:
        with open(args.changelog, encoding="utf-8") as source:
            listed = entries(parse(source), args.version, args.revision)
    except Malformed as error:
        print(f"{args.changelog}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{args.changelog}: {error.strerror}", file=sys.stderr)
        return 1
    sys.stdout.write(FORMATS[args.format](listed, args.maintainer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
