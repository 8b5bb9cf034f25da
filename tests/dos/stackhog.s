# SPDX-License-Identifier: MIT
# STACKHOG.COM: a resident program that uses the stack of whatever it interrupts, as resident
# drivers do, and deeply, for the tests of how much stack a program leaves them.
#
#   STACKHOG I   stays resident: INT 21h, and INT 08h with the timer sped up to about
#                4 kHz, each put HOG_BYTES bytes (a pattern, written) on the interrupted
#                stack before they go on to the handler they replaced
#   STACKHOG NNNN  stays resident: INT 21h alone puts NNNN bytes (decimal, even) on the
#                interrupted stack, as a resident INT 21h user with a deep stack does
#   STACKHOG     waits for the next BIOS timer tick (18.2 Hz, unchanged by the above), so
#                that the DOS time has moved on when the next program starts
	.code16
	.arch i8086
	.section .text.dos_start, "ax", @progbits
	.globl dos_start
	.set	HOG_BYTES, 600
	.set	TIMER_DIVISOR, 298	# 1 193 182 Hz / 298: 4 004 interrupts a second,
	.set	TICK_EVERY, 220		# and every 220th of them the BIOS's tick, 18.2 Hz.
dos_start:
	cmpb	$0, 0x80		# No tail: wait for a tick.
	je	wait_tick
	movw	$0x3521, %ax		# The handlers replaced (in ES:BX), then ours.
	int	$0x21
	movw	%bx, old_int21
	movw	%es, old_int21 + 2
	movw	$hog21, %dx
	movw	$0x2521, %ax
	int	$0x21
	cmpb	$'I', 0x82
	je	timer
	movw	$0x82, %si		# INT 21h alone, with the bytes the tail gives.
	xorw	%ax, %ax
	movw	$10, %bx
1:	movb	(%si), %cl
	subb	$'0', %cl
	cmpb	$9, %cl
	ja	2f
	mulw	%bx
	movb	$0, %ch
	addw	%cx, %ax
	incw	%si
	jmp	1b
2:	movw	%ax, hog_bytes
	jmp	stay
timer:
	movw	$0x3508, %ax
	int	$0x21
	movw	%bx, old_int08
	movw	%es, old_int08 + 2
	movw	$hog08, %dx
	movw	$0x2508, %ax
	int	$0x21
	cli
	movb	$0x36, %al		# Channel 0, low byte then high, mode 3.
	outb	%al, $0x43
	movw	$TIMER_DIVISOR, %ax
	outb	%al, $0x40
	movb	%ah, %al
	outb	%al, $0x40
	sti
stay:
	movw	$__bss_end + 15, %dx	# All of it stays: the paragraphs from the PSP on.
	movb	$4, %cl
	shrw	%cl, %dx
	movw	$0x3100, %ax
	int	$0x21

wait_tick:
	xorw	%ax, %ax
	movw	%ax, %es
	movw	%es:0x46c, %ax		# The BIOS's tick count.
1:	cmpw	%es:0x46c, %ax
	je	1b
	movw	$0x4c00, %ax
	int	$0x21

# hog_bytes bytes of a pattern below the interrupted SS:SP, and the stack back as it was.
hog:
	pushf
	pushw	%ax
	pushw	%cx
	pushw	%di
	pushw	%es
	subw	%cs:hog_bytes, %sp
	movw	%sp, %di
	pushw	%ss
	popw	%es
	movw	%cs:hog_bytes, %cx
	shrw	$1, %cx
	movw	$0xA55A, %ax
	cld
	rep stosw
	addw	%cs:hog_bytes, %sp
	popw	%es
	popw	%di
	popw	%cx
	popw	%ax
	popf
	ret

hog21:
	call	hog
	ljmp	*%cs:old_int21

# The BIOS's own handler (which ends the interrupt) every TICK_EVERY interrupts, else the
# end of the interrupt here.
hog08:
	call	hog
	decw	%cs:countdown
	jz	1f
	pushw	%ax
	movb	$0x20, %al
	outb	%al, $0x20
	popw	%ax
	iret
1:	movw	$TICK_EVERY, %cs:countdown
	ljmp	*%cs:old_int08

	.section .data.stackhog, "aw", @progbits
countdown:	.word	TICK_EVERY
hog_bytes:	.word	HOG_BYTES
old_int08:	.word	0, 0	# The handlers replaced, offset and segment.
old_int21:	.word	0, 0

	.section .note.GNU-stack, "", @progbits
