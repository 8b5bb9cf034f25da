// SPDX-License-Identifier: MIT
#include "announcement.h"

namespace nimppari {
namespace {

// Literals, not arrays, so that the linker may keep the genitive tail as the end of the
// default subject's text, which has the same bytes.
constexpr const char* kGenitiveTail = "n nimppari on ";
constexpr const char* kDefaultSubject = "ruukelon nimppari on ";

/// Appends a NUL-terminated text (without its terminator) at `out` and returns the new end.
char* append_text(char* out, const char* text) {
  while (*text != '\0') {
    *out++ = *text++;
  }
  return out;
}

/// Appends `value` in `base` (10 or 16, upper-case), at least `min_digits` digits, and
/// returns the new end. One routine for both keeps the DOS image small.
char* append_number(char* out, uint32_t value, uint32_t base, unsigned min_digits) {
  unsigned count = 0;
  uint32_t rest = value;
  do {
    ++count;
    rest /= base;
  } while (rest != 0 || count < min_digits);
  char* const end = out + count;
  char* digit = end;  // The digits are known from the last one back.
  do {
    *--digit = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (digit != out);
  return end;
}

}  // namespace

size_t compose_line_tail(bool has_name, NameDay name_day, char (&tail)[kLineTailCapacity]) {
  char* out = has_name ? append_text(tail, kGenitiveTail) : append_text(tail, kDefaultSubject);
  out = append_number(out, name_day.day, 10, 1);
  *out++ = '/';
  out = append_number(out, name_day.month, 10, 1);
  *out++ = '\r';
  *out++ = '\n';
  return static_cast<size_t>(out - tail);
}

size_t compose_error_report(uint32_t error_number, uint32_t place,
                            char (&report)[kErrorReportCapacity]) {
  char* out = append_text(report, "Runtime error ");
  out = append_number(out, error_number, 10, 3);
  out = append_text(out, " at ");
  out = append_number(out, place >> 16, 16, 4);
  *out++ = ':';
  out = append_number(out, place & 0xFFFF, 16, 4);
  out = append_text(out, ".\r\n");
  return static_cast<size_t>(out - report);
}

}  // namespace nimppari
