#include "announcement.h"

namespace nimppari {
namespace {

constexpr char kGenitiveTail[] = "n nimppari on ";
constexpr char kDefaultSubject[] = "ruukelon nimppari on ";

/// Appends the text of a literal (without its terminator) at `out` and returns the new end.
template <size_t N>
char* append_text(char* out, const char (&text)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) {
    *out++ = text[i];
  }
  return out;
}

/// Appends `value` in plain decimal, at least `min_digits` digits, and returns the new end.
char* append_decimal(char* out, uint32_t value, unsigned min_digits) {
  char digits[10];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < min_digits) {
    digits[count++] = '0';
  }
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

char* append_hex16(char* out, uint32_t value) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    *out++ = kHexDigits[(value >> shift) & 0xF];
  }
  return out;
}

}  // namespace

AnnouncementLine compose_announcement(Argument name, NameDay name_day) {
  AnnouncementLine line;
  line.name = name.present ? name.bytes : ByteSpan{nullptr, 0};
  char* out = line.tail;
  out = name.present ? append_text(out, kGenitiveTail) : append_text(out, kDefaultSubject);
  out = append_decimal(out, name_day.day, 1);
  *out++ = '/';
  out = append_decimal(out, name_day.month, 1);
  *out++ = '\r';
  *out++ = '\n';
  line.tail_size = static_cast<uint8_t>(out - line.tail);
  return line;
}

size_t compose_error_report(uint32_t error_number, uint32_t place,
                            char (&report)[kErrorReportCapacity]) {
  char* out = append_text(report, "Runtime error ");
  out = append_decimal(out, error_number, 3);
  out = append_text(out, " at ");
  out = append_hex16(out, place >> 16);
  *out++ = ':';
  out = append_hex16(out, place & 0xFFFF);
  out = append_text(out, ".\r\n");
  return static_cast<size_t>(out - report);
}

}  // namespace nimppari
