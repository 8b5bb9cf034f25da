#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks nimppari.exe as a file: an MZ header that makes DOS load exactly the DOS program
as a .COM, the PE header where e_lfanew says, the code and data as linked, an Authenticode
signature (if any) behind the DOS program, a right PE checksum, no build time in it, the
version resource and the manifest, and objdump able to read it all.

Usage: exe_header_test.py NIMPPARI.EXE LINKED.EXE NIMPPARI.COM NIMPPARI.ELF VERSION OBJDUMP
LINKED.EXE is the program before it was stripped; NIMPPARI.ELF the DOS program as linked,
whose symbols the host's nm reads; VERSION the project's, as 1.0.0.
"""

import re
import struct
import subprocess
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def sections(image):
    """The PE's section table: name -> (virtual address, virtual size, raw offset, raw size)."""
    pe = u32(image, 0x3C)
    count = u16(image, pe + 6)
    table = pe + 24 + u16(image, pe + 20)
    found = {}
    for i in range(count):
        at = table + 40 * i
        name = image[at : at + 8].rstrip(b"\0").decode()
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<4I", image, at + 8)
        found[name] = (address, virtual_size, raw_offset, raw_size)
    return found


def section_bytes(image, section):
    address, virtual_size, raw_offset, raw_size = section
    return image[raw_offset : raw_offset + min(virtual_size, raw_size)]


def checksum(image, field):
    """Sum of the 16-bit words, the field as zero, carries folded back in, plus the length."""
    data = image[:field] + bytes(4) + image[field + 4 :] + bytes(len(image) % 2)
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def resource(image, rsrc, type_id):
    """The first resource of a type, from the three-level resource directory in .rsrc."""
    address, _, raw_offset, _ = rsrc

    def entries(directory):
        at = raw_offset + directory
        named, numbered = u16(image, at + 12), u16(image, at + 14)
        at += 16
        return [struct.unpack_from("<II", image, at + 8 * i) for i in range(named + numbered)]

    level = 0
    for _ in range(3):  # Type, name, language.
        chosen = [value for name, value in entries(level) if name == type_id or type_id is None]
        if not chosen:
            return None
        level, type_id = chosen[0] & 0x7FFFFFFF, None
    data_address, size = struct.unpack_from("<II", image, raw_offset + level)
    start = raw_offset + data_address - address
    return image[start : start + size]


def version_strings(block):
    """The StringFileInfo values of a VS_VERSIONINFO block, walking its nested entries
    (length, value length, type, UTF-16 key, then the value and children, 32-bit aligned)."""
    strings = {}

    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<3H", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end : key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6 : key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if depth == 3 and kind == 1:  # A string: its length counts UTF-16 units.
                text = block[value_at : value_at + 2 * value_length].decode("utf-16-le")
                strings[key] = text.rstrip("\0")
            else:
                children = (value_at + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
                walk(children, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return strings


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__.strip().split("\n\n")[1])
    exe_path, linked_path, com_path, dos_elf_path, version, objdump = argv[1:]
    exe = open(exe_path, "rb").read()
    linked = open(linked_path, "rb").read()
    com = open(com_path, "rb").read()

    # The MZ header: the load module, from the end of the header to the end of the file, is
    # the DOS program, entered as DOS starts a .COM.
    (magic, cblp, cp, crlc, cparhdr, minalloc, maxalloc, ss, sp, _, ip, cs) = struct.unpack_from(
        "<2s11H", exe, 0)
    lfanew = u32(exe, 0x3C)
    print(f"{exe_path}: {len(exe)} bytes; e_cparhdr {cparhdr:04X}h e_cp {cp:04X}h "
          f"e_cblp {cblp:04X}h e_crlc {crlc} e_cs:e_ip {cs:04X}:{ip:04X} "
          f"e_ss:e_sp {ss:04X}:{sp:04X} "
          f"e_minalloc {minalloc:04X}h e_maxalloc {maxalloc:04X}h e_lfanew {lfanew:X}h")
    check(magic == b"MZ", f"no MZ signature: {magic!r}")
    # The load module ends with the DOS program; only a signature may follow it.
    image_end = cparhdr * 16 + len(com)
    check((cp - 1) * 512 + (cblp or 512) == image_end,
          f"e_cp/e_cblp {cp}/{cblp}: not {image_end} bytes")
    check(exe[cparhdr * 16 : image_end] == com,
          f"the load module at {cparhdr * 16:#x} is not {com_path}")
    check(crlc == 0, f"{crlc} relocations")
    check((cs, ip) == (0xFFF0, 0x100), f"entry {cs:04X}:{ip:04X}, not the PSP's 0100h")
    # The stack: in the PSP's segment, as for a .COM, at the end of the e_minalloc paragraphs
    # after the load module. With the PSP and the load module they are the least memory the
    # start-up runs with (dos_min_paragraphs, src/dos/com.ld), which holds the program's data
    # and 2 KiB of stack below the SP it starts with (2 bytes below the top): DOS refuses the
    # .EXE where the start-up refuses the .COM.
    symbols = dict(line.split()[::-2] for line in subprocess.run(
        ["nm", dos_elf_path], capture_output=True, text=True, check=True).stdout.splitlines())
    data_end, needed = int(symbols["__bss_end"], 16), int(symbols["dos_min_paragraphs"], 16)
    check(16 * needed - 2 - data_end >= 2048,
          f"{needed:#x} paragraphs leave {16 * needed - 2 - data_end} bytes of stack after the "
          f"data ({data_end:#x}), fewer than 2 KiB")
    check(ss == 0xFFF0 and 16 * needed == (sp or 0x10000),
          f"stack {ss:04X}:{sp:04X}, not the PSP's {16 * needed:04X}h")
    # DOS counts the load module in e_cp's whole pages for this.
    check(0x10 + 32 * cp - cparhdr + minalloc == needed,
          f"e_minalloc {minalloc:#x}: the PSP, the load module in whole pages and it are not "
          f"the {needed:#x} paragraphs the start-up needs")
    check(maxalloc == 0xFFFF, f"e_maxalloc {maxalloc:#x}")

    # The PE header where e_lfanew says, before the DOS image, with the sections as linked
    # (so the linked program's symbols describe the code that runs).
    check(exe[lfanew : lfanew + 4] == b"PE\0\0", f"no PE header at e_lfanew {lfanew:#x}")
    check(u32(exe, lfanew + 8) == 0, f"build time {u32(exe, lfanew + 8)} in the PE header")
    shipped, original = sections(exe), sections(linked)
    for name, section in shipped.items():
        check(section[2] + section[3] <= cparhdr * 16, f"section {name} reaches into the DOS image")
        if name in original:
            check(section[:2] == original[name][:2], f"section {name} moved or changed size")
            check(section_bytes(exe, section) == section_bytes(linked, original[name]),
                  f"section {name} differs from the linked program's")
    for name in (".text", ".rdata", ".data", ".rsrc"):
        check(name in shipped, f"no {name} section")

    # An Authenticode signature: the certificate table (data directory 4, a file offset) is
    # the file's end, 8-byte aligned after the DOS program: one WIN_CERTIFICATE, revision
    # 2.0, a PKCS#7 SignedData.
    certificate_at, certificate_size = struct.unpack_from("<II", exe, lfanew + 24 + 112 + 8 * 4)
    if certificate_size:
        print(f"certificate table at {certificate_at:#x}, {certificate_size} bytes")
        check(certificate_at == -(-image_end // 8) * 8,
              f"the certificate table at {certificate_at:#x} does not follow the DOS program")
        check(exe[image_end:certificate_at] == bytes(certificate_at - image_end),
              "the padding before the certificate table is not zeros")
        check(certificate_at + certificate_size == len(exe),
              "the certificate table does not end the file")
        length, revision, kind = struct.unpack_from("<IHH", exe, certificate_at)
        check((length, revision, kind) == (certificate_size, 0x200, 2),
              f"WIN_CERTIFICATE length {length}, revision {revision:#x}, type {kind}")
    else:
        check(image_end == len(exe), f"{len(exe) - image_end} bytes after the DOS program")

    field = lfanew + 24 + 64
    stored = u32(exe, field)
    print(f"PE checksum {stored:08X}h")
    computed = checksum(exe, field)
    check(stored == computed, f"PE checksum {stored:#x}, computed {computed:#x}")

    # The version resource and the manifest (resource types 16 and 24).
    if ".rsrc" in shipped:
        numbers = [int(n) for n in version.split(".")] + [0]
        info = resource(exe, shipped[".rsrc"], 16)
        if check(info is not None, "no version resource"):
            # VS_FIXEDFILEINFO: signature, structure version, then the file version and the
            # product version, each as two 32-bit halves of four 16-bit numbers.
            fixed = info.find(struct.pack("<I", 0xFEEF04BD))
            versions = struct.unpack_from("<4I", info, fixed + 8) if fixed > 0 else None
            halves = (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])
            check(versions == halves * 2, f"the fixed file and product versions are not {version}")
            strings = version_strings(info)
            print(f"version resource: {strings}")
            expected = {
                "FileVersion": version,
                "ProductVersion": version,
                "ProductName": "nimppari",
                "OriginalFilename": "nimppari.exe",
            }
            for key, value in expected.items():
                check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, not {value!r}")
            for key in ("FileDescription", "LegalCopyright"):
                check(strings.get(key), f"no {key}")
        manifest = resource(exe, shipped[".rsrc"], 24)
        if check(manifest is not None, "no manifest"):
            text = manifest.decode()
            check('requestedExecutionLevel level="asInvoker"' in text,
                  "the manifest does not run the program as its caller (asInvoker)")
            check('supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' in text,
                  "the manifest does not name Windows 10 and 11")

    # objdump reads the file as a Windows program, with the same checksum and both resources.
    dump = subprocess.run([objdump, "-p", exe_path], capture_output=True, text=True)
    check(dump.returncode == 0 and "file format pei-x86-64" in dump.stdout,
          f"objdump -p failed ({dump.returncode}): {dump.stderr.strip()}")
    check(re.search(rf"^CheckSum\s+0*{stored:x}$", dump.stdout, re.M),
          "objdump shows another checksum")
    for type_id in (0x10, 0x18):
        check(re.search(rf"Entry: ID: 0x{type_id:06x}", dump.stdout),
              f"objdump shows no resource of type {type_id}")

    if failures:
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main(sys.argv)
