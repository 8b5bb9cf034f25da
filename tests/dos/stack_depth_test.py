#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the DOS program leaves most of its stack to others: its deepest use, from the
code itself, against the least stack it runs with, from SP at the top of the least memory the
start-up accepts (dos_min_paragraphs from the PSP, src/dos/com.ld) down to the end of its
data. DOS saves the caller's registers there, and resident drivers and hardware interrupts
use it too: at least MARGIN bytes of it must be left to them, two 600-byte handlers nested,
as in the DOSBox test with a stack-hungry resident program, and DOS's own frames.

Usage: stack_depth_test.py PROGRAM.ELF

The depth is followed through every function as objdump disassembles it (16-bit code with
32-bit operands): along each path from the entry, pushes, pops and changes of ESP, and at
each call the callee's own deepest use above its return address; an INT leaves its 6-byte
frame. Anything it cannot follow (a call through a register, recursion, two depths at one
place, another write to ESP than the start-up's move of the empty stack) is a failure, not a
guess.
"""

import re
import subprocess
import sys

LINE = re.compile(r"^\s*([0-9a-f]+):\t[0-9a-f ]+\t(\S+)\s*(.*)$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
TARGET = re.compile(r"^([0-9a-f]+) <")
INT_FRAME = 6
MARGIN = 1536
# The start-up puts SP 2 bytes below the top of its memory, as DOS starts a .COM.
BELOW_TOP = 2


def fail(message):
    sys.exit(f"FAIL: {message}")


def disassemble(elf):
    functions = {}  # start -> (name, {address: (mnemonic, operands, next address)})
    current = None
    listing = subprocess.run(["objdump", "-d", "-m", "i8086", elf], capture_output=True,
                             text=True, check=True).stdout
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            current = {}
            functions[int(match.group(1), 16)] = (match.group(2), current)
            continue
        match = LINE.match(line)
        if match and current is not None:
            current[int(match.group(1), 16)] = [match.group(2), match.group(3), None]
    for _, code in functions.values():
        addresses = sorted(code)
        for here, after in zip(addresses, addresses[1:] + [None]):
            code[here][2] = after
    return functions


def change(name, mnemonic, operands, depth):
    """What the instruction does to the depth, in bytes."""
    if mnemonic.startswith(("push", "pop")):
        sign = 1 if mnemonic.startswith("push") else -1
        if mnemonic in ("pushal", "popal"):
            return 32 * sign
        if mnemonic in ("pushaw", "popaw", "pusha", "popa"):
            return 16 * sign
        wide = mnemonic.endswith("l") or re.match(r"%e[a-z]{2}$", operands)
        return (4 if wide else 2) * sign
    match = re.match(r"\$0x([0-9a-f]+),%e?sp$", operands)
    if match and mnemonic in ("sub", "add"):
        return int(match.group(1), 16) * (1 if mnemonic == "sub" else -1)
    match = re.match(r"0x([0-9a-f]+)\(%esp\),%esp$", operands)
    if match and mnemonic == "lea":
        return -int(match.group(1), 16)
    if re.search(r",%e?sp$", operands) and operands != "%sp,%esp":
        if name.startswith("dos_start") and depth == 0 and mnemonic in ("mov", "movzwl"):
            return 0  # A new stack while nothing is on the old one: the start-up's move.
        fail(f"{mnemonic} {operands} writes ESP in a way this test does not follow")
    return 0


def deepest(functions, start, busy, known):
    """The deepest the stack goes below the entry of the function at `start`."""
    if start in known:
        return known[start]
    name, code = functions[start]
    if start in busy:
        fail(f"{name} is recursive")
    busy.add(start)
    depth_at = {start: 0}
    pending = [start]
    most = 0
    while pending:
        here = pending.pop()
        depth = depth_at[here]
        mnemonic, operands, after = code[here]
        following = [after]
        if mnemonic.startswith("call"):
            match = TARGET.match(operands)
            if not match or int(match.group(1), 16) not in functions:
                fail(f"{name}: {mnemonic} {operands} is not a call this test can follow")
            ret = 4 if mnemonic == "calll" else 2
            most = max(most, depth + ret + deepest(functions, int(match.group(1), 16), busy,
                                                   known))
        elif mnemonic == "int":
            most = max(most, depth + INT_FRAME)
        elif mnemonic.startswith("ret") or mnemonic.startswith("lret") or mnemonic == "iret":
            following = []
        elif mnemonic.startswith("j"):
            match = TARGET.match(operands)
            if not match:
                fail(f"{name}: {mnemonic} {operands} jumps where this test cannot follow")
            target = int(match.group(1), 16)
            if target in code:
                following = [target] if mnemonic in ("jmp", "jmpl", "jmpw") else [after, target]
            elif target in functions:  # A tail call: the callee reuses the return address.
                most = max(most, depth + deepest(functions, target, busy, known))
                following = [] if mnemonic.startswith("jmp") else [after]
            else:
                fail(f"{name}: {mnemonic} {operands} leaves the function")
        else:
            depth += change(name, mnemonic, operands, depth)
        most = max(most, depth)
        for place in following:
            if place is None or place not in code:
                continue  # The end of the function (DOS's terminate call ends dos_start).
            if place not in depth_at:
                depth_at[place] = depth
                pending.append(place)
            elif depth_at[place] != depth:
                fail(f"{name}: at {place:x} the stack is {depth_at[place]} or {depth} bytes deep")
    busy.discard(start)
    known[start] = most
    return most


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip().split("\n\n")[1])
    elf = argv[1]
    symbols = {}
    for line in subprocess.run(["nm", elf], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        value, _, name = line.split()
        symbols[name] = int(value, 16)
    functions = disassemble(elf)
    entry = symbols["dos_start"]
    if entry not in functions:
        fail("no dos_start in the disassembly")
    depth = deepest(functions, entry, set(), {})
    stack = 16 * symbols["dos_min_paragraphs"] - BELOW_TOP - symbols["__bss_end"]
    print(f"deepest stack use {depth} bytes of the least stack, {stack} bytes: "
          f"{stack - depth} left")
    if stack - depth < MARGIN:
        fail(f"the program takes {depth} bytes of its least stack of {stack}: "
             f"{stack - depth} left, fewer than {MARGIN}")
    print("PASS")


if __name__ == "__main__":
    main(sys.argv)
