/* SPDX-License-Identifier: MIT */
/* Lays out a DOS .COM: one segment, the image loaded at offset 100h after the PSP, the
   stack at the top. Anything DOS cannot run ends the link with an error instead. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_start)

/* The stack the program needs: its deepest calls take 112 bytes with an INT 21h's frame
   (tests/dos/stack_depth_test.py keeps that at most half), the rest is room for DOS and
   interrupt handlers. A .COM has it below the top of its
   segment (DOS starts SP at FFFEh, or at the top of a smaller block, which DOSBox makes at
   least 256 bytes above the image); the .EXE's header asks for this much above the data. */
STACK_SIZE = 0x100;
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

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  ASSERT(__bss_end + STACK_SIZE <= 0xFFFE, "the image leaves too little room for the stack")

  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.note.gnu.property) }
}
