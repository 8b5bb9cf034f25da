# SPDX-License-Identifier: MIT
# Start-up of the DOS program, as a .COM and as the DOS part of nimppari.exe. DOS enters
# at 100h with CS, DS, ES and SS at the program's PSP (the .EXE's header asks for the same);
# the compiled code runs with 32-bit operands and addresses (gcc -m16) in that one segment.
	.code16
	.section .text.dos_start, "ax", @progbits
	.globl dos_start, dos_start_386
# Up to dos_start_386 the code runs on any x86 and must be 8086 code: the compiled code
# needs a 386, and on an older processor the program ends here with a message instead.
# The refusal at its end serves the memory check after it too.
	.arch i8086
dos_start:
	# The FLAGS test: ask for bits 12 to 14 set and bit 15 clear. An 8086, 8088 or 80186
	# keeps bits 12 to 15 set (the AND below leaves the sign set), a 286 in real mode keeps
	# them clear (zero); only a 386 or later gives what was asked for.
	pushf
	movb	$0x72, %ah		# Bits 12 to 14, and IF (bit 9) as it normally is.
	pushw	%ax
	popf
	pushf
	popw	%ax
	popf				# The flags as DOS left them.
	andb	$0xF0, %ah
	jg	dos_start_386		# Not zero and not negative: a 386 or later.
	movw	$0x4cff, %si		# ERRORLEVEL 255, above every DOS error code.
	movw	$dos_too_old, %dx
	movw	$dos_too_old_end - dos_too_old, %cx
	# Writes the message at DX (CX bytes) on standard error, which COMMAND.COM never
	# redirects, so it shows even with the output sent to a file; then ends with SI (4Ch
	# and the ERRORLEVEL).
dos_refuse:
	movb	$0x40, %ah
	movw	$2, %bx
	int	$0x21
dos_end:
	xchgw	%ax, %si
	int	$0x21
	.arch i386
dos_start_386:
	# The stack goes to the top of the memory DOS gave, up to 64 KiB, as DOS does for a
	# .COM: DOS saves the caller's registers there, and resident drivers and nested
	# interrupts use it too. PSP:0002h holds the segment just past that memory. With
	# fewer than dos_min_paragraphs (src/dos/com.ld: the data and 2 KiB of stack) the
	# program refuses to run, with ERRORLEVEL 8, DOS's "insufficient memory"; the .EXE's
	# header asks DOS for as many, so both forms run, and are refused, alike.
	movw	2, %ax
	movw	%cs, %dx
	subw	%dx, %ax		# AX: the paragraphs from the PSP to the top.
	movw	$0x4c08, %si
	# So little memory that a resident handler's 2 KiB on the stack could overwrite the
	# refusal's own code while DOS writes the message, and the write would return into
	# that: the program ends without it (src/dos/com.ld: dos_quiet_paragraphs).
	cmpw	$dos_quiet_paragraphs, %ax
	jb	dos_end
	movw	$dos_no_memory, %dx
	movw	$dos_no_memory_end - dos_no_memory, %cx
	cmpw	$dos_min_paragraphs, %ax
	jb	dos_refuse
	cmpw	$0x1000, %ax
	jb	1f
	xorw	%ax, %ax		# 64 KiB or more: the whole segment.
1:	shlw	$4, %ax
	decw	%ax			# SP 2 bytes below the top (FFFEh for the whole segment),
	decw	%ax			# as DOS starts a .COM.
	movzwl	%ax, %esp		# One instruction, SS kept: no interrupt sees half of it.
					# Addresses go through ESP: its high half must be 0.
	cld
	calll	main		# No argc or argv: the DOS layer reads the PSP, nothing else
				# looks at them (main's are not even loaded).
	movb	$0x4c, %ah		# Terminate with AL, the low byte of main's result.
	int	$0x21

	.section .rodata.dos_messages, "a", @progbits
dos_too_old:
	.ascii	"nimppari needs a 386 or later.\r\n"
dos_too_old_end:
dos_no_memory:
	.ascii	"nimppari needs more memory.\r\n"
dos_no_memory_end:

	.section .note.GNU-stack, "", @progbits
