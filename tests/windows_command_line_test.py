#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Differential test of the Windows program's name: for every command line of a table (and
of a seeded random set), nimppari.exe must write as its name exactly what a wmain built by the
same toolchain gets as argv[1], byte for byte, or the default subject when that has none.

Usage: windows_command_line_test.py SPAWN.EXE ARGV_ECHO.EXE NIMPPARI.EXE EMULATOR...
SPAWN.EXE starts a program with exact command lines (tests/win32/spawn.cc), ARGV_ECHO.EXE
writes its argv[1] (tests/win32/argv_echo.cc); EMULATOR: tests/wine-run.sh and its DIR.
"""

import os
import random
import re
import subprocess
import sys

PROGRAM = "nimppari.exe"
LONE = "\ud800"  # A lone high surrogate: Python keeps it, UTF-16 with surrogatepass writes it.

# Command lines after the program's name, as a user would type them.
ARGUMENTS = [
    '"Anna ""Bella"" x" y',
    '"a""b" c',
    '""',
    '"" x',
    'a\\\\"b c"',
    '\\"kissa\\"',
    'a"b c"d e',
    'kissa',
    '  \tkissa\t koira',
    '"kissa koira"',
    'a\\b\\\\c',
    'a\\\\\\"b',
    '"a\\\\" b',
    '"a\\\\\\" b" c',
    '"""a"""',
    '"a b',
    '"',
    'Päivi',
    '"Örn Päivi"',
    'a😀b',
    f'a{LONE}b',
    '',
]
# Whole command lines, the program's own name included, each with its own rules.
WHOLE_LINES = [
    '"C:\\x y\\n.exe"a',
    '"C:\\x y\\n.exe"a b',
    '"n.exe"kissa koira',
    '"n.exe" kissa',
    'n"a b"c d',
    'n\\"a b',
    '"n.exe',
    ' kissa',
    '\t"x y" z',
    '',
]
RANDOM_PIECES = [" ", "\t", '"', '"', "\\", "\\", "a", "ä", "😀", LONE]
PROGRAM_FORMS = ["n.exe", '"n.exe"', '"C:\\x y\\n.exe"', "n", '"']


def random_lines(count, seed):
    rng = random.Random(seed)
    lines = []
    for i in range(count):
        text = "".join(rng.choice(RANDOM_PIECES) for _ in range(rng.randrange(1, 12)))
        if i % 2:  # The program's name with text right after it.
            lines.append(rng.choice(PROGRAM_FORMS) + text)
        else:
            lines.append(f"{PROGRAM} {text}")
    return lines


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_lines(emulator, spawn, program, lines):
    """Each line's (exit status, standard output bytes) for `program`, started by SPAWN.EXE."""
    hex_lines = "".join(line.encode("utf-16-be", "surrogatepass").hex() + "\n" for line in lines)
    done = subprocess.run(emulator + [spawn, windows_path(program)], input=hex_lines.encode(),
                          capture_output=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"FAIL: SPAWN.EXE {program} ended with {done.returncode}: {done.stderr!r}")
    records = done.stdout.decode().splitlines()
    if len(records) != len(lines):
        sys.exit(f"FAIL: {len(records)} results for {len(lines)} lines")
    results = []
    for record in records:
        status, _, output = record.partition(" ")
        results.append((int(status), bytes.fromhex(output)))
    return results


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__.strip().split("\n\n")[1])
    spawn, echo, nimppari = argv[1:4]
    emulator = argv[4:]
    table = [f"{PROGRAM} {arguments}" for arguments in ARGUMENTS] + WHOLE_LINES
    lines = table + random_lines(200, seed=17)
    expected = run_lines(emulator, spawn, echo, lines)
    actual = run_lines(emulator, spawn, nimppari, lines)
    date = re.compile(rb"([1-9][0-9]?)/([1-9][0-9]?)\r\n")
    failures = 0
    for number, (line, (echo_status, echo_out), (status, out)) in enumerate(
            zip(lines, expected, actual)):
        shown = line.encode("unicode_escape").decode()
        if echo_status != 0 or echo_out[:1] not in (b"+", b"-"):
            print(f"FAIL: {shown}: ARGV_ECHO.EXE wrote {echo_out!r}, status {echo_status}")
            failures += 1
            continue
        subject = echo_out[1:] + b"n nimppari on " if echo_out[:1] == b"+" else b"ruukelon nimppari on "
        tail = out[len(subject):]
        same = status == 0 and out.startswith(subject) and date.fullmatch(tail)
        if number < len(table):
            argument = echo_out[1:].decode("utf-8", "backslashreplace") if echo_out[:1] == b"+" else "(none)"
            print(f"{'same' if same else 'DIFFERS'}: {shown}  ->  argv[1] {argument!r}")
        if not same:
            print(f"FAIL: {shown}: argv[1] {echo_out!r}, nimppari wrote {out!r}, status {status}")
            failures += 1
    print(f"{len(lines) - failures} of {len(lines)} command lines give the runtime's argv[1]")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(sys.argv)
