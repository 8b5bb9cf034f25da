# SPDX-License-Identifier: MIT
# LAUNCH.COM's INT 21h hook: while the child runs, one DOS function on handle 1 fails with
# the carry set and a chosen AX, as a failing disk or a network redirector would make it
# fail, and its end closes its handles 1 and 2 first; every other call goes on to DOS.
# Reached with any DS, so its data is read through CS.
	.code16
	.section .text.launch_hook21, "ax", @progbits
	.globl launch_hook21
launch_hook21:
	cmpb	$0x4c, %ah
	je	2f
	cmpb	%cs:launch_hook_function, %ah
	jne	1f
	cmpw	$1, %bx
	jne	1f
	movw	%cs:launch_hook_error, %ax
	sti
	stc
	lretw	$2			# Back to the caller with the carry set; its flags are dropped.
1:	ljmpw	*%cs:launch_old_int21
	# The child ends: its handles 1 and 2 closed first, by DOS's own handler, as the child
	# could have. A file left open and closed by the end itself crashes one emulator
	# (DOSBox-X) now and then; the end leaves DOS nothing more to do with them.
2:	pushw	%ax
	pushw	%bx
	movw	$1, %bx
3:	movb	$0x3e, %ah
	pushfw
	lcallw	*%cs:launch_old_int21
	incw	%bx
	cmpw	$2, %bx
	je	3b
	popw	%bx
	popw	%ax
	jmp	1b

	.section .data.launch_hook21, "aw", @progbits
	.globl launch_hook_function, launch_hook_error, launch_old_int21
launch_hook_function:	.byte 0		# AH of the function that fails; 0: none.
	.byte 0
launch_hook_error:	.word 0		# The AX it fails with.
launch_old_int21:	.word 0, 0	# DOS's own handler, offset and segment.

	.section .note.GNU-stack, "", @progbits
