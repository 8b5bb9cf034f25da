// SPDX-License-Identifier: MIT
// The one way DOS code of this program talks to DOS: a software interrupt 21h with the
// registers it reads and writes. Only for the 16-bit .COM build (gcc -m16).
#ifndef NIMPPARI_DOS_INT21_H_
#define NIMPPARI_DOS_INT21_H_

#include <stdint.h>

namespace nimppari {
namespace dos {

/// The registers of one INT 21h call: set before the call, DOS's values after it.
struct Registers {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
};

/// Calls INT 21h with `regs` (DS and ES are the program's own segment, as in a .COM).
/// Returns true when DOS reports a failure by the carry flag; AX then holds DOS's error code.
inline bool int21(Registers& regs) {
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(regs.ax), "+b"(regs.bx), "+c"(regs.cx), "+d"(regs.dx)
               :
               : "memory");
  return carry;
}

/// The 16-bit offset of `data` in the program's segment, for DX and friends.
inline uint16_t offset_of(const void* data) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
}

}  // namespace dos
}  // namespace nimppari

#endif  // NIMPPARI_DOS_INT21_H_
