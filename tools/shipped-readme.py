#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the README a download ships (README.md in the static tarball, the rpm and pacman
packages; README.txt in the zip, the MSI, the FreeDOS package and the floppy) from the
sources' README.md: beside it are only the program, its manual pages and LICENSE, so each
relative link becomes its text, naming the file in the source tarball where it points
elsewhere, and a note on top says what <URL> and <version> are and where the rest is.
Code spans and blocks are kept as they are. The same README.md makes the same bytes.

Usage: shipped-readme.py README.md > shipped
"""

import re
import sys

LINK = re.compile(r"\[((?:[^\]\\]|\\.)*)\]\(([^()\s]+)\)")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+\1")
BESIDE = {"LICENSE"}  # the files every download ships beside the README

NOTE = """\
This is the README of the release you downloaded. `<URL>` is the address the release was
published at (the project's page names it) and `<version>` its version, as in the
downloads' names. The files named "in the source tarball" are in
`nimppari-<version>.tar.gz`, published beside this download; the manual page,
`man nimppari`, is the reference.
"""


def unlink(match):
    text, target = match.group(1), match.group(2)
    if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
        return match.group(0)  # a web address stays a link
    path = target.partition("#")[0].rstrip("/")
    if not path or path.lstrip("./") in BESIDE:
        return text
    path = re.sub(r"^(\.\./)+", "", path)
    if text.strip("`").rstrip("/") == path:
        return f"`{path}` in the source tarball"
    return f"{text} (`{path}` in the source tarball)"


def prose(line):
    """The line's links made text, outside its code spans."""
    pieces, end = [], 0
    for span in CODE_SPAN.finditer(line):
        pieces.append(LINK.sub(unlink, line[end:span.start()]))
        pieces.append(span.group(0))
        end = span.end()
    pieces.append(LINK.sub(unlink, line[end:]))
    return "".join(pieces)


def shipped(lines):
    out, fence, noted = [], None, False
    for line in lines:
        marker = FENCE.match(line)
        if marker and (fence is None or marker.group(1).startswith(fence)):
            fence = marker.group(1) if fence is None else None
            out.append(line)
            continue
        out.append(line if fence else prose(line))
        if not noted and fence is None and line.startswith("# "):
            out.append("\n" + NOTE)
            noted = True
    if not noted:
        raise ValueError("no '# ' title to put the note under")
    return "".join(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as source:
            sys.stdout.write(shipped(source))
    except (OSError, ValueError) as error:
        print(f"shipped-readme: {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
