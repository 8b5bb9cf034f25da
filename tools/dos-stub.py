#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes one file that runs on Windows and on DOS: a Windows program whose DOS stub is a
whole DOS .COM program.

Usage: dos-stub.py PROGRAM.exe PROGRAM.com PROGRAM.elf OUTPUT.exe

PROGRAM.elf is the DOS program as linked, PROGRAM.com cut from it: its symbol
dos_min_paragraphs (src/dos/com.ld) is the least memory the program runs with, from its PSP
on: the image, its data and 2 KiB of stack; __bss_end, the end of its data, is checked
against the image.

The Windows program is kept byte for byte as it is (strip it first: strip and objcopy put
their stock stub back and drop what was appended). It is padded with zeros to a paragraph
and the .COM image appended; then only the MZ header, which Windows reads for nothing but
e_lfanew, is rewritten so that DOS loads the appended image as it would load the .COM, asking
for the least memory the program runs with, and the PE checksum, which covers the whole file,
is computed again.
"""

import os
import struct
import sys

# The MZ (DOS .EXE) header, at offset 0: little-endian 16-bit fields.
#
#   off  field       meaning                                    written here
#   00h  e_magic     "MZ"                                       kept
#   02h  e_cblp      bytes in the last 512-byte page (0: full)  file size % 512
#   04h  e_cp        512-byte pages in the file, the last too   ceil(file size / 512)
#   06h  e_crlc      relocation entries                         0: a .COM has none
#   08h  e_cparhdr   header size in paragraphs: the load        offset of the image / 16
#                    module (what DOS loads) starts there
#   0Ah  e_minalloc  paragraphs needed after the load module    up to data and 2 KiB stack
#   0Ch  e_maxalloc  paragraphs wanted after it                 FFFFh: all there is
#   0Eh  e_ss        SS, relative to the load module's segment  FFF0h: the PSP's
#   10h  e_sp        SP                                         the end of e_minalloc
#   12h  e_csum      checksum (DOS ignores it)                  0
#   14h  e_ip        IP                                         0100h
#   16h  e_cs        CS, relative to the load module's segment  FFF0h: the PSP's
#   18h  e_lfarlc    offset of the relocation table             kept (unused)
#   1Ah  e_ovno      overlay number                             kept
#   3Ch  e_lfanew    offset of the PE header (32 bits)          kept
#
# DOS loads the load module, everything from e_cparhdr * 16 to the size that e_cp and e_cblp
# give, at the paragraph after the 256-byte PSP: with the image as the file's tail that is
# the .COM image exactly. FFF0h is -10h paragraphs modulo 64 KiB, so CS:IP is PSP:0100h, as
# DOS starts a .COM (DS and ES are the PSP for both kinds). DOS refuses to load the program
# (error 8) unless e_minalloc paragraphs fit after the load module, which it counts for this
# as e_cp whole pages less the header (MS-DOS, DOSBox): with the PSP and the load module so
# counted they make dos_min_paragraphs, the least the start-up (src/dos/start.s) runs with,
# so that DOS refuses the .EXE where the start-up refuses the .COM. SS:SP is PSP:(their
# end), inside the memory the program is given, until the start-up moves SP to the top of
# all that DOS gave (e_maxalloc FFFFh: the whole block, as a .COM gets).
MZ_HEADER = struct.Struct("<2s13H")  # e_magic to e_ovno: 1Ch bytes.
E_LFANEW = 0x3C
PARAGRAPH = 16
PAGE = 512
PSP_PARAGRAPHS = 0x100 // PARAGRAPH
PSP_RELATIVE = 0x10000 - PSP_PARAGRAPHS  # FFF0h
COM_START = 0x100
SEGMENT = 0x10000

# The ELF symbols of the DOS program's memory use (src/dos/com.ld): the end of its data, an
# offset in its segment, and the paragraphs it needs from its PSP on.
DATA_END = "__bss_end"
MIN_PARAGRAPHS = "dos_min_paragraphs"

# The PE header at e_lfanew: "PE\0\0", the 20-byte COFF file header, then the optional
# header, whose CheckSum is at offset 64 in both PE32 (magic 10Bh) and PE32+ (20Bh). The
# data directories follow at 96 (PE32) or 112 (PE32+); entry 4, the certificate table,
# would be broken by anything appended after it.
PE_SIGNATURE = b"PE\0\0"
COFF_HEADER_SIZE = 20
CHECKSUM_OFFSET = 64
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}
CERTIFICATE_TABLE = 4


def fail(message):
    sys.exit(f"dos-stub.py: {message}")


def elf_symbols(elf, names):
    """The values of the named symbols of a 32-bit little-endian ELF file: the section table
    (at e_shoff, e_shnum entries of 40 bytes), its symbol table (type 2) and that table's
    string table (the section its sh_link names), 16-byte symbols of name, value and more."""
    if elf[:6] != b"\x7fELF\x01\x01":
        fail("the DOS program's ELF file is not 32-bit little-endian ELF")
    (section_table,) = struct.unpack_from("<I", elf, 0x20)
    (count,) = struct.unpack_from("<H", elf, 0x30)
    sections = [struct.unpack_from("<10I", elf, section_table + 40 * i) for i in range(count)]
    found = {}
    for section in sections:
        if section[1] != 2:  # SHT_SYMTAB
            continue
        strings_at = sections[section[6]][4]
        for at in range(section[4], section[4] + section[5], 16):
            name_at, value = struct.unpack_from("<II", elf, at)
            end = elf.index(b"\0", strings_at + name_at)
            name = elf[strings_at + name_at : end].decode()
            if name in names:
                found[name] = value
    missing = [name for name in names if name not in found]
    if missing:
        fail(f"the DOS program's ELF file has no symbol {', '.join(missing)}")
    return found


def pe_checksum(image, checksum_at):
    """The PE checksum: the file as little-endian 16-bit words (an odd last byte padded
    with zero, the CheckSum field read as zero) added with the carries folded back in,
    plus the file's length."""
    data = bytearray(image)
    data[checksum_at : checksum_at + 4] = bytes(4)
    if len(data) % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def optional_header_offset(pe):
    """Checks that `pe` is a PE image this tool can take; returns its optional header's offset."""
    if pe[:2] != b"MZ" or len(pe) < 0x40:
        fail("the Windows program has no MZ header")
    (pe_offset,) = struct.unpack_from("<I", pe, E_LFANEW)
    if pe[pe_offset : pe_offset + 4] != PE_SIGNATURE:
        fail(f"no PE header at e_lfanew ({pe_offset:#x})")
    optional = pe_offset + len(PE_SIGNATURE) + COFF_HEADER_SIZE
    (magic,) = struct.unpack_from("<H", pe, optional)
    if magic not in DATA_DIRECTORIES:
        fail(f"unknown optional header magic {magic:#x}")
    (directory_count,) = struct.unpack_from("<I", pe, optional + DATA_DIRECTORIES[magic] - 4)
    if directory_count > CERTIFICATE_TABLE:
        certificate = optional + DATA_DIRECTORIES[magic] + 8 * CERTIFICATE_TABLE
        if any(struct.unpack_from("<II", pe, certificate)):
            fail("the Windows program is signed: appending would break its signature")
    return optional


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__.strip().split("\n\n")[1])
    pe_path, com_path, elf_path, output_path = argv[1:]
    with open(pe_path, "rb") as f:
        pe = f.read()
    with open(com_path, "rb") as f:
        com = f.read()
    with open(elf_path, "rb") as f:
        symbols = elf_symbols(f.read(), (DATA_END, MIN_PARAGRAPHS))

    optional = optional_header_offset(pe)
    image_offset = -len(pe) % PARAGRAPH + len(pe)
    memory_end = symbols[MIN_PARAGRAPHS] * PARAGRAPH
    if (not com or symbols[DATA_END] < COM_START + len(com)
            or not symbols[DATA_END] < memory_end <= SEGMENT):
        fail(f"a .COM image of {len(com)} bytes, its data and stack do not fit its segment")
    stack_top = memory_end % SEGMENT  # 0 for the whole segment: the first push goes to FFFEh.
    if image_offset // PARAGRAPH > 0xFFFF:
        fail("the Windows program is too large for e_cparhdr")

    out = bytearray(pe)
    out += bytes(image_offset - len(pe))
    out += com
    size = len(out)
    pages = -(-size // PAGE)
    # DOS counts the load module in whole pages: e_cp's, less the header. The PSP, that and
    # e_minalloc make the least memory the program runs with.
    min_alloc = symbols[MIN_PARAGRAPHS] - PSP_PARAGRAPHS - (pages * PAGE - image_offset) // PARAGRAPH
    if min_alloc < 0:
        fail("the last page of the file reaches beyond the least memory the program runs with")
    header = list(MZ_HEADER.unpack_from(out, 0))
    header[1:12] = [
        size % PAGE,  # e_cblp
        pages,  # e_cp
        0,  # e_crlc
        image_offset // PARAGRAPH,  # e_cparhdr
        min_alloc,  # e_minalloc
        0xFFFF,  # e_maxalloc
        PSP_RELATIVE,  # e_ss
        stack_top,  # e_sp
        0,  # e_csum
        COM_START,  # e_ip
        PSP_RELATIVE,  # e_cs
    ]
    MZ_HEADER.pack_into(out, 0, *header)
    checksum_at = optional + CHECKSUM_OFFSET
    struct.pack_into("<I", out, checksum_at, pe_checksum(out, checksum_at))

    # Written whole under another name first: a failed run leaves no half-made program.
    temporary = output_path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(out)
    os.chmod(temporary, 0o755)
    os.replace(temporary, output_path)


if __name__ == "__main__":
    main(sys.argv)
