#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that README.md's exit status table and each manual page's exit status section
list the same statuses in the same order, and that each status's entry states the same
numbers (the examples, the sizes, the limits), so that none of them lags the others.

Usage: exit_status_docs_test.py README.md PAGE...
"""

import re
import sys

ERROR_NUMBER = {"the error number", "virhenumero"}  # the entry of the system's numbers
SECTIONS = {"EXIT STATUS", "PALUUARVO"}


def numbers(text):
    """The numbers a text states: "3 408" is one, a link's target none."""
    text = re.sub(r"\]\([^)]*\)", "]", text)
    text = re.sub(r"(\d)[ \u00a0](\d{3})\b", r"\1\2", text)
    return sorted(set(int(number) for number in re.findall(r"\d+", text)))


def status(tag):
    tag = tag.strip().strip("`*")
    return "error number" if tag in ERROR_NUMBER else tag


def readme_table(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    start = lines.index("## Exit status")
    table = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == 2 and not set(cells[0]) <= set("-") \
                and cells[0] != "status":
            table.append((status(cells[0]), numbers(cells[1])))
    return table


def page_table(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    table, in_section, entry = [], False, None
    for line in lines:
        if line.startswith(".SH "):
            in_section = line[4:].strip().strip('"') in SECTIONS
            continue
        if not in_section or line.startswith('.\\"'):
            continue
        if line == ".TP":
            entry = []
            table.append(entry)
        elif line == ".PP":
            entry = None
        elif entry is not None:
            entry.append(re.sub(r"^\.[A-Z]+ ", "", line))
    return [(status(entry[0]), numbers(" ".join(entry[1:]))) for entry in table]


def main():
    readme = readme_table(sys.argv[1])
    if len(readme) < 3:
        print(f"FAIL: {sys.argv[1]}: no exit status table")
        return 1
    failures = 0
    for page in sys.argv[2:]:
        listed = page_table(page)
        if [name for name, _ in listed] != [name for name, _ in readme]:
            print(f"FAIL: {page}: statuses {[n for n, _ in listed]}, README.md's "
                  f"{[n for n, _ in readme]}")
            failures += 1
            continue
        for (name, page_numbers), (_, readme_numbers) in zip(listed, readme):
            if page_numbers != readme_numbers:
                print(f"FAIL: {page}: status {name} states {page_numbers}, README.md "
                      f"{readme_numbers}")
                failures += 1
    print(f"statuses {[name for name, _ in readme]} in README.md and {len(sys.argv) - 2} pages")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
