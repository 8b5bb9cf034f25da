// SPDX-License-Identifier: MIT
// The bytes the program writes: the announcement line, the failure report and the exit
// status that goes with them. Pure composition; nothing here touches the system.
#ifndef NIMPPARI_ANNOUNCEMENT_H_
#define NIMPPARI_ANNOUNCEMENT_H_

#include <stddef.h>
#include <stdint.h>

#include "date_draw.h"

namespace nimppari {

/// A run of bytes that is not owned; `data` may be null when `size` is 0.
struct ByteSpan {
  const char* data;
  size_t size;
};

/// The first command-line argument exactly as delivered, or its absence (`bytes` then empty).
struct Argument {
  bool present;
  ByteSpan bytes;
};

/// Room for the longest fixed part of a line: "ruukelon nimppari on 31/12" and CR LF.
constexpr size_t kLineTailCapacity = 28;

/// Writes what follows the name in the announcement line into `tail` and returns its length:
/// "n nimppari on " (with a name) or "ruukelon nimppari on " (without one), then the day,
/// "/", the month and CR LF. The whole line is the name's own bytes, then the tail.
size_t compose_line_tail(bool has_name, NameDay name_day, char (&tail)[kLineTailCapacity]);

/// Room for the longest report: "Runtime error 4294967295 at FFFF:FFFF." and CR LF.
constexpr size_t kErrorReportCapacity = 40;

/// Writes "Runtime error NNN at XXXX:XXXX." and CR LF into `report` and returns its length.
/// NNN has at least three digits; XXXX:XXXX are the high and low halves of `place` in
/// upper-case hexadecimal.
size_t compose_error_report(uint32_t error_number, uint32_t place,
                            char (&report)[kErrorReportCapacity]);

/// How much of a program's exit status its parent sees.
enum class StatusWidth {
  kByte,   // the low 8 bits: POSIX's wait, DOS's ERRORLEVEL
  kWhole,  // all 32 bits: Windows
};

/// The status of a run whose error number's low byte is 0, which would read as success.
constexpr int kByteWrappedToZeroStatus = 255;

/// The exit status of a run whose output ended with `error_number` (0: all written): the
/// number itself where it fits `width`, else the number modulo 256, or
/// kByteWrappedToZeroStatus where that is 0.
constexpr int exit_status(uint32_t error_number, StatusWidth width) {
  if (width == StatusWidth::kWhole || error_number <= 0xFFu) {
    return static_cast<int>(error_number);
  }
  const uint32_t low_byte = error_number & 0xFFu;
  return low_byte != 0 ? static_cast<int>(low_byte) : kByteWrappedToZeroStatus;
}

}  // namespace nimppari

#endif  // NIMPPARI_ANNOUNCEMENT_H_
