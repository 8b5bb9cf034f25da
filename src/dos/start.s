# SPDX-License-Identifier: MIT
# Start-up of a DOS .COM. DOS enters at 100h with CS, DS, ES and SS at the program's PSP
# and SP at the top of the 64 KiB segment; the compiled code runs with 32-bit operands and
# addresses (gcc -m16) in that one segment.
	.code16
	.section .text.dos_start, "ax", @progbits
	.globl dos_start
# Up to dos_start_386 the code runs on any x86 and must be 8086 code: the compiled code
# needs a 386, and on an older processor the program ends here with a message instead.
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
	movb	$0x40, %ah		# Write the message to standard error, which COMMAND.COM
	movw	$2, %bx			# never redirects, so it shows even with the output sent
	movw	$dos_too_old_end - dos_too_old, %cx	# to a file.
	movw	$dos_too_old, %dx
	int	$0x21
	movw	$0x4cff, %ax		# Terminate with ERRORLEVEL 255, above every DOS error code.
	int	$0x21
	.arch i386
dos_start_386:
	cld
	movzwl	%sp, %esp		# Addresses go through ESP: its high half must be 0.
	movw	$__bss_start, %di	# DOS leaves the memory after the image as it was.
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorw	%ax, %ax
	rep stosb
	calll	main		# No argc or argv: the DOS layer reads the PSP, nothing else
				# looks at them (main's are not even loaded).
	movb	$0x4c, %ah		# Terminate with AL, the low byte of main's result.
	int	$0x21

	.section .rodata.dos_too_old, "a", @progbits
dos_too_old:
	.ascii	"nimppari needs a 386 or later.\r\n"
dos_too_old_end:

	.section .note.GNU-stack, "", @progbits
