// SPDX-License-Identifier: MIT
// DOS implementation of the platform interface, for the .COM build: the command tail in
// the PSP, the clock and the output through INT 21h, no C library.
#include <stddef.h>

#include "dos/int21.h"
#include "platform.h"

// The command tail in the PSP: a length byte at offset 80h, the bytes from 81h.
extern "C" const uint8_t dos_command_tail[];

namespace nimppari {
namespace platform {
namespace {

// The PSP holds at most 127 bytes of tail: masking the length with this keeps even a bad
// length byte inside it, in fewer bytes of code than a comparison.
constexpr uint8_t kTailLengthMask = 0x7F;

// The layout write_all's loop reads: the offset, then the size, in 8 bytes.
static_assert(offsetof(ByteSpan, data) == 0 && offsetof(ByteSpan, size) == 4 &&
              sizeof(ByteSpan) == 8);

}  // namespace

// write_all's numbers are below 256 and never read as 0 by ERRORLEVEL: nothing to wrap.
int process_status(uint32_t error_number) {
  return static_cast<int>(error_number);
}

// DOS passes no argv: bytes 0 to 32 separate arguments, 33 to 255 make them up. The bytes
// left are counted down, in less code than a comparison with an end.
Argument first_argument(int, char**) {
  const uint8_t* byte = dos_command_tail + 1;
  uint8_t left = dos_command_tail[0] & kTailLengthMask;
  while (left != 0 && *byte <= ' ') {
    ++byte;
    --left;
  }
  const uint8_t* const start = byte;
  while (left != 0 && *byte > ' ') {
    ++byte;
    --left;
  }
  return Argument{byte != start,
                  {reinterpret_cast<const char*>(start), static_cast<size_t>(byte - start)}};
}

// Get system time cannot fail. CX and DX as whole registers, so that the four bytes are
// taken straight from CH, CL, DH and DL.
TimeOfDay local_time_of_day() {
  uint16_t ax = 0x2C00;
  uint32_t cx;
  uint32_t dx;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "cc");
  return TimeOfDay{static_cast<uint8_t>(cx >> 8), static_cast<uint8_t>(cx),
                   static_cast<uint8_t>(dx >> 8), static_cast<uint8_t>(dx)};
}

// Every piece lies in the program's 64 KiB segment, so its offset fits DX and its size CX.
uint32_t write_all(Stream stream, const ByteSpan* pieces, size_t count) {
  uint16_t piece = dos::offset_of(pieces);
  uint16_t error_code;
  // AH=40h until every byte of every piece is taken; never with CX 0, which would truncate a
  // file. A write that takes nothing would lose the rest of the line: on a file it means a
  // full disk (39, "insufficient disk space"), on a device (IOCTL 4400h sets DX bit 7) a
  // write fault (29). Written by hand because the compiled loops are twice the size.
  asm volatile(
      "1: xorw %%ax, %%ax\n"
      "   cmpw %%si, %%di\n"  // No piece left: all written.
      "   je 3f\n"
      "   movw (%%si), %%dx\n"
      "   movw 4(%%si), %%cx\n"
      "   addw $8, %%si\n"
      "2: jcxz 1b\n"
      "   movb $0x40, %%ah\n"
      "   int $0x21\n"
      "   jc 4f\n"
      "   addw %%ax, %%dx\n"
      "   subw %%ax, %%cx\n"
      "   testw %%ax, %%ax\n"
      "   jnz 2b\n"
      "   movw $0x4400, %%ax\n"
      "   int $0x21\n"
      "   movw $39, %%ax\n"
      "   jc 3f\n"
      "   testb $0x80, %%dl\n"
      "   jz 3f\n"
      "   xorw %%ax, %%ax\n"
      "4: testb %%al, %%al\n"  // A code that ERRORLEVEL would read as success:
      "   jnz 3f\n"
      "   movw $29, %%ax\n"  // a write fault.
      "3:"
      : "=a"(error_code), "+S"(piece)
      : "D"(dos::offset_of(pieces + count)),
        "b"(static_cast<uint16_t>(stream == Stream::kOutput ? 1 : 2))
      : "cc", "cx", "dx", "memory");
  return error_code;
}

// Closing the handle writes out DOS's buffers of the file and its directory entry: a disk
// error there (the critical-error handler answered with Fail) comes back from the close.
// A failed close may leave the handle open, hence the report's own choice of stream.
uint32_t finish_output(uint32_t write_error) {
  if (write_error != 0) {
    return write_error;
  }
  uint16_t handle = 1;
  uint16_t error_code;
  asm volatile(
      "   movb $0x3E, %%ah\n"
      "   int $0x21\n"
      "   sbbw %%bx, %%bx\n"  // BX: FFFFh when DOS failed the close, else 0.
      "   andw %%bx, %%ax\n"  // AX: DOS's error code, or 0.
      "   testb %%al, %%al\n"
      "   jnz 1f\n"
      "   andw $29, %%bx\n"  // A failure that ERRORLEVEL would read as success: a write fault.
      "   xchgw %%ax, %%bx\n"
      "1:"
      : "=a"(error_code), "+b"(handle)
      :
      : "cc");
  return error_code;
}

// A .COM runs with CS at its PSP: the segment counted from the PSP is 0 and the linked
// address is the offset.
uint32_t code_place(const void* code) {
  return dos::offset_of(code);
}

}  // namespace platform
}  // namespace nimppari
