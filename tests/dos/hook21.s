# SPDX-License-Identifier: MIT
# LAUNCH.COM's INT 21h hook: while the child runs, one DOS function on handle 1 misbehaves
# as a failing disk, a network redirector or a device can make it: it fails with the carry
# set and a chosen AX, or a write takes at most a chosen number of bytes (DOS writes those),
# or a write takes none without a failure. The child's end closes its handles 1 and 2
# first; every other call goes on to DOS. Reached with any DS, so its data is read through
# CS.
	.code16
	.section .text.launch_hook21, "ax", @progbits
	.globl launch_hook21
launch_hook21:
	cmpb	$0x4c, %ah
	je	4f
	cmpb	%cs:launch_hook_function, %ah
	jne	1f
	cmpw	$1, %bx
	jne	1f
	cmpb	$'P', %cs:launch_hook_mode
	je	2f
	cmpb	$'Z', %cs:launch_hook_mode
	je	3f
	movw	%cs:launch_hook_error, %ax
	sti
	stc
	lretw	$2			# Back to the caller with the carry set; its flags are dropped.
1:	ljmpw	*%cs:launch_old_int21
	# A write of at most launch_hook_error bytes, by DOS, with the caller's CX kept (DOS
	# keeps it): back with DOS's AX and flags.
2:	cmpw	%cs:launch_hook_error, %cx
	jbe	1b
	pushw	%cx
	movw	%cs:launch_hook_error, %cx
	pushfw
	lcallw	*%cs:launch_old_int21
	popw	%cx
	sti
	lretw	$2
	# A write that takes nothing: AX 0, the carry clear.
3:	xorw	%ax, %ax
	sti
	lretw	$2
	# The child ends: its handles 1 and 2 closed first, by DOS's own handler, as the child
	# could have. A file left open and closed by the end itself crashes one emulator
	# (DOSBox-X) now and then; the end leaves DOS nothing more to do with them.
4:	pushw	%ax
	pushw	%bx
	movw	$1, %bx
5:	movb	$0x3e, %ah
	pushfw
	lcallw	*%cs:launch_old_int21
	incw	%bx
	cmpw	$2, %bx
	je	5b
	popw	%bx
	popw	%ax
	jmp	1b

	.section .data.launch_hook21, "aw", @progbits
	.globl launch_hook_function, launch_hook_mode, launch_hook_error, launch_old_int21
launch_hook_function:	.byte 0		# AH of the function that misbehaves; 0: none.
launch_hook_mode:	.byte 0		# 'F' fails, 'P' takes part, 'Z' takes nothing.
launch_hook_error:	.word 0		# The AX it fails with, or the most bytes it takes.
launch_old_int21:	.word 0, 0	# DOS's own handler, offset and segment.

	.section .note.GNU-stack, "", @progbits
