#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks tools/shipped-readme.py: each kind of link on small fixtures, then the sources'
README.md made for the downloads, which must link to no file that is not beside it, keep
every code block and span as it is, and say what <URL> is.

Usage: shipped_readme_test.py SOURCE_DIR
"""

import importlib.util
import os
import re
import sys

source_dir = sys.argv[1]
spec = importlib.util.spec_from_file_location(
    "shipped_readme", os.path.join(source_dir, "tools", "shipped-readme.py"))
tool = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tool)

failures = []

# A line of README.md | the line shipped.
CASES = [
    ("See [Verify](#verify).", "See Verify."),
    ("See [doc/dos.md](doc/dos.md).", "See `doc/dos.md` in the source tarball."),
    ("[the 386 check](doc/dos.md#the-386-check)",
     "the 386 check (`doc/dos.md` in the source tarball)"),
    ("[packaging/](packaging): recipes", "`packaging` in the source tarball: recipes"),
    ("[the licence](LICENSE)", "the licence"),
    ("[Keep a Changelog](https://keepachangelog.com/)", "[Keep a Changelog](https://keepachangelog.com/)"),
    ("`[not a link](doc/x.md)` and [a](doc/x.md)",
     "`[not a link](doc/x.md)` and a (`doc/x.md` in the source tarball)"),
]
for line, expected in CASES:
    got = tool.shipped(["# t\n", line + "\n"]).splitlines()[-1]
    if got != expected:
        failures.append(f"{line!r} shipped as {got!r}, not {expected!r}")
fenced = ["# t\n", "```\n", "[a](doc/x.md)\n", "```\n"]
if tool.shipped(fenced).splitlines()[-2] != "[a](doc/x.md)":
    failures.append("a link in a code block was changed")
try:
    tool.shipped(["no title\n"])
    failures.append("a README without a title was taken")
except ValueError:
    pass

with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as source:
    readme = source.readlines()
shipped = tool.shipped(readme)
blocks = lambda text: re.findall(r"^```.*?^```", text, re.M | re.S)
if blocks(shipped) != blocks("".join(readme)):
    failures.append("the shipped README's code blocks differ from README.md's")
in_block = False
for number, line in enumerate(shipped.splitlines(), 1):
    if line.startswith("```"):
        in_block = not in_block
        continue
    if in_block:
        continue
    for target in tool.LINK.findall(tool.CODE_SPAN.sub("", line)):
        if not re.match(r"^[a-z][a-z0-9+.-]*:", target[1], re.I):
            failures.append(f"shipped README line {number}: links to {target[1]}")
if "`<URL>` is the address" not in shipped:
    failures.append("the shipped README does not say what <URL> is")
if tool.shipped(readme) != shipped:
    failures.append("the same README.md made different bytes")

for failure in failures:
    print(f"FAIL: {failure}")
print(f"{len(CASES)} link cases, README.md: {len(shipped.splitlines())} lines shipped")
sys.exit(1 if failures else 0)
