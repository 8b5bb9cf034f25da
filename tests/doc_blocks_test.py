#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the shell blocks of README.md and doc/*.md that say they run as written.

Every fenced block is marked by its info string (doc/building.md, "The docs' code blocks"):
  sh               commands that run as written, pasted whole, from the project root
  sh needs WHAT    commands that need WHAT (a release's <URL>, a key, another system)
  text             no commands: output, a synopsis, a DOS session
An unmarked block fails, so that none is left unchecked by mistake. Each "sh" block runs
in bash (-e and pipefail: any failing command fails it) from a copy of the source tree,
its build folders left out, with PROGRAM_DIR (the built nimppari) first on the PATH, and
must write nothing on standard error; the others are listed with what they need.

Usage: doc_blocks_test.py SOURCE_DIR PROGRAM_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})(.*)$")


def blocks(path):
    """(line, info string, text) of each fenced block of the file."""
    found, fence = [], None
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            marker = FENCE.match(line.rstrip("\n"))
            if fence is None and marker:
                fence, start, info, body = marker.group(1), number, marker.group(2).strip(), []
            elif fence is not None and marker and marker.group(1).startswith(fence) \
                    and not marker.group(2).strip():
                found.append((start, info, "".join(body)))
                fence = None
            elif fence is not None:
                body.append(line)
    return found


def main():
    source_dir, program_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    docs = ["README.md"] + sorted(os.path.join("doc", name)
                                  for name in os.listdir(os.path.join(source_dir, "doc"))
                                  if name.endswith(".md"))
    failures, ran = [], 0
    environment = dict(os.environ, PATH=program_dir + os.pathsep + os.environ["PATH"])
    for doc in docs:
        for line, info, text in blocks(os.path.join(source_dir, doc)):
            where = f"{doc}:{line}"
            if info == "text" or info.startswith("sh needs "):
                print(f"{where}: not run: {info}")
                continue
            if info != "sh":
                failures.append(f"{where}: a block marked {info!r}, not 'sh', 'sh needs "
                                "...' or 'text'")
                continue
            with tempfile.TemporaryDirectory() as scratch:
                tree = os.path.join(scratch, "tree")
                shutil.copytree(source_dir, tree, symlinks=True,
                                ignore=shutil.ignore_patterns("build", ".git", "node_modules"))
                done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=tree,
                                      env=environment, capture_output=True, text=True,
                                      timeout=120)
            ran += 1
            if done.returncode != 0 or done.stderr:
                failures.append(f"{where}: status {done.returncode}: {done.stderr.strip()}")
            else:
                print(f"{where}: ran: {text.strip().splitlines()[0]}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if ran == 0:
        print("FAIL: no block ran")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
