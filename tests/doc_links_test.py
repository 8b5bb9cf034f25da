#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every relative link between README.md and doc/*.md resolves: the file it
names exists, and its #anchor is a heading of that file as GitHub names headings
(lowercase, spaces to '-', punctuation dropped, a repeated heading numbered -1, -2, ...).
Links in code spans and code blocks are no links; web addresses are not followed.

Usage: doc_links_test.py SOURCE_DIR
"""

import os
import re
import sys

LINK = re.compile(r"\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def slug(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link counts as its text
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def prose_lines(path):
    """The file's lines outside fenced code blocks."""
    fence = None
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            marker = re.match(r"^ {0,3}(`{3,}|~{3,})", line)
            if marker:
                if fence is None:
                    fence = marker.group(1)
                    continue
                if marker.group(1).startswith(fence):
                    fence = None
                    continue
            if fence is None:
                yield number, line.rstrip("\n")


def anchors(path):
    names, seen = set(), {}
    for _, line in prose_lines(path):
        heading = HEADING.match(line)
        if heading:
            name = slug(heading.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            names.add(name if count == 0 else f"{name}-{count}")
    return names


def check(source_dir):
    failures = []
    docs = [os.path.join(source_dir, "README.md")]
    doc_dir = os.path.join(source_dir, "doc")
    docs += sorted(os.path.join(doc_dir, name) for name in os.listdir(doc_dir)
                   if name.endswith(".md"))
    for doc in docs:
        where = os.path.relpath(doc, source_dir)
        links = 0
        for number, line in prose_lines(doc):
            for target in LINK.findall(re.sub(r"(`+)(?:(?!\1).)+\1", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # a web address or mail link
                links += 1
                path, _, anchor = target.partition("#")
                file = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
                if not os.path.exists(file):
                    failures.append(f"{where}:{number}: {target}: no file {path}")
                elif anchor and not file.endswith(".md"):
                    failures.append(f"{where}:{number}: {target}: an anchor into a file "
                                    "that is not Markdown")
                elif anchor and anchor not in anchors(file):
                    failures.append(f"{where}:{number}: {target}: no heading #{anchor} in "
                                    f"{os.path.relpath(file, source_dir)}")
        print(f"{where}: {links} relative links")
    return failures


def main():
    # GitHub's anchors for headings of the kinds these files have.
    for heading, expected in [
        ("Exit status and failure report", "exit-status-and-failure-report"),
        ("The emulators' quirks", "the-emulators-quirks"),
        ("Install tree, Debian package", "install-tree-debian-package"),
        ("`tools/dist.sh` and its environment", "toolsdistsh-and-its-environment"),
        ("Static builds (musl)", "static-builds-musl"),
        ("A [link](x.md) in it", "a-link-in-it"),
        ("snake_case and dash-case", "snake_case-and-dash-case"),
    ]:
        if slug(heading) != expected:
            print(f"FAIL: the anchor of '{heading}' is {slug(heading)}, not {expected}")
            return 1
    failures = check(sys.argv[1])
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
