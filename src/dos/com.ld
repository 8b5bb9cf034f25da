/* SPDX-License-Identifier: MIT */
/* Lays out a DOS .COM: one segment, the image loaded at offset 100h after the PSP, the
   stack at the top of the memory DOS gives, up to 64 KiB (src/dos/start.s). Anything DOS
   cannot run ends the link with an error instead. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_start)

/* The least stack the program runs with: its own deepest calls take little more than 100
   bytes (tests/dos/stack_depth_test.py), the rest is room for DOS, which saves the caller's
   registers there, for resident drivers and for hardware interrupts, which nest there
   without DOS's STACKS. The start-up refuses to run with fewer than dos_min_paragraphs
   from the PSP to the top of its memory; the .EXE's header (tools/dos-stub.py) asks DOS
   for as many. */
STACK_SIZE = 0x800;
dos_command_tail = 0x80;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.dos_start))
    *(.text.unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }

  /* Constructors would need a start-up that runs them: the lists must stay empty. KEEP,
     or --gc-sections would drop them without a word. */
  .init_array : {
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
  }
  .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) }
  ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
         "static constructors or destructors: the DOS start-up runs none")

  /* DOS loads a .COM as it is and fixes up nothing. */
  .relocations : { *(.rel.* .rela.* .got .got.* .igot.* .plt .plt.* .iplt .dynamic .interp) }
  ASSERT(SIZEOF(.relocations) == 0, "relocations or dynamic linking: a .COM has none")

  /* In the file as zeros (objcopy is told to write them, cmake/dos.cmake): DOS leaves the
     memory after the image as it was, and no start-up code clears it. */
  .bss : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  /* SP starts 2 bytes below the top of the memory, as DOS starts a .COM. */
  dos_min_paragraphs = (__bss_end + STACK_SIZE + 2 + 15) / 16;
  /* Below this the least stack, from the top, reaches the refusal's code (up to
     dos_start_386): the refusal ends without its message. */
  dos_quiet_paragraphs =
      DEFINED(dos_start_386) ? (dos_start_386 + STACK_SIZE + 2 + 15) / 16 : 0;
  ASSERT(dos_min_paragraphs <= 0x1000, "the image leaves too little room for the stack")

  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.note.gnu.property) }
}
