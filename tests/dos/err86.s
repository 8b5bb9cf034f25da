# SPDX-License-Identifier: MIT
# ERR86.COM: runs a program with its standard error in a file, on any x86 (8086 code only:
# LAUNCH.COM, compiled for the 386, cannot test what a program does on an older processor).
#
#   ERR86 file program [tail]
#
# file is created as handle 2; the tail, from the byte after the program's name, goes to
# the program unchanged. The file is closed before the program ends and before ERR86 does,
# not by DOS as a program ends: that crashes one emulator (DOSBox-X) now and then. Exit
# code: the program's, or 255 when it could not be started.
	.code16
	.arch i8086
	.section .text.dos_start, "ax", @progbits
	.globl dos_start
dos_start:
	cld
	movw	$0x1000, %bx		# Give all memory above this 64 KiB back, for the program.
	movb	$0x4a, %ah
	int	$0x21
	jc	failed
	movw	$0x81, %si
	call	next_word		# The file: created, then made handle 2.
	movb	$0, (%si)
	movw	%dx, %bp
	call	next_word		# The program: its name ends where its tail starts.
	movw	%dx, program
	movw	$tail + 1, %di
1:	lodsb
	stosb
	cmpb	$0x0d, %al
	jne	1b
	movw	%di, %ax
	subw	$tail + 2, %ax
	movb	%al, tail
	movw	program, %si		# The name is NUL-terminated over the first byte of the
2:	lodsb				# tail, copied above.
	cmpb	$' ', %al
	ja	2b
	movb	$0, -1(%si)
	movw	%bp, %dx
	xorw	%cx, %cx
	movb	$0x3c, %ah
	int	$0x21
	jc	failed
	movw	%ax, %bx
	movw	$2, %cx
	movb	$0x46, %ah
	int	$0x21
	jc	failed
	movb	$0x3e, %ah		# Only handle 2 refers to the file now.
	int	$0x21
	movw	%cs, exec_block + 4
	movw	%cs, exec_block + 8
	movw	%cs, exec_block + 12
	movw	$0x3521, %ax		# The hook in front of DOS's INT 21h handler (in ES:BX).
	int	$0x21
	movw	%bx, old_int21
	movw	%es, old_int21 + 2
	pushw	%cs
	popw	%es
	movw	$hook21, %dx
	movw	$0x2521, %ax
	int	$0x21
	movw	$exec_block, %bx
	movw	program, %dx
	movw	$0x4b00, %ax
	int	$0x21
	movw	%cs, %bx		# DOS 2 keeps no register but CS and IP across EXEC.
	movw	%bx, %ds
	movw	%bx, %es
	cli
	movw	%bx, %ss
	movw	$0xfffe, %sp
	sti
	pushf
	lds	old_int21, %dx		# DOS's handler back.
	movw	$0x2521, %ax
	int	$0x21
	pushw	%cs
	popw	%ds
	popf
	jc	failed
	movb	$0x4d, %ah
	int	$0x21
	testb	%ah, %ah		# AH 0: a normal end.
	jnz	failed
	pushw	%ax
	movw	$2, %bx			# The file closed before ERR86 ends.
	movb	$0x3e, %ah
	int	$0x21
	popw	%ax
	jmp	done
failed:
	movb	$0xff, %al
done:
	movb	$0x4c, %ah
	int	$0x21

# INT 21h while the program runs: its end (AH=4Ch) closes its handle 2 first.
hook21:
	cmpb	$0x4c, %ah
	jne	1f
	pushw	%ax
	pushw	%bx
	movw	$2, %bx
	movb	$0x3e, %ah
	pushf
	lcall	*%cs:old_int21
	popw	%bx
	popw	%ax
1:	ljmp	*%cs:old_int21

# Skips blanks at SI and leaves DX at the next word's start and SI just after its end.
next_word:
1:	lodsb
	cmpb	$0x0d, %al
	je	2f
	cmpb	$' ', %al
	jbe	1b
2:	decw	%si
	movw	%si, %dx
3:	lodsb
	cmpb	$' ', %al
	ja	3b
	decw	%si
	ret

	.section .data.err86, "aw", @progbits
exec_block:				# EXEC's parameters: environment (a copy of ours), tail,
	.word	0, tail, 0, 0x5c, 0, 0x6c, 0	# and FCBs, the segments set above.
	.section .bss.err86, "aw", @nobits
old_int21:	.skip 4		# DOS's own handler, offset and segment.
program:	.skip 2
tail:		.skip 129

	.section .note.GNU-stack, "", @progbits
