# SPDX-License-Identifier: MIT
# Start-up of a DOS .COM. DOS enters at 100h with CS, DS, ES and SS at the program's PSP
# and SP at the top of the 64 KiB segment; the compiled code runs with 32-bit operands and
# addresses (gcc -m16) in that one segment.
	.code16
	.section .text.dos_start, "ax", @progbits
	.globl dos_start
dos_start:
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

	.section .note.GNU-stack, "", @progbits
